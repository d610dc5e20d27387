// A manager over a task manager of its own (store in the sandbox, service on loopback), and helpers
// to build snapshots and answers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/engine/storage/ZIDUserDefaults.h"
#include "sdk/measurement/messages/ZMPBFlag.h"
#include "sdk/measurement/messages/ZMPBMessageHelpers.h"
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"
#include "sdk/measurement/reporters/experiments/ZMEClient.h"
#include "sdk/measurement/reporters/experiments/ZMEDatabase.h"
#include "sdk/measurement/reporters/experiments/ZMEExperimentRequestBuilder.h"
#include "sdk/measurement/reporters/experiments/ZMEManager.h"
#include "sdk/measurement/reporters/experiments/ZMESDKProperty.h"
#include "sdk/measurement/reporters/experiments/ZMESnapshot.h"
#include "sdk/measurement/reporters/experiments/ZMETaskManager.h"
#include "tests/sdk/measurement/reporters/ReportersTestSupport.h"

// (experiment ID, flag name, flag value) triples.
struct FlagEntry {
  int32_t experimentID;
  std::string name;
  Value value;
};

inline std::shared_ptr<ZMESnapshot> makeExperimentSnapshot(const std::string& sdk,
                                                           const std::vector<FlagEntry>& flags) {
  // Starts without experiments and adds the flags one by one, so several entries may name the same
  // experiment ID.
  auto snapshot = ZMESnapshot::initWithSDKNameExperiments(sdk, std::vector<std::shared_ptr<ZMEExperiment>>{});
  for (const auto& f : flags) {
    snapshot->addFlagForExperimentID(ZMPBFlagWithNameAndValue(Value(f.name), f.value), f.experimentID);
  }
  return snapshot;
}

// Owns the storage, network, task manager and manager that a test works with. Calls go in through
// the manager or the task manager, and settle() then waits for their queues, so a test can check
// results without sleeping.
class ExperimentsFixture {
 public:
  // Pass false for start to prepare the storage or the service address before the task manager
  // runs; the test then calls startAndSettle() itself.
  explicit ExperimentsFixture(ReportersTestEnvironment& env, bool start = true) : env_(env) {
    // The provider is shared by the whole process. A fixed key keeps results that depend on it the
    // same from run to run, and the destructor removes it again.
    ZMESetDiversionKeyProvider([] { return std::optional<std::string>("install-key"); });
    storage = std::make_shared<ZIDUserDefaults>(kZMEExperimentSuiteName);
    makeTaskManager();
    if (start) startAndSettle();
  }
  // The order matters: the alarm is cancelled first so it cannot add work, the queues are drained
  // next, and only then are the process-wide key provider and service address reset.
  ~ExperimentsFixture() {
    cancelAlarm();
    settle();
    ZMESetDiversionKeyProvider(nullptr);
    ZMETaskManager::setServiceBaseURL("");
  }

  // May be called again to get a new manager over the same storage object and database path, so
  // whatever was persisted there is what the new one finds.
  void makeTaskManager() {
    auto queue = DispatchQueue::create(kZMEWorkerQueueLabel);
    auto alarm = std::make_shared<ZIDAlarm>(queue, kZMEAlarmName);
    network = ZUTNetwork::initWithReachabilityHost("127.0.0.1");
    taskManager = ZMETaskManager::initWithQueue(queue, alarm, network, storage,
                                                env_.sandbox.path() + "/" + kZMEDatabaseFileName, env_.clock.now());
    taskManager->setRequestBuilder(std::make_shared<ZMEExperimentRequestBuilder>());
    manager = ZMEManager::initWithTaskManager(taskManager);
  }
  // The alarm belongs to the worker queue.
  void cancelAlarm() {
    if (taskManager) taskManager->dispatchSyncOnWorkerQueue([this] { taskManager->alarm()->cancel(); });
  }
  // Answers 0 when no alarm is scheduled. The alarm is read on the worker queue, and the local may
  // be captured by reference because the dispatch is synchronous.
  double fireTime() {
    double fire = 0;
    taskManager->dispatchSyncOnWorkerQueue([&] {
      auto scheduled = taskManager->alarm()->scheduledTimestamp();
      fire = scheduled ? scheduled->timeIntervalSince1970() : 0;
    });
    return fire;
  }
  void startAndSettle() {
    taskManager->startTaskManager();
    settle();
  }
  // Waits for what the worker queue and the serial queue hold, twice over for their hand-offs.
  void settle() {
    // Each round drains the worker queue and then the serial queue. Work that the serial queue
    // hands back to the worker is picked up by the following round.
    for (int i = 0; i < 3; ++i) {
      if (taskManager) taskManager->dispatchSyncOnWorkerQueue([] {});
      if (manager) manager->dispatchSyncOnSerialQueue([] {});
    }
  }
  std::shared_ptr<ZMEClient> registerClient(const std::string& sdk, const Value::Dictionary& defaults,
                                            std::optional<std::string> diversionKey = std::nullopt) {
    auto property = ZMESDKProperty::initWithName(Value(sdk));
    property->setDiversionKey(std::move(diversionKey));
    auto client = manager->registerSDKPropertyDefaultFlags(property, defaults);
    // Lets the work started by the registration finish before the test sees the client.
    settle();
    return client;
  }
  // Hands a fetched snapshot to the manager as the task manager does.
  void deliverPending(const std::shared_ptr<ZMESnapshot>& snapshot) {
    manager->taskManagerDidFinishFetchingExperimentSnapshots(*taskManager, {snapshot}, {});
    settle();
  }

  // Members are destroyed in reverse order, so the manager goes before the task manager, and that
  // one before the network and storage it was given.
  std::shared_ptr<ZIDUserDefaults> storage;
  std::shared_ptr<ZUTNetwork> network;
  std::shared_ptr<ZMETaskManager> taskManager;
  std::shared_ptr<ZMEManager> manager;

 private:
  // Held by reference for its sandbox path and clock, so the environment must outlive the fixture.
  ReportersTestEnvironment& env_;
};
