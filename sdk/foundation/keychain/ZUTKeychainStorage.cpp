// Keychain storage: cache first, keychain behind it, each on its own serial queue. Blocks capture
// the queues, cache and service by value, so a storage may go away while its promises run.
#include "sdk/foundation/keychain/ZUTKeychainStorage.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Cache.h"
#include "platform/security/SecItem.h"
#include "sdk/foundation/keychain/ZUTKeychainUtils.h"
#include "sdk/foundation/storage/ZUTSecureCoding.h"

namespace {

// Objects are archived into keychain items, with a cache that answers repeated gets. A get tries
// the cache on its queue, falls back to a read on the keychain queue, then returns to the cache
// queue to keep what it found. Sets and removals go the other way: the cache changes first, then
// the keychain. Failures travel along the promise chain as error values, while a missing item is a
// plain null. Each keychain access builds its query here from service, key and optional access
// group, so the same three must be given to find an item again.
Value::Dictionary queryFor(const std::string& service, const std::string& key,
                           const std::optional<std::string>& accessGroup) {
  Value::Dictionary query{{kSecClass, kSecClassGenericPassword}, {kSecAttrService, service}, {kSecAttrAccount, key}};
  if (accessGroup) query.set(kSecAttrAccessGroup, *accessGroup);
  return query;
}

// A free function taking the queue and service as arguments, so that the recovery step of a get
// can call it without holding the storage object.
RIDUduzuvu::Ptr readFromKeychain(const std::shared_ptr<DispatchQueue>& keychainQueue, const std::string& service,
                                 const std::string& key, const std::string& objectClass,
                                 const std::optional<std::string>& accessGroup) {
  return RIDUduzuvu::onQueueDo(keychainQueue, [service, key, objectClass, accessGroup]() -> Value {
    Error error;
    auto data = ZUTKeychainUtils::getItemWithQuery(queryFor(service, key, accessGroup), &error);
    // The error is looked at before the data, because both a failed read and a missing item come
    // back without data. Only the failure rejects the promise.
    if (ZUTKeychainUtils::isError(error)) return RIDUduzuvu::errorValue(error);
    if (!data) return Value();
    Error decodeError;
    Value object = ZUTSecureCoding::unarchivedObjectOfClass(objectClass, *data, &decodeError);
    // Decoding failure shows in the error's domain, not in the object, so stored bytes that do not
    // decode to the named class reject the get instead of passing for a missing item.
    if (!decodeError.domain().empty()) return RIDUduzuvu::errorValue(decodeError);
    return object;
  });
}

}  // namespace

ZUTKeychainStorage::ZUTKeychainStorage(const std::string& service)
    : ZUTKeychainStorage(service, std::make_shared<Cache>(5)) {}

ZUTKeychainStorage::ZUTKeychainStorage(const std::string& service, std::shared_ptr<Cache> cache)
    : keychainQueue_(DispatchQueue::create(kZUTKeychainStorageKeychainQueueLabel)),
      inMemoryCacheQueue_(DispatchQueue::create(kZUTKeychainStorageCacheQueueLabel)), service_(service),
      inMemoryCache_(cache ? std::move(cache) : std::make_shared<Cache>(5)) {}

Value::Dictionary ZUTKeychainStorage::keychainQueryWithKey(const std::string& key,
                                                           const std::optional<std::string>& accessGroup) const {
  return queryFor(service_, key, accessGroup);
}

RIDUduzuvu::Ptr ZUTKeychainStorage::getObjectFromKeychainForKey(const std::string& key, const std::string& objectClass,
                                                                const std::optional<std::string>& accessGroup) {
  // Goes round the cache both ways: a cached object is not consulted, and the object read is not
  // kept.
  return readFromKeychain(keychainQueue_, service_, key, objectClass, accessGroup);
}

RIDUduzuvu::Ptr ZUTKeychainStorage::getObjectForKey(const std::string& key, const std::string& objectClass,
                                                    const std::optional<std::string>& accessGroup) {
  auto cache = inMemoryCache_;
  auto keychainQueue = keychainQueue_;
  auto service = service_;
  return RIDUduzuvu::onQueueDo(inMemoryCacheQueue_,
                               [cache, key]() -> Value {
                                 Value cached = cache->objectForKey(key);
                                 if (!cached.isNull()) return cached;
                                 // A miss is reported as an error purely to steer the chain: it
                                 // triggers the recovery step below, while a hit passes over it.
                                 // The error itself is ignored there and does not reach the
                                 // caller.
                                 return RIDUduzuvu::errorValue(
                                     RIDUduzuvu::libraryError(kRIDUduzuvuErrorCodeValidationFailure));
                               })
      ->recover([keychainQueue, service, key, objectClass, accessGroup](const RIDUduzuvu::ErrorPtr&) {
        // The block hands back the promise of the keychain read, and the next step receives that
        // read's result.
        return Value::object(readFromKeychain(keychainQueue, service, key, objectClass, accessGroup));
      })
      ->onQueueThen(inMemoryCacheQueue_, [cache, key](const Value& value) {
        // A null is not cached, so a get for a missing key asks the keychain again next time. A
        // cache hit also passes here and is simply stored once more under its key.
        if (!value.isNull()) cache->setObject(value, key);
        return value;
      });
}

RIDUduzuvu::Ptr ZUTKeychainStorage::setObject(const Value& object, const std::string& key,
                                              const std::optional<std::string>& accessGroup) {
  auto cache = inMemoryCache_;
  auto service = service_;
  return RIDUduzuvu::onQueueDo(inMemoryCacheQueue_,
                               [cache, object, key]() -> Value {
                                 // Stored before the slower keychain write, so that a get queued
                                 // after this set finds the new object without waiting for the
                                 // write.
                                 cache->setObject(object, key);
                                 return Value();
                               })
      ->onQueueThen(keychainQueue_,
                    [service, object, key, accessGroup](const Value&) -> Value {
                      Error error;
                      // Archiving runs on the keychain queue too. An object that cannot be
                      // archived fails before the keychain is touched, leaving the earlier item in
                      // place.
                      auto archive = ZUTSecureCoding::archivedDataWithRootObject(object, &error);
                      if (!archive) return RIDUduzuvu::errorValue(error);
                      if (!ZUTKeychainUtils::setItem(*archive, queryFor(service, key, accessGroup), &error))
                        return RIDUduzuvu::errorValue(error);
                      return Value();
                    })
      // A value that never reached the keychain is not the stored value: it leaves the cache again
      // (unless a later set has replaced it there meanwhile), so that a get reads what is stored.
      ->onQueueCatch(inMemoryCacheQueue_, [cache, object, key](const RIDUduzuvu::ErrorPtr&) {
        // If set A fails after set B has cached a different object under the same key, the
        // comparison finds B and leaves it there.
        if (cache->objectForKey(key) == object) cache->removeObjectForKey(key);
      });
}

RIDUduzuvu::Ptr ZUTKeychainStorage::removeObjectForKey(const std::string& key,
                                                       const std::optional<std::string>& accessGroup) {
  auto cache = inMemoryCache_;
  auto service = service_;
  return RIDUduzuvu::onQueueDo(inMemoryCacheQueue_,
                               [cache, key]() -> Value {
                                 // If the keychain removal then fails, the cache entry is still
                                 // gone, and the next get reads the surviving item from the
                                 // keychain.
                                 cache->removeObjectForKey(key);
                                 return Value();
                               })
      ->onQueueThen(keychainQueue_, [service, key, accessGroup](const Value&) -> Value {
        Error error;
        if (!ZUTKeychainUtils::removeItemWithQuery(queryFor(service, key, accessGroup), &error))
          return RIDUduzuvu::errorValue(error);
        return Value();
      });
}

// This does not wait for the cache queue, so a get or set still under way can put its object back
// afterwards.
void ZUTKeychainStorage::resetInMemoryCache() { inMemoryCache_->removeAllObjects(); }
