// URL origins read by hand, and the rules built on them: which URLs share an origin and where a
// redirect may lead.
#include "platform/network/URLOrigin.h"

#include <arpa/inet.h>

#include <cctype>
#include <mutex>
#include <string_view>

#include "platform/foundation/SystemLog.h"
#include "platform/network/SecureTransport.h"
#include "platform/network/URLError.h"
#include "platform/network/URLSession.h"

namespace {

// Reads a URL's scheme, host and port by hand and answers what hangs on them: whether it leads to
// a placeholder host, whether two URLs share an origin, whether a redirect may be followed. The
// answers go through URLOrigin::ofURL, which fills its result only after its last check has
// passed, so a refused URL gives an empty scheme and host and port 0. The rules below count on
// that emptiness to answer no. The state shared between calls is a once-flag that keeps the
// console message to one per process.
std::string lowercasedASCII(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool isSchemeText(const std::string& scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme[0]))) return false;
  for (char c : scheme)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

// A character on which readers of an authority part ways.
bool isAmbiguousInAuthority(unsigned char c) { return c <= 0x20 || c == 0x7f || c == '\\'; }

bool isHostNameCharacter(unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == '_'; }

bool isIPv6Address(const std::string& text) {
  in6_addr address{};
  return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

// The port's number, or -1 when the text is not a port; an empty text is the default's.
int portNumber(const std::string& text, int defaultPort) {
  if (text.empty()) return defaultPort;
  // At most five digits keep value at 99999 or less, so it cannot overflow. "65536" gets through
  // the loop and is refused by the range check after it; "000080" is refused here for its length.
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
  // A relative path has no colon and "mailto:x" has no "//" after it: both end here with the empty
  // origin.
  if (colon == std::string::npos || url.compare(colon + 1, 2, "//") != 0) return origin;
  std::string scheme = lowercasedASCII(url.substr(0, colon));
  if (!isSchemeText(scheme)) return origin;
  size_t start = colon + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // Done while the user's name and password are still in the text, so an ambiguous character there
  // refuses the URL too.
  for (char c : authority)
    if (isAmbiguousInAuthority(static_cast<unsigned char>(c))) return origin;
  // What comes before the last '@' is the user's name and password, never the host.
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  std::string host, port;
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    // For "[::1]:8080" close is 4: "::1" is checked, the host becomes "[::1]" and the rest is
    // ":8080".
    if (close == std::string::npos || !isIPv6Address(authority.substr(1, close - 1))) return origin;
    host = authority.substr(0, close + 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty() && rest.front() != ':') return origin;
    if (!rest.empty()) port = rest.substr(1);
  } else {
    // The first colon splits host from port. A second one stays in the port's text, where
    // portNumber refuses it, so an IPv6 address without brackets is never read as a name.
    size_t portColon = authority.find(':');
    host = authority.substr(0, portColon);
    if (portColon != std::string::npos) port = authority.substr(portColon + 1);
    if (host.empty()) return origin;
    for (char c : host)
      if (!isHostNameCharacter(static_cast<unsigned char>(c))) return origin;
  }
  int defaultPort = scheme == "http" ? 80 : scheme == "https" ? 443 : 0;
  int number = portNumber(port, defaultPort);
  if (number < 0) return origin;
  origin.scheme = std::move(scheme);
  origin.host = lowercasedASCII(std::move(host));
  origin.port = number;
  return origin;
}

// One trailing dot is dropped first, so "svc.invalid." counts as "svc.invalid". The suffix is
// compared with its leading dot, which keeps "notinvalid" out; the bare name "invalid" is matched
// apart.
bool URLOrigin::hasPlaceholderHost() const {
  std::string name = lowercasedASCII(host);
  if (!name.empty() && name.back() == '.') name.pop_back();
  constexpr std::string_view kDomain = ".invalid";
  return name == kDomain.substr(1) ||
         (name.size() > kDomain.size() && name.compare(name.size() - kDomain.size(), kDomain.size(), kDomain) == 0);
}

namespace {

void sayServicesAreNotConfigured() {
  static std::once_flag told;
  std::call_once(told, [] {
    SystemLog::log("Services are not configured: requests to placeholder hosts (the built-in endpoints, names "
                   "under .invalid) are not sent. A deployment names its own endpoints in Info.plist.");
  });
}

}  // namespace

// A URL that cannot be read has an empty host and gives false, so it goes on to fail as an
// ordinary bad URL would, and nothing is said on the console.
bool URLServiceIsNotConfigured(const std::string& url) {
  if (!URLOrigin::ofURL(url).hasPlaceholderHost()) return false;
  sayServicesAreNotConfigured();
  return true;
}

// The error code alone does not mark a placeholder, so the host is read again from the failing URL
// in the user info. An error without that text gives false.
bool URLErrorIsServiceNotConfigured(const Error& error) {
  const Value& url = error.userInfo()[kURLErrorFailingURLStringErrorKey];
  return error.domain() == kURLErrorDomain && error.code() == kURLErrorCannotFindHost && url.isString() &&
         URLOrigin::ofURL(url.asString()).hasPlaceholderHost();
}

Error URLPlaceholderHostError(const std::string& url) {
  sayServicesAreNotConfigured();
  return Error(kURLErrorDomain, kURLErrorCannotFindHost,
               Value::Dictionary{{kURLErrorFailingURLStringErrorKey, url},
                                 {kLocalizedDescriptionKey, "No service is configured at " +
                                                                URLOrigin::ofURL(url).host + " (a placeholder host)"}});
}

bool URLSession::isSameOrigin(const std::string& a, const std::string& b) {
  URLOrigin first = URLOrigin::ofURL(a);
  URLOrigin second = URLOrigin::ofURL(b);
  return !first.host.empty() && first.scheme == second.scheme && first.host == second.host && first.port == second.port;
}

bool URLSession::isRedirectAllowed(const std::string& from, const std::string& to) {
  // Plain HTTP only between loopback addresses (a local development or test server), never as a
  // downgrade from HTTPS.
  return SecureTransport::allows(to) &&
         (URLOrigin::ofURL(to).scheme == "https" ||
          (URLOrigin::ofURL(from).scheme == "http" && SecureTransport::isLoopbackURL(from)));
}
