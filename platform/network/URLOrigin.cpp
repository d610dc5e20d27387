// URL origins read by hand, and the rules built on them: which hosts are loopback, which URLs share
// an origin, where a redirect may lead and where a request that carries a key may go.
#include "platform/network/URLOrigin.h"

#include <arpa/inet.h>

#include <cctype>
#include <mutex>
#include <string_view>

#include "platform/foundation/SystemLog.h"
#include "platform/network/URLError.h"
#include "platform/network/URLSession.h"

namespace {

std::string lowercasedASCII(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What comes before the first colon, lowercased: the scheme the transfer goes by.
std::string schemeText(const std::string& url) {
  size_t colon = url.find(':');
  return colon == std::string::npos ? std::string() : lowercasedASCII(url.substr(0, colon));
}

bool isSchemeText(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// A character no host name or address literal holds; a host that has one is nobody's.
bool isForbiddenInHost(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '\\' || c == '"' || c == '<' || c == '>' || c == '^' || c == '`' || c == '{' ||
         c == '|' || c == '}';
}

// The port's number, or -1 when the text is not a port; an empty text is the default's.
int portNumber(const std::string& text, int defaultPort) {
  if (text.empty()) return defaultPort;
  if (text.size() > 5) return -1;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : -1;
}

}  // namespace

URLOrigin URLOrigin::ofURL(const std::string& url) {
  URLOrigin origin;
  size_t colon = url.find(':');
  if (colon == std::string::npos || url.compare(colon + 1, 2, "//") != 0) return origin;
  std::string scheme = lowercasedASCII(url.substr(0, colon));
  if (!isSchemeText(scheme)) return origin;
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // What comes before the last '@' is the user's name and password, never the host.
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string::npos) return origin;
    host = authority.substr(0, close + 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return origin;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    size_t portColon = authority.find(':');
    host = authority.substr(0, portColon);
    if (portColon != std::string::npos) port = authority.substr(portColon + 1);
  }
  if (host.empty()) return origin;
  for (char c : host)
    if (isForbiddenInHost(static_cast<unsigned char>(c))) return origin;
  int defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
  int number = portNumber(port, defaultPort);
  if (number < 0) return origin;
  origin.scheme = std::move(scheme);
  origin.host = std::move(host);
  origin.port = number;
  return origin;
}

bool URLOrigin::hasPlaceholderHost() const {
  std::string name = lowercasedASCII(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  constexpr std::string_view kDomain = ".invalid";
  return name == kDomain.substr(1) ||
         (name.size() > kDomain.size() && name.compare(name.size() - kDomain.size(), kDomain.size(), kDomain) == 0);
}

Error URLPlaceholderHostError(const std::string& url) {
  static std::once_flag told;
  std::call_once(told, [] {
    SystemLog::log("Services are not configured: requests to placeholder hosts (the built-in endpoints, names "
                   "under .invalid) are not sent. A deployment names its own endpoints in Info.plist.");
  });
  return Error(kURLErrorDomain, kURLErrorCannotFindHost,
               Value::Dictionary{{kURLErrorFailingURLStringErrorKey, url},
                                 {kLocalizedDescriptionKey, "No service is configured at " +
                                                                URLOrigin::ofURL(url).host + " (a placeholder host)"}});
}

bool URLSession::isLoopbackHost(const std::string& name) {
  std::string host = lowercasedASCII(name);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  // Only a whole address counts: 127.0.0.1.example or 127.evil are names like any other.
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool URLSession::isLoopbackURL(const std::string& url) { return isLoopbackHost(URLOrigin::ofURL(url).host); }

bool URLSession::isSameOrigin(const std::string& a, const std::string& b) {
  URLOrigin first = URLOrigin::ofURL(a);
  URLOrigin second = URLOrigin::ofURL(b);
  return !first.host.empty() && first.scheme == second.scheme &&
         lowercasedASCII(first.host) == lowercasedASCII(second.host) && first.port == second.port;
}

bool URLSession::isRedirectAllowed(const std::string& from, const std::string& to) {
  std::string target = schemeText(to);
  if (target == "https") return true;
  // Plain HTTP only between loopback addresses (a local development or test server), never as a
  // downgrade from HTTPS.
  return target == "http" && schemeText(from) == "http" && isLoopbackURL(from) && isLoopbackURL(to);
}

bool URLSession::isSecureOrLoopbackURL(const std::string& url) {
  std::string scheme = schemeText(url);
  return scheme == "https" || (scheme == "http" && isLoopbackURL(url));
}
