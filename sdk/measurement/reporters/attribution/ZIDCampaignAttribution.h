// Campaign attribution of app opens: URLs that opened the app become "_cmp" events (or "_cmpx" for a
// stored link that had expired) built from the campaign fields of their query, the launch link is
// stored until the engine reports it, and on the first launch a deferred deep link can be asked of
// the ad-services endpoint, handed to the application delegate and reported.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class DispatchQueue;
class HTTPURLResponse;
class UserDefaults;
class ZIDEvent;
class ZIDUserAttribute;

// What campaign attribution needs of the measurement engine.
class ZIDAttributionEngine {
 public:
  using GetCompletion = std::function<void(const std::shared_ptr<HTTPURLResponse>& response,
                                           const std::optional<Data>& data, const std::optional<Error>& error)>;
  virtual ~ZIDAttributionEngine() = default;

  virtual std::shared_ptr<DispatchQueue> workerQueue() = 0;
  // Writes an internal event through the write pipeline and tells the facade's listeners.
  virtual void handleInternalEvent(const std::shared_ptr<ZIDEvent>& event) = 0;
  virtual void setUserPropertyInDatabase(const std::shared_ptr<ZIDUserAttribute>& property) = 0;
  // The measurement user defaults holding the stored launch link.
  virtual std::shared_ptr<UserDefaults> userDefaults() = 0;

  // Persisted state.
  virtual int64_t firstOpenTimestampMilliseconds() = 0;
  virtual Value deferredDeepLinkRetrievalComplete() = 0;
  virtual void setDeferredDeepLinkRetrievalComplete(const Value& value) = 0;
  virtual int64_t deferredDeepLinkRetryCount() = 0;
  virtual void setDeferredDeepLinkRetryCount(int64_t count) = 0;

  // Remote settings.
  virtual double attributionCacheTTLInterval() = 0;
  virtual bool isDeferredDeepLinkEnabled() = 0;
  virtual int64_t maxDeferredDeepLinkRetryCount() = 0;
  virtual double networkTimeout() = 0;
  virtual bool DMAConsentEnabled() = 0;
  virtual bool isDMARegion() = 0;
  virtual std::set<std::string> corePlatformServices() = 0;
  // Scheme and host of the ad-services endpoint, e.g. "https://ads.example".
  virtual std::string adServicesBaseURL() = 0;

  // Identity, device and consent.
  virtual int64_t systemMajorVersion() = 0;
  virtual std::string resettableDeviceID() = 0;
  virtual int64_t appleConsentStatus() = 0;
  virtual bool hasLimitedAdTracking() = 0;
  virtual bool isAdStorageDenied() = 0;
  virtual bool isAdUserDataDenied() = 0;
  // Granted YES, denied NO, unset nullopt.
  virtual std::optional<bool> adPersonalizationConsent() = 0;
  virtual std::optional<std::string> consentSignals() = 0;
  virtual std::string appID() = 0;
  virtual int64_t libraryVersion() = 0;
  virtual bool isInstalledFromAppStore() = 0;

  // Network: one request of the engine at a time.
  virtual void setNetworkRequestPending(bool pending) = 0;
  virtual void getURL(const std::string& url, GetCompletion completion) = 0;
  virtual void updateSchedule() = 0;
};

class ZIDCampaignAttribution : public std::enable_shared_from_this<ZIDCampaignAttribution> {
 public:
  explicit ZIDCampaignAttribution(std::shared_ptr<ZIDAttributionEngine> engine) : engine_(std::move(engine)) {}

  // Launch: stores the universal link of the user activity, else the launch URL.
  static void handleStoredURLAfterAppLaunch(UserDefaults& userDefaults, const Value::Dictionary& launchOptions);
  // The web page URL of a browsing-web user activity (a dictionary with "activityType" and
  // "webpageURL"), else nullopt.
  static std::optional<std::string> deepLinkFromUserActivity(const Value& userActivity, int64_t systemMajorVersion);

  void handleNonFirstOpenEventURL(const std::string& url, double eventTimestampInSeconds);
  void handleOpenURL(const std::string& url, std::optional<int64_t> clickTimestampInMs, double eventTimestampInSeconds);
  void handleOpenURLOnWorkerQueue(const std::string& url, std::optional<int64_t> clickTimestampInMs,
                                  double eventTimestampInSeconds, const Value::Dictionary& extraParameters);
  void reportStoredCampaignEventOnWorkerQueue(std::optional<int64_t> clickTimestampInMs);
  static bool isValidCampaignURLParamDictionary(const Value::Dictionary& parameters);
  bool shouldAllowClickID();
  bool shouldAllowRequestDeferredDeepLink();
  // nullopt when the URL cannot be made.
  std::optional<std::string> deferredDeepLinkURL();
  void requestDeferredDeepLink();
  static std::optional<Value::Dictionary> deepLinkInfoFromResponseData(const std::optional<Data>& data);
  void handleDeferredDeepLinkInfo(const Value::Dictionary& info);
  static bool sendDeepLinkURLToAppDelegateOnMainThread(const std::string& url, const Value::Dictionary& options);

 private:
  std::shared_ptr<ZIDAttributionEngine> engine_;
};

// A string that reads as an absolute URL: a scheme, then no spaces or control characters.
bool ZIDIsValidURLString(const std::string& text);
// The query of a URL string: after the first "?", before any "#".
std::string ZIDURLQuery(const std::string& url);
