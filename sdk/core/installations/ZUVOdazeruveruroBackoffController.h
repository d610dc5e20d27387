// Whether the installations component may send its next registration or token request after
// failures: exponential waits for recoverable failures, a day for unrecoverable ones.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/foundation/Date.h"

enum ZUVOdazeruveruroBackoffEvent : int64_t {
  ZUVOdazeruveruroBackoffEventSuccess = 0,
  ZUVOdazeruveruroBackoffEventRecoverableFailure = 1,
  ZUVOdazeruveruroBackoffEventUnrecoverableFailure = 2,
};

class ZUVOdazeruveruroBackoffEventData {
 public:
  static constexpr double kMaximumRecoverableInterval = 30 * 60;
  static constexpr double kUnrecoverableInterval = 24 * 60 * 60;

  ZUVOdazeruveruroBackoffEventData(int64_t eventType, Date lastEventDate, int64_t eventCount)
      : eventType_(eventType), lastEventDate_(lastEventDate), eventCount_(eventCount),
        backoffTimeInterval_(backoffTimeIntervalWithEvent(eventType, eventCount)) {}

  int64_t eventType() const { return eventType_; }
  Date lastEventDate() const { return lastEventDate_; }
  int64_t eventCount() const { return eventCount_; }
  double backoffTimeInterval() const { return backoffTimeInterval_; }

  static double backoffTimeIntervalWithEvent(int64_t eventType, int64_t eventCount);
  // min(2^attempt + up to 0.999 s, 1800 s).
  static double recoverableErrorBackoffTimeForAttemptNumber(int64_t attemptNumber);
  // A uniformly random whole number of milliseconds from 0 to 999, in seconds.
  static double randomMilliseconds();

 private:
  const int64_t eventType_;
  const Date lastEventDate_;
  const int64_t eventCount_;
  const double backoffTimeInterval_;
};

class ZUVOdazeruveruroBackoffController {
 public:
  using CurrentDateProvider = std::function<Date()>;

  // With the platform clock.
  ZUVOdazeruveruroBackoffController();
  explicit ZUVOdazeruveruroBackoffController(CurrentDateProvider currentDateProvider);

  bool isNextRequestAllowed();
  void registerEvent(int64_t event);

  std::optional<ZUVOdazeruveruroBackoffEventData> lastEventData() const;

 private:
  const CurrentDateProvider currentDateProvider_;
  mutable std::mutex mutex_;
  std::optional<ZUVOdazeruveruroBackoffEventData> lastEventData_;
};
