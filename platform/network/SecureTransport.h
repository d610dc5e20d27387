// The one rule for where a request may go: over HTTPS, or in plain HTTP to a loopback address (a
// local development or test server). Every task a URL session starts passes it, whoever built the
// request, since any request may carry a key, an identifier or the user's data. Read without the
// transfer library, so that a refusal never loads it: the URL is read by URLOrigin::ofURL, the one
// reader of where a request goes.
#pragma once

#include <string>
#include <string_view>

class Error;

class SecureTransport {
 public:
  // Exactly "localhost", a dotted IPv4 address in 127.0.0.0/8 or the IPv6 loopback address
  // (bracketed or not); any other spelling, however it resolves (0.0.0.0, an IPv4-mapped address,
  // a decimal or hex IPv4 form, a trailing dot), is not loopback.
  static bool isLoopbackHost(std::string_view host);
  // Whether the host of the URL's origin (URLOrigin::ofURL) is loopback; never for a URL whose
  // origin cannot be read.
  static bool isLoopbackURL(std::string_view url);
  // https, or http to a loopback host, with an origin that can be read. Every client that checks a
  // URL of its own before making a request (a key or a setting it sends) asks this too.
  static bool allows(std::string_view url);
  // The error of a request the rule refuses (kURLErrorAppTransportSecurityRequiresSecureConnection),
  // before anything is sent.
  static Error refusal(const std::string& url);
};
