// The one rule for where a request may go: over HTTPS, or in plain HTTP to a loopback address (a
// local development or test server). Every task a URL session starts passes it, whoever built the
// request, since any request may carry a key, an identifier or the user's data. Read without the
// transfer library, so that a refusal never loads it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class Error;

class SecureTransport {
 public:
  // The URL's scheme in lower case; empty when it has none.
  static std::string schemeOf(std::string_view url);
  // The host of a URL with an authority ("scheme://[user@]host[:port]..."), in lower case and
  // without an IPv6 address's brackets; nullopt when there is none or it holds anything a host
  // name or address does not (percent escapes, white space, back-slashes and the like).
  static std::optional<std::string> hostOf(std::string_view url);
  // Exactly "localhost", a dotted IPv4 address in 127.0.0.0/8 or the IPv6 loopback address; any
  // other spelling, however it resolves, is not loopback.
  static bool isLoopbackHost(std::string_view host);
  static bool isLoopbackURL(std::string_view url);
  // https, or http to a loopback host.
  static bool allows(std::string_view url);
  // The error of a request the rule refuses (kURLErrorAppTransportSecurityRequiresSecureConnection),
  // before anything is sent.
  static Error refusal(const std::string& url);
};
