// The user-defaults store of heartbeat dates.
#include "sdk/foundation/storage/ZUTHeartbeatDateStorageUserDefaults.h"

#include <mutex>

#include "platform/foundation/UserDefaults.h"

namespace {

// Serialises the read-modify-write of every store, as a lock on the shared defaults object would.
std::mutex& userDefaultsStoresLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

ZUTHeartbeatDateStorageUserDefaults::ZUTHeartbeatDateStorageUserDefaults(std::shared_ptr<UserDefaults> userDefaults,
                                                                         std::string key)
    : userDefaults_(std::move(userDefaults)), key_(std::move(key)) {}

Value::Dictionary ZUTHeartbeatDateStorageUserDefaults::readDictionary() const {
  if (!userDefaults_) return {};
  // Something other than a dictionary under the key is replaced on the next write.
  Value stored = userDefaults_->objectForKey(key_);
  return stored.isDictionary() ? stored.asDictionary() : Value::Dictionary{};
}

std::optional<Date> ZUTHeartbeatDateStorageUserDefaults::heartbeatDateForTag(const std::string& tag) {
  std::lock_guard lock(userDefaultsStoresLock());
  Value::Dictionary dictionary = readDictionary();
  const Value* entry = dictionary.find(tag);
  if (!entry || !entry->isDate()) return std::nullopt;
  return entry->asDate();
}

bool ZUTHeartbeatDateStorageUserDefaults::setHearbeatDate(const Date& date, const std::string& tag) {
  std::lock_guard lock(userDefaultsStoresLock());
  if (!userDefaults_) return true;
  Value::Dictionary dictionary = readDictionary();
  dictionary.set(tag, Value(date));
  userDefaults_->setObject(Value(std::move(dictionary)), key_);
  return true;
}
