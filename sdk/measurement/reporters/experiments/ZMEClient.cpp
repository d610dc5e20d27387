// Clients: each call goes to the manager with the client's SDK name.
#include "sdk/measurement/reporters/experiments/ZMEClient.h"

#include "sdk/measurement/reporters/experiments/ZMEManager.h"
#include "sdk/measurement/reporters/experiments/ZMEMonitor.h"
#include "sdk/measurement/reporters/experiments/ZMESDKProperty.h"

// Gives an SDK access to its flags and snapshots by forwarding each request to the manager under
// the SDK's name. The client holds the manager weakly, so every call first takes a strong
// reference for its duration. Once the manager is gone, reads give null, the yes-or-no calls give
// false and a reset does nothing. The mutex guards the delegate alone.
std::shared_ptr<ZMEClient>
ZMEClient::initWithSDKPropertyDefaultFlagsWithManager(std::shared_ptr<ZMESDKProperty> property,
                                                      const std::optional<ZMEFlagList>& defaultFlags,
                                                      std::weak_ptr<ZMEManager> manager) {
  if (!property) {
    ZMEManager::monitor().logWithLevel(0, 830000, "Cannot initialize the client with nil property");
    return nullptr;
  }
  // An empty list of defaults is accepted; only a missing one is refused.
  if (!defaultFlags) {
    ZMEManager::monitor().logWithLevel(0, 830001, "Cannot initialize the client with nil default flags");
    return nullptr;
  }
  return std::make_shared<ZMEClient>(std::move(property), *defaultFlags, std::move(manager));
}

Value ZMEClient::valueForFlag(const std::string& flagName) const {
  if (flagName.empty()) {
    ZMEManager::monitor().logWithLevel(0, 830002, "Cannot get value for empty flag name");
    return Value();
  }
  auto owner = manager();
  if (!owner) return Value();
  return owner->flagValueForFlagNameSDKName(Value(flagName), Value(SDKName()));
}

Value ZMEClient::objectForKeyedSubscript(const Value& key) const {
  // Checked before asString, which needs a text. An empty text passes here and is refused in
  // valueForFlag.
  if (!key.isString()) {
    ZMEManager::monitor().logWithLevel(0, 830003, "Cannot get flag value of an invalid flag name", key);
    return Value();
  }
  return valueForFlag(key.asString());
}

bool ZMEClient::activateLatestSnapshot(Error* error) const {
  auto owner = manager();
  // With the manager gone this is false and the error is left unset.
  return owner && owner->activateSnapshotOfSDK(SDKName(), error);
}

bool ZMEClient::hasStaleSnapshot() const {
  auto owner = manager();
  // False does not prove the snapshot fresh, as a missing manager gives the same answer.
  return owner && owner->activatedSnapshotStatusOfSDKName(SDKName()) == kZMESnapshotStatusStale;
}

void ZMEClient::resetToDefaults() const {
  if (auto owner = manager()) owner->resetToDefaultsOfSDKName(SDKName());
}

std::string ZMEClient::SDKName() const { return SDKProperty_->name(); }

std::shared_ptr<ZMEExperimentObserverDelegate> ZMEClient::delegate() const {
  std::lock_guard lock(mutex_);
  // The caller gets a strong reference, or nullptr if the delegate has been destroyed.
  return delegate_.lock();
}

void ZMEClient::setDelegate(std::weak_ptr<ZMEExperimentObserverDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}
