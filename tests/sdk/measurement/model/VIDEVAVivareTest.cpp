// TCF values: change detection, the "_tcf" summary, and consent derived from purpose bits.
#include "sdk/measurement/model/consent/VIDEVAVivare.h"

#include <gtest/gtest.h>

#include "FacadeTestSupport.h"
#include "platform/foundation/UserDefaults.h"

namespace {

// Writes TCF keys to one defaults suite, lets a client read them, and checks the summary text, the
// engine's events and the consent settings. A second suite remembers the last summary, which is
// how a repeated read is recognised as unchanged. Consent depends on the vendor's entry as well as
// the purposes: the string built here has 755 characters, of which only the last, at index 754, is
// a one.
std::string vendorsWithZoderi() { return std::string(754, '0') + "1"; }

class TCFTest : public FacadeTest {
 protected:
  // Builds a new client over the same two suites, so what carries over between clients is what the
  // suites hold.
  std::shared_ptr<VIDEVAVivare> client(Value::Dictionary info = {}) {
    return std::make_shared<VIDEVAVivare>(std::make_shared<ZMTCFData>(info, app), remembered);
  }
  // Varies the purposes and the policy version and keeps the other conditions for applying consent
  // fulfilled.
  void applying(const std::string& purposes, int policy) {
    app->setObject(Value(1), "IABTCF_EnableAdvertiserConsentMode");
    app->setObject(Value(1), "IABTCF_gdprApplies");
    app->setObject(Value(vendorsWithZoderi()), "IABTCF_VendorConsents");
    app->setObject(Value(purposes), "IABTCF_PurposeConsents");
    app->setObject(Value(policy), "IABTCF_PolicyVersion");
  }
  // The base fixture, with its sandbox, is built before these suites are opened.
  std::shared_ptr<UserDefaults> app = UserDefaults::withSuiteName("tcf.test.app");
  std::shared_ptr<UserDefaults> remembered = UserDefaults::withSuiteName("tcf.test.remembered");
};

TEST_F(TCFTest, NothingPresentLogsNothing) {
  start();
  auto tcf = client();
  tcf->setConsentFromTCFData();
  EXPECT_TRUE(engineEvents().empty());
  EXPECT_FALSE(remembered->stringForKey("tcf_StringRepresentation"));
  // The text "YES" in this entry does not turn TCF data on, although the later tests use it with
  // no entry at all.
  EXPECT_FALSE(client({{"ZODERI_ANALYTICS_TCF_DATA_ENABLED", Value("YES")}})->tcfData()->isTCFDataEnabled());
}

TEST_F(TCFTest, SummaryValue) {
  app->setObject(Value(300), "IABTCF_CmpSdkID");
  app->setObject(Value(2), "IABTCF_PolicyVersion");
  app->setObject(Value(true), "IABTCF_EnableAdvertiserConsentMode");
  app->setObject(Value(1), "IABTCF_gdprApplies");
  auto tcf = client();
  tcf->readTCFData();
  EXPECT_EQ(tcf->tcfBundleParameterValue(), "14I2f");
  app->setObject(Value(5000), "IABTCF_CmpSdkID");
  app->setObject(Value(-1), "IABTCF_PolicyVersion");
  app->setObject(Value("1"), "IABTCF_gdprApplies");  // mistyped: missing
  tcf->setIsDMARegion(false);
  tcf->readTCFData();
  // Against the first summary, 4I has become 00 for the SDK number 5000 and 2 has become 0 for the
  // policy version -1, so unusable numbers keep their places and the length stays 5.
  EXPECT_EQ(tcf->tcfBundleParameterValue(), "1000c");
}

TEST_F(TCFTest, ChangesAreLoggedOnceAndConsentApplied) {
  start();
  struct Case {
    std::string purposes;
    int policy;
    const char* adStorage;
    const char* personalization;
    const char* userData;
  };
  // The second case shows that policy version 3 denies user data even with all purposes granted;
  // the third has a zero in the third purpose, which denies personalization alone.
  for (const Case& c : std::vector<Case>{{"1111111", 4, "granted", "granted", "granted"},
                                         {"1111111", 3, "granted", "granted", "denied"},
                                         {"1101111", 4, "granted", "denied", "granted"}}) {
    SCOPED_TRACE(c.purposes + " " + std::to_string(c.policy));
    applying(c.purposes, c.policy);
    auto tcf = client();
    // Events pile up in the engine over the cases, so each case compares with the count before it.
    size_t before = engineEvents().size();
    tcf->setConsentFromTCFData();
    tcf->setConsentFromTCFData();  // unchanged: nothing more
    auto events = engineEvents();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().name, "_tcf");
    auto settings = ZIDConsentSettingsUtil::consentSettings();
    EXPECT_EQ(settings["ad_storage"], Value(c.adStorage));
    EXPECT_EQ(settings["ad_personalization"], Value(c.personalization));
    EXPECT_EQ(settings["ad_user_data"], Value(c.userData));
    EXPECT_EQ(ZIDConsentSettingsUtil::consentSource(), 5);
  }
}

TEST_F(TCFTest, WithoutTheVendorBitNoConsentIsApplied) {
  start();
  applying("1111111", 4);
  // All the entries present are ones, but with 100 of them the string ends before index 754. The
  // change is still logged and remembered, while the consent settings stay empty.
  app->setObject(Value(std::string(100, '1')), "IABTCF_VendorConsents");
  client()->setConsentFromTCFData();
  EXPECT_EQ(engineEvents().size(), 1u);
  EXPECT_TRUE(remembered->stringForKey("tcf_StringRepresentation"));
  EXPECT_TRUE(ZIDConsentSettingsUtil::consentSettings().empty());
}

}  // namespace
