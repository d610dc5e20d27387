// The process-wide experiment manager: registered clients with their default flags, the pending,
// activated and launched snapshot of each SDK, flag lookup, activation and the experiment IDs
// that go into every measurement bundle. State changes run on its serial queue
// "ZMEExperimentSerialQueue"; the task manager does the fetching and the persistence.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/measurement/reporters/experiments/ZMEProtocols.h"

class DispatchQueue;
class ZMEClient;
class ZMEMonitor;
class ZMESDKProperty;
class ZMPBFlag;

inline constexpr const char* kZMEExperimentSerialQueueLabel = "ZMEExperimentSerialQueue";
inline constexpr const char* kZMEVersionText = "10000000";
inline constexpr double kZMEStaleSnapshotInterval = 259200;  // 3 days

// activatedSnapshotStatusOfSDKName answers.
inline constexpr int kZMESnapshotStatusInvalid = -1;
inline constexpr int kZMESnapshotStatusNoSnapshot = -2;
inline constexpr int kZMESnapshotStatusFresh = 0;
inline constexpr int kZMESnapshotStatusStale = 1;

class ZMEManager : public ZMETaskManagerDelegate, public std::enable_shared_from_this<ZMEManager> {
 public:
  // Made once: a default task manager, started at once. A manager installed with
  // setSharedInstance (tests: one over a loopback service and a sandbox store) is answered instead.
  static std::shared_ptr<ZMEManager> sharedInstance();
  static void setSharedInstance(std::shared_ptr<ZMEManager> manager);
  // Keeps the task manager and becomes its delegate; the caller starts it.
  static std::shared_ptr<ZMEManager> initWithTaskManager(std::shared_ptr<ZMETaskManager> taskManager);
  static const ZMEMonitor& monitor();
  // "10000000" without its last three characters: 10000.
  static int64_t version();

  // Returns the client at once; the registration completes on the serial queue. Default flag
  // values are text or numbers. nullptr (logged) for a missing property or name or a bad flag.
  std::shared_ptr<ZMEClient> registerSDKPropertyDefaultFlags(const std::shared_ptr<ZMESDKProperty>& property,
                                                             const Value::Dictionary& defaultFlags);
  std::shared_ptr<ZMEClient> clientForSDKName(const std::string& SDKName);
  // IDs of the activated experiments of every SDK without a diversion key, ascending.
  std::vector<int64_t> experimentIDs();
  // The activated value, else the launched one, else the default: a number, a text or null.
  Value flagValueForFlagNameSDKName(const Value& flagName, const Value& SDKName);
  bool activateSnapshotOfSDK(const std::optional<std::string>& SDKName, Error* error);
  int activatedSnapshotStatusOfSDKName(const std::string& SDKName);
  void resetToDefaultsOfSDKName(const std::string& SDKName);
  void reset();
  void clearAndDelete();

  // Run a block on the serial queue; an exception from it is logged and not passed on.
  void dispatchAsyncOnSerialQueue(std::function<void()> block);
  void dispatchSyncOnSerialQueue(const std::function<void()>& block);

  const std::shared_ptr<ZMETaskManager>& taskManager() const { return taskManager_; }
  std::shared_ptr<DispatchQueue> queue() const { return queue_; }
  // Snapshots in memory (tests and diagnostics), read on the serial queue.
  std::shared_ptr<ZMESnapshot> activatedSnapshotForSDKName(const std::string& SDKName);
  std::shared_ptr<ZMESnapshot> pendingSnapshotForSDKName(const std::string& SDKName);
  std::shared_ptr<ZMESnapshot> launchedSnapshotForSDKName(const std::string& SDKName);

  // ZMETaskManagerDelegate.
  bool respondsToTaskManagerShouldFetchExperiments() const override { return true; }
  bool taskManagerShouldFetchExperiments(ZMETaskManager& taskManager) override;
  void taskManagerDidStartWithActivatedSnapshots(ZMETaskManager& taskManager, const ZMESnapshotList& activated,
                                                 const ZMESnapshotList& pending,
                                                 const ZMESnapshotList& launched) override;
  void taskManagerDidFinishFetchingExperimentSnapshots(ZMETaskManager& taskManager, const ZMESnapshotList& snapshots,
                                                       const ZMEErrorsBySDKName& errors) override;
  void taskManagerDidUpsertPendingSnapshots(ZMETaskManager& taskManager, const ZMESnapshotList& snapshots) override;

  struct Token {};
  ZMEManager(Token, std::shared_ptr<ZMETaskManager> taskManager);

 private:
  using SnapshotMap = std::map<std::string, std::shared_ptr<ZMESnapshot>>;
  using FlagMap = std::map<std::string, std::shared_ptr<ZMPBFlag>>;
  std::shared_ptr<ZMESnapshot> snapshotForSDKName(const SnapshotMap& map, const std::string& SDKName);
  // All maps are touched on the serial queue only.
  std::shared_ptr<ZMETaskManager> taskManager_;
  std::shared_ptr<DispatchQueue> queue_;
  SnapshotMap activatedSnapshotsBySDKName_;
  SnapshotMap pendingSnapshotsBySDKName_;
  SnapshotMap launchedSnapshotsBySDKName_;
  std::map<std::string, std::shared_ptr<ZMEClient>> registeredClientsBySDKName_;
  std::map<std::string, FlagMap> defaultFlagsBySDKName_;
};
