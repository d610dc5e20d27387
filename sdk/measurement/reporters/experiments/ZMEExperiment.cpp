// Experiments: construction from values and messages, flags by name, copies and the wire form.
#include "sdk/measurement/reporters/experiments/ZMEExperiment.h"

#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBExperiment.h"
#include "sdk/measurement/messages/ZMPBFlag.h"
#include "sdk/measurement/reporters/experiments/ZMEManager.h"
#include "sdk/measurement/reporters/experiments/ZMEMonitor.h"

// Builds experiments from plain values or from messages, looks up and adds their flags by name,
// and turns them back into messages. Both ways in end in initWithExperimentIDFlags, so the same
// checks hold for each. The flag map is the one state that changes after construction, and mutex_
// guards it in the methods that read or write it on a shared object. Flag messages themselves are
// shared by pointer between experiments, their copies and the messages made from them.
std::shared_ptr<ZMEExperiment> ZMEExperiment::initWithExperimentIDFlags(const Value& experimentID,
                                                                        const std::optional<ZMEFlagList>& flags) {
  const ZMEMonitor& monitor = ZMEManager::monitor();
  if (experimentID.isNull()) {
    monitor.logWithLevel(2, 870000, "Cannot create an experiment without ID");
    return nullptr;
  }
  if (!experimentID.isNumber()) {
    monitor.logWithLevel(2, 870001, "Experiment ID must be a number. ID", experimentID);
    return nullptr;
  }
  if (!flags) {
    monitor.logWithLevel(2, 870002, "Cannot create an experiment with invalid flags");
    return nullptr;
  }
  // The ID is narrowed to 32 bits, the width in which proto() writes it.
  auto experiment = std::make_shared<ZMEExperiment>(static_cast<int32_t>(experimentID.integerValue()));
  // No lock is needed while the object is still local. A flag without a name is kept under the
  // empty string here, whereas addFlag refuses it; flagWithName cannot return it, but flags()
  // does.
  for (const auto& flag : *flags) {
    if (!flag) {
      monitor.logWithLevel(2, 870003, "Cannot add non-flag into the experiment. Flag", Value());
      return nullptr;
    }
    // A repeated name keeps the last flag.
    experiment->flagsByName_[ZMPBGetString(flag.get(), ZMPBFlag::name).value_or("")] = flag;
  }
  return experiment;
}

std::shared_ptr<ZMEExperiment> ZMEExperiment::initWithProtobuf(const ZMPBExperiment* proto) {
  if (!proto) return nullptr;
  int32_t experimentID =
      ZMPBHasField(proto, ZMPBExperiment::experiment_id) ? ZMPBGetInt32(proto, ZMPBExperiment::experiment_id) : 0;
  // An absent array becomes an empty list, because nullopt would make the call below refuse the
  // experiment. An experiment without flags is valid.
  ZMEFlagList flags = ZMPBGetMessageArray<ZMPBFlag>(proto, ZMPBExperiment::flags).value_or(ZMEFlagList{});
  return initWithExperimentIDFlags(Value(experimentID), flags);
}

// Returns a list of its own, so the caller can walk it without the lock while another thread adds
// flags.
ZMEFlagList ZMEExperiment::flags() const {
  std::lock_guard lock(mutex_);
  ZMEFlagList out;
  out.reserve(flagsByName_.size());
  for (const auto& [name, flag] : flagsByName_) out.push_back(flag);
  return out;
}

// A flag whose name is already present replaces the old one, and that also returns true.
bool ZMEExperiment::addFlag(const std::shared_ptr<ZMPBFlag>& flag) {
  const ZMEMonitor& monitor = ZMEManager::monitor();
  if (!flag) {
    monitor.logWithLevel(2, 870004, "Cannot add empty flag into an experiment. ID", Value(experimentID_));
    return false;
  }
  if (!ZMPBHasField(flag.get(), ZMPBFlag::name)) {
    monitor.logWithLevel(2, 870006, "Cannot add a flag without name into an experiment. ID", Value(experimentID_));
    return false;
  }
  std::lock_guard lock(mutex_);
  flagsByName_[ZMPBGetString(flag.get(), ZMPBFlag::name).value_or("")] = flag;
  return true;
}

std::shared_ptr<ZMPBFlag> ZMEExperiment::flagWithName(const std::string& name) const {
  if (name.empty()) {
    ZMEManager::monitor().logWithLevel(2, 870007, "Cannot retrieve a flag without a flag name");
    return nullptr;
  }
  std::lock_guard lock(mutex_);
  auto it = flagsByName_.find(name);
  return it == flagsByName_.end() ? nullptr : it->second;
}

std::shared_ptr<ZMEExperiment> ZMEExperiment::copy() const {
  auto experiment = std::make_shared<ZMEExperiment>(experimentID_);
  // Locking the source is enough, as no one else can see the new object yet.
  std::lock_guard lock(mutex_);
  experiment->flagsByName_ = flagsByName_;  // flag messages are not changed once made
  return experiment;
}

std::shared_ptr<ZMPBExperiment> ZMEExperiment::proto() const {
  auto message = ZMPBExperiment::initWithMessageInfo();
  if (!message) return nullptr;
  ZMPBSetInt32(message.get(), ZMPBExperiment::experiment_id, experimentID_);
  // flags() takes mutex_ itself. Holding the lock around this call would lock a non-recursive
  // mutex twice on one thread.
  ZMPBSetMessageArray(message.get(), ZMPBExperiment::flags, flags());
  return message;
}
