// The experiment task manager: start, fetch schedule, exchange with the service, persistence.
#include "sdk/measurement/reporters/experiments/ZMETaskManager.h"

#include <cfloat>
#include <cmath>
#include <exception>
#include <mutex>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/URLOrigin.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/engine/storage/ZIDConfigStore.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/engine/storage/ZIDUserDefaults.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBExperimentRequest.h"
#include "sdk/measurement/messages/ZMPBExperimentResponse.h"
#include "sdk/measurement/messages/ZMPBSdkResponse.h"
#include "sdk/measurement/messages/ZMPBSnapshot.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/reporters/experiments/ZMEDatabase.h"
#include "sdk/measurement/reporters/experiments/ZMEExperimentRequestBuilder.h"
#include "sdk/measurement/reporters/experiments/ZMEManager.h"
#include "sdk/measurement/reporters/experiments/ZMEMonitor.h"
#include "sdk/measurement/reporters/experiments/ZMESnapshot.h"

namespace {
// Function-local statics are built on first use, so the base URL can be set or read even during
// static initialisation of other translation units. This mutex guards configuredBaseURL(), which
// must only be touched while it is held.
std::mutex& urlMutex() {
  static std::mutex mutex;
  return mutex;
}
std::string& configuredBaseURL() {
  static std::string url;
  return url;
}
}  // namespace

void ZMETaskManager::setServiceBaseURL(const std::string& baseURL) {
  std::lock_guard lock(urlMutex());
  configuredBaseURL() = baseURL;
}

// Returns a copy, so the caller holds no reference into the shared string once the lock is
// released. An empty setting means the default URL; the choice is made on each call, so a change
// takes effect at the next fetch.
std::string ZMETaskManager::serviceBaseURL() {
  std::lock_guard lock(urlMutex());
  return configuredBaseURL().empty() ? std::string(kZMEDefaultServiceBaseURL) : configuredBaseURL();
}

// Only stores its collaborators and does no disk or network work; the store is opened later, by
// the start or by its first use. initTimestamp matters beyond bookkeeping: it is the origin of the
// retry ladder when no fetch has succeeded yet.
ZMETaskManager::ZMETaskManager(Token, std::shared_ptr<DispatchQueue> workerQueue, std::shared_ptr<ZIDAlarm> alarm,
                               std::shared_ptr<ZUTNetwork> network, std::shared_ptr<ZIDConfigStore> persistedStorage,
                               std::string databasePath, double initTimestamp)
    : workerQueue_(std::move(workerQueue)), alarm_(std::move(alarm)), network_(std::move(network)),
      persistedStorage_(std::move(persistedStorage)), databasePath_(std::move(databasePath)),
      initializationTimestamp_(initTimestamp), requestBuilder_(ZMEExperimentRequestBuilder::sharedInstance()) {}

// Defined here rather than in the header because database_ is a unique_ptr to a type the header
// only forward-declares; destroying it needs the complete ZMEDatabase.
ZMETaskManager::~ZMETaskManager() = default;

// The alarm is given the same serial queue the manager works on, because the worker-queue state
// (database_, opensAtFirstUse_, hasMadeInitialFetch_) has no lock of its own.
std::shared_ptr<ZMETaskManager> ZMETaskManager::init() {
  auto queue = DispatchQueue::create(kZMEWorkerQueueLabel, DispatchQueue::Attributes::serial, DispatchQoS::background);
  auto alarm = std::make_shared<ZIDAlarm>(queue, kZMEAlarmName);
  // The reachability host is taken from the base URL once, here, while fetchExperiments reads the
  // URL anew each time. A custom URL therefore has to be set before init() for the two to agree.
  auto network = ZUTNetwork::initWithReachabilityHost(URLOrigin::ofURL(serviceBaseURL()).host);
  auto storage = std::make_shared<ZIDUserDefaults>(kZMEExperimentSuiteName);
  ZIDPrepareMeasurementDirectory(nullptr);
  return initWithQueue(queue, alarm, network, storage, ZIDApplicationSupportFilePath(kZMEDatabaseFileName),
                       Clock::now());
}

std::shared_ptr<ZMETaskManager> ZMETaskManager::initWithQueue(std::shared_ptr<DispatchQueue> workerQueue,
                                                              std::shared_ptr<ZIDAlarm> alarm,
                                                              std::shared_ptr<ZUTNetwork> network,
                                                              std::shared_ptr<ZIDConfigStore> persistedStorage,
                                                              const std::string& databasePath, double initTimestamp) {
  // The object must be owned by a shared_ptr from the beginning: the queued blocks, the alarm and
  // the network completion reach it through weak_from_this(), which yields an empty pointer
  // otherwise and would turn them into no-ops.
  return std::make_shared<ZMETaskManager>(Token{}, std::move(workerQueue), std::move(alarm), std::move(network),
                                          std::move(persistedStorage), databasePath, initTimestamp);
}

void ZMETaskManager::dispatchAsyncOnWorkerQueue(std::function<void()> block) {
  workerQueue_->async([block = std::move(block)] {
    // There is no caller left to receive an exception once the block runs asynchronously, so it is
    // logged and ends here instead of escaping into the queue.
    try {
      block();
    } catch (...) {
      ZMEManager::monitor().logWithLevel(1, 820026, "Exception on async worker queue",
                                         Value(ZMEExceptionDescription(std::current_exception())));
    }
  });
}

void ZMETaskManager::dispatchSyncOnWorkerQueue(const std::function<void()>& block) {
  // The exception is carried out of the block by reference, which works because sync returns only
  // after the block has finished. It is then logged and rethrown on the calling side, keeping its
  // original type.
  std::exception_ptr failure;
  workerQueue_->sync([&] {
    try {
      block();
    } catch (...) { failure = std::current_exception(); }
  });
  if (failure) {
    ZMEManager::monitor().logWithLevel(1, 820027, "Exception on sync worker queue",
                                       Value(ZMEExceptionDescription(failure)));
    std::rethrow_exception(failure);
  }
}

void ZMETaskManager::startTaskManager() {
  // The queued block holds a weak reference, so pending work does not keep the manager alive; if
  // the manager is gone when the block runs, nothing happens. The other asynchronous methods
  // follow the same pattern.
  std::weak_ptr<ZMETaskManager> weakSelf = weak_from_this();
  dispatchAsyncOnWorkerQueue([weakSelf] {
    if (auto self = weakSelf.lock()) self->startTaskManagerOnWorkerQueue();
  });
}

// Leaves the manager in one of three states that later methods tell apart: store open (database_
// set), store deferred (database_ null, opensAtFirstUse_ true) or no store (both unset). Only the
// first two go on to read snapshots and schedule a fetch. An empty path never counts as deferred.
void ZMETaskManager::startTaskManagerOnWorkerQueue() {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("startTaskManagerOnWorkerQueue");
  // Without a store file there is nothing stale, pending or launched to read: the file, its tables
  // and their commit are made by the first write instead of by every start that writes nothing.
  opensAtFirstUse_ =
      !database_ && !databasePath_.empty() && !FileManager::defaultManager()->fileExistsAtPath(databasePath_);
  if (!opensAtFirstUse_) {
    database_ = ZMEDatabase::initWithPath(databasePath_);
    if (!database_) return;  // no store: no fetching in this process
  }
  // Stored snapshots are handed to the delegate before any fetch is scheduled, so the delegate
  // knows the persisted state before new results can arrive.
  fetchAllSnapshotsOnWorkerQueue();
  scheduleFetchingExperimentsOnWorkerQueue();
}

// Write paths go through here, while paths that only read or delete test database_ directly so
// that they do not create a file.
ZMEDatabase* ZMETaskManager::openedDatabase() {
  if (!database_ && opensAtFirstUse_) {
    // Cleared before the attempt, so a failed open is tried once only: later calls return nullptr
    // without touching the disk, until reset() opens the store again.
    opensAtFirstUse_ = false;
    database_ = ZMEDatabase::initWithPath(databasePath_);
  }
  return database_.get();
}

ZMEDatabase* ZMETaskManager::database() { return openedDatabase(); }

// Brings the store up to date, then reads it and reports to the delegate. The delegate is not
// called when there is no store or when the update fails; with a deferred store it is called with
// three empty lists, so it still learns that the start is complete.
void ZMETaskManager::fetchAllSnapshotsOnWorkerQueue() {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("fetchAllSnapshotsOnWorkerQueue");
  if (!database_ && !opensAtFirstUse_) return;
  // A store not made yet holds no snapshot: the start reads empty lists.
  bool ok = !database_ || database_->performTransaction([this] {
    Error error;
    // Stale activated snapshots are removed before pending ones are activated, and both steps
    // share one transaction. If the first fails, the block returns false and the second is not
    // attempted.
    if (!database_->deleteStaleActivatedSnapshots(&error)) {
      ZMEManager::monitor().logWithLevel(1, 820006, "Cannot delete stale activated snapshots. Error",
                                         Value(error.description()));
      return false;
    }
    if (!database_->activatePendingSnapshotsAutomatically(&error)) {
      ZMEManager::monitor().logWithLevel(1, 820007, "Cannot activate pending snapshots automatically. Error",
                                         Value(error.description()));
      return false;
    }
    return true;
  });
  if (!ok) {
    ZMEManager::monitor().logWithLevel(2, 820008, "Failed to start the task manager");
    return;
  }
  ZMEManager::monitor().logWithLevel(8, 820009, "Successfully start the task manager");
  auto owner = delegate();
  if (!owner) return;
  // Tells a failed read from a store that is simply empty: a missing or empty list is logged only
  // when the error has a non-zero code. Either way an empty list comes back, so one failed read
  // does not hold back the other two. The error is taken by reference, so the lambda sees what the
  // fetch wrote into it, whatever the order in which the arguments are evaluated.
  auto read = [](std::optional<ZMESnapshotList> list, const Error& error, int64_t code, const char* message) {
    if ((!list || list->empty()) && error.code() != 0)
      ZMEManager::monitor().logWithLevel(2, code, message, Value(error.description()));
    return list.value_or(ZMESnapshotList{});
  };
  if (!database_) {
    owner->taskManagerDidStartWithActivatedSnapshots(*this, {}, {}, {});
    return;
  }
  Error activatedError, pendingError, launchedError;
  auto activated = read(database_->fetchAllActivatedSnapshots(&activatedError), activatedError, 820010,
                        "Error in fetching all activated snapshots. Error");
  auto pending = read(database_->fetchAllPendingSnapshots(&pendingError), pendingError, 820011,
                      "Error in fetching all pending snapshots. Error");
  auto launched = read(database_->fetchAllLaunchedSnapshots(&launchedError), launchedError, 820012,
                       "Error in fetching all launched snapshots. Error");
  owner->taskManagerDidStartWithActivatedSnapshots(*this, activated, pending, launched);
}

// Works out when the next fetch is due from the two stored times. It is not a pure calculation:
// the first call sets hasMadeInitialFetch_ and ignores lastFailed, so an extra call would change
// what the next one returns.
double ZMETaskManager::fetchTimeFromLastSuccessfulTimestamp(double lastSuccess, double lastFailed) {
  double current = Clock::now();
  // Mirrors a success time that lies in the future, as after the clock was set back, into the
  // past. A success recorded 600 seconds ahead counts as 600 seconds ago and gives a fetch in
  // 13800 seconds, so a wrong clock cannot delay fetching indefinitely. A past time is unchanged.
  double base = current - std::fabs(lastSuccess - current);
  if (lastSuccess == 0) base = 0;
  double regular = base + kZMEFetchInterval;
  if (!hasMadeInitialFetch_) {
    hasMadeInitialFetch_ = true;
    // The later of the two times wins: after a success one hour ago the first fetch waits three
    // more hours, while with no success, or one more than four hours old, it comes 10 seconds from
    // now.
    return std::max(regular, current + kZMEInitialFetchDelay);
  }
  if (!(lastFailed > 0)) return regular;
  // The ladder starts at the time the regular fetch was due, or at process initialisation when
  // there has been no success.
  double due = base != 0 ? regular : initializationTimestamp_;
  double step = kZMERetryBaseInterval;
  // The steps are 1800, 3600, 7200, 14400, 28800 and 57600 seconds, so the attempts fall 1800,
  // 5400, 12600, 27000, 55800 and 113400 seconds after the start of the ladder. The first one
  // later than the last failure is chosen: a failure at 2000 seconds gives 5400. A failure at or
  // after 113400 seconds leaves no step, and 0 says so.
  for (int k = 0; k < kZMERetrySteps; ++k, step *= 2) {
    due += step;
    if (due > lastFailed) return due;
  }
  return 0;
}

// Arms the alarm for the next fetch. It runs at start, after each handled response, after a
// postponement and after reset(), and relies on those callers having updated the stored timestamps
// first.
void ZMETaskManager::scheduleFetchingExperimentsOnWorkerQueue() {
  ZIDScheduler::checkOnBackgroundThreadWithMethodName("scheduleFetchingExperimentsOnWorkerQueue");
  // The three times are read from one look at the store's file.
  UserDefaults::ReadScope lookOnce;
  double t = fetchTimeFromLastSuccessfulTimestamp(persistedStorage_->doubleForKey(kZMEFetchSuccessTimestampKey),
                                                  persistedStorage_->doubleForKey(kZMEFetchFailureTimestampKey));
  // The ladder is exhausted, so no alarm is armed and fetching pauses. The failure time stays
  // stored, but the first scheduling of a new process ignores it and, with the success time
  // removed, fetches after 10 seconds.
  if (std::fabs(t) < DBL_EPSILON) {
    persistedStorage_->removeObjectForKey(kZMEFetchSuccessTimestampKey);
    ZMEManager::monitor().logWithLevel(2, 820024, "Network attempted too many times. Will not schedule new network.");
    return;
  }
  double current = Clock::now();
  // An alarm that fires no later than the computed time already does the job and is kept. One that
  // would fire later does not prevent the new scheduling.
  if (auto pending = alarm_->scheduledTimestamp()) {
    double fire = pending->timeIntervalSince1970();
    if (fire != 0 && fire <= t) {
      ZMEManager::monitor().logWithLevel(
          8, 820017, "Do not schedule a fetch task. Task already exists. Will be executed in seconds",
          Value(fire - current));
      return;
    }
  }
  // Throttling overrides both the regular time and the ladder, but can only move the fetch later:
  // if the service throttled at time T and the ladder asks for T + 1800, the fetch waits until T +
  // 43200. A stored value of 0 means no throttling.
  double backoff = persistedStorage_->doubleForKey(kZMEFetchBackoffTimestampKey);
  if (std::fabs(backoff) >= DBL_EPSILON && current - backoff < kZMEBackoffInterval) {
    t = std::max(t, backoff + kZMEBackoffInterval);
  }
  double delay = t - current;
  // A due time already past becomes a delay of one millisecond, so an overdue fetch still goes
  // through the alarm and the delegate's question below instead of running inside this call.
  if (std::fabs(delay) < DBL_EPSILON || delay < 0) delay = 0.001;
  std::weak_ptr<ZMETaskManager> weakSelf = weak_from_this();
  alarm_->runAfterDelay(delay, [weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    auto owner = self->delegate();
    // The delegate is asked when the alarm fires, not when it is set, so the answer reflects the
    // state at that moment. With no delegate, or one that does not answer this question, the fetch
    // goes ahead.
    if (owner && owner->respondsToTaskManagerShouldFetchExperiments() &&
        !owner->taskManagerShouldFetchExperiments(*self)) {
      self->postponeFetchExperiments();
    } else {
      self->fetchExperiments();
    }
  });
}

// Treats a declined fetch like a success at this moment, which puts the next attempt 14400 seconds
// ahead. The failure time has to go as well: left in place, it would select the first ladder step
// and make that 16200 seconds.
void ZMETaskManager::postponeFetchExperiments() {
  persistedStorage_->setDouble(Clock::now(), kZMEFetchSuccessTimestampKey);
  persistedStorage_->removeObjectForKey(kZMEFetchFailureTimestampKey);
  persistedStorage_->removeObjectForKey(kZMEFetchBackoffTimestampKey);
  scheduleFetchingExperimentsOnWorkerQueue();
}

// Sends the request and passes the outcome to handleFetchingExperimentsResponse, which records it
// and schedules the next fetch. When the service is not configured it returns before that, so no
// timestamp changes and no further alarm is armed here.
void ZMETaskManager::fetchExperiments() {
  // No deployment named the experiments service: nothing is fetched, and nothing failed to be.
  const std::string url = serviceBaseURL() + kZMEExperimentPath;
  if (URLServiceIsNotConfigured(url)) {
    ZMEManager::monitor().logWithLevel(8, 820028, "Experiments not fetched: the service is not configured");
    return;
  }
  auto request = requestBuilder_ ? requestBuilder_->request() : nullptr;
  auto payload = request ? request->protoBuffer() : std::nullopt;
  ZMEManager::monitor().logWithLevel(8, 820001, "Fetching new experiments. Request",
                                     Value(static_cast<int64_t>(payload ? payload->size() : 0)));
  std::weak_ptr<ZMETaskManager> weakSelf = weak_from_this();
  // Inflates the body before handing it on. A missing or empty body, as with a 204, skips
  // inflation and is passed on as no data.
  auto completion = [weakSelf](const std::shared_ptr<HTTPURLResponse>& response, const std::optional<Data>& data,
                               const std::optional<Error>& error) {
    auto self = weakSelf.lock();
    if (!self) return;
    std::optional<Data> inflated;
    if (data && !data->empty()) {
      // Inflated under the cap every answer of the client has: more is an inflation failure.
      Error inflateError;
      inflated = ZUTNetwork::dataByInflatingResponseBody(*data, &inflateError);
      if (!inflated && inflateError.code() != 0) {
        ZMEManager::monitor().logWithLevel(2, 820023, "Cannot inflate downloaded experiment data. Error",
                                           Value(inflateError.localizedDescription()));
      }
    }
    self->handleFetchingExperimentsResponse(response, inflated, error);
  };
  // A request that cannot be built or sent is handled as a failure without a response: status 0
  // records a failure time and the retry ladder takes over, rather than fetching ending silently.
  if (!network_ || !payload) {
    handleFetchingExperimentsResponse(nullptr, std::nullopt, std::nullopt);
    return;
  }
  network_->postURL(url, *payload, workerQueue_, false, completion);
}

// Turns one outcome into stored timestamps, pending snapshots and a delegate call, and schedules
// the next fetch on both paths. The timestamps are written before scheduling because the scheduler
// reads them back from storage.
void ZMETaskManager::handleFetchingExperimentsResponse(const std::shared_ptr<HTTPURLResponse>& response,
                                                       const std::optional<Data>& data,
                                                       const std::optional<Error>& error) {
  double current = Clock::now();
  int64_t status = response ? response->statusCode() : 0;
  // Only 200 and 204 are successes; a missing response counts as status 0 and fails. The success
  // time is left alone on failure since the ladder is measured from it, and the delegate is not
  // told. Codes 503 and 429 also record the throttling time, which holds fetches back for 12
  // hours.
  if (status != 200 && status != 204) {
    persistedStorage_->setDouble(current, kZMEFetchFailureTimestampKey);
    if (status == 503 || status == 429) persistedStorage_->setDouble(current, kZMEFetchBackoffTimestampKey);
    ZMEManager::monitor().logWithLevel(1, 820002, "Network fetch failed. Will retry later. Code, error", Value(status),
                                       Value(error ? error->description() : std::string()));
    scheduleFetchingExperimentsOnWorkerQueue();
    return;
  }
  auto message = ZMPBExperimentResponse::initWithBuffer(data.value_or(Data{}));
  ZMEManager::monitor().logWithLevel(8, 820003, "Successful fetch. Got network response. Code, data", Value(status),
                                     Value(static_cast<int64_t>(data ? data->size() : 0)));
  persistedStorage_->setDouble(current, kZMEFetchSuccessTimestampKey);
  persistedStorage_->removeObjectForKey(kZMEFetchFailureTimestampKey);
  persistedStorage_->removeObjectForKey(kZMEFetchBackoffTimestampKey);

  // A response that could not be parsed gives nullopt from both helpers, which becomes an empty
  // list and an empty map here, so the delegate call below needs no special case.
  ZMESnapshotList snapshots = experimentSnapshotsFromExperimentResponse(message.get()).value_or(ZMESnapshotList{});
  ZMEErrorsBySDKName errors = errorsFromExperimentResponse(message.get()).value_or(ZMEErrorsBySDKName{});
  // The order of the conditions matters: openedDatabase() may create the store file, so it is
  // consulted only when there is something to write.
  if (!snapshots.empty() && openedDatabase()) {
    Error upsertError;
    if (!database_->upsertPendingExperimentSnapshots(snapshots, &upsertError)) {
      ZMEManager::monitor().logWithLevel(1, 820022, "Cannot upsert pending snapshots. Error, snapshots",
                                         Value(upsertError.description()),
                                         Value(static_cast<int64_t>(snapshots.size())));
    }
  }
  // The delegate receives the fetched snapshots even when storing them failed or no store exists;
  // persistence affects later starts, not this result.
  if (auto owner = delegate()) owner->taskManagerDidFinishFetchingExperimentSnapshots(*this, snapshots, errors);
  scheduleFetchingExperimentsOnWorkerQueue();
}

// Returns nullopt only for a null response; a response without usable snapshots gives an empty
// list. Order is preserved and entries with the same SDK name are not merged.
std::optional<ZMESnapshotList>
ZMETaskManager::experimentSnapshotsFromExperimentResponse(const ZMPBExperimentResponse* response) {
  if (!response) {
    ZMEManager::monitor().logWithLevel(2, 820015, "Cannot create experiment snapshots from nil response");
    return std::nullopt;
  }
  auto protos = ZMPBGetMessageArray<ZMPBSnapshot>(response, ZMPBExperimentResponse::snapshots)
                    .value_or(std::vector<std::shared_ptr<ZMPBSnapshot>>{});
  // The per-SDK responses are a fallback, read only when the response has no top-level snapshots.
  // The two sources are never mixed.
  if (protos.empty()) {
    auto sdkResponses = ZMPBGetMessageArray<ZMPBSdkResponse>(response, ZMPBExperimentResponse::sdk_responses);
    for (const auto& sdkResponse : sdkResponses.value_or(std::vector<std::shared_ptr<ZMPBSdkResponse>>{})) {
      if (!ZMPBHasField(sdkResponse.get(), ZMPBSdkResponse::snapshot)) continue;
      auto snapshot = ZMPBGetMessage<ZMPBSnapshot>(sdkResponse.get(), ZMPBSdkResponse::snapshot);
      if (!snapshot) continue;
      std::string name = ZMPBGetString(sdkResponse.get(), ZMPBSdkResponse::sdk_name).value_or("");
      // The name on the enclosing SDK response takes precedence over the one inside the snapshot;
      // when it is empty, the snapshot keeps its own.
      if (!name.empty()) ZMPBSetString(snapshot.get(), ZMPBSnapshot::sdk_name, name);
      protos.push_back(snapshot);
    }
  }
  ZMESnapshotList snapshots;
  for (const auto& proto : protos) {
    auto snapshot = ZMESnapshot::initWithProtobuf(proto.get());
    // One unreadable snapshot is logged and skipped, so the rest of the response is still used.
    if (!snapshot) {
      ZMEManager::monitor().logWithLevel(2, 820016, "Cannot create a snapshot from the proto");
      continue;
    }
    snapshots.push_back(snapshot);
  }
  return snapshots;
}

// Collects a failure per SDK independently of the snapshots, so the same SDK may appear in both
// results. Entries without a status, with status 0 or without a name are left out, and for a
// repeated name the last one wins.
std::optional<ZMEErrorsBySDKName> ZMETaskManager::errorsFromExperimentResponse(const ZMPBExperimentResponse* response) {
  if (!response) return std::nullopt;
  ZMEErrorsBySDKName errors;
  auto sdkResponses = ZMPBGetMessageArray<ZMPBSdkResponse>(response, ZMPBExperimentResponse::sdk_responses);
  for (const auto& sdkResponse : sdkResponses.value_or(std::vector<std::shared_ptr<ZMPBSdkResponse>>{})) {
    if (!ZMPBHasField(sdkResponse.get(), ZMPBSdkResponse::status)) continue;
    int32_t status = ZMPBGetInt32(sdkResponse.get(), ZMPBSdkResponse::status);
    std::string name = ZMPBGetString(sdkResponse.get(), ZMPBSdkResponse::sdk_name).value_or("");
    if (status == 0 || name.empty()) continue;
    // Statuses 1, 2 and 3 map to -2, -3 and -4; any other non-zero status, such as 7 or a negative
    // one, becomes the general code -1.
    int64_t code = (status >= 1 && status <= 3) ? -(status + 1) : -1;
    errors.insert_or_assign(name, Error(kZMEExperimentErrorDomain, code));
  }
  return errors;
}

// Parses a response already at hand with the same rules as a fetched one, but does not inflate it,
// so the data must be uncompressed. Nothing is stored, no timestamp changes and the delegate is
// not called.
std::optional<ZMESnapshotList> ZMETaskManager::experimentSnapshotsFromData(const Data& data) {
  if (data.empty()) {
    ZMEManager::monitor().logWithLevel(2, 820025, "Cannot create experiment snapshots from empty data");
    return std::nullopt;
  }
  auto message = ZMPBExperimentResponse::initWithBuffer(data);
  return experimentSnapshotsFromExperimentResponse(message.get());
}

// The outcome is not reported back: a null snapshot, a missing store or a failed write leaves the
// caller uninformed, with at most a log entry. The null check sits inside the block, so it too
// happens on the worker queue.
void ZMETaskManager::activatePendingSnapshot(const std::shared_ptr<ZMESnapshot>& snapshot, double timestamp) {
  std::weak_ptr<ZMETaskManager> weakSelf = weak_from_this();
  dispatchAsyncOnWorkerQueue([weakSelf, snapshot, timestamp] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (!snapshot) {
      ZMEManager::monitor().logWithLevel(0, 820013, "Cannot activate an empty snapshot");
      return;
    }
    // Activation is a write, so it may create a deferred store. Without a store it ends here and
    // nothing is persisted.
    if (!self->openedDatabase()) return;
    Error error;
    bool ok = self->database_->performTransaction(
        [&] { return self->database_->activateSnapshotTimestamp(snapshot, timestamp, &error); });
    if (!ok) {
      ZMEManager::monitor().logWithLevel(1, 820014, "Cannot activate snapshot for SDK Name. Error",
                                         Value(snapshot->SDKName()), Value(error.description()));
    }
  });
}

// Deletes only what the store holds as activated for this SDK. The name is captured by value
// because the caller's string may be gone when the block runs.
void ZMETaskManager::resetToDefaultsForSDKName(const std::string& SDKName) {
  std::weak_ptr<ZMETaskManager> weakSelf = weak_from_this();
  dispatchAsyncOnWorkerQueue([weakSelf, SDKName] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (SDKName.empty()) {
      ZMEManager::monitor().logWithLevel(1, 820018, "Cannot reset to defaults for empty SDK name");
      return;
    }
    // A store not made yet holds nothing to delete.
    if (!self->database_) return;
    Error error;
    if (!self->database_->deleteActivatedExperimentsOfSDKName(SDKName, &error)) {
      ZMEManager::monitor().logWithLevel(1, 820019, "Cannot reset to defaults in the database. SDK Name, error",
                                         Value(SDKName), Value(error.description()));
    }
  });
}

// Unlike the fetch path, the delegate is told only after the snapshots have really been stored.
// The list is copied into the block, so later changes to the caller's list have no effect.
void ZMETaskManager::upsertPendingSnapshots(const ZMESnapshotList& snapshots) {
  std::weak_ptr<ZMETaskManager> weakSelf = weak_from_this();
  dispatchAsyncOnWorkerQueue([weakSelf, snapshots] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (snapshots.empty()) {
      ZMEManager::monitor().logWithLevel(2, 820020, "Cannot upsert empty pending snapshot list");
      return;
    }
    Error error;
    // The failure branch covers both a store that cannot be opened and a failed write; in the
    // first case the logged error is still the default one, since nothing has filled it.
    if (self->openedDatabase() && self->database_->upsertPendingExperimentSnapshots(snapshots, &error)) {
      if (auto owner = self->delegate()) owner->taskManagerDidUpsertPendingSnapshots(*self, snapshots);
    } else {
      ZMEManager::monitor().logWithLevel(1, 820021, "Cannot upsert pending snapshots into the database. Error",
                                         Value(error.description()));
    }
  });
}

// Puts scheduling back to the state of never having fetched. Once the initial fetch has been made,
// the computed time is then 0 + 14400, long past but not the 0 that signals exhaustion, so the
// next scheduling fetches after a millisecond.
void ZMETaskManager::removeFetchTimestamps() {
  persistedStorage_->removeObjectForKey(kZMEFetchBackoffTimestampKey);
  persistedStorage_->removeObjectForKey(kZMEFetchFailureTimestampKey);
  persistedStorage_->removeObjectForKey(kZMEFetchSuccessTimestampKey);
}

// Clears the store, or reopens one that was closed, and starts the fetch cycle over. The
// timestamps must be removed before scheduling, otherwise the old success, failure or throttling
// time would still decide when the next fetch happens.
void ZMETaskManager::reset() {
  std::weak_ptr<ZMETaskManager> weakSelf = weak_from_this();
  dispatchAsyncOnWorkerQueue([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (self->database_) {
      self->database_->reset();
    } else if (!self->opensAtFirstUse_) {
      // A store closed by clearAndDelete opens again on reset; one not made yet stays so.
      self->database_ = ZMEDatabase::initWithPath(self->databasePath_);
    }
    self->removeFetchTimestamps();
    self->scheduleFetchingExperimentsOnWorkerQueue();
  });
}

// Shuts the manager down until reset(): the store is closed and deleted, the alarm is cancelled
// and nothing is scheduled here.
void ZMETaskManager::clearAndDelete() {
  std::weak_ptr<ZMETaskManager> weakSelf = weak_from_this();
  dispatchAsyncOnWorkerQueue([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (self->database_) self->database_->closeAndDelete();
    self->database_.reset();
    // Marks the store as absent rather than deferred. Were the flag still true, the next write
    // would create the file again through openedDatabase(); it also lets reset() recognise that it
    // has to open the store.
    self->opensAtFirstUse_ = false;
    self->alarm_->cancel();
    self->removeFetchTimestamps();
  });
}
