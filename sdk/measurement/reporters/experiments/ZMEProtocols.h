// The delegates of the experiments: a client's observer, an SDK property's provider of custom
// properties, and the task manager's delegate (the manager). Every method is optional; the
// responds... queries say whether an implementation has one.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

class DispatchQueue;
class ZMEClient;
class ZMESDKProperty;
class ZMESnapshot;
class ZMETaskManager;

class ZMEExperimentObserverDelegate {
 public:
  virtual ~ZMEExperimentObserverDelegate() = default;

  // A new snapshot of the client's SDK is stored and may be activated.
  virtual bool respondsToClientDidReceiveNewSnapshot() const { return false; }
  virtual void clientDidReceiveNewSnapshot(const std::shared_ptr<ZMEClient>& /*client*/) {}
  // The service answered with an error for the client's SDK.
  virtual bool respondsToClientDidReceiveFetchError() const { return false; }
  virtual void clientDidReceiveFetchError(const std::shared_ptr<ZMEClient>& /*client*/, const Error& /*error*/) {}
  // Asked before each scheduled fetch.
  virtual bool respondsToShouldFetchExperimentsForClient() const { return false; }
  virtual bool shouldFetchExperimentsForClient(const std::shared_ptr<ZMEClient>& /*client*/) { return true; }
  // The queue of clientDidReceiveNewSnapshot (the main queue when there is none).
  virtual bool respondsToQueue() const { return false; }
  virtual std::shared_ptr<DispatchQueue> queue() const { return nullptr; }
  virtual void setQueue(std::shared_ptr<DispatchQueue> /*queue*/) {}
};

class ZMESDKPropertyProviderDelegate {
 public:
  virtual ~ZMESDKPropertyProviderDelegate() = default;
  // Custom properties added over the property's own at each request.
  virtual bool respondsToDynamicCustomPropertiesForSDKProperty() const { return false; }
  virtual std::optional<std::map<std::string, std::string>>
  dynamicCustomPropertiesForSDKProperty(const ZMESDKProperty& /*property*/) {
    return std::nullopt;
  }
};

using ZMESnapshotList = std::vector<std::shared_ptr<ZMESnapshot>>;
using ZMEErrorsBySDKName = std::map<std::string, Error>;

class ZMETaskManagerDelegate {
 public:
  virtual ~ZMETaskManagerDelegate() = default;
  virtual bool respondsToTaskManagerShouldFetchExperiments() const { return false; }
  virtual bool taskManagerShouldFetchExperiments(ZMETaskManager& /*taskManager*/) { return true; }
  virtual void taskManagerDidStartWithActivatedSnapshots(ZMETaskManager& /*taskManager*/,
                                                         const ZMESnapshotList& /*activated*/,
                                                         const ZMESnapshotList& /*pending*/,
                                                         const ZMESnapshotList& /*launched*/) {}
  virtual void taskManagerDidFinishFetchingExperimentSnapshots(ZMETaskManager& /*taskManager*/,
                                                               const ZMESnapshotList& /*snapshots*/,
                                                               const ZMEErrorsBySDKName& /*errors*/) {}
  virtual void taskManagerDidUpsertPendingSnapshots(ZMETaskManager& /*taskManager*/,
                                                    const ZMESnapshotList& /*snapshots*/) {}
};
