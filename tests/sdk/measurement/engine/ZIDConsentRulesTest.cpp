// Consent rules: the wipe decision, the "_npa" value and its upkeep, persisted app IDs and "_lair".
#include "sdk/measurement/engine/rules/ZIDConsentRules.h"

#include <gtest/gtest.h>

#include "DatabaseTestSupport.h"
#include "EngineLogCapture.h"
#include "FakeMeasurementContext.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"

namespace {

// Stands in for the host: the rules' questions are answered from plain fields a test sets, and
// what the rules hand back is recorded. Attribute writes are also carried out on the real
// database, so stored() sees them afterwards, while consent settings are noted only by their
// source number.
struct FakeConsentHost : ZIDConsentRulesHost {
  std::shared_ptr<ZIDDatabase> database;
  std::vector<std::string> written;
  int64_t retryCount = 0;
  Value plist;
  std::optional<std::string> zud, rerer;
  std::string origin;
  bool lairRequested = true;

  std::string appID() override { return "1:engine"; }
  // The name and the integer reading of the value are noted before the database write. Tests
  // compare the whole list, which is how a skipped write is told from one that was repeated with
  // the same value. The database pointer must already be set, as SetUp does.
  void setUserAttributeOnWorkerQueue(const std::shared_ptr<ZIDUserAttribute>& attribute) override {
    written.push_back(attribute->name() + "=" + std::to_string(attribute->value()->int64Value()));
    database->updateUserAttribute(attribute, nullptr);
  }
  std::optional<std::string> identityAppIDFromZUD() override { return zud; }
  std::optional<std::string> identityAppIDFromReRer() override { return rerer; }
  std::string identifiersOrigin() override { return origin; }
  void setShouldSetLastAdvertisingIDResetUserProperty(bool value) override { lairRequested = value; }
  int64_t resetRetryCount() override { return retryCount; }
  Value infoPlistValue(const std::string&) override { return plist; }
  Value::Dictionary thirdParty, firstParty, tcf, plistSettings;
  std::vector<int64_t> persistedSources;
  Value::Dictionary consentSettings3P() override { return thirdParty; }
  Value::Dictionary consentSettings1PStart() override { return firstParty; }
  Value::Dictionary consentSettingsTCF() override { return tcf; }
  Value::Dictionary consentSettingsFromPlist() override { return plistSettings; }
  void persistConsentSettings(const Value::Dictionary&, int64_t source) override { persistedSources.push_back(source); }
  bool isDEDIrerezevaPresent() override { return false; }
};

class ConsentRulesTest : public DatabaseTest {
 protected:
  // The consent settings are reached through static calls and so outlive a test; they are cleared
  // here and again in TearDown so that no decision leaks between tests. The base SetUp has to run
  // first, because the database handed to the context and the host comes from it.
  void SetUp() override {
    DatabaseTest::SetUp();
    ZIDConsentSettingsUtil::clearAllSettings();
    context_.database_ = database_;
    context_.persistedConfig_ = config_;
    host_.database = database_;
  }
  void TearDown() override {
    ZIDConsentSettingsUtil::clearAllSettings();
    DatabaseTest::TearDown();
  }
  // An empty result means there is no such attribute, which the tests keep apart from a stored 0.
  std::optional<int64_t> stored(const std::string& name) {
    auto attribute = database_->userAttributeWithName(name, nullptr);
    return attribute ? std::optional<int64_t>(attribute->value()->int64Value()) : std::nullopt;
  }
  void storeAttribute(const std::string& name, int64_t value) {
    ASSERT_TRUE(database_->updateUserAttribute(
        ZIDUserAttribute::initWithOrigin("auto", name, ZIDValue::initWithInt64(value), now()), nullptr));
  }

  FakeMeasurementContext context_;
  FakeConsentHost host_;
  // Declared after the context and the host, since members are constructed in declaration order
  // and the rules take both.
  ZIDConsentRules rules_{context_, host_};
  EngineLogCapture log_;
};

TEST_F(ConsentRulesTest, WipeDecision) {
  using S = std::optional<std::string>;
  // The fields g and a are the present ZUD and ReRer IDs, pg and pa the ones persisted before.
  // Where no ZUD pair can be compared the ReRer pair decides: a going from "A1" to "A2" with no
  // earlier ZUD ID wipes, an unchanged "A1" does not. An empty app ID prevents the wipe, and so
  // does a persisted ReRer ID equal to the app ID itself. Retry counts 1 and 9 force a wipe even
  // with equal IDs; at 10 the forcing ends and the comparison decides again.
  struct Case {
    int64_t retry;
    S appID, g, a, pg, pa;
    bool wipe;
  } cases[] = {
      {0, "x", "G1", "A1", "G1", "A2", false},                 // equal ZUD IDs decide, whatever the ReRer IDs
      {0, "x", "G2", std::nullopt, "G1", "A1", true},          // ZUD ID changed
      {0, "x", "G1", std::nullopt, std::nullopt, "A1", true},  // only ReRer before, now only ZUD
      {0, "x", "G1", "A1", std::nullopt, "A1", false},
      {0, "x", "G1", "A2", std::nullopt, "A1", true},
      {0, "x", std::nullopt, "A1", "G1", std::nullopt, true},
      {0, "", std::nullopt, "A1", "G1", std::nullopt, false},
      {0, "x", std::nullopt, std::nullopt, std::nullopt, "A1", true},
      {0, "A1", std::nullopt, std::nullopt, std::nullopt, "A1", false},
      {0, "x", std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
      {1, "x", "G1", "A1", "G1", "A1", true},  // an unfinished wipe is retried
      {9, "x", "G1", "A1", "G1", "A1", true},
      {10, "x", "G1", "A1", "G1", "A1", false},
  };
  int row = 0;
  for (const auto& c : cases) {
    host_.retryCount = c.retry;
    EXPECT_EQ(rules_.shouldWipeDataWithAppID(c.appID, c.g, c.a, c.pg, c.pa), c.wipe) << "row " << row;
    ++row;
  }
}

TEST_F(ConsentRulesTest, ProspectiveConsentBySourcePriority) {
  const Value::Dictionary granted{{"ad_storage", "granted"}};
  // Third-party settings alone give source 10 and still do when TCF is present. With first-party
  // settings added the source is 40, or 20 if the plist has settings too.
  struct Case {
    bool thirdParty, firstParty, tcf, plist;
    int64_t source;
  } cases[] = {
      {true, false, false, false, 10}, {false, false, true, false, 5},  // TCF only when no public settings
      {true, false, true, false, 10},  {true, true, false, true, 20},  {true, true, false, false, 40},
  };
  for (const auto& c : cases) {
    // Both the static settings and the host's record are emptied for each row, so the expected
    // single source can come from this row alone.
    ZIDConsentSettingsUtil::clearAllSettings();
    host_.persistedSources.clear();
    host_.thirdParty = c.thirdParty ? granted : Value::Dictionary{};
    host_.firstParty = c.firstParty ? granted : Value::Dictionary{};
    host_.tcf = c.tcf ? granted : Value::Dictionary{};
    host_.plistSettings = c.plist ? granted : Value::Dictionary{};
    rules_.setProspectiveConsentSettings();
    EXPECT_EQ(ZIDConsentSettingsUtil::consentSource(), c.source) << c.thirdParty << c.firstParty << c.tcf << c.plist;
    EXPECT_EQ(host_.persistedSources, std::vector<int64_t>{c.source});
  }
}

TEST_F(ConsentRulesTest, AdPersonalizationDecision) {
  EXPECT_EQ(rules_.shouldDisableAdPersonalization(), std::nullopt);
  // A text value is not taken as the plist flag: the decision is 0 and the flag counts as not
  // found. The boolean false further down is taken, and turns the decision to 1.
  host_.plist = Value("yes");
  EXPECT_EQ(rules_.shouldDisableAdPersonalization(), 0);
  EXPECT_FALSE(rules_.foundAdPersonalizationPlistFlag());
  host_.plist = Value(false);
  EXPECT_EQ(rules_.shouldDisableAdPersonalization(), 1);
  EXPECT_TRUE(rules_.foundAdPersonalizationPlistFlag());
  // The plist value is removed so that the default consent decides by itself. Its value is written
  // in capitals, which shows that the comparison ignores case.
  host_.plist = Value();
  ZIDConsentSettingsUtil::setDefaultSettings(Value::Dictionary{{"ad_personalization", "DENIED"}});
  EXPECT_EQ(rules_.shouldDisableAdPersonalization(), 1);
  config_->setAllowPersonalizedAds(Value(true));  // the persisted choice beats everything
  EXPECT_EQ(rules_.shouldDisableAdPersonalization(), 0);
}

TEST_F(ConsentRulesTest, NPAUserPropertyFollowsTheDecision) {
  config_->setAllowPersonalizedAds(Value(false));
  rules_.setPersonalizedAdsUserPropertyOnWorkerQueue();
  EXPECT_EQ(stored("_npa"), 1);
  EXPECT_EQ(ZIDConsentSettingsUtil::adPersonalization(), Value(0));  // denied follows the value
  rules_.setPersonalizedAdsUserPropertyOnWorkerQueue();
  EXPECT_EQ(host_.written, std::vector<std::string>{"_npa=1"});  // unchanged: not rewritten

  // Emptying the persisted choice is not enough: the first call also set ad personalization to
  // denied in the consent settings, and that would still yield a decision. With both gone there is
  // none, and the stored "_npa" is removed instead of being set to 0.
  config_->setAllowPersonalizedAds(Value());
  ZIDConsentSettingsUtil::clearAllSettings();
  rules_.setPersonalizedAdsUserPropertyOnWorkerQueue();
  EXPECT_EQ(stored("_npa"), std::nullopt);
  EXPECT_TRUE(log_.hasCode(23180));
}

TEST_F(ConsentRulesTest, RemoteDefaultsAskForANewNPAValue) {
  struct Settings : FakeMeasurementSettings {
    Value::Dictionary consentDefaults() const override { return {{"ad_personalization", "denied"}}; }
  };
  // The remote defaults are supplied by overriding remoteSettings(), so this test needs rules of
  // its own built on this context; the fixture's rules_ are bound to the plain one.
  struct Context : FakeMeasurementContext {
    Settings settings;
    ZIDMeasurementSettings& remoteSettings() override { return settings; }
  } context;
  ZIDConsentRules rules(context, host_);
  rules.updateConsentSettingsUtilWithRemoteConfig();
  EXPECT_TRUE(rules.shouldUpdateNPAUserProperty());
  EXPECT_EQ(ZIDConsentSettingsUtil::defaultSettings().size(), 1u);
}

TEST_F(ConsentRulesTest, PersistedAppIDsFollowTheIdentityAndOrigin) {
  host_.zud = "G1";
  host_.rerer = "A1";
  // With this origin the host's own app ID is persisted in the ReRer place: "1:engine" is expected
  // although rerer holds "A1". The ZUD ID "G1" is stored as given.
  host_.origin = "am";
  rules_.updatePersistedAppIDFromZUDAndReRer();
  EXPECT_EQ(config_->appIDFromZUD(), "G1");
  EXPECT_EQ(config_->appIDFromReRer(), "1:engine");
}

TEST_F(ConsentRulesTest, AdvertisingIDResetMarkNeedsAUserID) {
  rules_.setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
  EXPECT_EQ(stored("_lair"), std::nullopt);
  EXPECT_FALSE(rules_.hasUserPropertyUserIDOnWorkerQueue());
  // The "_id" attribute goes straight into the database, past the host, so it does not appear in
  // host_.written and the count at the end covers "_lair" alone.
  ASSERT_TRUE(database_->updateUserAttribute(
      ZIDUserAttribute::initWithOrigin("app", "_id", ZIDValue::initWithString(Value("user")), now()), nullptr));
  EXPECT_TRUE(rules_.hasUserPropertyUserIDOnWorkerQueue());
  rules_.setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
  EXPECT_EQ(stored("_lair"), 1);
  EXPECT_FALSE(host_.lairRequested);
  // The mark is already stored, so this call must not write it a second time.
  rules_.setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
  EXPECT_EQ(host_.written.size(), 1u);
}

}  // namespace
