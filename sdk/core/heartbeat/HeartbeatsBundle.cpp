// Heartbeat bundles: appending with overwrite, taking one day out, JSON form and payload.
#include "sdk/core/heartbeat/HeartbeatsBundle.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "sdk/core/heartbeat/HeartbeatCoding.h"
#include "sdk/core/heartbeat/HeartbeatsPayload.h"

namespace {

// Pairs a bounded ring of heartbeats with a map of the date last logged for each period.
// HeartbeatController::log reads the map to find the periods that are due, then calls append,
// which updates both. Taking a heartbeat out leaves the map alone, so a day already handed over is
// not logged again. The encoded form carries capacity, map and ring together, and decoded accepts
// all three or nothing.
HeartbeatsBundle::LastAddedDates freshDates() {
  HeartbeatsBundle::LastAddedDates dates;
  // A date this far back makes the elapsed time computed in HeartbeatController::log huge, so a
  // new bundle's periods start out due.
  for (TimePeriod period : TimePeriodUtil::allCases) dates[period] = HeartbeatCoding::distantPast();
  return dates;
}

}  // namespace

HeartbeatsBundle::HeartbeatsBundle(int64_t capacity) : HeartbeatsBundle(capacity, freshDates()) {}

HeartbeatsBundle::HeartbeatsBundle(int64_t capacity, LastAddedDates lastAddedHeartbeatDates)
    : capacity_(capacity), lastAddedHeartbeatDates_(std::move(lastAddedHeartbeatDates)), buffer_(capacity) {}

HeartbeatsBundle::HeartbeatsBundle(int64_t capacity, LastAddedDates dates, RingBuffer<Heartbeat> buffer)
    : capacity_(capacity), lastAddedHeartbeatDates_(std::move(dates)), buffer_(std::move(buffer)) {}

void HeartbeatsBundle::append(const Heartbeat& heartbeat) {
  // With no room for a heartbeat the dates stay untouched too, so they never claim a heartbeat
  // that was not stored.
  if (capacity_ < 1) return;
  std::optional<Heartbeat> overwritten;
  RingBufferError error;
  if (buffer_.push(heartbeat, &overwritten, &error)) {
    if (overwritten) {
      // Periods still pointing at the heartbeat just pushed out become due again. This has to come
      // before the new dates are set: if the old and new heartbeats share a date, the reset would
      // otherwise wipe out the new entries.
      for (auto& [period, date] : lastAddedHeartbeatDates_)
        if (date == overwritten->date) date = HeartbeatCoding::distantPast();
    }
    for (TimePeriod period : heartbeat.timePeriods) lastAddedHeartbeatDates_[period] = heartbeat.date;
    return;
  }
  // The stored tail is unusable: start over and keep a trace of the fault in the agent text.
  *this = HeartbeatsBundle(capacity_);
  std::string description = error.localizedDescription();
  // A space sets the error part off from the agent, so hyphens keep it in one piece: "a b" becomes
  // "error/a-b".
  std::replace(description.begin(), description.end(), ' ', '-');
  Heartbeat diagnostic(heartbeat.agent + " error/" + description, heartbeat.date, heartbeat.timePeriods, 0);
  buffer_.push(diagnostic);
  for (TimePeriod period : diagnostic.timePeriods) lastAddedHeartbeatDates_[period] = diagnostic.date;
}

// Pops until a heartbeat's date equals the given one exactly, so callers pass the start of a day,
// as log stores it. Without a match everything goes back and the result is nullopt.
std::optional<Heartbeat> HeartbeatsBundle::takeHeartbeat(Date date) {
  std::vector<Heartbeat> popped;
  std::optional<Heartbeat> found;
  while (auto heartbeat = buffer_.pop()) {
    if (heartbeat->date == date) {
      found = std::move(heartbeat);
      break;
    }
    popped.push_back(std::move(*heartbeat));
  }
  // Undoes the pops last to first: if C and then B came off, B is pushed and then C. The pops
  // freed the slots these need.
  for (auto it = popped.rbegin(); it != popped.rend(); ++it) buffer_.push(std::move(*it));
  return found;
}

HeartbeatsPayload HeartbeatsBundle::makePayload() const {
  // Grouped by agent; within an agent the dates keep the slot order of the buffer.
  std::map<std::string, std::vector<Date>> datesByAgent;
  for (const Heartbeat& heartbeat : buffer_.elements()) datesByAgent[heartbeat.agent].push_back(heartbeat.date);
  std::vector<HeartbeatsPayload::UserAgentPayload> entries;
  entries.reserve(datesByAgent.size());
  for (auto& [agent, dates] : datesByAgent) entries.push_back({agent, std::move(dates)});  // map order: ascending bytes
  return HeartbeatsPayload(std::move(entries));
}

Value HeartbeatsBundle::encoded() const {
  Value::Array dates;
  // The map is flattened to period, date, period, date, so two periods give four elements.
  for (const auto& [period, date] : lastAddedHeartbeatDates_) {
    dates.push_back(TimePeriodUtil::encoded(period));
    dates.push_back(HeartbeatCoding::encodeDate(date));
  }
  return Value::dictionary(
      {{"capacity", Value(static_cast<long long>(capacity_))},
       {"lastAddedHeartbeatDates", Value(std::move(dates))},
       {"buffer", buffer_.encoded([](const Heartbeat& heartbeat) { return heartbeat.encoded(); })}});
}

std::optional<HeartbeatsBundle> HeartbeatsBundle::decoded(const Value& value) {
  const Value* capacity = HeartbeatCoding::requiredKey(value, "capacity");
  const Value* dates = HeartbeatCoding::requiredKey(value, "lastAddedHeartbeatDates");
  const Value* buffer = HeartbeatCoding::requiredKey(value, "buffer");
  if (!capacity || !dates || !buffer || !dates->isArray()) return std::nullopt;
  auto count = HeartbeatCoding::decodeInteger(*capacity);
  // Bounds the capacity read from storage before a bundle is made with it.
  if (!count || *count > kMaximumCapacity) return std::nullopt;
  const Value::Array& pairs = dates->asArray();
  // An odd count means a period without its date; the check also keeps pairs[i + 1] below within
  // range.
  if (pairs.size() % 2 != 0) return std::nullopt;
  LastAddedDates lastAdded;
  for (size_t i = 0; i < pairs.size(); i += 2) {
    auto period = TimePeriodUtil::decoded(pairs[i]);
    auto date = HeartbeatCoding::decodeDate(pairs[i + 1]);
    if (!period || !date) return std::nullopt;
    // If a period appears twice, the later pair wins.
    lastAdded[*period] = *date;
  }
  auto ring = RingBuffer<Heartbeat>::decoded(*buffer, [](const Value& item) { return Heartbeat::decoded(item); });
  if (!ring) return std::nullopt;
  return HeartbeatsBundle(*count, std::move(lastAdded), std::move(*ring));
}
