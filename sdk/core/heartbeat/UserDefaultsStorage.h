// A heartbeat bundle's bytes as one data value in user defaults.
#pragma once

#include <memory>
#include <string>

#include "sdk/core/heartbeat/Storage.h"

class UserDefaults;

class UserDefaultsStorage : public Storage {
 public:
  static constexpr const char* kSuiteName = "com.zoderi.heartbeat.storage";

  UserDefaultsStorage(std::shared_ptr<UserDefaults> defaults, std::string key);

  // The suite kSuiteName, key "heartbeats-" plus the id.
  static std::shared_ptr<Storage> storage(const std::string& id);

  const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }
  const std::string& key() const { return key_; }

  std::optional<Data> read(StorageError* error = nullptr) override;
  // Never fails; writing no bytes removes the key.
  bool write(const std::optional<Data>& data, StorageError* error = nullptr) override;

 private:
  std::shared_ptr<UserDefaults> defaults_;
  std::string key_;
};

static_assert(StorageFactory<UserDefaultsStorage>);
