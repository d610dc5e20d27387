// Snapshots: one SDK's experiments by ID, flag lookup, copies and the wire form.
#include "sdk/measurement/reporters/experiments/ZMESnapshot.h"

#include "platform/foundation/Date.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBExperiment.h"
#include "sdk/measurement/messages/ZMPBFlag.h"
#include "sdk/measurement/messages/ZMPBSnapshot.h"
#include "sdk/measurement/reporters/experiments/ZMEManager.h"
#include "sdk/measurement/reporters/experiments/ZMEMonitor.h"

// Holds one SDK's experiments by ID, looks flags up in them and converts them to and from the wire
// message. Building from a message ends in the same checks as building from a list, and both store
// copies of the experiments. The snapshot's mutex guards the map, the timestamp and the manual
// activation mark, but not the experiments' contents: getters hand out the stored objects, so a
// change to one shows in the snapshot. Flag reads and additions run on the experiments after that
// mutex is released.
ZMESnapshot::ZMESnapshot(std::string SDKName)
    : SDKName_(std::move(SDKName)), timestamp_(Date::now().timeIntervalSince1970()) {}

std::shared_ptr<ZMESnapshot>
ZMESnapshot::initWithSDKNameExperiments(const std::string& SDKName,
                                        const std::optional<std::vector<std::shared_ptr<ZMEExperiment>>>& experiments) {
  const ZMEMonitor& monitor = ZMEManager::monitor();
  if (SDKName.empty()) {
    monitor.logWithLevel(2, 840000, "Cannot create snapshot with an invalid SDK name", Value(SDKName));
    return nullptr;
  }
  // Only a missing list is refused; an empty one gives a valid snapshot without experiments.
  if (!experiments) {
    monitor.logWithLevel(2, 840001, "Cannot create snapshot with an experiment list of nil");
    return nullptr;
  }
  auto snapshot = std::make_shared<ZMESnapshot>(SDKName);
  for (const auto& experiment : *experiments) {
    // One null entry rejects the whole list, and the partly filled snapshot is dropped.
    if (!experiment) {
      monitor.logWithLevel(2, 840002, "Cannot create snapshot with an invalid experiment", Value());
      return nullptr;
    }
    // The copy separates the snapshot from the caller's object. When two entries share an ID, the
    // later one replaces the earlier.
    snapshot->experimentsByExperimentID_[experiment->experimentID()] = experiment->copy();
  }
  return snapshot;
}

std::shared_ptr<ZMESnapshot> ZMESnapshot::initWithProtobuf(const ZMPBSnapshot* proto) {
  if (!proto) return nullptr;
  // A missing name becomes empty text, which initWithSDKNameExperiments refuses and logs as
  // 840000.
  std::string name = ZMPBGetString(proto, ZMPBSnapshot::sdk_name).value_or("");
  std::vector<std::shared_ptr<ZMEExperiment>> experiments;
  auto messages = ZMPBGetMessageArray<ZMPBExperiment>(proto, ZMPBSnapshot::experiments);
  for (const auto& message : messages.value_or(std::vector<std::shared_ptr<ZMPBExperiment>>{})) {
    // Messages that give no experiment are left out here, so they don't trip the null check that
    // would reject the whole list.
    if (auto experiment = ZMEExperiment::initWithProtobuf(message.get())) experiments.push_back(experiment);
  }
  return initWithSDKNameExperiments(name, experiments);
}

std::vector<std::shared_ptr<ZMEExperiment>> ZMESnapshot::experiments() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<ZMEExperiment>> out;
  out.reserve(experimentsByExperimentID_.size());
  // Only the pointers are copied under the lock, so callers can loop over the result without
  // holding it.
  for (const auto& [id, experiment] : experimentsByExperimentID_) out.push_back(experiment);
  return out;
}

std::shared_ptr<ZMEExperiment> ZMESnapshot::experimentWithID(int32_t experimentID) const {
  std::lock_guard lock(mutex_);
  auto it = experimentsByExperimentID_.find(experimentID);
  return it == experimentsByExperimentID_.end() ? nullptr : it->second;
}

std::shared_ptr<ZMPBFlag> ZMESnapshot::flagByName(const std::string& name) const {
  for (const auto& experiment : experiments()) {
    // The first experiment that has the flag wins; later ones with the same name are not
    // consulted.
    if (auto flag = experiment->flagWithName(name)) return flag;
  }
  return nullptr;
}

void ZMESnapshot::addFlagForExperimentID(const std::shared_ptr<ZMPBFlag>& flag,
                                         const std::optional<int32_t>& experimentID) {
  const ZMEMonitor& monitor = ZMEManager::monitor();
  if (!experimentID) {
    monitor.logWithLevel(2, 840003, "Cannot add flag into empty experiment ID");
    return;
  }
  if (!flag) {
    monitor.logWithLevel(2, 840004, "Cannot add an invalid flag into a snapshot");
    return;
  }
  std::shared_ptr<ZMEExperiment> experiment;
  {
    std::lock_guard lock(mutex_);
    // Finding and creating happen under one lock, so two threads adding to the same new ID get the
    // same experiment. The null slot that [] inserts is filled before the lock is released.
    auto& slot = experimentsByExperimentID_[*experimentID];
    if (!slot) slot = std::make_shared<ZMEExperiment>(*experimentID);
    experiment = slot;
  }
  experiment->addFlag(flag);
}

void ZMESnapshot::addFlagsForExperimentID(const ZMEFlagList& flags, const std::optional<int32_t>& experimentID) {
  // Each flag is checked on its own: a null one is logged and skipped while the rest are added.
  // Without an ID every flag logs 840003, and an empty list does nothing, not even create the
  // experiment.
  for (const auto& flag : flags) addFlagForExperimentID(flag, experimentID);
}

std::shared_ptr<ZMPBSnapshot> ZMESnapshot::proto() const {
  auto message = ZMPBSnapshot::initWithMessageInfo();
  if (!message) return nullptr;
  ZMPBSetString(message.get(), ZMPBSnapshot::sdk_name, SDKName_);
  std::vector<std::shared_ptr<ZMPBExperiment>> protos;
  for (const auto& experiment : experiments()) {
    if (auto proto = experiment->proto()) protos.push_back(proto);
  }
  // The message carries only the name and the experiments, not the timestamp or the manual mark.
  // The array is set even when it is empty.
  ZMPBSetMessageArray(message.get(), ZMPBSnapshot::experiments, protos);
  return message;
}

std::shared_ptr<ZMESnapshot> ZMESnapshot::copy() const {
  auto snapshot = std::make_shared<ZMESnapshot>(SDKName_);
  // Only the source needs locking, as no other thread can see the new snapshot yet.
  std::lock_guard lock(mutex_);
  for (const auto& [id, experiment] : experimentsByExperimentID_) {
    snapshot->experimentsByExperimentID_[id] = experiment->copy();
  }
  return snapshot;
}

double ZMESnapshot::timestamp() const {
  std::lock_guard lock(mutex_);
  return timestamp_;
}

void ZMESnapshot::setTimestamp(double timestamp) {
  // Replaces the creation time from the constructor, in seconds since 1970. A snapshot decoded
  // from a message holds the moment of decoding until this is called.
  std::lock_guard lock(mutex_);
  timestamp_ = timestamp;
}

bool ZMESnapshot::manuallyActivated() const {
  std::lock_guard lock(mutex_);
  return manuallyActivated_;
}

void ZMESnapshot::setManuallyActivated(bool manuallyActivated) {
  std::lock_guard lock(mutex_);
  manuallyActivated_ = manuallyActivated;
}
