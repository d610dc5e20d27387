// Header lookup of HTTP responses.
#include "platform/network/HTTPURLResponse.h"

#include <cstdlib>

#include "platform/network/URLRequest.h"

// Finds a header by scanning in stored order and returning the first match; the content length is
// parsed from that text.
std::optional<std::string> HTTPURLResponse::valueForHTTPHeaderField(const std::string& field) const {
  for (const auto& [name, value] : headers_) {
    if (HTTPHeaderNameEquals(name, field)) return value;
  }
  return std::nullopt;
}

int64_t HTTPURLResponse::expectedContentLength() const {
  auto value = valueForHTTPHeaderField("Content-Length");
  if (!value || value->empty()) return -1;
  char* end = nullptr;
  long long n = std::strtoll(value->c_str(), &end, 10);
  // The whole text must be a non-negative number: "12" gives 12, "12, 12" gives -1.
  return (end && *end == '\0' && n >= 0) ? n : -1;
}
