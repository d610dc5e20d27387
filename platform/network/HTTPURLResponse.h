// The answer to an HTTP request (the platform's NSHTTPURLResponse): status, headers and URL.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class HTTPURLResponse {
 public:
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;

  HTTPURLResponse(std::string url, int64_t statusCode, HeaderFields headers)
      : url_(std::move(url)), statusCode_(statusCode), headers_(std::move(headers)) {}

  const std::string& URL() const { return url_; }
  int64_t statusCode() const { return statusCode_; }
  const HeaderFields& allHeaderFields() const { return headers_; }
  // Case-insensitive lookup.
  std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
  // Content-Length, or -1 when the answer did not give one.
  int64_t expectedContentLength() const;

 private:
  std::string url_;
  int64_t statusCode_;
  HeaderFields headers_;
};
