// Consent rules, consent comparison and redaction of measurement bundles.
#include "sdk/measurement/engine/upload/ZIDBundleConsent.h"

#include <algorithm>
#include <utility>

#include "platform/foundation/Text.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementSettings.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"

namespace {

// Only these three characters deny. Any other one, such as '1' or '-', counts as granted.
bool isDeniedState(char16_t state) { return state == u'0' || state == u'D' || state == u'd'; }

// Ad storage and analytics storage granted, read from a consent-signals text.
struct StorageConsent {
  // Granted is the default, so consent that was not stated restricts nothing.
  bool adStorageGranted = true;
  bool analyticsStorageGranted = true;
};

// Unit 2 speaks for ad storage and unit 3 for analytics storage: "G101" gives ad storage denied
// and analytics storage granted. A text under four UTF-16 units cannot hold both and yields the
// granted defaults.
StorageConsent storageConsentOf(const std::string& signals) {
  std::u16string units = Text::toUTF16(signals);
  if (units.size() < 4) return {};
  return {!isDeniedState(units[2]), !isDeniedState(units[3])};
}

// Without overwrite a value already in the bundle wins, which lets the rules run again on the same
// bundle without replacing what an earlier pass stored.
void setStringUnlessSet(ZMPBMeasurementBundle& bundle, int32_t slot, const std::optional<std::string>& value,
                        bool overwrite = false) {
  if (overwrite || !ZMPBHasField(&bundle, slot)) ZMPBSetString(&bundle, slot, value);
}

// Answers an empty list when the field is unset. The list is the caller's own, so after adding,
// replacing or removing entries it must be written back with ZMPBSetMessageArray.
std::vector<std::shared_ptr<ZMPBUserAttribute>> userAttributesOf(const ZMPBMeasurementBundle& bundle) {
  return ZMPBGetMessageArray<ZMPBUserAttribute>(&bundle, ZMPBMeasurementBundle::user_attributes)
      .value_or(std::vector<std::shared_ptr<ZMPBUserAttribute>>{});
}

// Null entries and attributes without a name match nothing.
bool hasName(const std::shared_ptr<ZMPBUserAttribute>& attribute, const std::string& name) {
  return attribute && ZMPBGetString(attribute.get(), ZMPBUserAttribute::name) == name;
}

// Both unset, or both set to equal texts.
bool sameOptionalString(const ZMPBMeasurementBundle& first, const ZMPBMeasurementBundle& second, int32_t slot) {
  // Presence counts as well as text: an unset field differs from one set to an empty string.
  bool firstSet = ZMPBHasField(&first, slot), secondSet = ZMPBHasField(&second, slot);
  if (firstSet != secondSet) return false;
  return !firstSet || ZMPBGetString(&first, slot) == ZMPBGetString(&second, slot);
}

bool contains(const std::vector<std::string>& names, const char* name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// This and the following forwards need a non-null identity_, since each dereferences it directly.
int64_t ZIDIdentityBundleFacts::appleConsentStatus() { return identity_->appleConsentStatus(); }
bool ZIDIdentityBundleFacts::hasLimitedAdTracking() { return identity_->hasLimitedAdTracking(); }
bool ZIDIdentityBundleFacts::limitedAdTracking() { return identity_->limitedAdTracking(); }
std::optional<std::string> ZIDIdentityBundleFacts::resettableDeviceID() { return identity_->resettableDeviceID(); }
std::optional<std::string> ZIDIdentityBundleFacts::identifierForVendor() { return identity_->identifierForVendor(); }
std::optional<std::string> ZIDIdentityBundleFacts::appInstanceID() { return identity_->appInstanceID(); }
std::string ZIDIdentityBundleFacts::ephemeralAppInstanceID() { return identity_->ephemeralAppInstanceID(); }

namespace {

// The identity's answers for the rules of one bundle, read in one turn on its queue.
class ConsentFactsSnapshot final : public ZIDBundleIdentity {
 public:
  // The source is kept by reference and must outlive the snapshot; the facts are owned.
  ConsentFactsSnapshot(ZIDBundleIdentity& source, ZIDIdentity::ConsentFacts facts)
      : source_(source), facts_(std::move(facts)) {}
  bool iOS14OrAbove() override { return source_.iOS14OrAbove(); }
  int64_t appleConsentStatus() override { return facts_.appleConsentStatus; }
  bool hasLimitedAdTracking() override { return facts_.hasLimitedAdTracking; }
  bool limitedAdTracking() override { return facts_.limitedAdTracking; }
  std::optional<std::string> resettableDeviceID() override { return facts_.resettableDeviceID; }
  std::optional<std::string> identifierForVendor() override { return facts_.identifierForVendor; }
  std::optional<std::string> appInstanceID() override { return facts_.appInstanceID; }
  // Still asks the source, because the ephemeral ID is not among the facts taken at once.
  std::string ephemeralAppInstanceID() override { return source_.ephemeralAppInstanceID(); }

 private:
  ZIDBundleIdentity& source_;
  ZIDIdentity::ConsentFacts facts_;
};

}  // namespace

// The snapshot refers back to this object, so the caller has to keep it alive as long as the
// result.
std::unique_ptr<ZIDBundleIdentity> ZIDIdentityBundleFacts::snapshot() {
  if (!identity_) return nullptr;
  return std::make_unique<ConsentFactsSnapshot>(*this, identity_->consentFacts());
}

// Settles the consent signals first, because the identifier rules below depend on them, then picks
// at most one of the advertising and vendor IDs, and last clears what denied storage forbids. The
// overwrite flag governs only the consent signals; identifiers already in the bundle are kept or
// cleared, not replaced.
void ZIDApplyConsentToBundle(ZMPBMeasurementBundle& bundle, const std::string& consentSignals,
                             bool gateIDFAOnATTMASEnabled, ZIDBundleIdentity& identity, bool overwrite) {
  StorageConsent consent;
  // An empty text clears the stored signals, while a text of one to three units leaves them alone.
  // In both cases consent keeps its granted defaults.
  if (Text::toUTF16(consentSignals).size() < 4) {
    if (consentSignals.empty() && ZMPBHasField(&bundle, ZMPBMeasurementBundle::consent_signals))
      ZMPBClearField(&bundle, ZMPBMeasurementBundle::consent_signals);
  } else if (overwrite || !ZMPBHasField(&bundle, ZMPBMeasurementBundle::consent_signals)) {
    ZMPBSetString(&bundle, ZMPBMeasurementBundle::consent_signals, consentSignals);
    consent = storageConsentOf(consentSignals);
  } else {
    // The signals already in the bundle decide, not the argument. With "G100" stored and "G111"
    // passed, both storages stay denied unless overwrite is set.
    consent = storageConsentOf(ZMPBGetString(&bundle, ZMPBMeasurementBundle::consent_signals).value_or(""));
  }

  bool attGate = false;
  if (identity.iOS14OrAbove()) {
    int64_t status = identity.appleConsentStatus();
    // Status 6 leaves att_status as it was, yet it still closes the gate below when gating is
    // enabled, since any status but 3 does.
    if (status != 6) ZMPBSetInt32(&bundle, ZMPBMeasurementBundle::att_status, static_cast<int32_t>(status));
    attGate = gateIDFAOnATTMASEnabled && status != 3;
  }

  std::optional<std::string> advertisingID = identity.resettableDeviceID();
  // All four conditions must hold. The value of limitedAdTracking() plays no part in the choice;
  // it is only reported at the end.
  bool advertisingIDAllowed = identity.hasLimitedAdTracking() && advertisingID && consent.adStorageGranted && !attGate;
  std::optional<std::string> vendorID = identity.identifierForVendor();
  if (advertisingIDAllowed) {
    setStringUnlessSet(bundle, ZMPBMeasurementBundle::resettable_device_id, advertisingID);
    // The two device IDs exclude each other, so a vendor ID stored by an earlier pass must go when
    // the advertising ID is used.
    ZMPBClearField(&bundle, ZMPBMeasurementBundle::vendor_device_id);
  } else if (!consent.analyticsStorageGranted || !vendorID) {
    // Neither ID may be used here, so values left by an earlier pass are removed too.
    ZMPBClearField(&bundle, ZMPBMeasurementBundle::resettable_device_id);
    ZMPBClearField(&bundle, ZMPBMeasurementBundle::vendor_device_id);
  } else {
    setStringUnlessSet(bundle, ZMPBMeasurementBundle::vendor_device_id, vendorID);
    ZMPBClearField(&bundle, ZMPBMeasurementBundle::resettable_device_id);
  }

  if (consent.analyticsStorageGranted) {
    std::optional<std::string> appInstanceID = identity.appInstanceID();
    // An empty ID is skipped, so it neither fills the field nor disturbs a value already there.
    if (appInstanceID && !appInstanceID->empty())
      setStringUnlessSet(bundle, ZMPBMeasurementBundle::app_instance_id, appInstanceID);
  }
  if (!consent.adStorageGranted) ZMPBClearField(&bundle, ZMPBMeasurementBundle::resettable_device_id);
  // Runs after the identifiers are chosen so that it has the last word. With "G110" the
  // advertising ID may remain, but the vendor ID, app instance ID, stitching token and audience
  // results are removed.
  if (!consent.analyticsStorageGranted) {
    ZMPBClearField(&bundle, ZMPBMeasurementBundle::vendor_device_id);
    ZMPBClearField(&bundle, ZMPBMeasurementBundle::app_instance_id);
    ZMPBClearField(&bundle, ZMPBMeasurementBundle::session_stitching_token);
    ZMPBClearField(&bundle, ZMPBMeasurementBundle::audience_evaluation_results);
  }
  if (identity.hasLimitedAdTracking())
    ZMPBSetBool(&bundle, ZMPBMeasurementBundle::limited_ad_tracking, identity.limitedAdTracking());
}

// Fills the consent diagnostics, the region flag, the platform services and the "_npa" attribute.
// Each is kept if already present, unless overwrite is set.
void ZIDApplyDMAConsentToBundle(ZMPBMeasurementBundle& bundle, const std::string& consentDiagnostics,
                                bool isAdUserDataDenied, const std::shared_ptr<ZMPBUserAttribute>& npaUserAttribute,
                                const ZIDMeasurementSettings& remoteSettings, bool overwrite) {
  setStringUnlessSet(bundle, ZMPBMeasurementBundle::consent_diagnostics, consentDiagnostics, overwrite);
  bool isDMARegion = remoteSettings.isDMARegion();
  if (overwrite || !ZMPBHasField(&bundle, ZMPBMeasurementBundle::dma_region))
    ZMPBSetBool(&bundle, ZMPBMeasurementBundle::dma_region, isDMARegion);
  if (overwrite || !ZMPBHasField(&bundle, ZMPBMeasurementBundle::core_platform_services)) {
    std::set<std::string> services = remoteSettings.corePlatformServices();  // ordered by text comparison
    // Denial or an empty service set gives "-" whatever the region, so this test has to come
    // before the region test.
    if (isAdUserDataDenied || services.empty()) {
      ZMPBSetString(&bundle, ZMPBMeasurementBundle::core_platform_services, "-");
    } else if (!isDMARegion) {
      // Matters when overwriting: a service list from an earlier pass must not survive outside the
      // region.
      ZMPBClearField(&bundle, ZMPBMeasurementBundle::core_platform_services);
    } else if (ZMPBGetBool(&bundle, ZMPBMeasurementBundle::dma_region)) {
      // The set is ordered, so the same services always join to the same text: "b" and "a" give
      // "ab". ZIDBundlesHaveSameConsent compares this text, so a varying order would split
      // batches. The list is written only if the bundle's own region flag, which may predate these
      // settings, is true as well.
      std::string joined;
      for (const auto& service : services) joined += service;
      ZMPBSetString(&bundle, ZMPBMeasurementBundle::core_platform_services, joined);
    }
  }
  if (npaUserAttribute) {
    auto attributes = userAttributesOf(bundle);
    auto existing = std::find_if(attributes.begin(), attributes.end(),
                                 [](const auto& attribute) { return hasName(attribute, "_npa"); });
    // A missing "_npa" is appended and an existing one is replaced in its place when overwriting.
    // Otherwise the function returns here with the list unwritten, so a step added after this
    // block would be skipped.
    if (existing == attributes.end()) {
      attributes.push_back(npaUserAttribute);
    } else if (overwrite) {
      *existing = npaUserAttribute;
    } else {
      return;
    }
    ZMPBSetMessageArray(&bundle, ZMPBMeasurementBundle::user_attributes, attributes);
  }
}

// Signals shorter than four units, including none, answer false.
bool ZIDIsAnalyticsStorageDeniedInSignals(const std::string& consentSignals) {
  return !storageConsentOf(consentSignals).analyticsStorageGranted;
}

std::shared_ptr<ZMPBUserAttribute> ZIDBundleNPAUserAttribute(const ZMPBMeasurementBundle& bundle) {
  for (const auto& attribute : userAttributesOf(bundle)) {
    if (hasName(attribute, "_npa")) return attribute;
  }
  return nullptr;
}

// Two null bundles do not count as the same. Texts must agree in presence and content, whereas the
// region flag is compared by value alone.
bool ZIDBundlesHaveSameConsent(const ZMPBMeasurementBundle* first, const ZMPBMeasurementBundle* second) {
  if (!first || !second) return false;
  if (!sameOptionalString(*first, *second, ZMPBMeasurementBundle::consent_signals) ||
      !sameOptionalString(*first, *second, ZMPBMeasurementBundle::consent_diagnostics) ||
      !sameOptionalString(*first, *second, ZMPBMeasurementBundle::core_platform_services))
    return false;
  if (ZMPBGetBool(first, ZMPBMeasurementBundle::dma_region) != ZMPBGetBool(second, ZMPBMeasurementBundle::dma_region))
    return false;
  auto npaValue = [](const ZMPBMeasurementBundle& bundle) -> int64_t {
    auto attribute = ZIDBundleNPAUserAttribute(bundle);
    // A bundle without "_npa" compares equal to one whose "_npa" holds 0.
    return attribute ? ZMPBGetInt64(attribute.get(), ZMPBUserAttribute::int_value) : 0;
  };
  return npaValue(*first) == npaValue(*second);
}

// True when an event is named "_f". An unset event list, null entries and unnamed events do not
// match.
bool ZIDBundleContainsFirstOpenEvent(const ZMPBMeasurementBundle& bundle) {
  auto events = ZMPBGetMessageArray<ZMPBEvent>(&bundle, ZMPBMeasurementBundle::events);
  if (!events) return false;
  return std::any_of(events->begin(), events->end(), [](const auto& event) {
    return event && ZMPBGetString(event.get(), ZMPBEvent::name) == std::string("_f");
  });
}

// Reads consent from the bundle's own signals, so the consent rules have to be applied before
// redaction.
void ZIDRedactBundleFields(ZMPBMeasurementBundle& bundle, const std::vector<std::string>& fieldNames,
                           ZIDBundleIdentity& identity) {
  if (contains(fieldNames, "app_instance_id")) {
    ZMPBClearField(&bundle, ZMPBMeasurementBundle::app_instance_id);
    std::string signals = ZMPBGetString(&bundle, ZMPBMeasurementBundle::consent_signals).value_or("");
    // The ephemeral ID stands in for the removed app instance ID only while analytics storage is
    // not denied; under denial the bundle carries neither.
    if (!ZIDIsAnalyticsStorageDeniedInSignals(signals))
      ZMPBSetString(&bundle, ZMPBMeasurementBundle::ephemeral_app_instance_id, identity.ephemeralAppInstanceID());
    else ZMPBClearField(&bundle, ZMPBMeasurementBundle::ephemeral_app_instance_id);
  }
  if (contains(fieldNames, "user_id")) {
    auto attributes = userAttributesOf(bundle);
    auto removed = std::remove_if(attributes.begin(), attributes.end(),
                                  [](const auto& attribute) { return hasName(attribute, "_id"); });
    // The list is written back only if an "_id" attribute was actually dropped.
    if (removed != attributes.end()) {
      attributes.erase(removed, attributes.end());
      ZMPBSetMessageArray(&bundle, ZMPBMeasurementBundle::user_attributes, attributes);
    }
  }
  // "device_info" covers both the OS version and the device model, which can also be named
  // separately.
  bool deviceInfo = contains(fieldNames, "device_info");
  if (deviceInfo || contains(fieldNames, "os_version")) {
    auto version = ZMPBGetString(&bundle, ZMPBMeasurementBundle::os_version);
    if (version) {
      auto dot = version->find('.');
      // Keeps only the part before the first dot: "17.4.1" becomes "17", and "17" stays as it is.
      if (dot != std::string::npos) ZMPBSetString(&bundle, ZMPBMeasurementBundle::os_version, version->substr(0, dot));
    }
  }
  if (deviceInfo || contains(fieldNames, "device_model")) ZMPBClearField(&bundle, ZMPBMeasurementBundle::device_model);
  if (contains(fieldNames, "enhanced_user_id")) ZMPBClearField(&bundle, ZMPBMeasurementBundle::session_stitching_token);
  // Records the whole list as given, including names that match no rule above. An empty list
  // leaves the field untouched.
  if (!fieldNames.empty()) {
    Value::Array names;
    for (const auto& name : fieldNames) names.emplace_back(name);
    ZMPBSetArray(&bundle, ZMPBMeasurementBundle::redacted_fields, names);
  }
}
