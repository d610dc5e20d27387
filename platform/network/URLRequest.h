// A URL load request (the platform's NSMutableURLRequest): URL, method, headers, body, cache policy
// and time-out. Header names are matched without regard to case; values holding CR or LF, and
// names that are not HTTP tokens, are refused so that no caller text can split a request.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

enum class URLRequestCachePolicy : unsigned {
  UseProtocolCachePolicy = 0,
  ReloadIgnoringLocalCacheData = 1,
  ReturnCacheDataElseLoad = 2,
  ReturnCacheDataDontLoad = 3,
};

inline constexpr double kURLRequestDefaultTimeoutInterval = 60.0;

class URLRequest {
 public:
  using HeaderFields = std::vector<std::pair<std::string, std::string>>;

  URLRequest() = default;
  explicit URLRequest(std::string url,
                      URLRequestCachePolicy cachePolicy = URLRequestCachePolicy::UseProtocolCachePolicy,
                      double timeoutInterval = kURLRequestDefaultTimeoutInterval)
      : url_(std::move(url)), cachePolicy_(cachePolicy), timeoutInterval_(timeoutInterval) {}

  const std::string& URL() const { return url_; }
  void setURL(std::string url) { url_ = std::move(url); }
  const std::string& HTTPMethod() const { return method_; }
  void setHTTPMethod(std::string method) { method_ = std::move(method); }
  const std::optional<Data>& HTTPBody() const { return body_; }
  void setHTTPBody(std::optional<Data> body) { body_ = std::move(body); }
  URLRequestCachePolicy cachePolicy() const { return cachePolicy_; }
  void setCachePolicy(URLRequestCachePolicy policy) { cachePolicy_ = policy; }
  double timeoutInterval() const { return timeoutInterval_; }
  void setTimeoutInterval(double seconds) { timeoutInterval_ = seconds; }

  // Header fields in the order they were first set.
  const HeaderFields& allHTTPHeaderFields() const { return headers_; }
  // Replaces every header; fields that are refused are left out. False when any was refused.
  bool setAllHTTPHeaderFields(const HeaderFields& fields);
  bool setAllHTTPHeaderFields(const Value::Dictionary& fields);
  // Sets (replacing) or, with nullopt, removes a field. False, and nothing changed, when refused.
  bool setValueForHTTPHeaderField(const std::optional<std::string>& value, const std::string& field);
  std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;

  static bool isValidHeaderName(const std::string& name);
  static bool isValidHeaderValue(const std::string& value);

 private:
  std::string url_;
  std::string method_ = "GET";
  std::optional<Data> body_;
  URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
  double timeoutInterval_ = kURLRequestDefaultTimeoutInterval;
  HeaderFields headers_;
};

// Case-insensitive comparison of header names.
bool HTTPHeaderNameEquals(const std::string& a, const std::string& b);
