// The server-controlled settings that the engine's sampling, consent, value, upload and life-cycle
// components read. The engine answers them from its remote configuration; the defaults here are the
// configuration's own defaults, so a component works before any configuration was downloaded.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class ZIDMeasurementSettings {
 public:
  virtual ~ZIDMeasurementSettings() = default;

  // Event sampling.
  virtual bool isEventSamplingEnabled() const { return false; }
  virtual bool eventHasSamplingRate(const std::string& /*name*/) const { return false; }
  virtual int32_t samplingRateForEvent(const std::string& /*name*/) const { return 1; }
  virtual int32_t analyticsAccountTimeZoneOffsetMinutes() const { return 0; }

  // Lifetime value.
  virtual int32_t maxTrackedCurrencies() const { return 4; }

  // Consent and redaction.
  virtual bool isDMARegion() const { return true; }
  virtual std::set<std::string> corePlatformServices() const { return {}; }
  virtual std::vector<std::string> dataControls() const { return {}; }
  virtual bool DMAConsentEnabled() const { return true; }
  virtual Value::Dictionary consentDefaults() const { return {}; }
  virtual Value::Dictionary consentDelegations() const { return {}; }
  virtual bool regionalDefaultsEnabled() const { return false; }
  virtual Value::Dictionary regionalDefaults() const { return {}; }

  // Upload schedule (seconds, except the count).
  virtual double uploadingInterval() const { return 3600; }
  virtual double uploadingRealTimeInterval() const { return 10; }
  virtual double uploadingInitialDelayInterval() const { return 15; }
  virtual double uploadingRetryInterval() const { return 1800; }
  virtual int32_t uploadingRetryCount() const { return 6; }
  virtual double uploadingDebugModeInterval() const { return 1; }
  virtual double uploadingBackoffInterval() const { return 43200; }
  virtual double SKANFirstWindowUploadInterval() const { return 1800; }
  virtual bool SKANUpdateConversionValueEnabled() const { return false; }
  virtual bool isNetworkBackgroundSessionEnabled() const { return false; }

  // Life cycle.
  virtual bool blocklistInternal() const { return false; }
  // Seconds since 1970 of the last configuration download; 0 when none.
  virtual double lastRemoteConfigUpdateTimestamp() const { return 0; }
  // Makes the newest experiments snapshot the active one.
  virtual bool activateNewSnapshot() { return true; }
};
