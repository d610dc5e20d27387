// Keychain stand-in: item identity, statuses, the file's permissions, forced failures; digests.
#include "platform/security/SecItem.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/security/CommonDigest.h"
#include "platform/security/SecItemTesting.h"
#include "platform/security/SecTrust.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Runs the SecItem calls against a keychain kept in a file, with a new TemporarySandbox for each
// test. The helpers build one base query that serves add, update, delete and lookup: password
// gives the identity, withData adds the secret, and read asks for the data of a single match.
// Several tests rewrite or delete the file between calls to see what the next call makes of it.
// Forced statuses and call counts outlive a test, so the fixture clears them. The digest and trust
// tests at the end need no fixture.
class SecItemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SecItemTesting::clearForcedStatuses();
    SecItemTesting::resetCallCounts();
  }
  // Also runs after a test that stopped at a failed ASSERT, so a forced status cannot leak into
  // whichever test comes next.
  void TearDown() override { SecItemTesting::clearForcedStatuses(); }

  // Without a group the access group key is left out altogether, rather than set to an empty
  // string.
  static Value::Dictionary password(const std::string& account, const char* group = nullptr) {
    Value::Dictionary q{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "svc"}, {kSecAttrAccount, account}};
    if (group) q.set(kSecAttrAccessGroup, group);
    return q;
  }
  // The query is taken by value, so the caller's dictionary never gains the secret and can be used
  // again for searching.
  static Value::Dictionary withData(Value::Dictionary q, const std::string& text) {
    q.set(kSecValueData, DataUtil::fromString(text));
    return q;
  }
  // The OSStatus goes out through the pointer and the data is the return value. A test that
  // expects a failure ignores the value and checks only the status.
  static Value read(Value::Dictionary q, OSStatus* status) {
    q.set(kSecReturnData, true);
    q.set(kSecMatchLimit, kSecMatchLimitOne);
    Value result;
    *status = SecItemCopyMatching(q, &result);
    return result;
  }

  // Built before SetUp and destroyed after TearDown, since googletest makes a new fixture object
  // for each test.
  TemporarySandbox sandbox_;
};

TEST_F(SecItemTest, GenericPasswordsAreKeyedByServiceAccountAndGroup) {
  OSStatus status = 0;
  read(password("a"), &status);
  EXPECT_EQ(status, errSecItemNotFound);

  ASSERT_EQ(SecItemAdd(withData(password("a"), "one"), nullptr), errSecSuccess);
  // The data differs but service and account are the same, so this is a duplicate: the secret is
  // no part of an item's identity. The next add differs only by its group and is accepted.
  EXPECT_EQ(SecItemAdd(withData(password("a"), "again"), nullptr), errSecDuplicateItem);
  ASSERT_EQ(SecItemAdd(withData(password("a", "group.x"), "grouped"), nullptr), errSecSuccess);
  ASSERT_EQ(SecItemAdd(withData(password("b"), "two"), nullptr), errSecSuccess);

  EXPECT_EQ(DataUtil::toString(read(password("a", "group.x"), &status).asData()), "grouped");
  EXPECT_EQ(DataUtil::toString(read(password("b"), &status).asData()), "two");

  // The first dictionary selects the item and the second holds only what changes.
  ASSERT_EQ(SecItemUpdate(password("b"), Value::Dictionary{{kSecValueData, DataUtil::fromString("three")}}),
            errSecSuccess);
  EXPECT_EQ(DataUtil::toString(read(password("b"), &status).asData()), "three");
  EXPECT_EQ(SecItemUpdate(password("zzz"), Value::Dictionary{{kSecValueData, Data{1}}}), errSecItemNotFound);

  EXPECT_EQ(SecItemDelete(password("b")), errSecSuccess);
  EXPECT_EQ(SecItemDelete(password("b")), errSecItemNotFound);
  read(password("b"), &status);
  EXPECT_EQ(status, errSecItemNotFound);
  // A query without kSecClass is refused with errSecParam, even though an item with account "a"
  // exists.
  EXPECT_EQ(SecItemCopyMatching(Value::Dictionary{{kSecAttrAccount, "a"}}, nullptr), errSecParam);
}

TEST_F(SecItemTest, AttributesAndKeyItemsAreKept) {
  auto q = withData(password("attrs"), "v");
  q.set(kSecAttrGeneric, DataUtil::fromString("gen"));
  q.set(kSecAttrAccessible, kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
  // This key steers the call and does not describe the item, so it must not come back among the
  // attributes.
  q.set(kSecUseDataProtectionKeychain, true);
  ASSERT_EQ(SecItemAdd(q, nullptr), errSecSuccess);
  auto search = password("attrs");
  // Only attributes are asked for, so the result is a dictionary and the secret has to be absent
  // from it.
  search.set(kSecReturnAttributes, true);
  Value attributes;
  ASSERT_EQ(SecItemCopyMatching(search, &attributes), errSecSuccess);
  EXPECT_EQ(attributes[kSecAttrAccessible].asString(), kSecAttrAccessibleAfterFirstUnlockThisDeviceOnly);
  EXPECT_EQ(DataUtil::toString(attributes[kSecAttrGeneric].asData()), "gen");
  EXPECT_FALSE(attributes.asDictionary().contains(kSecValueData));
  EXPECT_FALSE(attributes.asDictionary().contains(kSecUseDataProtectionKeychain));

  // A key item has no service or account; here the application tag and key type identify it, and
  // adding the same dictionary twice is a duplicate.
  Value::Dictionary key{{kSecClass, kSecClassKey},
                        {kSecAttrApplicationTag, DataUtil::fromString("com.example.public")},
                        {kSecAttrKeyType, kSecAttrKeyTypeRSA},
                        {kSecValueData, DataUtil::fromString("DER")}};
  ASSERT_EQ(SecItemAdd(key, nullptr), errSecSuccess);
  EXPECT_EQ(SecItemAdd(key, nullptr), errSecDuplicateItem);
  Value::Dictionary find{{kSecClass, kSecClassKey},
                         {kSecAttrApplicationTag, DataUtil::fromString("com.example.public")},
                         {kSecAttrKeyType, kSecAttrKeyTypeRSA},
                         {kSecReturnData, true}};
  Value data;
  // With only kSecReturnData set and no match limit, a single match comes back as the bare data,
  // not inside an array or dictionary.
  ASSERT_EQ(SecItemCopyMatching(find, &data), errSecSuccess);
  EXPECT_EQ(DataUtil::toString(data.asData()), "DER");
}

TEST_F(SecItemTest, FileIsReadableOnlyByTheUser) {
  ASSERT_EQ(SecItemAdd(withData(password("secret"), "hunter2"), nullptr), errSecSuccess);
  std::string file = SecItemTesting::keychainFilePath();
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits that st_mode also carries: 0100600 for a regular file
  // becomes 0600.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Cutting at the last slash gives the containing folder. Its mode needs the owner's execute bit,
  // without which the file inside could not be reached, hence 0700 and not 0600.
  std::string folder = file.substr(0, file.rfind('/'));
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SecItemTest, UnreadableFileFailsWithoutBeingReplaced) {
  ASSERT_EQ(SecItemAdd(withData(password("a"), "one"), nullptr), errSecSuccess);
  std::string file = SecItemTesting::keychainFilePath();
  { std::ofstream(file, std::ios::trunc) << "not a keychain"; }
  OSStatus status = 0;
  read(password("a"), &status);
  EXPECT_EQ(status, errSecDecode);
  // An add has to fail too. Were the damaged file taken for an empty keychain, saving the new item
  // would overwrite whatever it still held, so the bytes are compared afterwards.
  EXPECT_EQ(SecItemAdd(withData(password("b"), "two"), nullptr), errSecDecode);
  EXPECT_EQ(DataUtil::toString(*FileManager::readData(file)), "not a keychain");
}

// The first write of the keychain owes the disk no sync, so a power cut may leave the file empty:
// that reads as a keychain with no items, which a new item then fills.
TEST_F(SecItemTest, EmptyFileHoldsNoItems) {
  // Creates the folder and the file, so that there is something to truncate.
  ASSERT_EQ(SecItemAdd(withData(password("a"), "one"), nullptr), errSecSuccess);
  std::string file = SecItemTesting::keychainFilePath();
  { std::ofstream(file, std::ios::trunc); }
  OSStatus status = 0;
  read(password("a"), &status);
  EXPECT_EQ(status, errSecItemNotFound);
  ASSERT_EQ(SecItemAdd(withData(password("b"), "two"), nullptr), errSecSuccess);
  EXPECT_EQ(DataUtil::toString(read(password("b"), &status).asData()), "two");
  EXPECT_EQ(status, errSecSuccess);
}

// Items are kept between calls, but the file another process writes (renamed into place or
// rewritten in place) is what the next call sees.
TEST_F(SecItemTest, FileChangedByAnotherWriterIsReadAgain) {
  ASSERT_EQ(SecItemAdd(withData(password("a"), "one"), nullptr), errSecSuccess);
  OSStatus status = 0;
  EXPECT_EQ(DataUtil::toString(read(password("a"), &status).asData()), "one");
  std::string file = SecItemTesting::keychainFilePath();
  // The file's format is a property list array with one dictionary per item, holding the same keys
  // as an add. This array has only "b", so writing it makes "a" disappear.
  Value::Array others{Value(withData(password("b"), "two"))};
  auto bytes = PropertyListSerialization::dataWithPropertyList(Value(others), PropertyListFormat::Binary);
  ASSERT_TRUE(bytes && FileManager::writeData(*bytes, file, DataWritingAtomic, nullptr));
  // "a" was read successfully just before, so finding it now would mean that the answer came from
  // the items kept in memory.
  read(password("a"), &status);
  EXPECT_EQ(status, errSecItemNotFound);
  EXPECT_EQ(DataUtil::toString(read(password("b"), &status).asData()), "two");
  // Adding after the change keeps the other writer's item.
  ASSERT_EQ(SecItemAdd(withData(password("c"), "three"), nullptr), errSecSuccess);
  EXPECT_EQ(DataUtil::toString(read(password("b"), &status).asData()), "two");
  // Removed by another process: empty again.
  ASSERT_EQ(::unlink(file.c_str()), 0);
  read(password("c"), &status);
  EXPECT_EQ(status, errSecItemNotFound);
}

TEST_F(SecItemTest, ForcedStatusesAndCallCounts) {
  SecItemTesting::setForcedStatus(SecItemFunction::add, errSecInteractionNotAllowed);
  EXPECT_EQ(SecItemAdd(withData(password("a"), "one"), nullptr), errSecInteractionNotAllowed);
  // Lifts the forced status but leaves the call counts alone: the add is still counted below.
  SecItemTesting::clearForcedStatuses();
  OSStatus status = 0;
  read(password("a"), &status);
  EXPECT_EQ(status, errSecItemNotFound);  // the failed add stored nothing
  // A call that was forced to fail counts like any other.
  EXPECT_EQ(SecItemTesting::callCount(SecItemFunction::add), 1u);
  EXPECT_EQ(SecItemTesting::callCount(SecItemFunction::copyMatching), 1u);
}

TEST(CommonDigestTest, KnownVectors) {
  Data abc = DataUtil::fromString("abc");
  EXPECT_EQ(DataUtil::hexEncode(Digest::sha1(abc)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(DataUtil::hexEncode(Digest::sha256(abc)),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  unsigned char md[CC_SHA1_DIGEST_LENGTH];
  // A null pointer is accepted when the length is 0 and gives the digest of the empty input. The
  // return value is the caller's own buffer.
  ASSERT_EQ(CC_SHA1(nullptr, 0, md), md);
  EXPECT_EQ(DataUtil::hexEncode(Data(md, md + sizeof md)), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(SecTrustTest, EvaluationFollowsTheDefaultResult) {
  SecTrustResultType result;
  EXPECT_EQ(SecTrustEvaluate(SecTrust::makeForHost("h"), &result), errSecSuccess);
  EXPECT_EQ(result, kSecTrustResultUnspecified);
  // The default result is shared by the whole process. A new trust is made after each change, so
  // nothing here shows whether an existing one would follow the change.
  SecTrust::setDefaultResult(kSecTrustResultDeny);
  EXPECT_EQ(SecTrustEvaluate(SecTrust::makeForHost("h"), &result), errSecSuccess);
  EXPECT_EQ(result, kSecTrustResultDeny);
  // The second argument is the status that SecTrustEvaluate itself returns, separate from the
  // result it writes.
  SecTrust::setDefaultResult(kSecTrustResultInvalid, errSecParam);
  EXPECT_EQ(SecTrustEvaluate(SecTrust::makeForHost("h"), &result), errSecParam);
  // Puts back the result seen at the start, because later tests in the same process would
  // otherwise inherit the invalid one.
  SecTrust::setDefaultResult(kSecTrustResultUnspecified);
}

}  // namespace
