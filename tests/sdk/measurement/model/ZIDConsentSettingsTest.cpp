// Consent state: priorities, regional policy, delegation, signals, diagnostics and Info.plist defaults.
#include <gtest/gtest.h>

#include <thread>

#include "ModelTestSupport.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"

namespace {

using C = ZIDConsentSettingsUtil;

// Checks how consent answers are derived from explicit settings, delegation, defaults and regional
// defaults. This state is static and shared by the whole process, so it is cleared before and
// after each test. Most tests write one layer, then read the denied flags together with two
// compact strings. In the signals string the last two characters stand for ad_storage and
// analytics_storage; in the diagnostics string the last four digits stand for ad_storage,
// analytics_storage, ad_user_data and ad_personalization, in that order.
class ZIDConsentSettingsTest : public ::testing::Test {
 protected:
  ZIDConsentSettingsTest() { C::clearAllSettings(); }
  ~ZIDConsentSettingsTest() override { C::clearAllSettings(); }
  ModelTestEnvironment env;
};

TEST_F(ZIDConsentSettingsTest, FreshStateAndApplicationSettings) {
  EXPECT_EQ(C::consentSource(), 100);
  EXPECT_EQ(C::version(), 1);
  // A dash marks a type that was not set, though the description below reports it as granted.
  EXPECT_EQ(C::consentSignals(), "G1--");
  EXPECT_EQ(C::consentDiagnostics(), "19999");
  EXPECT_EQ(C::description(), "ad_storage is granted. analytics_storage is granted.");

  C::setConsentSource(100);
  // Source 30 outranks the current 100, so the update is applied. It turns the ad_storage signal
  // to 0 and its diagnostic digit to 5.
  C::updateSettingsConsentSource({{"ad_storage", Value("denied")}}, 30);
  EXPECT_EQ(C::consentSignals(), "G10-");
  EXPECT_EQ(C::consentDiagnostics(), "15999");
  EXPECT_TRUE(C::isAdStorageDenied());
  EXPECT_FALSE(C::isAnalyticsStorageDenied());
  C::setVersion(3);
  C::setVersion(2);
  // The version stays at 2: this later, higher number does not replace the lower one.
  C::setVersion(3);
  EXPECT_EQ(C::version(), 2);
  C::setVersion(1);
}

// The answers every stored event reads are remembered between writes: each kind of write, from
// this thread or another, shows in the very next read.
TEST_F(ZIDConsentSettingsTest, EachWriteShowsInTheNextReadOfTheRememberedAnswers) {
  // Puts all remembered answers into one string. The first three digits are the denied flags for
  // ad_storage, analytics_storage and ad_user_data, with 1 meaning denied.
  auto answers = [] {
    return std::to_string(C::isAdStorageDenied()) + std::to_string(C::isAnalyticsStorageDenied()) +
           std::to_string(C::isAdUserDataDenied()) + " " + C::consentSignals() + " " + C::consentDiagnostics();
  };
  EXPECT_EQ(answers(), "000 G1-- 19999");
  // Reading twice without a write between them covers the remembered answer as well as the first
  // computed one.
  EXPECT_EQ(answers(), "000 G1-- 19999");
  C::setConsentSettings(Value::Dictionary{{"analytics_storage", Value("denied")}});
  EXPECT_EQ(answers(), "010 G1-0 19999");
  C::setDiagnosticSourceForConsentType(7, "analytics_storage");
  EXPECT_EQ(answers(), "010 G1-0 19799");
  // The policy value defers to the regional default. None is set yet, so ad_user_data counts as
  // denied until the regional grant below flips the third flag; the diagnostic digit stays 8
  // throughout.
  C::updateSettings({{"ad_user_data", Value("eu_consent_policy")}});
  EXPECT_EQ(answers(), "011 G1-0 19789");
  C::setRegionalDefaults(Value::Dictionary{{"ad_user_data", Value("granted")}});
  EXPECT_EQ(answers(), "010 G1-0 19789");
  std::thread other([] { C::updateSettings({{"ad_storage", Value("denied")}}); });
  // Joining first ensures the other thread's write has finished before the next read.
  other.join();
  EXPECT_EQ(answers(), "110 G100 19789");
  C::clearAllSettings();
  EXPECT_EQ(answers(), "000 G1-- 19999");
}

TEST_F(ZIDConsentSettingsTest, Priorities) {
  struct Case {
    int64_t current;
    int64_t candidate;
    bool higher;
  };
  // "Higher" includes equal rank: 30 may replace 30, and 5 and 10 may replace each other. 30
  // outranks 40, and 100 gives way to both candidates tried against it.
  for (const Case& c : std::vector<Case>{{5, 10, true},
                                         {5, 20, false},
                                         {10, 5, true},
                                         {100, 5, true},
                                         {100, 40, true},
                                         {30, 40, false},
                                         {30, 30, true},
                                         {40, 30, true}}) {
    C::setConsentSource(c.current);
    EXPECT_EQ(C::isConsentSourceHigherPriority(c.candidate), c.higher) << c.current << " " << c.candidate;
  }
}

TEST_F(ZIDConsentSettingsTest, AdUserDataRegionalPolicyAndDelegation) {
  // The upper-case spelling is accepted and shows up in lower case in the description.
  C::setConsentSettings(Value::Dictionary{{"ad_user_data", Value("EU_CONSENT_POLICY")}});
  EXPECT_TRUE(C::isAdUserDataDenied());
  C::setRegionalDefaults(Value::Dictionary{{"ad_user_data", Value("granted")}});
  EXPECT_FALSE(C::isAdUserDataDenied());
  EXPECT_EQ(C::consentDiagnostics().substr(3, 1), "8");
  EXPECT_EQ(C::description(),
            "ad_storage is granted. analytics_storage is granted. ad_user_data is granted (eu_consent_policy).");

  // This replaces the settings as a whole, so the earlier ad_user_data entry is gone and the lower
  // layers decide.
  C::setConsentSettings(Value::Dictionary{{"ad_storage", Value("granted")}});
  C::setDefaultSettings(Value::Dictionary{{"ad_user_data", Value("denied")}});
  // The default "denied" wins although the regional default is still "granted".
  EXPECT_TRUE(C::isAdUserDataDenied());
  // ad_user_data now follows ad_storage, which is granted, so delegation overrides the default
  // "denied".
  C::setDelegatedSettings(Value::Dictionary{{"ad_user_data", Value("ad_storage")}});
  EXPECT_FALSE(C::isAdUserDataDenied());
  EXPECT_TRUE(C::didAdUserDataConsentChange(true));
  EXPECT_EQ(C::consentDiagnostics(), "19929");
}

TEST_F(ZIDConsentSettingsTest, AdPersonalizationFromSettingsOrDefaults) {
  // Three outcomes are possible: null when unset, 1 for granted and 0 for denied.
  EXPECT_TRUE(C::adPersonalization().isNull());
  C::setDefaultSettings(Value::Dictionary{{"ad_personalization", Value("granted")}});
  EXPECT_EQ(C::adPersonalization(), Value(1));
  EXPECT_EQ(C::consentDiagnostics(), "19991");
  // An explicit setting beats the default, and its capital letter does not matter.
  C::updateSettings({{"ad_personalization", Value("Denied")}});
  EXPECT_EQ(C::adPersonalization(), Value(0));
  C::unsetAdPersonalization();
  EXPECT_FALSE(C::consentSettings().contains("ad_personalization"));
}

TEST_F(ZIDConsentSettingsTest, SettingsFromInfoPlistAndDictionaries) {
  Value::Dictionary info{{"ZODERI_ANALYTICS_DEFAULT_ALLOW_AD_STORAGE", Value(false)},
                         {"ZODERI_ANALYTICS_DEFAULT_ALLOW_ANALYTICS_STORAGE", Value(true)},
                         {"ZODERI_ANALYTICS_DEFAULT_ALLOW_AD_USER_DATA", Value("eu_consent_policy")},
                         {"ZODERI_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS", Value(true)}};
  // Booleans become "granted" or "denied", while the policy string passes through. Comparing whole
  // dictionaries also proves that a personalization flag of true adds no entry; the string "false"
  // below does add "denied".
  EXPECT_EQ(C::consentSettingsFromInfoDictionary(info),
            (Value::Dictionary{{"ad_storage", Value("denied")},
                               {"analytics_storage", Value("granted")},
                               {"ad_user_data", Value("eu_consent_policy")}}));
  info.set("ZODERI_ANALYTICS_DEFAULT_ALLOW_AD_PERSONALIZATION_SIGNALS", Value("false"));
  EXPECT_EQ(C::consentSettingsFromInfoDictionary(info)["ad_personalization"], Value("denied"));
  // Unknown keys are dropped, but the value of a known key is kept as it is, even a number.
  EXPECT_EQ(C::consentSettingsFromDictionary({{"ad_storage", Value(1)}, {"other", Value("x")}}),
            (Value::Dictionary{{"ad_storage", Value(1)}}));
  EXPECT_EQ(ZIDConsentTypeName(3), std::optional<std::string>("ad_user_data"));
  // A number outside the known types gives no name.
  EXPECT_FALSE(ZIDConsentTypeName(5));
  EXPECT_EQ(ZIDConsentValueName(2), std::optional<std::string>("denied"));
}

}  // namespace
