// Settings of a URL session (the platform's NSURLSessionConfiguration): default, ephemeral and
// background kinds, extra headers, time-outs, the response-body cap, cache policy and whether a URL
// cache is used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/network/URLRequest.h"

// Every exchange of this system ends within a minute and keeps at most 16 MiB of body, whatever
// the server does; a client that needs other bounds sets them on its configuration.
inline constexpr double kURLSessionDefaultTimeoutIntervalForResource = 60.0;
inline constexpr uint64_t kURLSessionDefaultMaximumResponseBodyLength = uint64_t(16) << 20;

class URLSessionConfiguration {
 public:
  enum class Kind { defaultKind, ephemeral, background };

  static URLSessionConfiguration defaultSessionConfiguration() {
    return URLSessionConfiguration(Kind::defaultKind, {});
  }
  static URLSessionConfiguration ephemeralSessionConfiguration() {
    return URLSessionConfiguration(Kind::ephemeral, {});
  }
  static URLSessionConfiguration backgroundSessionConfigurationWithIdentifier(std::string identifier) {
    return URLSessionConfiguration(Kind::background, std::move(identifier));
  }

  Kind kind() const { return kind_; }
  // Empty except for background configurations.
  const std::string& identifier() const { return identifier_; }

  const URLRequest::HeaderFields& HTTPAdditionalHeaders() const { return additionalHeaders_; }
  void setHTTPAdditionalHeaders(URLRequest::HeaderFields headers) { additionalHeaders_ = std::move(headers); }
  double timeoutIntervalForRequest() const { return timeoutForRequest_; }
  void setTimeoutIntervalForRequest(double seconds) { timeoutForRequest_ = seconds; }
  // The whole task's deadline, from resume to completion across every redirect, challenge and
  // delegate decision; past it the task fails with kURLErrorTimedOut. Not above zero: no deadline.
  double timeoutIntervalForResource() const { return timeoutForResource_; }
  void setTimeoutIntervalForResource(double seconds) { timeoutForResource_ = seconds; }
  // The most body bytes one answer may bring, counted after gzip or deflate is undone; past it the
  // transfer stops and the task fails with kURLErrorDataLengthExceedsMaximum. 0: no cap.
  uint64_t maximumResponseBodyLength() const { return maximumResponseBodyLength_; }
  void setMaximumResponseBodyLength(uint64_t bytes) { maximumResponseBodyLength_ = bytes; }
  URLRequestCachePolicy requestCachePolicy() const { return cachePolicy_; }
  void setRequestCachePolicy(URLRequestCachePolicy policy) { cachePolicy_ = policy; }
  // The stand-in keeps no response cache; the flag records whether one was asked for.
  bool usesURLCache() const { return usesURLCache_; }
  void setUsesURLCache(bool uses) { usesURLCache_ = uses; }
  // Further header names (beside Authorization, Proxy-Authorization and Cookie) that carry the
  // user's credentials and are dropped when a redirect leaves the first request's origin, whatever
  // else travels there (URLSession.h).
  const std::vector<std::string>& credentialHeaderNames() const { return credentialHeaderNames_; }
  void setCredentialHeaderNames(std::vector<std::string> names) { credentialHeaderNames_ = std::move(names); }

 private:
  URLSessionConfiguration(Kind kind, std::string identifier)
      : kind_(kind), identifier_(std::move(identifier)), usesURLCache_(kind != Kind::ephemeral) {}

  Kind kind_;
  std::string identifier_;
  URLRequest::HeaderFields additionalHeaders_;
  double timeoutForRequest_ = 60.0;
  double timeoutForResource_ = kURLSessionDefaultTimeoutIntervalForResource;
  uint64_t maximumResponseBodyLength_ = kURLSessionDefaultMaximumResponseBodyLength;
  URLRequestCachePolicy cachePolicy_ = URLRequestCachePolicy::UseProtocolCachePolicy;
  bool usesURLCache_;
  std::vector<std::string> credentialHeaderNames_;
};
