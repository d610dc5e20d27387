// Trust objects made by the transport and their evaluation.
#include "platform/security/SecTrust.h"

#include <atomic>

namespace {
// Process-wide defaults, shared by all threads. makeForHost copies them into each trust it makes,
// so a later change does not reach trusts already made.
std::atomic<uint32_t> gDefaultResult{kSecTrustResultUnspecified};
std::atomic<OSStatus> gDefaultStatus{errSecSuccess};
}  // namespace

void SecTrust::setDefaultResult(SecTrustResultType result, OSStatus evaluationStatus) {
  gDefaultResult = result;
  gDefaultStatus = evaluationStatus;
}

std::shared_ptr<SecTrust> SecTrust::makeForHost(const std::string& host) {
  return std::make_shared<SecTrust>(host, static_cast<SecTrustResultType>(gDefaultResult.load()),
                                    gDefaultStatus.load());
}

OSStatus SecTrustEvaluate(const SecTrustRef& trust, SecTrustResultType* result) {
  // Set before the checks, so a caller that ignores a failing status reads Invalid rather than a
  // stale value.
  if (result) *result = kSecTrustResultInvalid;
  if (!trust) return errSecParam;
  if (trust->evaluationStatus() != errSecSuccess) return trust->evaluationStatus();
  if (result) *result = trust->result();
  return errSecSuccess;
}
