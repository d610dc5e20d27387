// Consent rules on bundles: identifier choice, consent states, DMA fields, consent comparison, redaction.
#include "sdk/measurement/engine/upload/ZIDBundleConsent.h"

#include <gtest/gtest.h>

#include "FakeMeasurementContext.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBAudienceLeafFilterResult.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"

namespace {

using Bundle = ZMPBMeasurementBundle;

// Applies the consent functions to small hand-made bundles and checks which fields are set, kept
// or cleared. Device facts come from a fake identity and region facts from the fake settings, so
// each case differs only in what it names. In the signal texts the third character stands for ad
// storage and the fourth for analytics storage: "G101" denies the first and grants the second. The
// last argument of the two apply functions says whether values already in the bundle may be
// overwritten.
struct FakeIdentity : ZIDBundleIdentity {
  // The default describes authorized tracking; tests change it to 2 for unauthorized tracking or
  // to 6, which is not written to the bundle.
  int64_t status = 3;
  bool hasLAT = true, lat = false;
  std::optional<std::string> idfa = "IDFA", idfv = "IDFV", appInstance = "AIID";
  bool iOS14OrAbove() override { return true; }
  int64_t appleConsentStatus() override { return status; }
  bool hasLimitedAdTracking() override { return hasLAT; }
  bool limitedAdTracking() override { return lat; }
  std::optional<std::string> resettableDeviceID() override { return idfa; }
  std::optional<std::string> identifierForVendor() override { return idfv; }
  std::optional<std::string> appInstanceID() override { return appInstance; }
  std::string ephemeralAppInstanceID() override { return "EPHEMERAL"; }
};

// Gives no value for an unset field, so a comparison with std::nullopt checks that the field was
// cleared.
std::optional<std::string> bundleText(const Bundle& bundle, int32_t slot) { return ZMPBGetString(&bundle, slot); }

std::shared_ptr<ZMPBUserAttribute> bundleAttribute(const std::string& name, int64_t value) {
  auto made = ZMPBUserAttribute::initWithMessageInfo();
  ZMPBSetString(made.get(), ZMPBUserAttribute::name, name);
  ZMPBSetInt64(made.get(), ZMPBUserAttribute::int_value, value);
  return made;
}

// Keeps the bundle's order, so a comparison also checks positions. A missing array gives an empty
// list, and an entry without a name gives an empty string instead of being dropped.
std::vector<std::string> attributeNames(const Bundle& bundle) {
  std::vector<std::string> names;
  auto list = ZMPBGetMessageArray<ZMPBUserAttribute>(&bundle, Bundle::user_attributes)
                  .value_or(std::vector<std::shared_ptr<ZMPBUserAttribute>>{});
  for (const auto& entry : list) names.push_back(ZMPBGetString(entry.get(), ZMPBUserAttribute::name).value_or(""));
  return names;
}

// The bundle starts with an old instance ID, a token and one audience result, so the test shows
// that denial removes stored data and does not merely refrain from adding more.
TEST(BundleConsent, AnalyticsDeniedClearsInstanceDataAndVendorID) {
  FakeIdentity identity;
  identity.hasLAT = false;  // no advertising identifier allowed: the vendor ID would be chosen
  auto bundle = Bundle::initWithMessageInfo();
  ZMPBSetString(bundle.get(), Bundle::app_instance_id, "OLD");
  ZMPBSetString(bundle.get(), Bundle::session_stitching_token, "token");
  ZMPBSetMessageArray(
      bundle.get(), Bundle::audience_evaluation_results,
      std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>{ZMPBAudienceLeafFilterResult::initWithMessageInfo()});
  // Makes sure the result is there beforehand; without this the later check for an empty list
  // could pass for nothing.
  ASSERT_EQ(
      ZMPBGetMessageArray<ZMPBAudienceLeafFilterResult>(bundle.get(), Bundle::audience_evaluation_results)->size(), 1u);
  ZIDApplyConsentToBundle(*bundle, "G1GD", false, identity, true);
  EXPECT_EQ(bundleText(*bundle, Bundle::consent_signals), "G1GD");
  // The identity offers a vendor ID and an instance ID, yet neither may be written while analytics
  // storage is denied.
  for (int32_t slot : {Bundle::vendor_device_id, Bundle::resettable_device_id, Bundle::app_instance_id,
                       Bundle::session_stitching_token})
    EXPECT_FALSE(ZMPBHasField(bundle.get(), slot)) << slot;
  EXPECT_TRUE(
      ZMPBGetMessageArray<ZMPBAudienceLeafFilterResult>(bundle.get(), Bundle::audience_evaluation_results)->empty());
  // A lower-case "d" in the fourth place denies as well. "G1D" has only three characters, so it
  // says nothing about analytics, and its "D" belongs to ad storage.
  EXPECT_TRUE(ZIDIsAnalyticsStorageDeniedInSignals("G1Gd"));
  EXPECT_FALSE(ZIDIsAnalyticsStorageDeniedInSignals("G1D"));
}

TEST(BundleConsent, AuthorizedTrackingSwitchesVendorToAdvertisingID) {
  FakeIdentity identity;
  auto bundle = Bundle::initWithMessageInfo();
  // A bundle must not carry both device identifiers, so the vendor ID set here has to go when the
  // advertising ID is written.
  ZMPBSetString(bundle.get(), Bundle::vendor_device_id, "IDFV");
  ZIDApplyConsentToBundle(*bundle, "G111", true, identity, false);
  EXPECT_EQ(bundleText(*bundle, Bundle::resettable_device_id), "IDFA");
  EXPECT_FALSE(ZMPBHasField(bundle.get(), Bundle::vendor_device_id));
  EXPECT_EQ(bundleText(*bundle, Bundle::app_instance_id), "AIID");
  EXPECT_EQ(ZMPBGetInt32(bundle.get(), Bundle::att_status), 3);
  // Checks presence, not value: the identity reports false, which is also what an unset flag
  // reads.
  EXPECT_TRUE(ZMPBHasField(bundle.get(), Bundle::limited_ad_tracking));

  // Unauthorized tracking under the gate, or ad storage denied: the vendor ID instead.
  struct Case {
    int64_t status;
    // Each case breaks one condition only: {2, "G111"} has consent but no authorization, {3,
    // "G101"} has authorization but no ad storage.
    std::string signals;
  } cases[] = {{2, "G111"}, {3, "G101"}};
  for (const auto& c : cases) {
    identity.status = c.status;
    auto gated = Bundle::initWithMessageInfo();
    ZIDApplyConsentToBundle(*gated, c.signals, true, identity, true);
    EXPECT_FALSE(ZMPBHasField(gated.get(), Bundle::resettable_device_id)) << c.signals;
    EXPECT_EQ(bundleText(*gated, Bundle::vendor_device_id), "IDFV") << c.signals;
  }
}

TEST(BundleConsent, StatusSixAndShortSignals) {
  FakeIdentity identity;
  identity.status = 6;
  auto bundle = Bundle::initWithMessageInfo();
  ZMPBSetString(bundle.get(), Bundle::consent_signals, "G100");
  // Empty signals remove the stored "G100" even though overwriting is off. With no signals left
  // both storages count as granted, so the advertising ID and the instance ID are written.
  ZIDApplyConsentToBundle(*bundle, "", false, identity, false);
  EXPECT_FALSE(ZMPBHasField(bundle.get(), Bundle::att_status));
  EXPECT_FALSE(ZMPBHasField(bundle.get(), Bundle::consent_signals));
  EXPECT_EQ(bundleText(*bundle, Bundle::resettable_device_id), "IDFA");  // both states granted
  EXPECT_EQ(bundleText(*bundle, Bundle::app_instance_id), "AIID");

  // Not overwriting: the stored signals decide, not the new text.
  auto stored = Bundle::initWithMessageInfo();
  ZMPBSetString(stored.get(), Bundle::consent_signals, "G100");
  ZIDApplyConsentToBundle(*stored, "G111", false, identity, false);
  EXPECT_EQ(bundleText(*stored, Bundle::consent_signals), "G100");
  // The kept "G100" has "0" in the fourth place, so analytics storage is denied and the instance
  // ID is not written, although "G111" would have allowed it.
  EXPECT_FALSE(ZMPBHasField(stored.get(), Bundle::app_instance_id));
}

TEST(BundleConsent, DMAFieldsAndNPAEntry) {
  FakeMeasurementSettings settings;
  // The set sorts its entries, so "b" and "a" are joined as "ab" whatever order they were given
  // in.
  settings.services = {"b", "a"};
  struct Case {
    bool dmaRegion;
    bool adUserDataDenied;
    std::optional<std::string> services;
  } cases[] = {{true, false, "ab"}, {false, false, std::nullopt}, {false, true, "-"}, {true, true, "-"}};
  for (const auto& c : cases) {
    settings.dmaRegion = c.dmaRegion;
    auto bundle = Bundle::initWithMessageInfo();
    // A stale value shows that the case outside the region clears the field and does not just skip
    // writing it.
    ZMPBSetString(bundle.get(), Bundle::core_platform_services, "old");
    ZIDApplyDMAConsentToBundle(*bundle, "diag", c.adUserDataDenied, nullptr, settings, true);
    EXPECT_EQ(bundleText(*bundle, Bundle::core_platform_services), c.services) << c.dmaRegion << c.adUserDataDenied;
    EXPECT_EQ(bundleText(*bundle, Bundle::consent_diagnostics), "diag");
    EXPECT_EQ(ZMPBGetBool(bundle.get(), Bundle::dma_region), c.dmaRegion);
  }

  auto bundle = Bundle::initWithMessageInfo();
  ZMPBSetMessageArray(
      bundle.get(), Bundle::user_attributes,
      std::vector<std::shared_ptr<ZMPBUserAttribute>>{bundleAttribute("_npa", 0), bundleAttribute("_id", 5)});
  // Without overwriting, the entry already in the bundle wins: "_npa" stays 0 although 1 is
  // passed.
  ZIDApplyDMAConsentToBundle(*bundle, "new", false, bundleAttribute("_npa", 1), settings, false);
  EXPECT_EQ(ZMPBGetInt64(ZIDBundleNPAUserAttribute(*bundle).get(), ZMPBUserAttribute::int_value), 0);
  // With overwriting the value becomes 1 in place: there is still one "_npa" entry, ahead of
  // "_id", and the unrelated attribute survives.
  ZIDApplyDMAConsentToBundle(*bundle, "new", false, bundleAttribute("_npa", 1), settings, true);
  EXPECT_EQ(ZMPBGetInt64(ZIDBundleNPAUserAttribute(*bundle).get(), ZMPBUserAttribute::int_value), 1);
  EXPECT_EQ(attributeNames(*bundle), (std::vector<std::string>{"_npa", "_id"}));
}

// Builds up differences step by step on the same two bundles, so each check depends on the fields
// set before it.
TEST(BundleConsent, SameConsentComparison) {
  auto a = Bundle::initWithMessageInfo();
  auto b = Bundle::initWithMessageInfo();
  // A missing bundle never matches, not even an empty one, while two empty bundles do.
  EXPECT_FALSE(ZIDBundlesHaveSameConsent(a.get(), nullptr));
  EXPECT_TRUE(ZIDBundlesHaveSameConsent(a.get(), b.get()));
  ZMPBSetBool(a.get(), Bundle::dma_region, false);  // unset reads NO
  ZMPBSetMessageArray(a.get(), Bundle::user_attributes,
                      std::vector<std::shared_ptr<ZMPBUserAttribute>>{bundleAttribute("_npa", 0)});  // absent reads 0
  EXPECT_TRUE(ZIDBundlesHaveSameConsent(a.get(), b.get()));
  ZMPBSetString(a.get(), Bundle::consent_signals, "G111");
  EXPECT_FALSE(ZIDBundlesHaveSameConsent(a.get(), b.get()));
  ZMPBSetString(b.get(), Bundle::consent_signals, "G111");
  EXPECT_TRUE(ZIDBundlesHaveSameConsent(a.get(), b.get()));
  // The signals are equal by now, so the "_npa" values, 0 against 1, are the only difference left.
  ZMPBSetMessageArray(b.get(), Bundle::user_attributes,
                      std::vector<std::shared_ptr<ZMPBUserAttribute>>{bundleAttribute("_npa", 1)});
  EXPECT_FALSE(ZIDBundlesHaveSameConsent(a.get(), b.get()));
}

TEST(BundleConsent, RedactionOfNamedFields) {
  FakeIdentity identity;
  auto bundle = Bundle::initWithMessageInfo();
  ZMPBSetString(bundle.get(), Bundle::os_version, "17.5.1");
  ZMPBSetString(bundle.get(), Bundle::device_model, "iPhone15,2");
  // One group name covers several fields and treats them differently: the system version is cut to
  // its major number, "17.5.1" to "17", while the device model is removed. The list of redacted
  // fields gains one entry for the name, not one for each field touched.
  ZIDRedactBundleFields(*bundle, {"device_info"}, identity);
  EXPECT_EQ(bundleText(*bundle, Bundle::os_version), "17");
  EXPECT_FALSE(ZMPBHasField(bundle.get(), Bundle::device_model));
  EXPECT_EQ(ZMPBGetArray(bundle.get(), Bundle::redacted_fields)->size(), 1u);

  auto full = Bundle::initWithMessageInfo();
  ZMPBSetString(full.get(), Bundle::app_instance_id, "AIID");
  ZMPBSetString(full.get(), Bundle::session_stitching_token, "token");
  ZMPBSetMessageArray(
      full.get(), Bundle::user_attributes,
      std::vector<std::shared_ptr<ZMPBUserAttribute>>{bundleAttribute("_id", 1), bundleAttribute("_npa", 0)});
  // Together the three names remove the instance ID, the stitching token and the "_id" attribute.
  // An ephemeral ID takes the place of the instance ID, and "_npa" stays because it is a consent
  // value and not a user ID.
  ZIDRedactBundleFields(*full, {"app_instance_id", "user_id", "enhanced_user_id"}, identity);
  EXPECT_FALSE(ZMPBHasField(full.get(), Bundle::app_instance_id));
  EXPECT_EQ(bundleText(*full, Bundle::ephemeral_app_instance_id), "EPHEMERAL");
  EXPECT_FALSE(ZMPBHasField(full.get(), Bundle::session_stitching_token));
  EXPECT_EQ(attributeNames(*full), std::vector<std::string>{"_npa"});

  // The bundle still holds the ephemeral ID from the step above. The "D" in the fourth place
  // denies analytics storage, so redacting again must remove that substitute too.
  ZMPBSetString(full.get(), Bundle::consent_signals, "G10D");
  ZIDRedactBundleFields(*full, {"app_instance_id"}, identity);
  EXPECT_FALSE(ZMPBHasField(full.get(), Bundle::ephemeral_app_instance_id));

  auto untouched = Bundle::initWithMessageInfo();
  ZIDRedactBundleFields(*untouched, {}, identity);
  EXPECT_TRUE(ZMPBGetArray(untouched.get(), Bundle::redacted_fields)->empty());
}

// The event is recognized by its name "_f", and a bundle without an events array gives false.
TEST(BundleConsent, FirstOpenEventIsFound) {
  auto bundle = Bundle::initWithMessageInfo();
  EXPECT_FALSE(ZIDBundleContainsFirstOpenEvent(*bundle));
  auto event = ZMPBEvent::initWithMessageInfo();
  ZMPBSetString(event.get(), ZMPBEvent::name, "_f");
  ZMPBSetMessageArray(bundle.get(), Bundle::events, std::vector<std::shared_ptr<ZMPBEvent>>{event});
  EXPECT_TRUE(ZIDBundleContainsFirstOpenEvent(*bundle));
}

}  // namespace
