// Identity: app IDs, app instance ID under consent, session-stitching tokens, diversion key,
// version numbers and the ad event counter.
#include "sdk/measurement/model/identity/ZIDIdentity.h"

#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/identity/ZIDIdentityStore.h"
#include "sdk/measurement/model/util/NSString+ZIDAdditions.h"

namespace {

// Checks a ZIDIdentity built over an in-memory store: which identifiers it hands out, when it
// replaces them and when consent withholds them. The identities a test makes share one store, so a
// later identity finds what an earlier one saved. Consent settings and the registered platform
// support belong to the process rather than to an identity, so the fixtures set them on the way in
// and undo them on the way out. AdvertisingIDTest adds a fake support whose answers the test
// changes between calls, which shows that a living identity notices the change.
class ZIDIdentityTest : public ::testing::Test {
 protected:
  // Members are constructed before this body runs and destroyed after the destructor's body, so
  // both clearing calls run while env is alive.
  ZIDIdentityTest() { ZIDConsentSettingsUtil::clearAllSettings(); }
  ~ZIDIdentityTest() override { ZIDConsentSettingsUtil::clearAllSettings(); }
  std::shared_ptr<ZIDIdentity> make(Value::Dictionary options = {}, Value::Dictionary info = {}) {
    return ZIDIdentity::initWithPersistedConfig(store, options, info);
  }
  ModelTestEnvironment env;
  std::shared_ptr<ZIDMemoryIdentityStore> store = std::make_shared<ZIDMemoryIdentityStore>();
};

TEST_F(ZIDIdentityTest, CreationReadsOptionsAndInfoAndMakesAnInstanceID) {
  // Without a store no identity is made at all, and the refusal is logged.
  EXPECT_EQ(ZIDIdentity::initWithPersistedConfig(nullptr, {}, {}), nullptr);
  EXPECT_TRUE(env.logged(20004));
  auto identity =
      make({{"ZODERI_APP_ID", Value("1:2:ios:3")}}, {{"ZODERI_ANALYTICS_IDFV_COLLECTION_ENABLED", Value(false)},
                                                     {"CFBundleIdentifier", Value("com.example.app")},
                                                     {"CFBundleVersion", Value("2.0b1")}});
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->appIDFromZUD(), std::optional<std::string>("1:2:ios:3"));
  EXPECT_EQ(identity->isIDFVCollectionEnabled(), std::optional<bool>(false));
  EXPECT_EQ(identity->appID(), "com.example.app");
  // "2.0b1" gives the fields 2 and 1: the second field "0b1" counts as 1, and with no third field
  // the release number is missing.
  EXPECT_EQ(identity->appVersionMajor(), std::optional<int64_t>(2));
  EXPECT_EQ(identity->appVersionMinor(), std::optional<int64_t>(1));
  EXPECT_FALSE(identity->appVersionRelease());
  auto id = identity->appInstanceID();
  ASSERT_TRUE(id);
  // The length of a UUID written without hyphens; the next check limits it to uppercase
  // hexadecimal digits.
  EXPECT_EQ(id->size(), 32u);
  EXPECT_EQ(id->find_first_not_of("0123456789ABCDEF"), std::string::npos);

  // The first non-empty app ID of the process stays.
  identity->setAppIDFromZUD("");
  EXPECT_TRUE(env.logged(20005));
  identity->setAppIDFromZUD("other");
  EXPECT_EQ(identity->appIDFromZUD(), std::optional<std::string>("1:2:ios:3"));

  // The identity already holds an instance ID here, so the denial has to be checked at each read
  // and not just when the ID is made.
  ZIDConsentSettingsUtil::setConsentSettings(Value::Dictionary{{"analytics_storage", Value("denied")}});
  EXPECT_FALSE(identity->appInstanceID());
  EXPECT_FALSE(identity->sessionStitchingTokenWithSessionNumber(1, false, false));
}

TEST_F(ZIDIdentityTest, NoInstanceIDIsMadeWhileAnalyticsStorageIsDenied) {
  ZIDConsentSettingsUtil::setConsentSettings(Value::Dictionary{{"analytics_storage", Value("denied")}});
  // The result is dropped because creation alone would make the ID. The store is asked instead of
  // the getter, which answers nothing under this consent even when an ID exists.
  make();
  EXPECT_FALSE(store->appInstanceID());
}

TEST_F(ZIDIdentityTest, VersionNumbers) {
  using V = std::vector<int64_t>;
  EXPECT_EQ(ZIDIdentity::numericFieldsFromAppVersionNumeric("1.2.3"), (V{1, 2, 3}));
  // The empty field between the two dots is skipped, not read as 0.
  EXPECT_EQ(ZIDIdentity::numericFieldsFromAppVersionNumeric("1..5"), (V{1, 5}));
  // Forgets the codes logged so far, so the exact comparison below sees only those of the next
  // parse.
  env.clearCalls();
  // The letter does not split the field, which would give 2, 0, 1. The field "0b1" yields one
  // number and one logged code.
  EXPECT_EQ(ZIDIdentity::numericFieldsFromAppVersionNumeric("2.0b1"), (V{2, 1}));
  EXPECT_EQ(env.codes(), std::vector<int64_t>{20002});
}

TEST_F(ZIDIdentityTest, SessionStitchingTokens) {
  auto identity = make();
  // A missing token becomes an empty string. Two missing tokens would compare equal, so the
  // inequality checks also fail if no token is made.
  auto token = [&](int64_t n, bool expired, bool user = true) {
    return identity->sessionStitchingTokenWithSessionNumber(n, expired, user).value_or("");
  };
  std::string first = token(7, false);
  EXPECT_EQ(token(7, false), first);
  std::string second = token(8, false);
  EXPECT_NE(second, first);
  EXPECT_NE(token(9, true), second);
  // Taken afresh, so the test does not depend on whether a repeated expired call keeps its token.
  std::string afterExpiry = token(9, true);
  // Moving from session 7 to 8 changed the token, but the one given for the expired session 9 is
  // carried on into session 10.
  EXPECT_EQ(token(10, false), afterExpiry);

  std::string anonymous = token(20, false, false);  // a new sequence: a new token lasting one day
  // One second short of a day (86400 s) the token still holds; the further 2 s bring its age to
  // 86401 s and a new one is made.
  env.clock.advance(86399);
  EXPECT_EQ(token(20, false, false), anonymous);
  env.clock.advance(2);
  EXPECT_NE(token(20, false, false), anonymous);

  // The form that writes into the caller's copy tells whether the token moved since it was held.
  std::optional<std::string> held;
  // True because held went from nothing to a token; the same call repeated finds it current and
  // leaves it alone.
  EXPECT_TRUE(identity->updateSessionStitchingToken(30, false, true, held));
  ASSERT_TRUE(held);
  const std::string heldBefore = *held;
  EXPECT_FALSE(identity->updateSessionStitchingToken(30, false, true, held));
  EXPECT_EQ(held, heldBefore);
  // After a reset even the unchanged session number 30 gets a different token.
  identity->resetSessionStitchingToken();
  EXPECT_TRUE(identity->updateSessionStitchingToken(30, false, true, held));
  EXPECT_NE(held, heldBefore);
  ZIDConsentSettingsUtil::setConsentSettings(Value::Dictionary{{"analytics_storage", Value("denied")}});
  // Losing the token counts as a move too: the first call empties held and answers true, the
  // second finds it already empty and answers false.
  EXPECT_TRUE(identity->updateSessionStitchingToken(30, false, true, held));
  EXPECT_FALSE(held);
  EXPECT_FALSE(identity->updateSessionStitchingToken(30, false, true, held));
}

TEST_F(ZIDIdentityTest, DiversionKeyEphemeralIDAndCounters) {
  // Planted before the identity exists. This four-character key is not handed out as it stands:
  // the identity answers with five characters, saves that key and keeps to it.
  store->setDiversionKey("ABCD");
  auto identity = make();
  std::string key = identity->diversionKey();
  EXPECT_EQ(key.size(), 5u);
  EXPECT_EQ(store->diversionKey(), std::optional<std::string>(key));
  EXPECT_EQ(identity->diversionKey(), key);

  std::string ephemeral = identity->ephemeralAppInstanceID();
  EXPECT_EQ(identity->ephemeralAppInstanceID(), ephemeral);
  identity->resetEphemeralAppInstanceID();
  EXPECT_NE(identity->ephemeralAppInstanceID(), ephemeral);

  // The counter belongs to the shared instance and may have been advanced before, so only the step
  // between two reads is checked, not a starting value.
  auto identifiers = ZIDIdentifiers::sharedInstance();
  int64_t a = std::stoll(identifiers->adEventID());
  int64_t b = std::stoll(identifiers->adEventID());
  // Unsigned arithmetic keeps the check valid at the wrap: after INT64_MAX comes INT64_MIN, which
  // is still one more, while adding 1 to a signed maximum would be undefined.
  EXPECT_EQ(static_cast<uint64_t>(b), static_cast<uint64_t>(a) + 1);
  EXPECT_EQ(identifiers->libraryVersion(), "102800000");
  identifiers->setOrigin("");
  EXPECT_TRUE(env.logged(37004));
}

}  // namespace

// The advertising identifier through a platform identity support installed by name.
#include "platform/foundation/DeviceSettings.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/MethodTable.h"
#include "sdk/measurement/model/identity/ZIDDefaultIdentitySupport.h"

namespace {

// Platform support whose status and identifier the tests change while an identity is using it.
// Tracking limits are reported as known but not in force, so they do not explain a missing
// identifier.
class FakeSupport : public ZIDIdentitySupport {
 public:
  bool hasAppDataConsentStatus() override { return true; }
  int64_t appDataConsentStatus() override { return status; }
  bool hasLimitedAdTracking() override { return true; }
  bool limitedAdTracking() override { return false; }
  std::optional<std::string> resettableDeviceID() override {
    // The returned copy is made before the lock is released, so a concurrent setID cannot change
    // it halfway.
    std::lock_guard lock(mutex);
    return id;
  }
  void setID(std::optional<std::string> value) {
    std::lock_guard lock(mutex);
    id = std::move(value);
  }
  std::mutex mutex;
  int64_t status = 3;
  std::optional<std::string> id;
};

class AdvertisingIDTest : public ZIDIdentityTest {
 protected:
  AdvertisingIDTest() { install(fake); }
  // The method table keeps its own reference to the support, so without this the fake would go on
  // answering in later tests.
  ~AdvertisingIDTest() override { install(nullptr); }
  // Publishes the support under the class name by which it is looked up; null stands for a
  // platform without support. The shared instance is dropped last, so that the next use is built
  // on the new registration.
  void install(std::shared_ptr<ZIDIdentitySupport> support) {
    ClassRegistry::shared().registerClass(
        {.name = kZIDPlatformIdentitySupportClassName, .classSelectors = {"sharedInstance"}});
    MethodTable::shared().setImplementation<Value()>(kZIDPlatformIdentitySupportClassName, "sharedInstance", true,
                                                     [support] { return Value::object(support); });
    ZIDDefaultIdentitySupport::resetSharedInstance();
  }
  std::shared_ptr<FakeSupport> fake = std::make_shared<FakeSupport>();
};

TEST_F(AdvertisingIDTest, ChangedIdentifierResetsTheInstanceID) {
  fake->setID("AAAA-1");
  auto identity = make();
  std::string first = identity->appInstanceID().value();
  EXPECT_EQ(identity->appleConsentStatus(), 3);
  EXPECT_EQ(identity->resettableDeviceID(), std::optional<std::string>("AAAA-1"));
  EXPECT_EQ(identity->hashedResettableDeviceID(), zid_MD5String("AAAA-1"));
  EXPECT_EQ(identity->appInstanceID(), first);  // the first identifier only stores its hash
  EXPECT_FALSE(identity->shouldSetLastAdvertisingIDResetUserProperty());
  EXPECT_FALSE(identity->identifierForVendor());  // withheld while an advertising identifier exists

  // An all-zero identifier counts as none, yet it neither resets the instance ID nor replaces the
  // stored hash, which still belongs to the last usable identifier.
  fake->setID(kZIDAllZeroAdvertisingID);
  EXPECT_EQ(identity->appInstanceID(), first);
  EXPECT_FALSE(identity->resettableDeviceID());
  EXPECT_EQ(identity->hashedResettableDeviceID(), zid_MD5String("AAAA-1"));

  fake->setID("BBBB-2");
  // Reading the instance ID is enough to notice the new advertising identifier; no other getter
  // has been called since the change.
  auto second = identity->appInstanceID();
  EXPECT_NE(second, first);
  EXPECT_TRUE(identity->shouldSetLastAdvertisingIDResetUserProperty());
}

// The facts taken in one turn answer what the getters answer, in every state they can be in.
TEST_F(AdvertisingIDTest, ConsentFactsFollowTheGettersThroughEachChange) {
  auto matchesGetters = [](ZIDIdentity& identity, const std::string& step) {
    // Taken before any getter runs, so consentFacts() itself has to notice a changed identifier.
    // Were the getters first, they would already have done the reset for it.
    ZIDIdentity::ConsentFacts facts = identity.consentFacts();
    EXPECT_EQ(facts.appleConsentStatus, identity.appleConsentStatus()) << step;
    EXPECT_EQ(facts.hasLimitedAdTracking, identity.hasLimitedAdTracking()) << step;
    EXPECT_EQ(facts.limitedAdTracking, identity.limitedAdTracking()) << step;
    EXPECT_EQ(facts.resettableDeviceID, identity.resettableDeviceID()) << step;
    EXPECT_EQ(facts.identifierForVendor, identity.identifierForVendor()) << step;
    EXPECT_EQ(facts.appInstanceID, identity.appInstanceID()) << step;
    return facts;
  };
  auto identity = make();
  fake->setID("AAAA-1");
  auto facts = matchesGetters(*identity, "advertising ID");
  EXPECT_EQ(facts.resettableDeviceID, std::optional<std::string>("AAAA-1"));
  EXPECT_FALSE(facts.identifierForVendor);
  std::string first = facts.appInstanceID.value();

  fake->setID("BBBB-2");  // a new advertising ID makes a new app instance ID
  facts = matchesGetters(*identity, "changed advertising ID");
  EXPECT_EQ(facts.resettableDeviceID, std::optional<std::string>("BBBB-2"));
  EXPECT_NE(facts.appInstanceID, std::optional<std::string>(first));

  fake->setID(kZIDAllZeroAdvertisingID);  // no usable advertising ID: the vendor ID is read
  fake->status = 2;
  facts = matchesGetters(*identity, "zero advertising ID");
  EXPECT_FALSE(facts.resettableDeviceID);
  EXPECT_EQ(facts.appleConsentStatus, 2);
  EXPECT_EQ(facts.identifierForVendor, std::optional<std::string>(DeviceSettings::current().identifierForVendor));

  identity->setAppInstanceID("SET-BY-APP");
  EXPECT_EQ(matchesGetters(*identity, "set app instance ID").appInstanceID, std::optional<std::string>("SET-BY-APP"));

  ZIDConsentSettingsUtil::setConsentSettings(Value::Dictionary{{"analytics_storage", Value("denied")}});
  facts = matchesGetters(*identity, "analytics storage denied");
  EXPECT_FALSE(facts.appInstanceID);
  EXPECT_FALSE(facts.identifierForVendor);

  ZIDConsentSettingsUtil::clearAllSettings();
  // A usable identifier has to be in place, or the missing answer below would prove nothing about
  // ad storage.
  fake->setID("CCCC-3");
  ZIDConsentSettingsUtil::setConsentSettings(Value::Dictionary{{"ad_storage", Value("denied")}});
  EXPECT_FALSE(matchesGetters(*identity, "ad storage denied").resettableDeviceID);

  auto withoutVendorID = make({}, {{"ZODERI_ANALYTICS_IDFV_COLLECTION_ENABLED", Value(false)}});
  EXPECT_FALSE(matchesGetters(*withoutVendorID, "vendor ID collection off").identifierForVendor);
  install(nullptr);
  facts = matchesGetters(*make(), "no platform support");
  EXPECT_EQ(facts.appleConsentStatus, 6);
  EXPECT_FALSE(facts.hasLimitedAdTracking);
}

TEST_F(AdvertisingIDTest, StatusCodesAndNoPlatformSupport) {
  struct Case {
    int64_t platform;
    int64_t code;
  };
  // Platform statuses 1 to 3 keep their number, 0 becomes 4 and the unknown 7 becomes 5. Code 6 is
  // left for a platform without support, checked below.
  for (const Case& c : std::vector<Case>{{0, 4}, {1, 1}, {2, 2}, {3, 3}, {7, 5}}) {
    fake->status = c.platform;
    EXPECT_EQ(make()->appleConsentStatus(), c.code) << c.platform;
  }
  install(nullptr);
  auto identity = make({}, {{"ZODERI_ANALYTICS_IDFV_COLLECTION_ENABLED", Value(true)}});
  EXPECT_EQ(identity->appleConsentStatus(), 6);
  EXPECT_TRUE(env.logged(44003));
  EXPECT_EQ(identity->identifierForVendor(), std::optional<std::string>(DeviceSettings::current().identifierForVendor));
  EXPECT_FALSE(make({}, {{"ZODERI_ANALYTICS_IDFV_COLLECTION_ENABLED", Value(false)}})->identifierForVendor());
}

}  // namespace
