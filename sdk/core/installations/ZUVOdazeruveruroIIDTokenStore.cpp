// The legacy default token: a generic-password item of the sender ID holding a keyed archive.
#include "sdk/core/installations/ZUVOdazeruveruroIIDTokenStore.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/security/SecItem.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/foundation/keychain/ZUTKeychainUtils.h"

// Finds the legacy default token by building a keychain query from the sender ID and bundle
// identifier, fetching the item on a utility queue and decoding its keyed archive. This reader
// takes one field from the archive's root object. A token of the wrong type is left unset instead
// of failing here, and IIDCheckinWithData then reports an unset or empty token as corrupted data.
// Every failure along the path ends as a rejected promise.
std::shared_ptr<ZUVOdazeruveruroIIDTokenInfo> ZUVOdazeruveruroIIDTokenInfo::initWithCoder(KeyedUnarchiver& coder) {
  auto info = std::make_shared<ZUVOdazeruveruroIIDTokenInfo>();
  Value token = coder.decodeObjectOfClass(kNSStringClass, "token");
  if (token.isString()) info->token = token.asString();
  return info;
}

std::string ZUVOdazeruveruroIIDTokenStore::serviceKeyForAuthorizedEntity(const std::string& authorizedEntity,
                                                                         const std::string& scope) {
  // Sender "123" with scope "*" gives "123:*". The keychain compares this text exactly, so the
  // format must stay as the legacy items were stored.
  return authorizedEntity + ":" + scope;
}

std::optional<std::string> ZUVOdazeruveruroIIDTokenStore::IIDAppIdentifier() {
  std::string bundleID = Bundle::mainBundle()->bundleIdentifier();
  if (bundleID.empty()) return std::nullopt;
  return bundleID;
}

Value::Dictionary ZUVOdazeruveruroIIDTokenStore::IIDDefaultTokenDataKeychainQuery() const {
  std::string generic = kZUVOdazeruveruroIIDTokensGeneric;
  Value::Dictionary query{{kSecClass, kSecClassGenericPassword},
                          {kSecAttrGeneric, Data(generic.begin(), generic.end())}};
  if (auto account = IIDAppIdentifier()) query.set(kSecAttrAccount, *account);
  query.set(kSecAttrService, serviceKeyForAuthorizedEntity(ZCMSenderID_.value_or(""), "*"));
  return query;
}

std::optional<std::string> ZUVOdazeruveruroIIDTokenStore::IIDCheckinWithData(const Data& data, Error* error) {
  // The archiver finds classes by registered name, so registration has to come before decoding;
  // the check keeps repeated calls from registering again.
  if (!KeyedArchiver::isClassRegistered(kZUVOdazeruveruroIIDTokenInfoClass))
    KeyedArchiver::registerClass<ZUVOdazeruveruroIIDTokenInfo>(kZUVOdazeruveruroIIDTokenInfoClass);
  Error readError;
  auto unarchiver = KeyedUnarchiver::forReadingFromData(data, &readError);
  if (!unarchiver) {
    // An empty domain means the unarchiver failed without giving a reason, so a corrupted-data
    // error is supplied in its place.
    setError(error, readError.domain().empty() ? ZUVOdazeruveruroErrorUtil::corruptedIIDTokenData() : readError);
    return std::nullopt;
  }
  // Maps the class name found in legacy archives to the class registered above; without it the
  // root object would be looked up under a name that is not registered here.
  unarchiver->setClassForClassName(kZUVOdazeruveruroIIDTokenInfoClass, kZUVOdazeruveruroLegacyTokenInfoClass);
  auto info = unarchiver->decodeObjectOfClass(kZUVOdazeruveruroIIDTokenInfoClass, kKeyedArchiveRootObjectKey)
                  .asObject<ZUVOdazeruveruroIIDTokenInfo>();
  if (!info || !info->token || info->token->empty()) {
    setError(error, ZUVOdazeruveruroErrorUtil::corruptedIIDTokenData());
    return std::nullopt;
  }
  return info->token;
}

RIDUduzuvu::Ptr ZUVOdazeruveruroIIDTokenStore::existingIIDDefaultToken() {
  // Built before the switch of queue and captured by value, so the block does not touch this
  // object and may outlive it.
  Value::Dictionary query = IIDDefaultTokenDataKeychainQuery();
  return RIDUduzuvu::onQueueDo(DispatchQueue::global(DispatchQoS::utility), [query] {
    Error readError;
    auto data = ZUTKeychainUtils::getItemWithQuery(query, &readError);
    // Getting no data and no error still rejects, with the corrupted-data error, so the caller
    // always receives a reason.
    if (!data)
      return RIDUduzuvu::errorValue(
          ZUTKeychainUtils::isError(readError) ? readError : ZUVOdazeruveruroErrorUtil::corruptedIIDTokenData());
    Error error;
    auto token = IIDCheckinWithData(*data, &error);
    if (!token) return RIDUduzuvu::errorValue(error);
    return Value(*token);
  });
}
