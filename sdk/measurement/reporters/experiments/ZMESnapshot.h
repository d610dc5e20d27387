// One SDK's experiments at one time, as fetched, pending, activated or launched.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/measurement/reporters/experiments/ZMEExperiment.h"

class ZMPBSnapshot;

class ZMESnapshot {
 public:
  // nullptr (logged) for an empty name, an absent list or a null element. Each experiment is kept
  // as a copy under its ID; a later one with the same ID replaces an earlier one.
  static std::shared_ptr<ZMESnapshot>
  initWithSDKNameExperiments(const std::string& SDKName,
                             const std::optional<std::vector<std::shared_ptr<ZMEExperiment>>>& experiments);
  // The SDK name from slot 0 and the experiments of slot 1; experiments that cannot be read are skipped.
  static std::shared_ptr<ZMESnapshot> initWithProtobuf(const ZMPBSnapshot* proto);

  const std::string& SDKName() const { return SDKName_; }
  // Experiments ordered by ID.
  std::vector<std::shared_ptr<ZMEExperiment>> experiments() const;
  std::shared_ptr<ZMEExperiment> experimentWithID(int32_t experimentID) const;
  // The flag from the first experiment (in ID order) that has one of that name.
  std::shared_ptr<ZMPBFlag> flagByName(const std::string& name) const;
  // Adds to the experiment of that ID, creating it when absent. A null ID or flag is refused (logged).
  void addFlagForExperimentID(const std::shared_ptr<ZMPBFlag>& flag, const std::optional<int32_t>& experimentID);
  void addFlagsForExperimentID(const ZMEFlagList& flags, const std::optional<int32_t>& experimentID);
  std::shared_ptr<ZMPBSnapshot> proto() const;
  // SDK name and experiments only: the copy has a fresh timestamp and is not manually activated.
  std::shared_ptr<ZMESnapshot> copy() const;

  double timestamp() const;
  void setTimestamp(double timestamp);
  bool manuallyActivated() const;
  void setManuallyActivated(bool manuallyActivated);

  explicit ZMESnapshot(std::string SDKName);

 private:
  std::string SDKName_;
  mutable std::mutex mutex_;
  std::map<int32_t, std::shared_ptr<ZMEExperiment>> experimentsByExperimentID_;
  double timestamp_;
  bool manuallyActivated_ = false;
};
