// The experiment manager: registration, flag lookup, activation, status, experiment IDs, resets
// and the task manager's callbacks, all on the serial queue.
#include "sdk/measurement/reporters/experiments/ZMEManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <exception>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Exception.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBFlag.h"
#include "sdk/measurement/messages/ZMPBMessageHelpers.h"
#include "sdk/measurement/model/util/NSError+ZIDAdditions.h"
#include "sdk/measurement/reporters/experiments/ZMEClient.h"
#include "sdk/measurement/reporters/experiments/ZMEExperimentRequestBuilder.h"
#include "sdk/measurement/reporters/experiments/ZMEMonitor.h"
#include "sdk/measurement/reporters/experiments/ZMESDKProperty.h"
#include "sdk/measurement/reporters/experiments/ZMESnapshot.h"
#include "sdk/measurement/reporters/experiments/ZMETaskManager.h"

namespace {
// Holds the registered clients with their default flags and the activated, pending and launched
// snapshots per SDK, and answers flag lookups from them. Its maps have no mutex: they are touched
// only in blocks on one serial queue, asynchronously for registration, resets and loaded or
// fetched snapshots, synchronously where the caller needs an answer. Fetched snapshots become
// pending, activation splits them into activated and launched, and lookups try activated, launched
// and default flags in that order. The task manager is told of activations and resets and reports
// back through the taskManager callbacks.
Value describe(const std::shared_ptr<ZMESnapshot>& snapshot) {
  if (!snapshot) return Value("(none)");
  std::string text = snapshot->SDKName() + " [";
  bool first = true;
  for (const auto& experiment : snapshot->experiments()) {
    // For SDK abc with experiments 0 and 12 the text becomes: abc [0, 12].
    text += (first ? "" : ", ") + std::to_string(experiment->experimentID());
    first = false;
  }
  return Value(text + "]");
}
}  // namespace

// The queue is serial, so blocks run one at a time in the order they were queued. The maps rely on
// that in place of a lock.
ZMEManager::ZMEManager(Token, std::shared_ptr<ZMETaskManager> taskManager)
    : taskManager_(std::move(taskManager)),
      queue_(DispatchQueue::create(kZMEExperimentSerialQueueLabel, DispatchQueue::Attributes::serial,
                                   DispatchQoS::background)) {}

namespace {
std::mutex& installedMutex() {
  static std::mutex mutex;
  return mutex;
}
std::shared_ptr<ZMEManager>& installedManager() {
  static std::shared_ptr<ZMEManager> manager;
  return manager;
}
}  // namespace

// An installed manager takes precedence over the default one in sharedInstance. Installing null
// brings the default back.
void ZMEManager::setSharedInstance(std::shared_ptr<ZMEManager> manager) {
  std::lock_guard lock(installedMutex());
  installedManager() = std::move(manager);
}

std::shared_ptr<ZMEManager> ZMEManager::sharedInstance() {
  {
    // The lock covers only the check. It is released before the default manager is built, so that
    // construction and start do not run under it.
    std::lock_guard lock(installedMutex());
    if (installedManager()) return installedManager();
  }
  static DispatchOnce once;
  static std::shared_ptr<ZMEManager> shared;
  dispatchOnce(once, [] {
    // The delegate is set inside initWithTaskManager, before the start, so the task manager's
    // first callbacks already have a manager to reach.
    shared = initWithTaskManager(ZMETaskManager::init());
    shared->taskManager()->startTaskManager();
  });
  return shared;
}

std::shared_ptr<ZMEManager> ZMEManager::initWithTaskManager(std::shared_ptr<ZMETaskManager> taskManager) {
  // The manager must be owned by a shared_ptr before it can be passed on as delegate, and
  // weak_from_this depends on that too. This is why a factory does it and not the constructor.
  auto manager = std::make_shared<ZMEManager>(Token{}, std::move(taskManager));
  if (manager->taskManager_) manager->taskManager_->setDelegate(manager);
  return manager;
}

const ZMEMonitor& ZMEManager::monitor() {
  static const ZMEMonitor instance;
  return instance;
}

int64_t ZMEManager::version() {
  std::string text = kZMEVersionText;
  // The last three characters are dropped and the rest is read as a number: 1234567 gives 1234. A
  // text of three characters or fewer would leave little or nothing to parse, so it gives 0.
  if (text.size() < 4) return 0;
  return std::stoll(text.substr(0, text.size() - 3));
}

// An exception ends only the block that threw it; it is logged here and the queue goes on with the
// next. The wrapper captures no this, so blocks that need the manager bring their own weak
// pointer.
void ZMEManager::dispatchAsyncOnSerialQueue(std::function<void()> block) {
  queue_->async([block = std::move(block)] {
    try {
      block();
    } catch (...) {
      monitor().logWithLevel(1, 800017, "Exception on async Experimentation serial queue",
                             Value(ZMEExceptionDescription(std::current_exception())));
    }
  });
}

// Exceptions are logged, not passed on. Callers therefore give their result a starting value that
// also serves as the answer when the block throws or never runs, such as a null client or an
// invalid status. Blocks run this way must not call the manager's synchronous methods.
void ZMEManager::dispatchSyncOnSerialQueue(const std::function<void()>& block) {
  try {
    queue_->sync([&block] {
      try {
        block();
      } catch (...) {
        monitor().logWithLevel(1, 800018, "Exception on sync Experimentation serial queue",
                               Value(ZMEExceptionDescription(std::current_exception())));
      }
    });
  } catch (...) {
    // A sync from the serial queue itself would deadlock; the queue refuses it.
    monitor().logWithLevel(1, 800018, "Exception on sync Experimentation serial queue",
                           Value(ZMEExceptionDescription(std::current_exception())));
  }
}

// Checks and builds everything on the caller's thread, then stores it in a queued block, so the
// client is returned before it is registered. A synchronous call made afterwards by the same
// caller still finds it, because its block is queued later.
std::shared_ptr<ZMEClient> ZMEManager::registerSDKPropertyDefaultFlags(const std::shared_ptr<ZMESDKProperty>& property,
                                                                       const Value::Dictionary& defaultFlags) {
  if (!property) {
    monitor().logWithLevel(0, 800000, "Cannot register client with a nil SDK property");
    return nullptr;
  }
  if (property->name().empty()) {
    monitor().logWithLevel(0, 800001, "Cannot register experiment client with no SDK name");
    return nullptr;
  }
  // The same flags are kept in two forms: a list for the client and a map by name for the
  // manager's lookups.
  ZMEFlagList flags;
  FlagMap flagsByName;
  for (const auto& [name, value] : defaultFlags) {
    // An empty name never reaches the flag builder. One bad flag refuses the whole registration,
    // so no SDK runs with part of its defaults.
    auto flag = name.empty() ? nullptr : ZMPBFlagWithNameAndValue(Value(name), value);
    if (!flag) {
      monitor().logWithLevel(0, 800002, "Cannot register experiment client invalid flags. Flag name, value",
                             Value(name), value);
      return nullptr;
    }
    flags.push_back(flag);
    flagsByName[name] = flag;
  }
  auto client = ZMEClient::initWithSDKPropertyDefaultFlagsWithManager(property, flags, weak_from_this());
  if (!client) {
    monitor().logWithLevel(1, 800004, "Cannot register client. SDK name", Value(property->name()));
    return nullptr;
  }
  std::weak_ptr<ZMEManager> weakSelf = weak_from_this();
  dispatchAsyncOnSerialQueue([weakSelf, client, flagsByName = std::move(flagsByName)] {
    // The manager may be gone by the time the block runs; the registration is then dropped.
    auto self = weakSelf.lock();
    if (!self) return;
    const std::string name = client->SDKName();
    if (self->registeredClientsBySDKName_.count(name)) {
      monitor().logWithLevel(3, 800003,
                             "Registered an SDK that has already registered. Default flags will be overwritten. "
                             "SDK name",
                             Value(name));
    }
    // Client and defaults are written in the same block, so a lookup never sees one without the
    // other. Registering a name again replaces both.
    self->registeredClientsBySDKName_[name] = client;
    self->defaultFlagsBySDKName_[name] = flagsByName;
    if (self->taskManager_ && self->taskManager_->requestBuilder()) {
      // From here on the SDK's property takes part in the next request that is built.
      self->taskManager_->requestBuilder()->addSDKProperty(client->SDKProperty());
    }
    monitor().logWithLevel(8, 800005, "Registered client", Value(name));
  });
  return client;
}

std::shared_ptr<ZMEClient> ZMEManager::clientForSDKName(const std::string& SDKName) {
  std::shared_ptr<ZMEClient> client;
  dispatchSyncOnSerialQueue([&] {
    auto it = registeredClientsBySDKName_.find(SDKName);
    if (it != registeredClientsBySDKName_.end()) client = it->second;
  });
  return client;
}

// Reports activated experiments only, and only of clients without a diversion key. IDs shared by
// two SDKs are kept twice: 7 and 3 from one and 3 from another give 3, 3, 7.
std::vector<int64_t> ZMEManager::experimentIDs() {
  std::vector<int64_t> ids;
  dispatchSyncOnSerialQueue([&] {
    for (const auto& [name, client] : registeredClientsBySDKName_) {
      if (client->SDKProperty()->diversionKey().has_value()) continue;
      auto it = activatedSnapshotsBySDKName_.find(name);
      // An SDK can be registered before it has any activated snapshot; it then adds nothing.
      if (it == activatedSnapshotsBySDKName_.end() || !it->second) continue;
      for (const auto& experiment : it->second->experiments()) ids.push_back(experiment->experimentID());
    }
  });
  // The IDs were gathered SDK by SDK, so sorting makes the order independent of which SDK they
  // came from.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// A null Value means that no flag was found or the call was refused; the log tells which. If the
// activated snapshot lacks a flag, the launched one holds 5 and the default is 1, the answer is 5.
Value ZMEManager::flagValueForFlagNameSDKName(const Value& flagName, const Value& SDKName) {
  if (!SDKName.isString()) {
    monitor().logWithLevel(0, 800008, "Cannot get flag value for an invalid SDK name", SDKName);
    return Value();
  }
  if (!flagName.isString()) {
    monitor().logWithLevel(0, 800009, "Cannot get flag value for invalid flag name. SDK name, flag name", SDKName,
                           flagName);
    return Value();
  }
  if (SDKName.asString().empty()) {
    monitor().logWithLevel(0, 800010, "Cannot retrieve flag value for empty SDK name");
    return Value();
  }
  if (flagName.asString().empty()) {
    monitor().logWithLevel(0, 800011, "Cannot retrieve flag value for empty flag name");
    return Value();
  }
  const std::string& sdk = SDKName.asString();
  const std::string& name = flagName.asString();
  Value answer;
  dispatchSyncOnSerialQueue([&] {
    // Registration is required even when a snapshot for the SDK is already loaded, since without
    // it there are no defaults to fall back on.
    if (!registeredClientsBySDKName_.count(sdk)) {
      monitor().logWithLevel(3, 800012, "SDK is not registered yet", SDKName);
      return;
    }
    auto defaults = defaultFlagsBySDKName_.find(sdk);
    if (defaults == defaultFlagsBySDKName_.end()) {
      monitor().logWithLevel(3, 800013, "Cannot get flag for unregistered SDK. SDK name, flag name", SDKName, flagName);
      return;
    }
    // A missing snapshot, a missing flag and a flag without a value all come out as null, so each
    // of them sends the search on to the next source.
    auto lookup = [&](const SnapshotMap& map) -> Value {
      auto it = map.find(sdk);
      if (it == map.end() || !it->second) return Value();
      auto flag = it->second->flagByName(name);
      return flag ? ZMPBFlagValue(flag.get()) : Value();
    };
    auto activated = activatedSnapshotsBySDKName_.find(sdk);
    monitor().logWithLevel(8, 800015, "Looking for activated flag. SDK name, flag name, activated snapshot", SDKName,
                           flagName,
                           describe(activated == activatedSnapshotsBySDKName_.end() ? nullptr : activated->second));
    answer = lookup(activatedSnapshotsBySDKName_);
    // Only null continues the search. An activated flag with the value false or 0 is an answer and
    // hides the launched and default values.
    if (!answer.isNull()) return;
    auto launched = launchedSnapshotsBySDKName_.find(sdk);
    monitor().logWithLevel(
        8, 800016, "Cannot find activated flag. Looking for launched flag. SDK name, flag name, launched flag", SDKName,
        flagName, describe(launched == launchedSnapshotsBySDKName_.end() ? nullptr : launched->second));
    answer = lookup(launchedSnapshotsBySDKName_);
    if (!answer.isNull()) return;
    auto flag = defaults->second.find(name);
    if (flag != defaults->second.end() && flag->second) {
      answer = ZMPBFlagValue(flag->second.get());
      monitor().logWithLevel(8, 800019,
                             "Cannot find launched flag. Returned the default flag value. SDK name, flag name, "
                             "default flag",
                             SDKName, flagName, answer);
    } else {
      monitor().logWithLevel(8, 800014, "No default flag value. SDK name, flag name", SDKName, flagName);
    }
  });
  return answer;
}

// Moves the SDK's pending snapshot into the activated and launched maps and hands it to the task
// manager. The error is set only for a missing or empty name; when there is no pending snapshot,
// the result is false and the log says why.
bool ZMEManager::activateSnapshotOfSDK(const std::optional<std::string>& SDKName, Error* error) {
  if (!SDKName) {
    setError(error, zid_errorWithCode(1, "SDK name cannot be nil"));
    monitor().logWithLevel(3, 800021, "Cannot activate a pending snapshot for a nil SDK name");
    return false;
  }
  if (SDKName->empty()) {
    setError(error, zid_errorWithCode(1, "SDK name cannot be empty"));
    monitor().logWithLevel(3, 800022, "Cannot activate a pending snapshot for an empty SDK name");
    return false;
  }
  const std::string& sdk = *SDKName;
  bool activated = false;
  dispatchSyncOnSerialQueue([&] {
    auto pendingIt = pendingSnapshotsBySDKName_.find(sdk);
    if (pendingIt == pendingSnapshotsBySDKName_.end() || !pendingIt->second) {
      monitor().logWithLevel(3, 800023, "No pending snapshot to activate. SDK name", Value(sdk));
      return;
    }
    // This copy of the pointer keeps the snapshot alive after the map entry is erased below.
    std::shared_ptr<ZMESnapshot> pending = pendingIt->second;
    // One time is used for both new snapshots and for the task manager, so memory and the
    // handed-over activation agree on when it happened.
    double t = Clock::now();
    auto collected = std::make_shared<ZMESnapshot>(sdk);
    collected->setTimestamp(t);
    for (const auto& experiment : pending->experiments()) {
      // Experiment 0 goes into a launched snapshot of its own and is kept out of the activated
      // one. From 0, 5 and 9, launched gets 0 and collected gets 5 and 9. If there is no
      // experiment 0, an earlier launched snapshot stays in use.
      if (experiment->experimentID() == 0) {
        auto launched = ZMESnapshot::initWithSDKNameExperiments(sdk, std::vector{experiment});
        if (launched) {
          launched->setTimestamp(t);
          launchedSnapshotsBySDKName_[sdk] = launched;
        }
        continue;
      }
      collected->addFlagsForExperimentID(experiment->flags(), experiment->experimentID());
    }
    // Stored even when collected has no experiments, so flags from an earlier activation stop
    // applying and the status still counts from this time.
    activatedSnapshotsBySDKName_[sdk] = collected;
    pendingSnapshotsBySDKName_.erase(sdk);
    // The task manager gets the whole pending snapshot, experiment 0 included, not the two split
    // ones.
    if (taskManager_) taskManager_->activatePendingSnapshot(pending, t);
    activated = true;
  });
  if (activated) monitor().logWithLevel(8, 800028, "Successfully activated a snapshot of SDK", Value(sdk));
  return activated;
}

int ZMEManager::activatedSnapshotStatusOfSDKName(const std::string& SDKName) {
  if (SDKName.empty()) {
    monitor().logWithLevel(0, 800024, "Cannot check activated snapshot for empty SDK Name");
    return kZMESnapshotStatusInvalid;
  }
  // An unregistered SDK keeps this value, and so does a call whose block could not run.
  int status = kZMESnapshotStatusInvalid;
  dispatchSyncOnSerialQueue([&] {
    if (!registeredClientsBySDKName_.count(SDKName)) return;
    auto it = activatedSnapshotsBySDKName_.find(SDKName);
    // A timestamp of zero or below counts as never activated, even though a snapshot object
    // exists.
    if (it == activatedSnapshotsBySDKName_.end() || !it->second || it->second->timestamp() <= DBL_EPSILON) {
      status = kZMESnapshotStatusNoSnapshot;
      return;
    }
    // The absolute difference also makes a snapshot stale when its timestamp lies more than the
    // interval in the future, as after the clock was set back. An age of exactly the interval is
    // still fresh.
    status = std::fabs(it->second->timestamp() - Clock::now()) > kZMEStaleSnapshotInterval ? kZMESnapshotStatusStale
                                                                                           : kZMESnapshotStatusFresh;
  });
  return status;
}

// Drops the activated entry only. Pending and launched entries stay in the maps, so the next
// lookup goes on to the launched snapshot before the defaults.
void ZMEManager::resetToDefaultsOfSDKName(const std::string& SDKName) {
  if (SDKName.empty()) {
    monitor().logWithLevel(0, 800025, "Cannot reset to defaults for empty SDK Name");
    return;
  }
  dispatchSyncOnSerialQueue([&] {
    // The test is for an activated snapshot, not for registration: a registered SDK that has none
    // is logged and left alone, and the task manager is not called.
    if (!activatedSnapshotsBySDKName_.count(SDKName)) {
      monitor().logWithLevel(0, 800026, "Cannot reset to defaults for unregistered SDK name", Value(SDKName));
      return;
    }
    activatedSnapshotsBySDKName_.erase(SDKName);
    if (taskManager_) taskManager_->resetToDefaultsForSDKName(SDKName);
    monitor().logWithLevel(8, 800027, "Reset all experiments to default. SDK name", Value(SDKName));
  });
}

// Returns before the work is done, but synchronous calls made later by the same caller see the
// emptied maps. Clients and default flags are kept, so lookups go on with the defaults.
void ZMEManager::reset() {
  std::weak_ptr<ZMEManager> weakSelf = weak_from_this();
  dispatchAsyncOnSerialQueue([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (self->taskManager_) self->taskManager_->reset();
    self->activatedSnapshotsBySDKName_.clear();
    self->pendingSnapshotsBySDKName_.clear();
    self->launchedSnapshotsBySDKName_.clear();
  });
}

// Clears the same three maps as reset; the difference is in what the task manager is asked to do.
void ZMEManager::clearAndDelete() {
  std::weak_ptr<ZMEManager> weakSelf = weak_from_this();
  dispatchAsyncOnSerialQueue([weakSelf] {
    auto self = weakSelf.lock();
    if (!self) return;
    if (self->taskManager_) self->taskManager_->clearAndDelete();
    self->activatedSnapshotsBySDKName_.clear();
    self->pendingSnapshotsBySDKName_.clear();
    self->launchedSnapshotsBySDKName_.clear();
  });
}

// The map is taken by reference and must be one of the manager's own; it is read only inside the
// block. The result is the stored snapshot itself, not a copy.
std::shared_ptr<ZMESnapshot> ZMEManager::snapshotForSDKName(const SnapshotMap& map, const std::string& SDKName) {
  std::shared_ptr<ZMESnapshot> out;
  dispatchSyncOnSerialQueue([&] {
    auto it = map.find(SDKName);
    if (it != map.end()) out = it->second;
  });
  return out;
}

std::shared_ptr<ZMESnapshot> ZMEManager::activatedSnapshotForSDKName(const std::string& SDKName) {
  return snapshotForSDKName(activatedSnapshotsBySDKName_, SDKName);
}

std::shared_ptr<ZMESnapshot> ZMEManager::pendingSnapshotForSDKName(const std::string& SDKName) {
  return snapshotForSDKName(pendingSnapshotsBySDKName_, SDKName);
}

std::shared_ptr<ZMESnapshot> ZMEManager::launchedSnapshotForSDKName(const std::string& SDKName) {
  return snapshotForSDKName(launchedSnapshotsBySDKName_, SDKName);
}

// One client that wants a fetch is enough, and with no clients the answer is false. Called from
// the serial queue, the synchronous copy would be refused, the list would stay empty and the
// answer would be false as well.
bool ZMEManager::taskManagerShouldFetchExperiments(ZMETaskManager& /*taskManager*/) {
  std::vector<std::shared_ptr<ZMEClient>> clients;
  dispatchSyncOnSerialQueue([&] {
    for (const auto& [name, client] : registeredClientsBySDKName_) clients.push_back(client);
  });
  // Asked outside the serial queue, so that a delegate may call back into the manager.
  for (const auto& client : clients) {
    auto delegate = client->delegate();
    // A client without a delegate, or whose delegate does not answer this question, counts as a
    // yes.
    if (!delegate || !delegate->respondsToShouldFetchExperimentsForClient()) return true;
    if (delegate->shouldFetchExperimentsForClient(client)) return true;
  }
  return false;
}

void ZMEManager::taskManagerDidStartWithActivatedSnapshots(ZMETaskManager& /*taskManager*/,
                                                           const ZMESnapshotList& activated,
                                                           const ZMESnapshotList& pending,
                                                           const ZMESnapshotList& launched) {
  std::weak_ptr<ZMEManager> weakSelf = weak_from_this();
  // The lists are captured by value, since the block can run after the caller's own lists are
  // gone.
  dispatchAsyncOnSerialQueue([weakSelf, activated, pending, launched] {
    auto self = weakSelf.lock();
    if (!self) return;
    // Copies carry the load time, so a loaded activated snapshot turns stale 3 days after the load.
    auto store = [](SnapshotMap& map, const ZMESnapshotList& list) {
      // A loaded snapshot replaces an entry of the same SDK, while entries of other SDKs stay.
      for (const auto& snapshot : list) {
        if (snapshot) map[snapshot->SDKName()] = snapshot->copy();
      }
    };
    store(self->activatedSnapshotsBySDKName_, activated);
    store(self->pendingSnapshotsBySDKName_, pending);
    store(self->launchedSnapshotsBySDKName_, launched);
  });
}

// Makes each fetched snapshot the SDK's pending one and passes fetch errors to the delegates. News
// of a new snapshot is not given here but in taskManagerDidUpsertPendingSnapshots.
void ZMEManager::taskManagerDidFinishFetchingExperimentSnapshots(ZMETaskManager& /*taskManager*/,
                                                                 const ZMESnapshotList& snapshots,
                                                                 const ZMEErrorsBySDKName& errors) {
  if (snapshots.empty() && errors.empty()) {
    monitor().logWithLevel(3, 800020, "No pending snapshots to notify the clients");
    return;
  }
  std::weak_ptr<ZMEManager> weakSelf = weak_from_this();
  dispatchAsyncOnSerialQueue([weakSelf, snapshots, errors] {
    auto self = weakSelf.lock();
    if (!self) return;
    ZMESnapshotList collected;
    for (const auto& snapshot : snapshots) {
      if (!snapshot) continue;
      // The flag set below must not change the caller's snapshot, so the map and the task manager
      // get a copy.
      auto copy = snapshot->copy();
      auto client = self->registeredClientsBySDKName_.find(copy->SDKName());
      if (client != self->registeredClientsBySDKName_.end()) {
        auto delegate = client->second->delegate();
        if (delegate && delegate->respondsToClientDidReceiveNewSnapshot()) {
          // A delegate that hears of new snapshots is expected to activate them itself. With the
          // flag set, a stored pending row is passed over by
          // activatePendingSnapshotsAutomatically, which does not choose rows holding 1.
          copy->setManuallyActivated(true);
          collected.push_back(copy);
        }
      }
      // Kept for unregistered SDKs too, so that a client registering later finds its pending
      // snapshot.
      self->pendingSnapshotsBySDKName_[copy->SDKName()] = copy;
    }
    for (const auto& [name, error] : errors) {
      auto client = self->registeredClientsBySDKName_.find(name);
      if (client == self->registeredClientsBySDKName_.end()) continue;
      auto delegate = client->second->delegate();
      if (delegate && delegate->respondsToClientDidReceiveFetchError()) {
        // Runs directly on the serial queue, unlike the new-snapshot notice, which is sent to the
        // delegate's own queue or the main queue.
        delegate->clientDidReceiveFetchError(client->second, error);
      }
    }
    // Only snapshots whose delegate takes new-snapshot notices are handed over here; the others
    // stay in the pending map alone.
    if (!collected.empty() && self->taskManager_) self->taskManager_->upsertPendingSnapshots(collected);
  });
}

void ZMEManager::taskManagerDidUpsertPendingSnapshots(ZMETaskManager& /*taskManager*/,
                                                      const ZMESnapshotList& snapshots) {
  std::map<std::string, std::shared_ptr<ZMEClient>> clients;
  // The clients are copied on the queue, so the delegates below are asked outside it and may call
  // back into the manager.
  dispatchSyncOnSerialQueue([&] { clients = registeredClientsBySDKName_; });
  for (const auto& snapshot : snapshots) {
    if (!snapshot) continue;
    auto it = clients.find(snapshot->SDKName());
    std::shared_ptr<ZMEClient> client = it == clients.end() ? nullptr : it->second;
    auto delegate = client ? client->delegate() : nullptr;
    if (!delegate || !delegate->respondsToClientDidReceiveNewSnapshot()) {
      monitor().logWithLevel(0, 800021,
                             "Cannot notify new snapshot for SDK because the delegate does not implement "
                             "-clientDidReceiveNewSnapshot:",
                             Value(snapshot->SDKName()));
      continue;
    }
    // The delegate may name the queue it wants to be called on; if it names none, the main queue
    // is used.
    std::shared_ptr<DispatchQueue> target = delegate->respondsToQueue() ? delegate->queue() : nullptr;
    if (!target) target = DispatchQueue::main();
    // A waiting notice does not keep the delegate alive; if it is gone by then, nothing is called.
    // The client is held strongly, so it is still valid when passed.
    std::weak_ptr<ZMEExperimentObserverDelegate> weakDelegate = delegate;
    target->async([weakDelegate, client] {
      if (auto d = weakDelegate.lock()) d->clientDidReceiveNewSnapshot(client);
    });
  }
}
