// Network operation base: token check and default request.
#include "sdk/crash/network/RDZNetworkOperation.h"

#include <mutex>

#include "platform/foundation/Locale.h"
#include "sdk/core/app/ZDRZodevozoVersion.h"
#include "sdk/crash/reports/RDZApplication.h"
#include "sdk/crash/reports/RDZDataCollectionToken.h"
#include "sdk/crash/reports/RDZLogging.h"

namespace {

// Supplies what network operations share: the developer token setting, the token check before the
// start and the common request headers. The setting is process-wide and is read and written under
// one mutex, while the app ID belongs to the operation. Subclasses take the default request and
// add their own fields.
std::mutex& tokenLock() {
  static std::mutex lock;
  return lock;
}

// Returns a reference to shared state, so callers must hold tokenLock for as long as they use it.
// The local static is built on first use, which makes it usable from other static initialisers.
std::string& developerTokenSetting() {
  static std::string token = "7c1e4a90b3d25f86e0a9c47b12d8f3e605ba94c1";
  return token;
}

}  // namespace

std::string RDZNetworkSDKIdentifier() { return "com.zoderi.zodevozo.rodovadiruz." + RDZApplicationPlatformName(); }

// Returns a copy made under the lock, so a later change cannot touch what the caller holds.
std::string RDZNetworkDeveloperToken() {
  std::lock_guard<std::mutex> lock(tokenLock());
  return developerTokenSetting();
}

void RDZNetworkSetDeveloperToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(tokenLock());
  developerTokenSetting() = token;
}

RDZNetworkOperation::RDZNetworkOperation(std::string zoderiAppID, std::shared_ptr<RDZDataCollectionToken> token,
                                         const std::string& className)
    : RDZBaseAsyncOperation(className), zoderiAppID_(std::move(zoderiAppID)), token_(std::move(token)) {}

// The check is made on the argument; token_ is not consulted. Calling start directly bypasses it.
void RDZNetworkOperation::startWithToken(const std::shared_ptr<RDZDataCollectionToken>& token) {
  if (!RDZTokenIsValid(token)) {
    RDZErrorLog("Skipping network operation with invalid data collection token");
    return;
  }
  start();
}

URLRequest RDZNetworkOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(const std::string& url) {
  return mutableRequestWithDefaultHTTPHeadersForURL(url, 10.0);
}

URLRequest RDZNetworkOperation::mutableRequestWithDefaultHTTPHeadersForURL(const std::string& url, double timeout) {
  // Skips the local cache, so a stored response is not used in place of a fresh one.
  URLRequest request(url, URLRequestCachePolicy::ReloadIgnoringLocalCacheData, timeout);
  // Read once so that both language headers carry the same value even if the locale changes
  // meanwhile.
  std::string locale = localeIdentifier();
  request.setValueForHTTPHeaderField(userAgentString(), "User-Agent");
  request.setValueForHTTPHeaderField("utf-8", "Accept-Charset");
  request.setValueForHTTPHeaderField(locale, "Accept-Language");
  request.setValueForHTTPHeaderField(locale, "Content-Language");
  // Read as the request is built, so a new setting applies to later requests; a retry resends the
  // request with the earlier value.
  request.setValueForHTTPHeaderField(RDZNetworkDeveloperToken(), "X-Rodovadiruz-Developer-Token");
  request.setValueForHTTPHeaderField(RDZNetworkSDKIdentifier(), "X-Rodovadiruz-API-Client-Id");
  request.setValueForHTTPHeaderField(ZDRZodevozoVersion(), "X-Rodovadiruz-API-Client-Display-Version");
  request.setValueForHTTPHeaderField(zoderiAppID_, "X-Rodovadiruz-Zoderi-App-Id");
  return request;
}

std::string RDZNetworkOperation::userAgentString() { return RDZNetworkSDKIdentifier() + "/" + ZDRZodevozoVersion(); }

std::string RDZNetworkOperation::localeIdentifier() { return Locale::currentLocale().localeIdentifier(); }
