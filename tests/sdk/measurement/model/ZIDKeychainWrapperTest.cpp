// Keychain values: add then update in place, refusals without touching the keychain, failures.
#include "sdk/measurement/model/keychain/ZIDKeychainWrapper.h"

#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "platform/security/SecItemTesting.h"

namespace {

using K = ZIDKeychainWrapper;

// Runs the keychain wrapper against a test keychain that counts calls and can be told to fail. A
// value is found by its identifier together with its app, and the call counts show which keychain
// operation a wrapper call led to. Each test starts with no items and zeroed counts.
class ZIDKeychainWrapperTest : public ::testing::Test {
 protected:
  ZIDKeychainWrapperTest() {
    SecItemTesting::removeAllItems();
    SecItemTesting::resetCallCounts();
  }
  // Forced statuses live outside the fixture and would make later tests fail.
  ~ZIDKeychainWrapperTest() override { SecItemTesting::clearForcedStatuses(); }
  ModelTestEnvironment env;
};

TEST_F(ZIDKeychainWrapperTest, AddThenUpdateInPlace) {
  EXPECT_FALSE(K::keychainValueWithIdentifier("_pfo", "app1"));
  EXPECT_TRUE(K::upsertKeychainValue("3", "_pfo", "app1"));
  EXPECT_EQ(K::keychainValueWithIdentifier("_pfo", "app1"), std::optional<std::string>("3"));
  EXPECT_TRUE(K::upsertKeychainValue("4", "_pfo", "app1"));
  // Two writes cost one add and one update. Had the first write tried an update before adding, the
  // update count would be 2.
  EXPECT_EQ(SecItemTesting::callCount(SecItemFunction::add), 1u);
  EXPECT_EQ(SecItemTesting::callCount(SecItemFunction::update), 1u);
  EXPECT_EQ(K::keychainValueWithIdentifier("_pfo", "app1"), std::optional<std::string>("4"));
  // An empty value is refused and does not erase the stored "4".
  EXPECT_FALSE(K::upsertKeychainValue("", "_pfo", "app1"));
  EXPECT_EQ(K::keychainValueWithIdentifier("_pfo", "app1"), std::optional<std::string>("4"));
  EXPECT_FALSE(K::keychainValueWithIdentifier("_pfo", "app2"));  // another app's service
  K::deleteKeychainValueWithIdentifier("_pfo", "app1");
  EXPECT_FALSE(K::keychainValueWithIdentifier("_pfo", "app1"));
}

TEST_F(ZIDKeychainWrapperTest, EmptyKeysNeverReachTheKeychain) {
  SecItemTesting::resetCallCounts();
  EXPECT_FALSE(K::upsertKeychainValue("1", "", "app1"));
  EXPECT_FALSE(K::keychainValueWithIdentifier("_pfo", ""));
  K::deleteKeychainValueWithIdentifier("", "");
  EXPECT_FALSE(K::isMigrationNeededForIdentifier("_pfo", ""));
  for (auto f : {SecItemFunction::copyMatching, SecItemFunction::add, SecItemFunction::update, SecItemFunction::remove})
    EXPECT_EQ(SecItemTesting::callCount(f), 0u);
}

TEST_F(ZIDKeychainWrapperTest, FailuresAnswerNoOrNothing) {
  SecItemTesting::setForcedStatus(SecItemFunction::add, errSecInteractionNotAllowed);
  EXPECT_FALSE(K::upsertKeychainValue("1", "_pfo", "app1"));
  SecItemTesting::clearForcedStatuses();
  // The item must really exist, so that the empty answer below comes from the read error and not
  // from a missing value.
  ASSERT_TRUE(K::upsertKeychainValue("1", "_pfo", "app1"));
  SecItemTesting::setForcedStatus(SecItemFunction::copyMatching, errSecIO);
  EXPECT_FALSE(K::keychainValueWithIdentifier("_pfo", "app1"));
}

}  // namespace
