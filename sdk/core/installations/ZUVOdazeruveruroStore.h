// One installation record per app in the keychain, with an existence flag in user defaults that
// is read before every keychain read.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sdk/foundation/promises/RIDUduzuvu.h"

class DispatchQueue;
class ZUTKeychainStorage;
class ZUTUserDefaults;
class ZUVOdazeruveruroItem;

inline constexpr const char* kZUVOdazeruveruroStoreQueueLabel = "com.zodevozo.ZUVOdazeruveruroStore";
inline constexpr const char* kZUVOdazeruveruroStoreUserDefaultsSuite = "com.zodevozo.ZUVOdazeruveruro";

class ZUVOdazeruveruroStore {
 public:
  ZUVOdazeruveruroStore(std::shared_ptr<ZUTKeychainStorage> secureStorage, std::optional<std::string> accessGroup);

  // Fulfilled with a Value::object of a new ZUVOdazeruveruroItem; rejected with the not-found
  // error when the flag or the item is absent, or with the keychain's error.
  RIDUduzuvu::Ptr installationForAppID(const std::string& appID, const std::string& appName);
  // Fulfilled with null once the item and then the flag are written.
  RIDUduzuvu::Ptr saveInstallation(const std::shared_ptr<ZUVOdazeruveruroItem>& installation);
  // Fulfilled with null once the item and then the flag are removed.
  RIDUduzuvu::Ptr removeInstallationForAppID(const std::string& appID, const std::string& appName);

  RIDUduzuvu::Ptr installationExistsForAppID(const std::string& appID, const std::string& appName);
  RIDUduzuvu::Ptr setInstallationExists(bool exists, const std::string& identifier);

  const std::optional<std::string>& accessGroup() const { return accessGroup_; }
  const std::shared_ptr<ZUTUserDefaults>& userDefaults() const { return userDefaults_; }

 private:
  // The flag steps hold the queue and defaults, not the store.
  static RIDUduzuvu::Ptr setFlag(const std::shared_ptr<DispatchQueue>& queue,
                                 const std::shared_ptr<ZUTUserDefaults>& defaults, bool exists,
                                 const std::string& identifier);

  const std::shared_ptr<ZUTKeychainStorage> secureStorage_;
  const std::optional<std::string> accessGroup_;
  const std::shared_ptr<DispatchQueue> queue_;
  const std::shared_ptr<ZUTUserDefaults> userDefaults_;
};
