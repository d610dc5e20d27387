// Keychain storage: cache in front of the keychain, item attributes, and every failure path.
#include "sdk/foundation/keychain/ZUTKeychainStorage.h"

#include <gtest/gtest.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/security/SecItem.h"
#include "platform/security/SecItemTesting.h"
#include "sdk/foundation/keychain/ZUTKeychainUtils.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Runs the storage against a keychain whose calls can be counted and forced to fail. Each
// operation returns a promise, which await() turns into a value and an optional error on the test
// thread. Read counts taken before and after a get tell whether the cache or the keychain answered
// it. Forced statuses and call counts are static state outside the fixture, so SetUp clears both,
// and TearDown clears the statuses again and restores the dispatch queue.
class ZUTKeychainStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept so that TearDown can put it back, as the default queue is shared with tests outside
    // this fixture.
    previousQueue_ = RIDUduzuvu::defaultDispatchQueue();
    // The recovery step of a get runs on the default queue; the test thread blocks in await.
    RIDUduzuvu::setDefaultDispatchQueue(DispatchQueue::create("test.promises"));
    SecItemTesting::clearForcedStatuses();
    SecItemTesting::resetCallCounts();
  }
  void TearDown() override {
    SecItemTesting::clearForcedStatuses();
    RIDUduzuvu::setDefaultDispatchQueue(previousQueue_);
  }

  static Value await(const RIDUduzuvu::Ptr& promise, RIDUduzuvu::ErrorPtr* error = nullptr) {
    return RIDUduzuvuAwait(promise, error);
  }
  // A get that leaves this count unchanged was answered from the cache.
  static uint64_t reads() { return SecItemTesting::callCount(SecItemFunction::copyMatching); }
  // Asks the keychain directly, bypassing the storage and its cache, to see the attributes that
  // were really stored.
  static Value::Dictionary attributesOf(const std::string& service, const std::string& account) {
    Value result;
    Value::Dictionary query{{kSecClass, kSecClassGenericPassword},
                            {kSecAttrService, service},
                            {kSecAttrAccount, account},
                            {kSecReturnAttributes, true}};
    EXPECT_EQ(SecItemCopyMatching(query, &result), errSecSuccess);
    return result.asDictionary();
  }

  // Declared before storage_, so the sandbox is created first and destroyed last.
  TemporarySandbox sandbox_;
  RIDUduzuvu::Queue previousQueue_;
  ZUTKeychainStorage storage_{"com.test.service"};
};

TEST_F(ZUTKeychainStorageTest, MissingKeyIsNoValueAndIsNotCached) {
  RIDUduzuvu::ErrorPtr error;
  EXPECT_TRUE(await(storage_.getObjectForKey("absent", kNSStringClass), &error).isNull());
  EXPECT_FALSE(error);
  await(storage_.getObjectForKey("absent", kNSStringClass));
  // Two gets of the same absent key cost two keychain reads, because a miss is not remembered.
  // Removing an absent key below counts as success.
  EXPECT_EQ(reads(), 2u);
  RIDUduzuvu::ErrorPtr removeError;
  EXPECT_TRUE(await(storage_.removeObjectForKey("absent"), &removeError).isNull());
  EXPECT_FALSE(removeError);
}

TEST_F(ZUTKeychainStorageTest, SetThenGetServesFromCacheAndPersists) {
  await(storage_.setObject(Value("token-1"), "k"));
  // Taken after the set, so that any read the set itself makes is not charged to the get.
  uint64_t before = reads();
  EXPECT_EQ(await(storage_.getObjectForKey("k", kNSStringClass)).asString(), "token-1");
  EXPECT_EQ(reads(), before);

  // Another storage of the same service shares the item, not the cache.
  ZUTKeychainStorage other("com.test.service");
  EXPECT_EQ(await(other.getObjectForKey("k", kNSStringClass)).asString(), "token-1");
  EXPECT_EQ(reads(), before + 1);

  storage_.resetInMemoryCache();
  // With the cache emptied, the value can only come from the keychain, which shows that the set
  // was persisted.
  EXPECT_EQ(await(storage_.getObjectForKey("k", kNSStringClass)).asString(), "token-1");
  EXPECT_EQ(reads(), before + 2);

  await(storage_.removeObjectForKey("k"));
  EXPECT_TRUE(await(storage_.getObjectForKey("k", kNSStringClass)).isNull());
}

TEST_F(ZUTKeychainStorageTest, SecondSetUpdatesOnlyTheDataAndKeepsAccessibility) {
  await(storage_.setObject(Value("one"), "k"));
  auto first = attributesOf("com.test.service", "k");
  EXPECT_EQ(first[kSecAttrAccessible].asString(), kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
  await(storage_.setObject(Value("two"), "k"));
  // Of the two sets, the first adds the item and the second updates it. A second add, or a delete
  // followed by an add, would change these counts.
  EXPECT_EQ(SecItemTesting::callCount(SecItemFunction::add), 1u);
  EXPECT_EQ(SecItemTesting::callCount(SecItemFunction::update), 1u);
  EXPECT_EQ(attributesOf("com.test.service", "k")[kSecAttrAccessible].asString(),
            kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
  // Without this the get could return "two" from the cache and prove nothing about the stored
  // data.
  storage_.resetInMemoryCache();
  EXPECT_EQ(await(storage_.getObjectForKey("k", kNSStringClass)).asString(), "two");
}

TEST_F(ZUTKeychainStorageTest, KeychainFailuresRejectWithFunctionAndStatus) {
  struct Case {
    SecItemFunction function;
    const char* reason;
  };
  for (const Case& c : {Case{SecItemFunction::add, "SecItemAdd (-25308)"},
                        Case{SecItemFunction::copyMatching, "SecItemCopyMatching (-25308)"},
                        Case{SecItemFunction::remove, "SecItemDelete (-25308)"}}) {
    SCOPED_TRACE(c.reason);
    SecItemTesting::clearForcedStatuses();
    // Needs the statuses cleared first, or the failure forced by the previous case could reach
    // this call. With the item gone, the set below has to take the add path, and the cache reset
    // sends the get to the keychain.
    await(storage_.removeObjectForKey("k"));
    storage_.resetInMemoryCache();
    SecItemTesting::setForcedStatus(c.function, errSecInteractionNotAllowed);
    RIDUduzuvu::ErrorPtr error;
    if (c.function == SecItemFunction::remove) {
      await(storage_.removeObjectForKey("k"), &error);
    } else if (c.function == SecItemFunction::copyMatching) {
      await(storage_.getObjectForKey("k", kNSStringClass), &error);
    } else {
      await(storage_.setObject(Value("new"), "k"), &error);
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), kZUTKeychainErrorDomain);
    // The keychain status is not in the code, which is 0, but in the failure reason, next to the
    // function name.
    EXPECT_EQ(error->code(), 0);
    EXPECT_EQ(error->localizedFailureReason().value_or(""), c.reason);
  }
}

TEST_F(ZUTKeychainStorageTest, FailedWriteLeavesNoObjectInTheCache) {
  await(storage_.setObject(Value("stored"), "k"));
  // The key already has an item, so the next set goes through update and meets this status.
  SecItemTesting::setForcedStatus(SecItemFunction::update, errSecIO);
  RIDUduzuvu::ErrorPtr error;
  await(storage_.setObject(Value("never stored"), "k"), &error);
  ASSERT_TRUE(error);
  SecItemTesting::clearForcedStatuses();
  // The get reads what the keychain holds, not the value whose write failed.
  EXPECT_EQ(await(storage_.getObjectForKey("k", kNSStringClass)).asString(), "stored");

  // "fresh" has no item yet, so this covers the add path. The null result at the end shows that
  // the rejected value was not left in the cache either.
  SecItemTesting::setForcedStatus(SecItemFunction::add, errSecIO);
  await(storage_.setObject(Value("cached only"), "fresh"), &error);
  ASSERT_TRUE(error);
  SecItemTesting::clearForcedStatuses();
  EXPECT_TRUE(await(storage_.getObjectForKey("fresh", kNSStringClass)).isNull());
}

TEST_F(ZUTKeychainStorageTest, ObjectOfAnotherClassRejectsWithTheUnarchivingError) {
  await(storage_.setObject(Value(int64_t{7}), "n"));
  // Makes the get unarchive the stored bytes, which is where the class is checked.
  storage_.resetInMemoryCache();
  RIDUduzuvu::ErrorPtr error;
  EXPECT_TRUE(await(storage_.getObjectForKey("n", kNSStringClass), &error).isNull());
  ASSERT_TRUE(error);
  // The unarchiver's error keeps its own domain and is not turned into a keychain error. The item
  // itself is unharmed, and asking for the right class still returns 7.
  EXPECT_NE(error->domain(), kZUTKeychainErrorDomain);
  EXPECT_EQ(await(storage_.getObjectForKey("n", kNSNumberClass)).integerValue(), 7);
}

TEST_F(ZUTKeychainStorageTest, AccessGroupIsInTheQueryOnlyWhenGiven) {
  auto plain = storage_.keychainQueryWithKey("k", std::nullopt);
  EXPECT_FALSE(plain.contains(kSecAttrAccessGroup));
  EXPECT_EQ(plain[kSecClass].asString(), kSecClassGenericPassword);
  EXPECT_EQ(plain[kSecAttrService].asString(), "com.test.service");
  EXPECT_EQ(storage_.keychainQueryWithKey("k", "group.a")[kSecAttrAccessGroup].asString(), "group.a");
  EXPECT_TRUE(ZUTKeychainUtils::multiplatformQueryWithQuery(plain)[kSecUseDataProtectionKeychain].boolValue());

  await(storage_.setObject(Value("in group"), "g", "group.a"));
  storage_.resetInMemoryCache();
  // The item was stored in group.a, so the same key asked for in group.b finds nothing. The cache
  // was emptied first, so both answers depend on the keychain query.
  EXPECT_TRUE(await(storage_.getObjectForKey("g", kNSStringClass, "group.b")).isNull());
  EXPECT_EQ(await(storage_.getObjectForKey("g", kNSStringClass, "group.a")).asString(), "in group");
}

TEST_F(ZUTKeychainStorageTest, CacheHoldsAtMostFiveObjects) {
  // Six sets exceed the limit of five by one, so k0, the oldest, is pushed out while k5 stays.
  // Reading k5 therefore adds no keychain read, and reading k0 adds exactly one and still finds
  // its value.
  for (int i = 0; i < 6; ++i) await(storage_.setObject(Value(std::to_string(i)), "k" + std::to_string(i)));
  uint64_t before = reads();
  EXPECT_EQ(await(storage_.getObjectForKey("k5", kNSStringClass)).asString(), "5");
  EXPECT_EQ(reads(), before);
  EXPECT_EQ(await(storage_.getObjectForKey("k0", kNSStringClass)).asString(), "0");
  EXPECT_EQ(reads(), before + 1);
}

}  // namespace
