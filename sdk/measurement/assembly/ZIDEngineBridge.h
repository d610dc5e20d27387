// What the campaign attribution, conversion-value, on-device conversion and conditional user
// property components need of the measurement engine, answered by the engine itself: its worker
// queue, write pipeline, database, persisted state, remote configuration, identity and network.
#pragma once

#include <memory>

#include "sdk/measurement/model/conditional/ZIDConditionalUserPropertyController.h"
#include "sdk/measurement/reporters/attribution/ZIDCampaignAttribution.h"
#include "sdk/measurement/reporters/attribution/ZIDOnDeviceConversion.h"
#include "sdk/measurement/reporters/attribution/ZIDSKANConversionValues.h"

// A single bridge object serves four component interfaces, so the components share one view of one
// engine. The assembly builds it when an engine is attached and gives the same pointer to campaign
// attribution, conversion values and on-device conversion, and to the conditional user property
// controller as its host. Those owners hold the bridge strongly while the bridge holds the engine
// weakly, so a call can arrive after the engine has gone. The weak pointer is its only state.
class ZIDMeasurement;

// Where several bases declare a function with the same signature, the one override here answers
// for each of them. A signature can therefore change only together with every base that declares
// it; override makes the compiler reject a function that matches no base.
class ZIDEngineBridge : public ZIDAttributionEngine,
                        public ZIDSKANEngine,
                        public ZIDPSMEngine,
                        public ZIDConditionalUserPropertyHost {
 public:
  // The engine is held weakly: the bridge never keeps it alive.
  explicit ZIDEngineBridge(std::weak_ptr<ZIDMeasurement> engine) : engine_(std::move(engine)) {}

  // ---- Shared by several components ----
  std::shared_ptr<DispatchQueue> workerQueue() override;
  void handleInternalEvent(const std::shared_ptr<ZIDEvent>& event) override;
  int64_t firstOpenTimestampMilliseconds() override;
  double networkTimeout() override;
  std::string appID() override;
  int64_t libraryVersion() override;
  bool isInstalledFromAppStore() override;
  bool isNetworkReadyForRequest() override;
  void setNetworkRequestPending(bool pending) override;
  void setNetworkTimeout(double seconds) override;
  // The completion type is named through its base because an unqualified name would be ambiguous
  // if a second base declared one too.
  void getURL(const std::string& url, ZIDAttributionEngine::GetCompletion completion) override;
  void updateSchedule() override;

  // ---- Campaign attribution ----
  void setUserPropertyInDatabase(const std::shared_ptr<ZIDUserAttribute>& property) override;
  std::shared_ptr<UserDefaults> userDefaults() override;
  Value deferredDeepLinkRetrievalComplete() override;
  void setDeferredDeepLinkRetrievalComplete(const Value& value) override;
  int64_t deferredDeepLinkRetryCount() override;
  void setDeferredDeepLinkRetryCount(int64_t count) override;
  double attributionCacheTTLInterval() override;
  bool isDeferredDeepLinkEnabled() override;
  int64_t maxDeferredDeepLinkRetryCount() override;
  bool DMAConsentEnabled() override;
  bool isDMARegion() override;
  std::set<std::string> corePlatformServices() override;
  std::string adServicesBaseURL() override;
  int64_t systemMajorVersion() override;
  std::string resettableDeviceID() override;
  int64_t appleConsentStatus() override;
  bool hasLimitedAdTracking() override;
  bool isAdStorageDenied() override;
  bool isAdUserDataDenied() override;
  // Has three answers: nullopt, true and false. Testing the optional alone takes a stored false
  // for a yes, so callers must look at the value as well.
  std::optional<bool> adPersonalizationConsent() override;
  std::optional<std::string> consentSignals() override;

  // ---- Conversion values ----
  int64_t SKANEvaluationEventTimeMillis() override;
  // Milliseconds as an integer, whereas setNetworkTimeout takes seconds as a double: one and a
  // half seconds is 1500 here and 1.5 there.
  void setSKANEvaluationEventTimeMillis(int64_t millis) override;
  int64_t SKANEvaluationUpdateBackoffMillis() override;
  void setSKANEvaluationUpdateBackoffMillis(int64_t millis) override;
  int64_t lastUploadedEventTimestampMillis() override;
  bool SKANUpdateConversionValueEnabled() override;
  double SKANInitialCVFetchDelay() override;
  double SKANFirstWindowCVFetchDelay() override;
  double SKANCVFetchRetryInterval() override;
  double SKANFirstWindowCVFetchRetryInterval() override;
  int64_t SKANCVFetchRetryLimit() override;
  int64_t SKANFirstWindowCVFetchRetryLimit() override;
  std::string measurementServiceBaseURL() override;
  std::optional<std::string> appInstanceID() override;
  bool isNetworkConnected() override;
  void postURL(const std::string& url, const Value::Dictionary& headers, const Data& payload,
               PostCompletion completion) override;

  // ---- On-device conversion ----
  std::optional<StoredProperty> userProperty(const std::string& name) override;
  void setUserProperty(const std::string& name, const Value& value, double timestamp) override;
  void removeUserProperty(const std::string& name) override;
  void writeRealtimeEvent(const std::shared_ptr<ZIDEvent>& event) override;
  double initTimestamp() override;
  bool PSMFeatureEnabled() override;
  int64_t maxSignInDelayInDays() override;
  int64_t maxPSMStartCount() override;
  int64_t maxPSMRetryCount() override;
  double PSMRetryInterval() override;
  int64_t hashPrefixBitLengthEmail() override;
  int64_t hashPrefixBitLengthPhone() override;
  bool isDebugOrVerboseLogging() override;

  // ---- Conditional user properties ----
  bool isEnabled() override;
  std::shared_ptr<ZIDScheduler> scheduler() override;
  std::shared_ptr<ZIDConditionalUserPropertyDatabase> database() override;
  void writeEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) override;
  void writeFilteredEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) override;

 private:
  // Each call locks anew, and a later call may return nullptr where an earlier one did not. Take
  // the pointer once per method, test it, and keep it until the work is done.
  std::shared_ptr<ZIDMeasurement> engine() const { return engine_.lock(); }

  // The assembly lives as long as the process and owns the bridge, so a strong pointer here would
  // keep the engine alive just as long.
  std::weak_ptr<ZIDMeasurement> engine_;
};
