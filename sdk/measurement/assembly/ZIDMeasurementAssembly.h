// The measurement SDK put together: the engine's components are the real reporters (audiences,
// sessions, search ads, campaign attribution and deferred deep links, conversion values, on-device
// conversion, conditional user properties, purchases and the receipt, screens, experiments). This
// object owns them for the life of the process; ZIDMeasurementAssemblyLoad installs it, the
// reporters' host and the facade's engine services before anything can start the engine.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "sdk/measurement/engine/core/ZIDMeasurementComponents.h"

class ClassRegistry;
class ZIDAudience;
class ZIDAudienceBundlingPass;
class ZIDCampaignAttribution;
class ZIDEngineBridge;
class ZIDMeasurementExperiments;
class ZIDOnDeviceConversion;
class ZIDSearchAdReporter;
class ZIDSessionReporter;
class ZIDSKANConversionValues;

class ZIDMeasurementAssembly : public ZIDMeasurementComponents {
 public:
  // The process's assembly, made on first use.
  static std::shared_ptr<ZIDMeasurementAssembly> sharedInstance();

  // Any thread.
  std::shared_ptr<ZIDSessionReporter> sessionReporter();

  std::shared_ptr<ZIDRemoteConfigExperiments> experimentManager() override;
  bool createAudience(ZIDMeasurement& engine) override;
  void createSessionReporter(ZIDMeasurement& engine) override;
  void checkPSMDependencyOnWorkerQueue(ZIDMeasurement& engine) override;
  void maybeDeleteExpiredPSMValueOnWorkerQueue(ZIDMeasurement& engine) override;
  void startCampaignAttributionOnWorkerQueue(ZIDMeasurement& engine) override;
  void startSearchAdReporter(ZIDMeasurement& engine) override;
  void setSessionReportingEnabled(bool enabled) override;
  void setSearchAdReporterEnabled(bool enabled) override;
  bool isInFirstSKANPostbackWindow(ZIDMeasurement& engine) override;
  void maybeFetchSKANCVAfterReachabilityChange(ZIDMeasurement& engine) override;
  void fetchSKANCV(ZIDMeasurement& engine) override;
  void scheduleSKANCVFetchAfterDataUpload(ZIDMeasurement& engine) override;
  void setSKANRetryCount(ZIDMeasurement& engine, int32_t count) override;
  void setSessionTimeoutInterval(double seconds) override;
  void reportSessionStartOnWorkerQueue(ZIDMeasurement& engine, double timestamp, bool appInBackground) override;
  bool isSessionExpired(ZIDMeasurement& engine) override;
  void extendSession(ZIDMeasurement& engine) override;
  void resetSessionReporter(ZIDMeasurement& engine) override;
  Value::Dictionary screenParameters() override;
  bool isAppActive() override;
  std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
  processConditionalUserPropertiesForEvent(ZIDMeasurement& engine, const std::shared_ptr<ZIDEvent>& event) override;
  void beginAudienceBundlingPass(ZIDMeasurement& engine) override;
  void clearEvaluationResultsForSessionScopedFilters(ZIDMeasurement& engine) override;
  bool evaluateFiltersForUserProperty(ZIDMeasurement& engine, const ZMPBUserAttribute& property,
                                      bool withEvaluationTime, double evaluationTime) override;
  bool evaluateFiltersForEvent(ZIDMeasurement& engine, const std::shared_ptr<ZIDEvent>& event) override;
  std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>>
  audienceResultsForBundling(ZIDMeasurement& engine) override;
  bool updateAudiences(ZIDMeasurement& engine, const std::vector<std::shared_ptr<ZMPBAudience>>& audiences) override;
  std::optional<std::string> purchaseFingerprint(const SKPaymentTransaction& transaction) override;
  bool isReceiptValidForDevice() override;
  bool isVersionSameAsOriginalVersion() override;
  void handleDeepLinkOnWorkerQueue(ZIDMeasurement& engine, const std::string& url, int64_t clickTimestampInMs,
                                   double eventTimestampInSeconds) override;
  void reportStoredCampaignEventOnWorkerQueue(ZIDMeasurement& engine, int64_t clickTimestampMillis) override;
  void requestDeferredDeepLink(ZIDMeasurement& engine) override;
  void registerAppForAdNetworkAttribution() override;
  void setUserDataOnWorkerQueue(ZIDMeasurement& engine, const Value::Dictionary& userData) override;
  void retrievePSMResponse(ZIDMeasurement& engine) override;
  void resetPSMCounts(ZIDMeasurement& engine) override;

 private:
  // Made with the engine's first start-up step.
  void attachEngine(ZIDMeasurement& engine);

  // Worker queue only, except where a member says otherwise.
  std::weak_ptr<ZIDMeasurement> attachedEngine_;
  std::shared_ptr<ZIDEngineBridge> bridge_;
  std::shared_ptr<ZIDAudience> audience_;
  std::shared_ptr<ZIDAudienceBundlingPass> audiencePass_;
  std::shared_ptr<ZIDSearchAdReporter> searchAdReporter_;
  std::shared_ptr<ZIDCampaignAttribution> campaign_;
  std::shared_ptr<ZIDSKANConversionValues> conversionValues_;
  std::shared_ptr<ZIDOnDeviceConversion> onDeviceConversion_;
  std::optional<double> pendingSessionTimeout_;
  // Guarded by mutex_: read by the reporters on their own queues.
  std::mutex mutex_;
  std::shared_ptr<ZIDSessionReporter> sessionReporter_;
  std::shared_ptr<ZIDMeasurementExperiments> experiments_;
};

// The load-list entry: installs the assembly, the reporters' host and the facade's engine services,
// the persisted identity store, and the launch handlers of the screen reporter and campaign links.
void ZIDMeasurementAssemblyLoad(ClassRegistry& registry);
