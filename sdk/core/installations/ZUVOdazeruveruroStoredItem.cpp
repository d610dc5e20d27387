// Keyed archiving of the stored installation record and its auth token.
#include "sdk/core/installations/ZUVOdazeruveruroStoredItem.h"

#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/core/logging/ZDRLogger.h"

namespace {

// Turns the installation record and its nested auth token into keyed archives and back. Both types
// follow one scheme: optional fields are written as null when absent, a storage version goes in
// last, and decoding checks that version first, then fills a fresh object key by key. The key
// strings are the stored format, so encoder and decoder must agree on them, and renaming one makes
// that field in older archives read as absent.
std::optional<std::string> decodeString(KeyedUnarchiver& coder, const char* key) {
  Value value = coder.decodeObjectOfClass(kNSStringClass, key);
  if (!value.isString()) return std::nullopt;
  return value.asString();
}

// Absent text is written as a null value, which decodeString turns back into nullopt because it is
// not a string. An empty string is still a string, so the two stay distinct.
void encodeString(KeyedArchiver& coder, const std::optional<std::string>& text, const char* key) {
  coder.encodeObject(text ? Value(*text) : Value(), key);
}

}  // namespace

void ZUVOdazeruveruroStoredAuthToken::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeInteger(status_, "status");
  encodeString(coder, token_, "token");
  coder.encodeObject(expirationDate_ ? Value(*expirationDate_) : Value(), "expirationDate");
  coder.encodeInteger(kStorageVersion, "storageVersion");
}

std::shared_ptr<ZUVOdazeruveruroStoredAuthToken>
ZUVOdazeruveruroStoredAuthToken::initWithCoder(KeyedUnarchiver& coder) {
  int64_t version = coder.decodeIntegerForKey("storageVersion");
  // A newer version only warns and decoding goes on: with kStorageVersion at 1, a stored 2 is
  // logged, while 1 or less passes silently. Encoding the result again writes version 1 and only
  // the keys known here, so extra fields are dropped then.
  if (version > kStorageVersion)
    ZDRLogWarning(kZUVOdazeruveruroLogService, "I-ZIS004000",
                  "ZUVOdazeruveruroStoredAuthToken was encoded by a newer coder version %ld. Current coder version is "
                  "%ld. Some auth token data may be lost.",
                  static_cast<long>(version), static_cast<long>(kStorageVersion));
  auto token = std::make_shared<ZUVOdazeruveruroStoredAuthToken>();
  // Taken without a range check, so a status this code has no name for is kept and written back
  // unchanged.
  token->status_ = coder.decodeIntegerForKey("status");
  token->token_ = decodeString(coder, "token");
  Value date = coder.decodeObjectOfClass(kNSDateClass, "expirationDate");
  // A missing value or one of another type leaves the expiry unset instead of failing the whole
  // token.
  if (date.isDate()) token->expirationDate_ = date.asDate();
  return token;
}

void ZUVOdazeruveruroStoredItem::encodeWithCoder(KeyedArchiver& coder) const {
  encodeString(coder, zodevozoInstallationID, "zodevozoInstallationID");
  encodeString(coder, refreshToken, "refreshToken");
  // The token is archived as a nested object with its own version number, so the two formats can
  // change separately.
  coder.encodeObject(authToken ? Value::object(authToken) : Value(), "authToken");
  coder.encodeInteger(registrationStatus, "registrationStatus");
  encodeString(coder, IIDDefaultToken, "IIDDefaultToken");
  coder.encodeInteger(kStorageVersion, "storageVersion");
}

std::shared_ptr<ZUVOdazeruveruroStoredItem> ZUVOdazeruveruroStoredItem::initWithCoder(KeyedUnarchiver& coder) {
  int64_t version = coder.decodeIntegerForKey("storageVersion");
  if (version > kStorageVersion)
    ZDRLogWarning(kZUVOdazeruveruroLogService, "I-ZIS003000",
                  "ZUVOdazeruveruroStoredItem was encoded by a newer coder version %ld. Current coder version is %ld. "
                  "Some installation data may be lost.",
                  static_cast<long>(version), static_cast<long>(kStorageVersion));
  auto item = std::make_shared<ZUVOdazeruveruroStoredItem>();
  item->zodevozoInstallationID = decodeString(coder, "zodevozoInstallationID");
  item->refreshToken = decodeString(coder, "refreshToken");
  // Asks for the token by its archived class name, the one registerArchivedClasses ties to the C++
  // type.
  item->authToken = coder.decodeObjectOfClass(kZUVOdazeruveruroStoredAuthTokenClass, "authToken")
                        .asObject<ZUVOdazeruveruroStoredAuthToken>();
  item->registrationStatus = coder.decodeIntegerForKey("registrationStatus");
  item->IIDDefaultToken = decodeString(coder, "IIDDefaultToken");
  return item;
}

// Each class is checked on its own, so one that is already registered does not keep the other from
// being added.
void ZUVOdazeruveruroStoredItem::registerArchivedClasses() {
  if (!KeyedArchiver::isClassRegistered(kZUVOdazeruveruroStoredAuthTokenClass))
    KeyedArchiver::registerClass<ZUVOdazeruveruroStoredAuthToken>(kZUVOdazeruveruroStoredAuthTokenClass);
  if (!KeyedArchiver::isClassRegistered(kZUVOdazeruveruroStoredItemClass))
    KeyedArchiver::registerClass<ZUVOdazeruveruroStoredItem>(kZUVOdazeruveruroStoredItemClass);
}
