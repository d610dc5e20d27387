// One recorded heartbeat: the SDK's user agent on one UTC day, for the periods it counts in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "sdk/core/heartbeat/HeartbeatsPayloadConvertible.h"
#include "sdk/core/heartbeat/TimePeriod.h"

class Heartbeat : public HeartbeatsPayloadConvertible {
 public:
  Heartbeat(std::string agent, Date date, std::vector<TimePeriod> timePeriods, int64_t version = 0)
      : agent(std::move(agent)), date(date), version(version), timePeriods(std::move(timePeriods)) {}

  std::string agent;
  Date date;  // the start of a UTC day
  int64_t version = 0;
  std::vector<TimePeriod> timePeriods;

  HeartbeatsPayload makePayload() const override;

  // {"agent", "date" (seconds since 2001), "version", "timePeriods"}; every key is required.
  Value encoded() const;
  static std::optional<Heartbeat> decoded(const Value& value);

  bool operator==(const Heartbeat& other) const {
    return agent == other.agent && date == other.date && version == other.version && timePeriods == other.timePeriods;
  }
};
