// One experiment of a snapshot: its ID (0 for the launched experiment) and its flags by name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

class ZMPBExperiment;
class ZMPBFlag;

using ZMEFlagList = std::vector<std::shared_ptr<ZMPBFlag>>;

class ZMEExperiment {
 public:
  // nullptr (logged) when the ID is null or not a number, the flags are absent, or one flag is null.
  static std::shared_ptr<ZMEExperiment> initWithExperimentIDFlags(const Value& experimentID,
                                                                  const std::optional<ZMEFlagList>& flags);
  // The ID from slot 0 (0 when unset), the flags from slot 1; nullptr for a null message.
  static std::shared_ptr<ZMEExperiment> initWithProtobuf(const ZMPBExperiment* proto);

  int32_t experimentID() const { return experimentID_; }
  // All flags, ordered by name.
  ZMEFlagList flags() const;
  bool addFlag(const std::shared_ptr<ZMPBFlag>& flag);
  std::shared_ptr<ZMPBFlag> flagWithName(const std::string& name) const;
  std::shared_ptr<ZMEExperiment> copy() const;
  std::shared_ptr<ZMPBExperiment> proto() const;

  explicit ZMEExperiment(int32_t experimentID) : experimentID_(experimentID) {}

 private:
  int32_t experimentID_;
  mutable std::mutex mutex_;
  std::map<std::string, std::shared_ptr<ZMPBFlag>> flagsByName_;
};
