// Heartbeat dates kept as one dictionary tag -> date under a single user-defaults key.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"
#include "sdk/foundation/storage/ZUTHeartbeatDateStorable.h"

class UserDefaults;

class ZUTHeartbeatDateStorageUserDefaults : public ZUTHeartbeatDateStorable {
 public:
  ZUTHeartbeatDateStorageUserDefaults(std::shared_ptr<UserDefaults> userDefaults, std::string key);

  const std::shared_ptr<UserDefaults>& userDefaults() const { return userDefaults_; }
  const std::string& key() const { return key_; }

  // The entry for tag when it is a date.
  std::optional<Date> heartbeatDateForTag(const std::string& tag) override;
  // Stores the whole dictionary back under the key; true.
  bool setHearbeatDate(const Date& date, const std::string& tag) override;

 private:
  Value::Dictionary readDictionary() const;

  std::shared_ptr<UserDefaults> userDefaults_;
  std::string key_;
};
