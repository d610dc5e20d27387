// Consent rules applied to a measurement bundle (when its metadata record is made and again before
// upload), the consent comparison that keeps bundles of different consent out of one batch, and the
// redaction of the fields the server's data controls name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class ZIDIdentity;
class ZIDMeasurementSettings;
class ZMPBMeasurementBundle;
class ZMPBUserAttribute;

// The identity facts the rules read.
class ZIDBundleIdentity {
 public:
  virtual ~ZIDBundleIdentity() = default;
  virtual bool iOS14OrAbove() = 0;
  // Tracking-authorization status: 3 authorized, 6 not to be reported.
  virtual int64_t appleConsentStatus() = 0;
  virtual bool hasLimitedAdTracking() = 0;
  virtual bool limitedAdTracking() = 0;
  virtual std::optional<std::string> resettableDeviceID() = 0;
  virtual std::optional<std::string> identifierForVendor() = 0;
  virtual std::optional<std::string> appInstanceID() = 0;
  virtual std::string ephemeralAppInstanceID() = 0;
  // The answers above taken at once, for the rules of one bundle: an identity whose every answer
  // costs a turn on its queue gives them all in one. Null: this one is asked as it is.
  virtual std::unique_ptr<ZIDBundleIdentity> snapshot() { return nullptr; }
};

// The shared identity seen through ZIDBundleIdentity. The platform always reports an OS of 14 or later.
class ZIDIdentityBundleFacts final : public ZIDBundleIdentity {
 public:
  explicit ZIDIdentityBundleFacts(std::shared_ptr<ZIDIdentity> identity) : identity_(std::move(identity)) {}
  bool iOS14OrAbove() override { return true; }
  int64_t appleConsentStatus() override;
  bool hasLimitedAdTracking() override;
  bool limitedAdTracking() override;
  std::optional<std::string> resettableDeviceID() override;
  std::optional<std::string> identifierForVendor() override;
  std::optional<std::string> appInstanceID() override;
  std::string ephemeralAppInstanceID() override;
  std::unique_ptr<ZIDBundleIdentity> snapshot() override;

 private:
  std::shared_ptr<ZIDIdentity> identity_;
};

void ZIDApplyConsentToBundle(ZMPBMeasurementBundle& bundle, const std::string& consentSignals,
                             bool gateIDFAOnATTMASEnabled, ZIDBundleIdentity& identity, bool overwrite);
void ZIDApplyDMAConsentToBundle(ZMPBMeasurementBundle& bundle, const std::string& consentDiagnostics,
                                bool isAdUserDataDenied, const std::shared_ptr<ZMPBUserAttribute>& npaUserAttribute,
                                const ZIDMeasurementSettings& remoteSettings, bool overwrite);
bool ZIDIsAnalyticsStorageDeniedInSignals(const std::string& consentSignals);
std::shared_ptr<ZMPBUserAttribute> ZIDBundleNPAUserAttribute(const ZMPBMeasurementBundle& bundle);
bool ZIDBundlesHaveSameConsent(const ZMPBMeasurementBundle* first, const ZMPBMeasurementBundle* second);
bool ZIDBundleContainsFirstOpenEvent(const ZMPBMeasurementBundle& bundle);
void ZIDRedactBundleFields(ZMPBMeasurementBundle& bundle, const std::vector<std::string>& fieldNames,
                           ZIDBundleIdentity& identity);
