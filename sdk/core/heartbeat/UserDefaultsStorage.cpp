// Heartbeat bundle bytes kept under one user-defaults key.
#include "sdk/core/heartbeat/UserDefaultsStorage.h"

#include "platform/foundation/UserDefaults.h"

// Keeps a heartbeat bundle's bytes as one user-defaults value; the factory chooses the defaults
// and the key, and reads and writes then work on that fixed pair.
UserDefaultsStorage::UserDefaultsStorage(std::shared_ptr<UserDefaults> defaults, std::string key)
    : defaults_(std::move(defaults)), key_(std::move(key)) {}

std::shared_ptr<Storage> UserDefaultsStorage::storage(const std::string& id) {
  auto defaults = UserDefaults::withSuiteName(kSuiteName);
  if (!defaults) defaults = UserDefaults::standardUserDefaults();
  return std::make_shared<UserDefaultsStorage>(std::move(defaults), "heartbeats-" + id);
}

std::optional<Data> UserDefaultsStorage::read(StorageError* error) {
  auto data = defaults_->dataForKey(key_);
  // A key never written and a key removed by an empty write look alike here: both come back as a
  // read error.
  if (!data && error) *error = StorageError::readError;
  return data;
}

bool UserDefaultsStorage::write(const std::optional<Data>& data, StorageError*) {
  if (data) defaults_->setObject(Value(*data), key_);
  else defaults_->removeObjectForKey(key_);
  return true;
}
