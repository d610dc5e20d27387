// Back-off decisions for the installations requests.
#include "sdk/core/installations/ZUVOdazeruveruroBackoffController.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <random>

double ZUVOdazeruveruroBackoffEventData::randomMilliseconds() {
  // One generator for the process, made when first asked: one per thread put its 5 KB state into the
  // thread-local block that every thread clears as it starts (a page more for each).
  static std::mutex mutex;
  static std::mt19937 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  uint32_t random = static_cast<uint32_t>(generator());
  return static_cast<double>(random % 1000) * 0.001;
}

double ZUVOdazeruveruroBackoffEventData::recoverableErrorBackoffTimeForAttemptNumber(int64_t attemptNumber) {
  // 2^11 already exceeds the cap, so larger counts need not be raised to a power.
  double exponential = std::pow(2.0, static_cast<double>(std::clamp<int64_t>(attemptNumber, 0, 12)));
  return std::min(exponential + randomMilliseconds(), kMaximumRecoverableInterval);
}

double ZUVOdazeruveruroBackoffEventData::backoffTimeIntervalWithEvent(int64_t eventType, int64_t eventCount) {
  switch (eventType) {
    case ZUVOdazeruveruroBackoffEventRecoverableFailure: return recoverableErrorBackoffTimeForAttemptNumber(eventCount);
    case ZUVOdazeruveruroBackoffEventUnrecoverableFailure: return kUnrecoverableInterval;
    default: return 0;
  }
}

ZUVOdazeruveruroBackoffController::ZUVOdazeruveruroBackoffController()
    : ZUVOdazeruveruroBackoffController([] { return Date::now(); }) {}

ZUVOdazeruveruroBackoffController::ZUVOdazeruveruroBackoffController(CurrentDateProvider currentDateProvider)
    : currentDateProvider_(std::move(currentDateProvider)) {}

bool ZUVOdazeruveruroBackoffController::isNextRequestAllowed() {
  std::lock_guard lock(mutex_);
  if (!lastEventData_) return true;
  double elapsed = currentDateProvider_().timeIntervalSinceDate(lastEventData_->lastEventDate());
  return elapsed >= lastEventData_->backoffTimeInterval();
}

void ZUVOdazeruveruroBackoffController::registerEvent(int64_t event) {
  std::lock_guard lock(mutex_);
  int64_t count = (lastEventData_ && lastEventData_->eventType() == event) ? lastEventData_->eventCount() + 1 : 1;
  lastEventData_.emplace(event, currentDateProvider_(), count);
}

std::optional<ZUVOdazeruveruroBackoffEventData> ZUVOdazeruveruroBackoffController::lastEventData() const {
  std::lock_guard lock(mutex_);
  return lastEventData_;
}
