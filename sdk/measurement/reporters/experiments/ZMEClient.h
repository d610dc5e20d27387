// An SDK's handle on the experiment manager: flag reads, activation, staleness and reset, each
// forwarded to the manager with the client's SDK name.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/measurement/reporters/experiments/ZMEExperiment.h"

class ZMEExperimentObserverDelegate;
class ZMEManager;
class ZMESDKProperty;

class ZMEClient {
 public:
  // nullptr (logged, 830000 / 830001) without a property or without default flags.
  static std::shared_ptr<ZMEClient>
  initWithSDKPropertyDefaultFlagsWithManager(std::shared_ptr<ZMESDKProperty> property,
                                             const std::optional<ZMEFlagList>& defaultFlags,
                                             std::weak_ptr<ZMEManager> manager);

  // A number, a text, or null.
  Value valueForFlag(const std::string& flagName) const;
  // The subscript read: a key that is not text gives null (logged, 830003).
  Value objectForKeyedSubscript(const Value& key) const;
  Value operator[](const Value& key) const { return objectForKeyedSubscript(key); }

  bool activateLatestSnapshot(Error* error) const;
  bool hasStaleSnapshot() const;
  void resetToDefaults() const;
  std::string SDKName() const;
  ZMEFlagList defaultFlags() const { return defaultFlags_; }
  const std::shared_ptr<ZMESDKProperty>& SDKProperty() const { return SDKProperty_; }
  std::shared_ptr<ZMEManager> manager() const { return manager_.lock(); }
  std::shared_ptr<ZMEExperimentObserverDelegate> delegate() const;
  void setDelegate(std::weak_ptr<ZMEExperimentObserverDelegate> delegate);

  ZMEClient(std::shared_ptr<ZMESDKProperty> property, ZMEFlagList defaultFlags, std::weak_ptr<ZMEManager> manager)
      : SDKProperty_(std::move(property)), defaultFlags_(std::move(defaultFlags)), manager_(std::move(manager)) {}

 private:
  std::shared_ptr<ZMESDKProperty> SDKProperty_;
  ZMEFlagList defaultFlags_;
  std::weak_ptr<ZMEManager> manager_;
  mutable std::mutex mutex_;
  std::weak_ptr<ZMEExperimentObserverDelegate> delegate_;
};
