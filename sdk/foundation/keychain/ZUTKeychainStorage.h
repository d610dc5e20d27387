// Small objects kept in the keychain, one generic-password item per key of one service, with an
// in-memory cache in front and promise results.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"

class Cache;
class DispatchQueue;

inline constexpr const char* kZUTKeychainStorageKeychainQueueLabel = "com.zut.KeychainStorage.Keychain";
inline constexpr const char* kZUTKeychainStorageCacheQueueLabel = "com.zut.KeychainStorage.InMemoryCache";

class ZUTKeychainStorage {
 public:
  // A storage with a cache of at most 5 objects.
  explicit ZUTKeychainStorage(const std::string& service);
  ZUTKeychainStorage(const std::string& service, std::shared_ptr<Cache> cache);

  const std::string& service() const { return service_; }

  // Fulfilled with the object (of the class named objectClass, see KeyedArchiver.h), or with null
  // when no item exists.
  RIDUduzuvu::Ptr getObjectForKey(const std::string& key, const std::string& objectClass,
                                  const std::optional<std::string>& accessGroup = std::nullopt);
  // Fulfilled with null once the item is written. The cache takes the object first, whatever the
  // write's outcome.
  RIDUduzuvu::Ptr setObject(const Value& object, const std::string& key,
                            const std::optional<std::string>& accessGroup = std::nullopt);
  // Fulfilled with null once the item is gone (also when there was none).
  RIDUduzuvu::Ptr removeObjectForKey(const std::string& key,
                                     const std::optional<std::string>& accessGroup = std::nullopt);
  // Empties the cache at once, on the calling thread.
  void resetInMemoryCache();

  // The keychain read of a get, on the keychain queue.
  RIDUduzuvu::Ptr getObjectFromKeychainForKey(const std::string& key, const std::string& objectClass,
                                              const std::optional<std::string>& accessGroup);
  Value::Dictionary keychainQueryWithKey(const std::string& key, const std::optional<std::string>& accessGroup) const;

 private:
  std::shared_ptr<DispatchQueue> keychainQueue_;
  std::shared_ptr<DispatchQueue> inMemoryCacheQueue_;
  std::string service_;
  std::shared_ptr<Cache> inMemoryCache_;
};
