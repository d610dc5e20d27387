// The legacy instance identifier: derived from the RSA public key when the marker says a key pair
// exists, and deleted with the installation.
#include "sdk/core/installations/ZUVOdazeruveruroIIDStore.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Sandbox.h"
#include "platform/security/CommonDigest.h"
#include "platform/security/SecItem.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/core/installations/ZUVOdazeruveruroItem.h"

namespace {

// Looks up and removes the legacy identifier on a utility-priority global queue, so file and
// keychain work stays off the caller's thread. A lookup first checks the marker list, then reads
// the public key from the keychain and hashes it into a short identifier; a null result at either
// step becomes a rejection. Deletion clears the marker first and then the two key items. Nothing
// is cached: the property list and the keychain are the only state, and each call reads them
// afresh.
std::shared_ptr<DispatchQueue> utilityQueue() { return DispatchQueue::global(DispatchQoS::utility); }

std::optional<Value::Dictionary> readPlist(const std::string& path, Error* error) {
  // The list holds a flag: a file past this is no list of ours, and reads as a damaged one.
  constexpr uint64_t kMostPlistBytes = 1024 * 1024;
  // The size limit, 1,048,576 bytes, is handed to the read itself, so an oversized file is turned
  // away before any parsing.
  auto data = FileManager::readData(path, kMostPlistBytes, error);
  if (!data) return std::nullopt;
  auto plist = PropertyListSerialization::propertyListWithData(*data, 0, nullptr, error);
  if (!plist || !plist->isDictionary()) return std::nullopt;
  return plist->asDictionary();
}

}  // namespace

std::string ZUVOdazeruveruroIIDStore::plistPath() {
  return Sandbox::applicationSupportPath() + "/Zoderi/ZodevozoInstanceID/com.zoderi.iid-keypair.plist";
}

// Only the presence of the key counts, not its value. A missing, oversized or unreadable list
// gives false, which existingIID treats as having no legacy identifier.
bool ZUVOdazeruveruroIIDStore::hasPlistIIDFlag() {
  std::string path = plistPath();
  if (!FileManager::defaultManager()->fileExistsAtPath(path)) return false;
  auto plist = readPlist(path, nullptr);
  return plist && plist->contains(kZUVOdazeruveruroIIDPlistFlagKey);
}

std::optional<Data> ZUVOdazeruveruroIIDStore::keychainKeyTagWithPrefix(const std::string& prefix) {
  std::string bundleID = Bundle::mainBundle()->bundleIdentifier();
  // Without an identifier a tag-less query would match the application's other keys.
  if (bundleID.empty()) return std::nullopt;
  // With the bundle identifier "x.y", the public prefix gives the tag
  // "com.zoderi.iid.keypair.public-x.y". The keychain attribute takes bytes, hence the conversion
  // to Data.
  std::string tag = prefix + bundleID;
  return Data(tag.begin(), tag.end());
}

// Reading and deleting share this query, so both address the same item. Only a read asks for the
// key's bytes; SecItemDelete returns no data.
Value::Dictionary ZUVOdazeruveruroIIDStore::keyPairQueryWithTag(const Data& tag, bool returnData) {
  Value::Dictionary query{
      {kSecClass, kSecClassKey}, {kSecAttrApplicationTag, tag}, {kSecAttrKeyType, kSecAttrKeyTypeRSA}};
  if (returnData) query.set(kSecReturnData, true);
  return query;
}

std::optional<Data> ZUVOdazeruveruroIIDStore::IIDPublicKeyData() {
  auto tag = keychainKeyTagWithPrefix(kZUVOdazeruveruroIIDPublicKeyTagPrefix);
  if (!tag) return std::nullopt;
  Value result;
  // Any failure status, not just a missing item, reads as no key, so the caller cannot tell a
  // locked keychain from an empty one.
  if (SecItemCopyMatching(keyPairQueryWithTag(*tag, true), &result) != errSecSuccess || !result.isData())
    return std::nullopt;
  return result.asData();
}

Data ZUVOdazeruveruroIIDStore::sha1WithData(const Data& data) { return Digest::sha1(data); }

std::string ZUVOdazeruveruroIIDStore::base64URLEncodedStringWithData(const Data& data) {
  // The last argument leaves the padding off, unlike the function of the same name in
  // ZUVOdazeruveruroItem, which keeps it.
  return DataUtil::base64Encode(data, DataUtil::Base64Options::UrlSafe, false);
}

std::string ZUVOdazeruveruroIIDStore::IIDWithPublicKeyData(const Data& publicKeyData) {
  Data digest = sha1WithData(publicKeyData);
  // Replaces the high four bits with 7 and keeps the low four: 0xa3 becomes 0x73. The first base64
  // character comes from the top six bits, so it is one of "c", "d", "e" or "f"; 0x73 gives "c".
  digest[0] = static_cast<uint8_t>(0x70 | (digest[0] & 0x0f));
  // Only the first 8 of the 20 digest bytes are used: 64 bits at 6 per character make 11
  // characters. Changing the length or the encoding would yield a different identifier for the
  // same key.
  return base64URLEncodedStringWithData(Data(digest.begin(), digest.begin() + 8));
}

RIDUduzuvu::Ptr ZUVOdazeruveruroIIDStore::existingIID() {
  return RIDUduzuvu::onQueueDo(utilityQueue(),
                               [] {
                                 // The null value is not returned to the caller as a success: the
                                 // validate step below accepts only a non-empty string and rejects
                                 // the promise otherwise.
                                 if (!hasPlistIIDFlag()) return Value();
                                 // A marker without a public key counts as no key pair: a digest of empty data would
                                 // give every such installation the same identifier.
                                 auto keyData = IIDPublicKeyData();
                                 if (!keyData || keyData->empty()) return Value();
                                 return Value(IIDWithPublicKeyData(*keyData));
                               })
      ->validate([](const Value& value) { return value.isString() && !value.asString().empty(); });
}

bool ZUVOdazeruveruroIIDStore::deleteIIDFlagFromPlist(Error* error) {
  std::string path = plistPath();
  // No list means no marker to clear, so the deletion can be repeated.
  if (!FileManager::defaultManager()->fileExistsAtPath(path)) return true;
  Error readError;
  auto plist = readPlist(path, &readError);
  if (!plist) {
    setError(error, readError);
    return false;
  }
  // Only the marker entry is removed and the list is written back, so its other entries survive.
  plist->remove(kZUVOdazeruveruroIIDPlistFlagKey);
  auto data = PropertyListSerialization::dataWithPropertyList(Value(*plist), PropertyListFormat::XML, 0, error);
  if (!data) return false;
  return FileManager::writeData(*data, path, 0, error);
}

bool ZUVOdazeruveruroIIDStore::deleteKeychainKeyWithTagPrefix(const std::string& tagPrefix, Error* error) {
  auto tag = keychainKeyTagWithPrefix(tagPrefix);
  if (!tag) return true;  // no key can be named, so none is ours to delete
  OSStatus status = SecItemDelete(keyPairQueryWithTag(*tag, false));
  // A key that is already gone counts as deleted, which lets a deletion that stopped halfway be
  // run again.
  if (status == errSecSuccess || status == errSecItemNotFound) return true;
  setError(error, ZUVOdazeruveruroErrorUtil::keychainErrorWithFunction("SecItemDelete", status));
  return false;
}

bool ZUVOdazeruveruroIIDStore::deleteIID(Error* error) {
  // The public key goes first. If that fails, the private key is not attempted and the error
  // describes the public one.
  return deleteKeychainKeyWithTagPrefix(kZUVOdazeruveruroIIDPublicKeyTagPrefix, error) &&
         deleteKeychainKeyWithTagPrefix(kZUVOdazeruveruroIIDPrivateKeyTagPrefix, error);
}

RIDUduzuvu::Ptr ZUVOdazeruveruroIIDStore::deleteExistingIID() {
  return RIDUduzuvu::onQueueDo(utilityQueue(), [] {
    Error error;
    // The marker goes before the keys: if a key deletion then fails, existingIID already finds no
    // identifier, and a second call passes the marker step and tries the keys again.
    if (!deleteIIDFlagFromPlist(&error) || !deleteIID(&error)) return RIDUduzuvu::errorValue(error);
    return Value();
  });
}
