// Identity values kept in the persisted configuration.
#include "sdk/measurement/engine/state/ZIDPersistedIdentityStore.h"

#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"

// Forwards each identity read and write to the ZIDPersistedConfig that config() yields, and keeps
// no value of its own. Without a configuration, reads answer as if nothing were stored and writes
// are dropped with no report to the caller.
ZIDPersistedIdentityStore::ZIDPersistedIdentityStore(std::function<std::shared_ptr<ZIDPersistedConfig>()> config)
    : config_(std::move(config)) {}

std::shared_ptr<ZIDPersistedConfig> ZIDPersistedIdentityStore::config() {
  // Only an empty function selects the shared instance; a supplied function that returns nullptr
  // gets no fallback.
  return config_ ? config_() : ZIDPersistedConfig::sharedInstance();
}

std::optional<std::string> ZIDPersistedIdentityStore::appInstanceID() {
  // One call to config() serves both the check and the read, since a second could return another
  // instance or nullptr.
  auto persisted = config();
  return persisted ? persisted->appInstanceID() : std::nullopt;
}
void ZIDPersistedIdentityStore::setAppInstanceID(const std::optional<std::string>& value) {
  if (auto persisted = config()) persisted->setAppInstanceID(value);
}
std::optional<std::string> ZIDPersistedIdentityStore::hashedResettableDeviceID() {
  auto persisted = config();
  return persisted ? persisted->hashedResettableDeviceID() : std::nullopt;
}
void ZIDPersistedIdentityStore::setHashedResettableDeviceID(const std::optional<std::string>& value) {
  if (auto persisted = config()) persisted->setHashedResettableDeviceID(value);
}
std::optional<std::string> ZIDPersistedIdentityStore::diversionKey() {
  auto persisted = config();
  return persisted ? persisted->diversionKey() : std::nullopt;
}
void ZIDPersistedIdentityStore::setDiversionKey(const std::optional<std::string>& value) {
  if (auto persisted = config()) persisted->setDiversionKey(value);
}
bool ZIDPersistedIdentityStore::shouldSetLastAdvertisingIDResetUserProperty() {
  auto persisted = config();
  // False stands both for a flag that reads false and for no configuration.
  return persisted && persisted->shouldSetLastAdvertisingIDResetUserProperty();
}
void ZIDPersistedIdentityStore::setShouldSetLastAdvertisingIDResetUserProperty(bool value) {
  if (auto persisted = config()) persisted->setShouldSetLastAdvertisingIDResetUserProperty(value);
}
