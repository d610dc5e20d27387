// The installations store: keychain items behind existence flags.
#include <gtest/gtest.h>

#include "platform/security/SecItem.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/core/installations/ZUVOdazeruveruroStore.h"
#include "sdk/foundation/keychain/ZUTKeychainStorage.h"
#include "sdk/foundation/storage/ZUTUserDefaults.h"
#include "tests/sdk/core/installations/InstallationsTestSupport.h"

namespace {

class InstallationsStoreTest : public InstallationsTestBase {
 protected:
  std::shared_ptr<ZUTKeychainStorage> keychain_ = std::make_shared<ZUTKeychainStorage>("com.test.installations");
  ZUVOdazeruveruroStore store_{keychain_, std::nullopt};

  static void expectNotFound(const RIDUduzuvu::ErrorPtr& error) {
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kZUVOdazeruveruroErrorDomain);
    EXPECT_EQ(error->localizedFailureReason(),
              std::string("Installation for appID ") + kInstallationsTestAppID + " appName app not found");
  }
  bool flagSet(const std::string& suite, const std::string& identifier) {
    return !ZUTUserDefaults(suite).objectForKey(identifier).isNull();
  }
};

TEST_F(InstallationsStoreTest, SavedRecordReadsBackEqualWithItsLegacyToken) {
  auto item = registeredItem("cSAVEDSAVEDSAVEDSAVEDS", 500);
  item->IIDDefaultToken = "legacy";
  await(store_.saveInstallation(item));
  auto back = awaitItem(store_.installationForAppID(kInstallationsTestAppID, "app"));
  ASSERT_TRUE(back);
  EXPECT_NE(back.get(), item.get());
  EXPECT_EQ(back->zodevozoInstallationID, item->zodevozoInstallationID);
  EXPECT_EQ(back->refreshToken, item->refreshToken);
  EXPECT_EQ(*back->authToken, *item->authToken);
  EXPECT_EQ(back->registrationStatus, item->registrationStatus);
  EXPECT_EQ(back->IIDDefaultToken, "legacy");
  EXPECT_TRUE(flagSet(kZUVOdazeruveruroStoreUserDefaultsSuite, item->identifier()));
}

TEST_F(InstallationsStoreTest, ItemWithoutFlagReadsAsNotFound) {
  auto item = unregisteredItem();
  await(keychain_->setObject(Value::object(item->storedItem()), item->identifier()));
  RIDUduzuvu::ErrorPtr error;
  EXPECT_FALSE(awaitItem(store_.installationForAppID(kInstallationsTestAppID, "app"), &error));
  expectNotFound(error);
}

TEST_F(InstallationsStoreTest, FlagWithoutItemReadsAsNotFound) {
  auto item = unregisteredItem();
  await(store_.saveInstallation(item));
  SecItemTesting::removeAllItems();
  keychain_->resetInMemoryCache();
  RIDUduzuvu::ErrorPtr error;
  EXPECT_FALSE(awaitItem(store_.installationForAppID(kInstallationsTestAppID, "app"), &error));
  expectNotFound(error);
}

TEST_F(InstallationsStoreTest, RemoveClearsItemAndFlagAndSucceedsWhenAbsent) {
  auto item = unregisteredItem();
  await(store_.saveInstallation(item));
  RIDUduzuvu::ErrorPtr error;
  await(store_.removeInstallationForAppID(kInstallationsTestAppID, "app"), &error);
  EXPECT_FALSE(error);
  EXPECT_FALSE(flagSet(kZUVOdazeruveruroStoreUserDefaultsSuite, item->identifier()));
  await(store_.removeInstallationForAppID(kInstallationsTestAppID, "app"), &error);
  EXPECT_FALSE(error);
  EXPECT_FALSE(flagSet(kZUVOdazeruveruroStoreUserDefaultsSuite, item->identifier()));
}

TEST_F(InstallationsStoreTest, AccessGroupNamesTheFlagSuite) {
  ZUVOdazeruveruroStore grouped(keychain_, std::string("group.example.shared"));
  auto item = unregisteredItem();
  await(grouped.saveInstallation(item));
  EXPECT_TRUE(flagSet("group.example.shared", item->identifier()));
  EXPECT_FALSE(flagSet(kZUVOdazeruveruroStoreUserDefaultsSuite, item->identifier()));
}

TEST_F(InstallationsStoreTest, FailedKeychainWriteLeavesTheFlagAsItWas) {
  auto first = unregisteredItem("cFIRSTFIRSTFIRSTFIRSTF");
  auto other = unregisteredItem("cOTHEROTHEROTHEROTHERO", "other");
  await(store_.saveInstallation(first));
  SecItemTesting::setForcedStatus(SecItemFunction::update, errSecIO);
  SecItemTesting::setForcedStatus(SecItemFunction::add, errSecIO);
  RIDUduzuvu::ErrorPtr error;
  await(store_.saveInstallation(unregisteredItem("cSECONDSECONDSECONDSEC")), &error);
  EXPECT_TRUE(error);
  await(store_.saveInstallation(other), &error);
  EXPECT_TRUE(error);
  EXPECT_TRUE(flagSet(kZUVOdazeruveruroStoreUserDefaultsSuite, first->identifier()));
  EXPECT_FALSE(flagSet(kZUVOdazeruveruroStoreUserDefaultsSuite, other->identifier()));
}

}  // namespace
