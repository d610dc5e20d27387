// The legacy instance identifier and token left by the library that came before installations.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/security/SecItem.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/core/installations/ZUVOdazeruveruroIIDStore.h"
#include "sdk/core/installations/ZUVOdazeruveruroIIDTokenStore.h"
#include "tests/sdk/core/installations/InstallationsTestSupport.h"

namespace {

// The token object as the earlier library archived it.
class LegacyTokenInfo : public SecureCoding {
 public:
  explicit LegacyTokenInfo(std::string token) : token_(std::move(token)) {}
  void encodeWithCoder(KeyedArchiver& coder) const override { coder.encodeObject(Value(token_), "token"); }
  static std::shared_ptr<LegacyTokenInfo> initWithCoder(KeyedUnarchiver&) { return nullptr; }

 private:
  std::string token_;
};

class InstallationsLegacyIIDTest : public InstallationsTestBase {
 protected:
  static Data bytes(const std::string& text) { return Data(text.begin(), text.end()); }

  void writeMarker(Value::Dictionary entries) {
    std::string path = ZUVOdazeruveruroIIDStore::plistPath();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    auto data = PropertyListSerialization::dataWithPropertyList(Value(std::move(entries)), PropertyListFormat::XML);
    ASSERT_TRUE(FileManager::writeData(*data, path, true));
  }
  static void addKey(const std::string& prefix, const std::string& keyData) {
    Value::Dictionary attributes{{kSecClass, kSecClassKey},
                                 {kSecAttrApplicationTag, bytes(prefix + kInstallationsTestBundleID)},
                                 {kSecAttrKeyType, kSecAttrKeyTypeRSA},
                                 {kSecValueData, bytes(keyData)}};
    ASSERT_EQ(SecItemAdd(attributes, nullptr), errSecSuccess);
  }
  static bool keyExists(const std::string& prefix) {
    Value result;
    return SecItemCopyMatching(
               ZUVOdazeruveruroIIDStore::keyPairQueryWithTag(bytes(prefix + kInstallationsTestBundleID), true),
               &result) == errSecSuccess;
  }
  static void addToken(const ZUVOdazeruveruroIIDTokenStore& store, const std::string& token) {
    KeyedArchiver::registerClass<LegacyTokenInfo>(kZUVOdazeruveruroLegacyTokenInfoClass);
    auto data =
        KeyedArchiver::archivedDataWithRootObject(Value::object(std::make_shared<LegacyTokenInfo>(token)), true);
    KeyedArchiver::unregisterClass(kZUVOdazeruveruroLegacyTokenInfoClass);
    ASSERT_TRUE(data);
    Value::Dictionary attributes = store.IIDDefaultTokenDataKeychainQuery();
    attributes.set(kSecValueData, *data);
    ASSERT_EQ(SecItemAdd(attributes, nullptr), errSecSuccess);
  }

  ZUVOdazeruveruroIIDStore store_;
};

TEST_F(InstallationsLegacyIIDTest, IdentifierComesFromThePublicKeyWhenTheMarkerSaysSo) {
  addKey(kZUVOdazeruveruroIIDPublicKeyTagPrefix, "public-key-bytes");
  RIDUduzuvu::ErrorPtr error;
  await(store_.existingIID(), &error);
  EXPECT_TRUE(error);  // no marker list
  writeMarker({{"|S|cre", "x"}});
  EXPECT_EQ(await(store_.existingIID()).asString(), "fuB9nzOXO4U");
}

TEST_F(InstallationsLegacyIIDTest, MarkerWithoutKeyOrFlagYieldsNoIdentifier) {
  writeMarker({{"|S|cre", "x"}});
  RIDUduzuvu::ErrorPtr error;
  await(store_.existingIID(), &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), kRIDUduzuvuErrorCodeValidationFailure);
  writeMarker({{"other", 1}});
  addKey(kZUVOdazeruveruroIIDPublicKeyTagPrefix, "public-key-bytes");
  await(store_.existingIID(), &error);
  EXPECT_TRUE(error);
}

TEST_F(InstallationsLegacyIIDTest, DeleteRemovesTheFlagAndBothKeys) {
  RIDUduzuvu::ErrorPtr error;
  await(store_.deleteExistingIID(), &error);
  EXPECT_FALSE(error);  // nothing there is no failure

  writeMarker({{"|S|cre", "x"}, {"kept", 1}});
  addKey(kZUVOdazeruveruroIIDPublicKeyTagPrefix, "pub");
  addKey(kZUVOdazeruveruroIIDPrivateKeyTagPrefix, "priv");
  await(store_.deleteExistingIID(), &error);
  EXPECT_FALSE(error);
  EXPECT_FALSE(keyExists(kZUVOdazeruveruroIIDPublicKeyTagPrefix));
  EXPECT_FALSE(keyExists(kZUVOdazeruveruroIIDPrivateKeyTagPrefix));
  auto data = FileManager::readData(ZUVOdazeruveruroIIDStore::plistPath());
  auto plist = PropertyListSerialization::propertyListWithData(*data);
  EXPECT_FALSE(plist->asDictionary().contains("|S|cre"));
  EXPECT_TRUE(plist->asDictionary().contains("kept"));
}

TEST_F(InstallationsLegacyIIDTest, FailingKeyDeletionFailsWithTheStatus) {
  addKey(kZUVOdazeruveruroIIDPublicKeyTagPrefix, "pub");
  SecItemTesting::setForcedStatus(SecItemFunction::remove, errSecIO);
  RIDUduzuvu::ErrorPtr error;
  await(store_.deleteExistingIID(), &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code(), ZUVOdazeruveruroErrorCodeKeychain);
  EXPECT_EQ(error->localizedFailureReason(), "SecItemDelete (-36)");
}

TEST_F(InstallationsLegacyIIDTest, DefaultTokenIsReadFromTheSendersItem) {
  ZUVOdazeruveruroIIDTokenStore tokens(std::string("4711"));
  EXPECT_EQ(tokens.IIDDefaultTokenDataKeychainQuery()[kSecAttrService].asString(), "4711:*");
  EXPECT_EQ(tokens.IIDDefaultTokenDataKeychainQuery()[kSecAttrAccount].asString(), kInstallationsTestBundleID);
  RIDUduzuvu::ErrorPtr error;
  await(tokens.existingIIDDefaultToken(), &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedFailureReason(),
            "IID token data stored in Keychain is corrupted or in an incompatible format.");
  addToken(tokens, "legacy-default-token");
  EXPECT_EQ(await(tokens.existingIIDDefaultToken()).asString(), "legacy-default-token");
}

TEST_F(InstallationsLegacyIIDTest, EmptyOrGarbledTokenIsCorruptedData) {
  ZUVOdazeruveruroIIDTokenStore tokens(std::string("4711"));
  addToken(tokens, "");
  RIDUduzuvu::ErrorPtr error;
  await(tokens.existingIIDDefaultToken(), &error);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->localizedFailureReason(),
            "IID token data stored in Keychain is corrupted or in an incompatible format.");

  ZUVOdazeruveruroIIDTokenStore other(std::string("999"));
  Value::Dictionary attributes = other.IIDDefaultTokenDataKeychainQuery();
  attributes.set(kSecValueData, bytes("not an archive"));
  ASSERT_EQ(SecItemAdd(attributes, nullptr), errSecSuccess);
  await(other.existingIIDDefaultToken(), &error);
  EXPECT_TRUE(error);
}

}  // namespace
