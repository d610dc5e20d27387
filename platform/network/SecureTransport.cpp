// Where a request may go: the scheme and host read by hand, without the transfer library.
#include "platform/network/SecureTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "platform/foundation/Error.h"
#include "platform/network/URLError.h"

namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

bool isHostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == ':';
}

}  // namespace

std::string SecureTransport::schemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  for (char c : url.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return "";
  return lowercase(url.substr(0, colon));
}

std::optional<std::string> SecureTransport::hostOf(std::string_view url) {
  std::string scheme = schemeOf(url);
  if (scheme.empty() || url.substr(scheme.size(), 3) != "://") return std::nullopt;
  std::string_view authority = url.substr(scheme.size() + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // Readers differ on a back-slash, white space or a control character in the authority (one ends
  // the host there, another reads on): none is read at all.
  if (std::any_of(authority.begin(), authority.end(), [](char c) {
        return c == '\\' || static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) == 0x7f;
      }))
    return std::nullopt;
  // The user's part ends at the last '@': what follows is where the request goes.
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host;
  if (authority.starts_with("[")) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    authority.remove_prefix(close + 1);
  } else {
    host = authority.substr(0, authority.find(':'));
    authority.remove_prefix(host.size());
  }
  // Nothing but a port may follow the host.
  if (!authority.empty() && (authority[0] != ':' || !std::all_of(authority.begin() + 1, authority.end(), [](char c) {
                               return std::isdigit(static_cast<unsigned char>(c));
                             })))
    return std::nullopt;
  if (host.empty() || !std::all_of(host.begin(), host.end(), isHostCharacter)) return std::nullopt;
  return lowercase(host);
}

bool SecureTransport::isLoopbackHost(std::string_view name) {
  std::string host = lowercase(name);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  // Only a whole address counts: 127.0.0.1.example or 127.evil are names like any other.
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool SecureTransport::isLoopbackURL(std::string_view url) {
  auto host = hostOf(url);
  return host && isLoopbackHost(*host);
}

bool SecureTransport::allows(std::string_view url) {
  std::string scheme = schemeOf(url);
  return scheme == "https" || (scheme == "http" && isLoopbackURL(url));
}

Error SecureTransport::refusal(const std::string& url) {
  return Error(kURLErrorDomain, kURLErrorAppTransportSecurityRequiresSecureConnection,
               Value::Dictionary{{kLocalizedDescriptionKey,
                                  "An HTTPS connection is required: plain HTTP goes to a loopback address only."},
                                 {kURLErrorFailingURLStringErrorKey, url}});
}
