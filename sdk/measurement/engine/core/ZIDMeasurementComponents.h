// The engine's hand-over points to the components that live above its library (the reporters):
// each start-up step, entry point and event-road question that belongs to them goes through one
// member here. The assembly layer (sdk/measurement/assembly) implements every member with the real
// reporters and installs itself with ZIDMeasurement::setComponents before the engine is created;
// an engine cannot be made without one. Everything except the experiment manager and the
// purchase fingerprint is called on the worker queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"

class ZIDEvent;
class ZIDMeasurement;
class ZIDRemoteConfigExperiments;
class ZMPBAudience;
class ZMPBAudienceLeafFilterResult;
class ZMPBUserAttribute;

class ZIDMeasurementComponents {
 public:
  virtual ~ZIDMeasurementComponents() = default;

  // ---- Experiments: the manager the remote configuration links to (nullptr: none) ----
  virtual std::shared_ptr<ZIDRemoteConfigExperiments> experimentManager() = 0;

  // ---- Start-up steps ----
  // Audience evaluation over the engine's database; false fails start-up.
  virtual bool createAudience(ZIDMeasurement& engine) = 0;
  virtual void createSessionReporter(ZIDMeasurement& engine) = 0;
  virtual void checkPSMDependencyOnWorkerQueue(ZIDMeasurement& engine) = 0;
  virtual void maybeDeleteExpiredPSMValueOnWorkerQueue(ZIDMeasurement& engine) = 0;
  // The stored launch campaign or the deferred deep link.
  virtual void startCampaignAttributionOnWorkerQueue(ZIDMeasurement& engine) = 0;
  virtual void startSearchAdReporter(ZIDMeasurement& engine) = 0;

  // ---- Enablement ----
  virtual void setSessionReportingEnabled(bool enabled) = 0;
  virtual void setSearchAdReporterEnabled(bool enabled) = 0;

  // ---- Conversion values ----
  virtual bool isInFirstSKANPostbackWindow(ZIDMeasurement& engine) = 0;
  virtual void maybeFetchSKANCVAfterReachabilityChange(ZIDMeasurement& engine) = 0;
  // The conversion-value fetch on activation.
  virtual void fetchSKANCV(ZIDMeasurement& engine) = 0;
  virtual void scheduleSKANCVFetchAfterDataUpload(ZIDMeasurement& engine) = 0;
  virtual void setSKANRetryCount(ZIDMeasurement& engine, int32_t count) = 0;

  // ---- Sessions ----
  virtual void setSessionTimeoutInterval(double seconds) = 0;
  virtual void reportSessionStartOnWorkerQueue(ZIDMeasurement& engine, double timestamp, bool appInBackground) = 0;
  virtual bool isSessionExpired(ZIDMeasurement& engine) = 0;
  virtual void extendSession(ZIDMeasurement& engine) = 0;
  // A fresh session reporter with the engine's enablement (after a wipe-out).
  virtual void resetSessionReporter(ZIDMeasurement& engine) = 0;

  // ---- Screens: the current screen's parameters and whether the application is active ----
  virtual Value::Dictionary screenParameters() = 0;
  virtual bool isAppActive() = 0;

  // ---- Conditional user properties: the further events to log, nullopt on failure ----
  virtual std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
  processConditionalUserPropertiesForEvent(ZIDMeasurement& engine, const std::shared_ptr<ZIDEvent>& event) = 0;

  // ---- Audiences (false: the evaluation failed) ----
  virtual void beginAudienceBundlingPass(ZIDMeasurement& engine) = 0;
  virtual void clearEvaluationResultsForSessionScopedFilters(ZIDMeasurement& engine) = 0;
  virtual bool evaluateFiltersForUserProperty(ZIDMeasurement& engine, const ZMPBUserAttribute& property,
                                              bool withEvaluationTime, double evaluationTime) = 0;
  virtual bool evaluateFiltersForEvent(ZIDMeasurement& engine, const std::shared_ptr<ZIDEvent>& event) = 0;
  virtual std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>>
  audienceResultsForBundling(ZIDMeasurement& engine) = 0;
  virtual bool updateAudiences(ZIDMeasurement& engine, const std::vector<std::shared_ptr<ZMPBAudience>>& audiences) = 0;

  // ---- Purchases and the App Store receipt ----
  // The fingerprint that identifies a purchase transaction; nullopt when none can be made (any thread).
  virtual std::optional<std::string> purchaseFingerprint(const SKPaymentTransaction& transaction) = 0;
  virtual bool isReceiptValidForDevice() = 0;
  virtual bool isVersionSameAsOriginalVersion() = 0;

  // ---- Campaigns, deep links and ad-network registration ----
  virtual void handleDeepLinkOnWorkerQueue(ZIDMeasurement& engine, const std::string& url, int64_t clickTimestampInMs,
                                           double eventTimestampInSeconds) = 0;
  virtual void reportStoredCampaignEventOnWorkerQueue(ZIDMeasurement& engine, int64_t clickTimestampMillis) = 0;
  virtual void requestDeferredDeepLink(ZIDMeasurement& engine) = 0;
  virtual void registerAppForAdNetworkAttribution() = 0;

  // ---- On-device conversion ----
  virtual void setUserDataOnWorkerQueue(ZIDMeasurement& engine, const Value::Dictionary& userData) = 0;
  virtual void retrievePSMResponse(ZIDMeasurement& engine) = 0;
  virtual void resetPSMCounts(ZIDMeasurement& engine) = 0;
};
