// The identity's store over the engine's persisted configuration: the app instance ID, the hashed
// advertising identifier, the diversion key and the reset flag survive launches, and a reset that
// writes the persisted app instance ID is what the identity reads next.
#pragma once

#include <functional>
#include <memory>

#include "sdk/measurement/model/identity/ZIDIdentityStore.h"

class ZIDPersistedConfig;

class ZIDPersistedIdentityStore : public ZIDIdentityStore {
 public:
  // The configuration is asked for at each access (the shared one by default), so the store can be
  // installed before the home folder is known.
  explicit ZIDPersistedIdentityStore(std::function<std::shared_ptr<ZIDPersistedConfig>()> config = nullptr);

  std::optional<std::string> appInstanceID() override;
  void setAppInstanceID(const std::optional<std::string>& value) override;
  std::optional<std::string> hashedResettableDeviceID() override;
  void setHashedResettableDeviceID(const std::optional<std::string>& value) override;
  std::optional<std::string> diversionKey() override;
  void setDiversionKey(const std::optional<std::string>& value) override;
  bool shouldSetLastAdvertisingIDResetUserProperty() override;
  void setShouldSetLastAdvertisingIDResetUserProperty(bool value) override;

 private:
  std::shared_ptr<ZIDPersistedConfig> config();
  std::function<std::shared_ptr<ZIDPersistedConfig>()> config_;
};
