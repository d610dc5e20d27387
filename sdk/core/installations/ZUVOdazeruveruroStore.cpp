// The installations store: keychain items behind user-defaults existence flags.
#include "sdk/core/installations/ZUVOdazeruveruroStore.h"

#include "platform/dispatch/DispatchQueue.h"
#include "sdk/core/installations/ZUVOdazeruveruroErrors.h"
#include "sdk/core/installations/ZUVOdazeruveruroItem.h"
#include "sdk/foundation/keychain/ZUTKeychainStorage.h"
#include "sdk/foundation/storage/ZUTUserDefaults.h"

// Keeps installation records in the keychain and, for each, a flag in user defaults under the same
// identifier. Saving and removing touch the keychain first and the flag second, while loading
// checks the flag first and then reads the item. Flag reads and writes go through one queue, and
// the promise chains capture what they need instead of the store. The defaults suite is the access
// group when there is one, otherwise the fixed suite name.
ZUVOdazeruveruroStore::ZUVOdazeruveruroStore(std::shared_ptr<ZUTKeychainStorage> secureStorage,
                                             std::optional<std::string> accessGroup)
    : secureStorage_(std::move(secureStorage)), accessGroup_(std::move(accessGroup)),
      queue_(DispatchQueue::create(kZUVOdazeruveruroStoreQueueLabel)),
      userDefaults_(std::make_shared<ZUTUserDefaults>(
          accessGroup_ ? *accessGroup_ : std::string(kZUVOdazeruveruroStoreUserDefaultsSuite))) {
  // Building further stores is harmless here, since a class that is already registered is skipped.
  ZUVOdazeruveruroStoredItem::registerArchivedClasses();
}

RIDUduzuvu::Ptr ZUVOdazeruveruroStore::installationForAppID(const std::string& appID, const std::string& appName) {
  std::string identifier = ZUVOdazeruveruroItem::identifierWithAppID(appID, appName);
  // Copied so that the keychain step can still run if the store is destroyed before the flag check
  // finishes.
  auto storage = secureStorage_;
  auto accessGroup = accessGroup_;
  // A missing flag rejects the chain here, so the keychain is not read at all, even if it still
  // holds an item under this identifier.
  return installationExistsForAppID(appID, appName)
      ->then([storage, identifier, accessGroup](const Value&) {
        return Value::object(storage->getObjectForKey(identifier, kZUVOdazeruveruroStoredItemClass, accessGroup));
      })
      ->then([appID, appName](const Value& object) {
        auto stored = object.asObject<ZUVOdazeruveruroStoredItem>();
        // The flag can outlive its item, for example when a removal stops between its two steps.
        // That case ends in the same error as a missing flag.
        if (!stored)
          return RIDUduzuvu::errorValue(ZUVOdazeruveruroErrorUtil::installationItemNotFoundForAppID(appID, appName));
        // The archive holds neither app ID nor app name, so the item is built from the arguments
        // and then filled from the stored fields.
        auto item = std::make_shared<ZUVOdazeruveruroItem>(appID, appName);
        item->updateWithStoredItem(*stored);
        return Value::object(item);
      });
}

RIDUduzuvu::Ptr ZUVOdazeruveruroStore::saveInstallation(const std::shared_ptr<ZUVOdazeruveruroItem>& installation) {
  // Taken once, so the item and its flag are written under the same key even if the installation
  // changes meanwhile.
  std::string identifier = installation->identifier();
  auto stored = installation->storedItem();
  auto queue = queue_;
  auto defaults = userDefaults_;
  // The flag is set only after the keychain write succeeds. A failed write on a new record
  // therefore leaves no flag pointing at nothing.
  return secureStorage_->setObject(Value::object(stored), identifier, accessGroup_)
      ->then([queue, defaults, identifier](const Value&) {
        return Value::object(setFlag(queue, defaults, true, identifier));
      });
}

RIDUduzuvu::Ptr ZUVOdazeruveruroStore::removeInstallationForAppID(const std::string& appID,
                                                                  const std::string& appName) {
  std::string identifier = ZUVOdazeruveruroItem::identifierWithAppID(appID, appName);
  auto queue = queue_;
  auto defaults = userDefaults_;
  // If the keychain removal fails, the flag stays, and the item that is still there remains
  // loadable.
  return secureStorage_->removeObjectForKey(identifier, accessGroup_)
      ->then([queue, defaults, identifier](const Value&) {
        return Value::object(setFlag(queue, defaults, false, identifier));
      });
}

RIDUduzuvu::Ptr ZUVOdazeruveruroStore::installationExistsForAppID(const std::string& appID,
                                                                  const std::string& appName) {
  std::string identifier = ZUVOdazeruveruroItem::identifierWithAppID(appID, appName);
  auto defaults = userDefaults_;
  return RIDUduzuvu::onQueueDo(queue_, [defaults, identifier, appID, appName] {
    // Only the presence of a value counts; what is stored under the identifier is not looked at.
    if (defaults->objectForKey(identifier).isNull())
      return RIDUduzuvu::errorValue(ZUVOdazeruveruroErrorUtil::installationItemNotFoundForAppID(appID, appName));
    return Value();
  });
}

// Changes the flag alone: the keychain item is neither written nor removed, so with false an
// existing item becomes unreachable through installationForAppID.
RIDUduzuvu::Ptr ZUVOdazeruveruroStore::setInstallationExists(bool exists, const std::string& identifier) {
  return setFlag(queue_, userDefaults_, exists, identifier);
}

RIDUduzuvu::Ptr ZUVOdazeruveruroStore::setFlag(const std::shared_ptr<DispatchQueue>& queue,
                                               const std::shared_ptr<ZUTUserDefaults>& defaults, bool exists,
                                               const std::string& identifier) {
  return RIDUduzuvu::onQueueDo(queue, [defaults, exists, identifier] {
    if (exists) {
      defaults->setBool(true, identifier);
    } else {
      // The entry is removed rather than set to false, because the existence check tests for null
      // and a stored false would count as existing.
      defaults->removeObjectForKey(identifier);
    }
    return Value();
  });
}
