// The engine's hand-over points to the components that live above its library (the reporters) or
// that other engine areas provide: each start-up step and entry point that belongs to them goes
// through one virtual member here. The layer that owns a component installs a subclass with
// ZIDMeasurement::setComponents before the engine is created; the defaults do nothing (or answer
// "not available"), so the engine runs with whatever is installed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"

class ZIDMeasurement;
class ZIDRemoteConfigExperiments;

class ZIDMeasurementComponents {
 public:
  virtual ~ZIDMeasurementComponents() = default;

  // ---- Experiments: the manager the remote configuration links to (nullptr: none) ----
  virtual std::shared_ptr<ZIDRemoteConfigExperiments> experimentManager() { return nullptr; }

  // ---- Start-up steps (worker queue) ----
  // Audience evaluation over the engine's database; false fails start-up.
  virtual bool createAudience(ZIDMeasurement& /*engine*/) { return true; }
  virtual void createSessionReporter(ZIDMeasurement& /*engine*/) {}
  virtual void checkPSMDependencyOnWorkerQueue(ZIDMeasurement& /*engine*/) {}
  virtual void maybeDeleteExpiredPSMValueOnWorkerQueue(ZIDMeasurement& /*engine*/) {}
  // The stored launch campaign or the deferred deep link.
  virtual void startCampaignAttributionOnWorkerQueue(ZIDMeasurement& /*engine*/) {}
  virtual void startSearchAdReporter(ZIDMeasurement& /*engine*/) {}
  // Asks the transparency-and-consent reader for its data (when the remote feature is on).
  virtual void setConsentFromTCFData(ZIDMeasurement& /*engine*/, bool /*isDMARegion*/) {}

  // ---- Enablement ----
  virtual void setSessionReportingEnabled(bool /*enabled*/) {}
  virtual void setSearchAdReporterEnabled(bool /*enabled*/) {}
  virtual void removeExpiredStoredDeepLink(ZIDMeasurement& /*engine*/) {}
  virtual bool disableVAZMeasurement() { return false; }

  // ---- Schedule (worker queue): after the engine updated its own upload schedule ----
  virtual void updateSchedule(ZIDMeasurement& /*engine*/) {}
  virtual void maybeFetchSKANCVAfterReachabilityChange(ZIDMeasurement& /*engine*/) {}
  // The conversion-value fetch on activation.
  virtual void fetchSKANCV(ZIDMeasurement& /*engine*/) {}

  // ---- Sessions ----
  virtual void setSessionTimeoutInterval(double /*seconds*/) {}
  virtual void reportSessionStartOnWorkerQueue(ZIDMeasurement& /*engine*/, double /*timestamp*/, bool /*appInBackground*/) {}
  virtual bool isSessionExpired(ZIDMeasurement& /*engine*/) { return false; }

  // ---- Purchases, on-device conversion, deep links ----
  // The fingerprint that identifies a purchase transaction; nullopt when none can be made.
  virtual std::optional<std::string> purchaseFingerprint(const SKPaymentTransaction& /*transaction*/) {
    return std::nullopt;
  }
  virtual void setUserDataOnWorkerQueue(ZIDMeasurement& /*engine*/, const Value::Dictionary& /*userData*/) {}
  virtual void handleDeepLinkOnWorkerQueue(ZIDMeasurement& /*engine*/, const std::string& /*url*/, int64_t /*clickTimestampInMs*/,
                                           double /*eventTimestampInSeconds*/) {}
};
