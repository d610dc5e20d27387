// Heartbeat records: their JSON form and their payload.
#include "sdk/core/heartbeat/Heartbeat.h"

#include "sdk/core/heartbeat/HeartbeatCoding.h"
#include "sdk/core/heartbeat/HeartbeatsPayload.h"

// Turns one heartbeat into a payload with a single agent and date, or into a JSON dictionary that
// decoded can rebuild it from. HeartbeatsBundle stores its buffer elements through encoded and
// decoded, so the two must agree on keys and value types. Decoding gives a complete heartbeat or
// nullopt.
HeartbeatsPayload Heartbeat::makePayload() const {
  return HeartbeatsPayload({HeartbeatsPayload::UserAgentPayload{agent, {date}}});
}

Value Heartbeat::encoded() const {
  Value::Array periods;
  for (TimePeriod period : timePeriods) periods.push_back(TimePeriodUtil::encoded(period));
  return Value::dictionary({{"agent", Value(agent)},
                            {"date", HeartbeatCoding::encodeDate(date)},
                            {"version", Value(static_cast<long long>(version))},
                            {"timePeriods", Value(std::move(periods))}});
}

std::optional<Heartbeat> Heartbeat::decoded(const Value& value) {
  const Value* agent = HeartbeatCoding::requiredKey(value, "agent");
  const Value* date = HeartbeatCoding::requiredKey(value, "date");
  const Value* version = HeartbeatCoding::requiredKey(value, "version");
  const Value* periods = HeartbeatCoding::requiredKey(value, "timePeriods");
  // requiredKey returns nullptr for a missing key and also when value is no dictionary, so this
  // test covers both before the pointers are used.
  if (!agent || !date || !version || !periods || !agent->isString() || !periods->isArray()) return std::nullopt;
  auto day = HeartbeatCoding::decodeDate(*date);
  auto number = HeartbeatCoding::decodeInteger(*version);
  if (!day || !number) return std::nullopt;
  std::vector<TimePeriod> timePeriods;
  for (const Value& item : periods->asArray()) {
    auto period = TimePeriodUtil::decoded(item);
    // One undecodable period rejects the whole heartbeat instead of shortening its list.
    if (!period) return std::nullopt;
    timePeriods.push_back(*period);
  }
  return Heartbeat(agent->asString(), *day, std::move(timePeriods), *number);
}
