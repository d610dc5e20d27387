// The heartbeat controller: the once-per-period rule and the two kinds of flush.
#include "sdk/core/heartbeat/HeartbeatController.h"

#include <cmath>
#include <vector>

#include "sdk/core/heartbeat/HeartbeatStorage.h"

HeartbeatController::HeartbeatController(const std::string& id)
    : HeartbeatController(HeartbeatStorage::instance(id), [] { return Date::now(); }) {}

HeartbeatController::HeartbeatController(std::shared_ptr<HeartbeatStorageProtocol> storage, DateSource dateSource)
    : storage_(std::move(storage)), dateSource_(std::move(dateSource)) {}

Date HeartbeatController::startOfDay(Date date) {
  // The ISO 8601 calendar in GMT is the proleptic Gregorian calendar without daylight saving and,
  // as on the platform, without leap seconds: every day is 86400 s and days start at multiples of
  // 86400 s from 1970-01-01. The device's own time zone plays no part.
  double seconds = date.timeIntervalSince1970();
  if (!std::isfinite(seconds)) return date;
  return Date(std::floor(seconds / 86400.0) * 86400.0);
}

Date HeartbeatController::dateProvider() const { return startOfDay(dateSource_()); }

void HeartbeatController::log(const std::string& agent) {
  Date today = dateProvider();
  int64_t capacity = heartbeatsStorageCapacity_;
  storage_->updateAsync([capacity, today, agent](std::optional<HeartbeatsBundle> stored) {
    HeartbeatsBundle bundle = stored ? std::move(*stored) : HeartbeatsBundle(capacity);
    std::vector<TimePeriod> due;
    for (const auto& [period, lastAdded] : bundle.lastAddedHeartbeatDates()) {
      // Signed difference: a last-added date after today (clock set back) never qualifies.
      if (today.timeIntervalSinceDate(lastAdded) >= TimePeriodUtil::timeInterval(period)) due.push_back(period);
    }
    if (!due.empty()) bundle.append(Heartbeat(agent, today, due, 0));
    return std::optional<HeartbeatsBundle>(std::move(bundle));
  });
}

HeartbeatsPayload HeartbeatController::flush() {
  int64_t capacity = heartbeatsStorageCapacity_;
  std::optional<HeartbeatsBundle> previous;
  bool exchanged = storage_->exchange(
      [capacity](std::optional<HeartbeatsBundle> stored) -> std::optional<HeartbeatsBundle> {
        if (!stored) return std::nullopt;
        return HeartbeatsBundle(capacity, stored->lastAddedHeartbeatDates());
      },
      &previous);
  if (!exchanged || !previous) return HeartbeatsPayload::empty();
  return previous->makePayload();
}

HeartbeatsPayload HeartbeatController::flushHeartbeatFromToday() {
  Date today = dateProvider();
  std::optional<Heartbeat> todays;
  storage_->updateSync([&todays, today](std::optional<HeartbeatsBundle> stored) -> std::optional<HeartbeatsBundle> {
    if (!stored) return std::nullopt;
    todays = stored->takeHeartbeat(today);
    return stored;
  });
  if (!todays) return HeartbeatsPayload::empty();
  return todays->makePayload();
}
