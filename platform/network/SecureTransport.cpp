// Where a request may go, by the origin URLOrigin reads, without the transfer library.
#include "platform/network/SecureTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "platform/foundation/Error.h"
#include "platform/network/URLError.h"
#include "platform/network/URLOrigin.h"

namespace {

std::string lowercase(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

bool SecureTransport::isLoopbackHost(std::string_view name) {
  std::string host = lowercase(name);
  in6_addr v6{};
  // Brackets hold an IPv6 address and nothing else.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
  if (host == "localhost") return true;
  // Only a whole address counts: 127.0.0.1.example or 127.evil are names like any other.
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool SecureTransport::isLoopbackURL(std::string_view url) {
  return isLoopbackHost(URLOrigin::ofURL(std::string(url)).host);
}

bool SecureTransport::allows(std::string_view url) {
  URLOrigin origin = URLOrigin::ofURL(std::string(url));
  if (origin.host.empty()) return false;
  return origin.scheme == "https" || (origin.scheme == "http" && isLoopbackHost(origin.host));
}

Error SecureTransport::refusal(const std::string& url) {
  return Error(kURLErrorDomain, kURLErrorAppTransportSecurityRequiresSecureConnection,
               Value::Dictionary{{kLocalizedDescriptionKey,
                                  "An HTTPS connection is required: plain HTTP goes to a loopback address only."},
                                 {kURLErrorFailingURLStringErrorKey, url}});
}
