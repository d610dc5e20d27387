// Server trust of a TLS connection (the platform's SecTrust) and its evaluation. The transport
// verifies the peer's chain and host name itself and never turns that off; the trust object tells
// the application what that verification concluded, so that a delegate can refuse a server too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/security/SecItem.h"

enum SecTrustResultType : uint32_t {
  kSecTrustResultInvalid = 0,
  kSecTrustResultProceed = 1,
  kSecTrustResultDeny = 3,
  kSecTrustResultUnspecified = 4,
  kSecTrustResultRecoverableTrustFailure = 5,
  kSecTrustResultFatalTrustFailure = 6,
  kSecTrustResultOtherError = 7,
};

class SecTrust {
 public:
  // A trust for host whose evaluation gives result, or fails with evaluationStatus when non-zero.
  SecTrust(std::string host, SecTrustResultType result, OSStatus evaluationStatus = errSecSuccess)
      : host_(std::move(host)), result_(result), evaluationStatus_(evaluationStatus) {}
  const std::string& host() const { return host_; }
  SecTrustResultType result() const { return result_; }
  OSStatus evaluationStatus() const { return evaluationStatus_; }

  // What trusts made by the transport from now on evaluate to (tests of refused servers).
  static void setDefaultResult(SecTrustResultType result, OSStatus evaluationStatus = errSecSuccess);
  static std::shared_ptr<SecTrust> makeForHost(const std::string& host);

 private:
  std::string host_;
  SecTrustResultType result_;
  OSStatus evaluationStatus_;
};

using SecTrustRef = std::shared_ptr<SecTrust>;

// errSecSuccess and the result, or the evaluation's failing status (result left invalid).
OSStatus SecTrustEvaluate(const SecTrustRef& trust, SecTrustResultType* result);
