// The experiments' time, network and disk: opens the snapshot store at start (or, when no store
// file exists yet, at its first write) and hands the stored snapshots to the manager, schedules fetches (4 hours after
// a success, a doubling ladder after failures, 12 hours after throttling), exchanges the request with the experiment
// service and persists activations, resets and pending snapshots, all on its worker queue "ZIDExperimentWorkerQueue".
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "sdk/measurement/reporters/experiments/ZMEProtocols.h"

class DispatchQueue;
class HTTPURLResponse;
class ZIDAlarm;
class ZIDConfigStore;
class ZMEDatabase;
class ZMEExperimentRequestBuilder;
class ZMPBExperimentResponse;
class ZUTNetwork;

inline constexpr const char* kZMEWorkerQueueLabel = "ZIDExperimentWorkerQueue";
inline constexpr const char* kZMEAlarmName = "ZIDExperimentAlarm";
inline constexpr const char* kZMEExperimentSuiteName = "ZIDExperimentSuiteName";
inline constexpr const char* kZMEFetchSuccessTimestampKey = "ZIDExperimentFetchSuccessTimestamp";
inline constexpr const char* kZMEFetchFailureTimestampKey = "ZIDExperimentFetchFailureTimestamp";
inline constexpr const char* kZMEFetchBackoffTimestampKey = "ZIDExperimentFetchBackoffTimestamp";
inline constexpr const char* kZMEExperimentErrorDomain = "com.zoderi.zud.measurement.experiment.ErrorDomain";
inline constexpr const char* kZMEExperimentPath = "/sdk-exp";
// The measurement service the requests go to, unless the setting below replaces it.
inline constexpr const char* kZMEDefaultServiceBaseURL = "https://measurement.zoderi.com";
inline constexpr double kZMEFetchInterval = 14400;     // 4 hours after a success
inline constexpr double kZMEInitialFetchDelay = 10;    // never earlier in a process run
inline constexpr double kZMERetryBaseInterval = 1800;  // first step of the ladder
inline constexpr int kZMERetrySteps = 6;
inline constexpr double kZMEBackoffInterval = 43200;  // 12 hours after 429 or 503

class ZMETaskManager : public std::enable_shared_from_this<ZMETaskManager> {
 public:
  // Worker queue, alarm, network, the suite's defaults, now and the database path under the
  // measurement folder.
  static std::shared_ptr<ZMETaskManager> init();
  static std::shared_ptr<ZMETaskManager> initWithQueue(std::shared_ptr<DispatchQueue> workerQueue,
                                                       std::shared_ptr<ZIDAlarm> alarm,
                                                       std::shared_ptr<ZUTNetwork> network,
                                                       std::shared_ptr<ZIDConfigStore> persistedStorage,
                                                       const std::string& databasePath, double initTimestamp);
  ~ZMETaskManager();

  // The service base URL (scheme, host and port) for every task manager; empty restores the default.
  static void setServiceBaseURL(const std::string& baseURL);
  static std::string serviceBaseURL();

  void startTaskManager();
  void startTaskManagerOnWorkerQueue();
  void fetchAllSnapshotsOnWorkerQueue();
  // Seconds since 1970, or 0 when the retry ladder is exhausted.
  double fetchTimeFromLastSuccessfulTimestamp(double lastSuccess, double lastFailed);
  void scheduleFetchingExperimentsOnWorkerQueue();
  void postponeFetchExperiments();
  void fetchExperiments();
  void handleFetchingExperimentsResponse(const std::shared_ptr<HTTPURLResponse>& response,
                                         const std::optional<Data>& data, const std::optional<Error>& error);

  // Asynchronous on the worker queue.
  void activatePendingSnapshot(const std::shared_ptr<ZMESnapshot>& snapshot, double timestamp);
  void resetToDefaultsForSDKName(const std::string& SDKName);
  void upsertPendingSnapshots(const ZMESnapshotList& snapshots);
  void reset();
  void clearAndDelete();

  std::optional<ZMESnapshotList> experimentSnapshotsFromExperimentResponse(const ZMPBExperimentResponse* response);
  std::optional<ZMEErrorsBySDKName> errorsFromExperimentResponse(const ZMPBExperimentResponse* response);
  std::optional<ZMESnapshotList> experimentSnapshotsFromData(const Data& data);

  // An exception from the block is logged; the asynchronous form drops it, the synchronous one rethrows.
  void dispatchAsyncOnWorkerQueue(std::function<void()> block);
  void dispatchSyncOnWorkerQueue(const std::function<void()>& block);

  std::shared_ptr<ZMETaskManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ZMETaskManagerDelegate> delegate) { delegate_ = std::move(delegate); }
  bool hasMadeInitialFetch() const { return hasMadeInitialFetch_; }
  void setHasMadeInitialFetch(bool value) { hasMadeInitialFetch_ = value; }
  double initializationTimestamp() const { return initializationTimestamp_; }
  const std::shared_ptr<DispatchQueue>& workerQueue() const { return workerQueue_; }
  const std::shared_ptr<ZIDAlarm>& alarm() const { return alarm_; }
  const std::string& databasePath() const { return databasePath_; }
  // Worker queue only. Opens the store when the start found no file and left opening to the first
  // use; nullptr when it cannot be opened.
  ZMEDatabase* database();
  const std::shared_ptr<ZMEExperimentRequestBuilder>& requestBuilder() const { return requestBuilder_; }
  // Replaces the process-wide builder (tests).
  void setRequestBuilder(std::shared_ptr<ZMEExperimentRequestBuilder> builder) { requestBuilder_ = std::move(builder); }

  struct Token {};
  ZMETaskManager(Token, std::shared_ptr<DispatchQueue> workerQueue, std::shared_ptr<ZIDAlarm> alarm,
                 std::shared_ptr<ZUTNetwork> network, std::shared_ptr<ZIDConfigStore> persistedStorage,
                 std::string databasePath, double initTimestamp);

 private:
  void removeFetchTimestamps();
  // Opens the store when the start left it to its first use; nullptr when there is no store.
  ZMEDatabase* openedDatabase();

  std::shared_ptr<DispatchQueue> workerQueue_;
  std::shared_ptr<ZIDAlarm> alarm_;
  std::shared_ptr<ZUTNetwork> network_;
  std::shared_ptr<ZIDConfigStore> persistedStorage_;
  std::unique_ptr<ZMEDatabase> database_;
  // The start found no store file: there was nothing to read, and the file is made by the first
  // write (worker queue).
  bool opensAtFirstUse_ = false;
  std::string databasePath_;
  bool hasMadeInitialFetch_ = false;  // worker queue
  std::weak_ptr<ZMETaskManagerDelegate> delegate_;
  double initializationTimestamp_;
  std::shared_ptr<ZMEExperimentRequestBuilder> requestBuilder_;
};
