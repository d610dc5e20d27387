// Fixtures for the measurement model tests: a sandbox, a hand-set clock and a fresh shared monitor
// whose console lines and calls are recorded.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/logger/ZUTLogger.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/monitor/ZMASLLogger.h"
#include "tests/support/TemporarySandbox.h"

// Puts process-wide services under a test's control and restores them afterwards.
// ModelTestEnvironment installs the ManualClock and a monitor that writes to two recorders:
// RecordingLogger keeps the console lines, and the monitor's observer keeps calls with their raw
// context values. Construction replaces static state and destruction resets it to defaults, so two
// environments must not overlap. Tests look mostly at message codes.
class ManualClock : public ClockSource {
 public:
  double now() const override { return now_; }
  // Uptime and boot time add up to now(): with the starting value, 1699999000 + 1000 = 1700000000.
  double uptime() const override { return now_ - 1000; }
  double bootTime() const override { return 1000; }
  void set(double seconds) { now_ = seconds; }
  void advance(double seconds) { now_ += seconds; }

 private:
  double now_ = 1700000000;
};

class RecordingLogger : public ZMASLLogger {
 public:
  struct Line {
    std::string message;
    std::string tag;
    int64_t code;
    int64_t level;
  };
  void logMessage(const std::string& message, const std::string& logTag, int64_t messageCode,
                  int64_t logLevel) override {
    // Lines may come from another thread than the one reading them.
    std::lock_guard lock(mutex_);
    lines_.push_back({message, logTag, messageCode, logLevel});
  }
  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool printed(int64_t code) const {
    // Searches a copy, so the lock is not held while the predicate runs.
    auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const Line& l) { return l.code == code; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Line> lines_;
};

struct MonitorCall {
  int64_t level;
  int64_t code;
  std::string message;
  std::vector<Value> contexts;
};

// Installs a sandbox, a clock at a fixed time, plain launch arguments and a new shared monitor.
class ModelTestEnvironment {
 public:
  ModelTestEnvironment() {
    Clock::setSource(&clock);
    ProcessInfo::processInfo()->setArguments({"test"});
    ZIDMonitor::setInstallSourceProbe([] { return false; });
    ZUTLoggerReset();
    logger = std::make_shared<RecordingLogger>();
    monitor = ZIDMonitor::initWithLogLevel(6, logger, 42);
    // The observer is attached before the monitor becomes the shared one, so calls made through
    // the shared monitor are recorded from the first. It captures this and must not run after the
    // environment is gone.
    monitor->setObserver(
        [this](int64_t level, int64_t code, const std::string& message, const std::vector<Value>& contexts) {
          std::lock_guard lock(mutex_);
          calls_.push_back({level, code, message, contexts});
        });
    ZIDMonitor::setSharedMonitor(monitor);
  }
  // Flushing first delivers pending calls while the recording members still exist; the shared
  // monitor is dropped after that.
  ~ModelTestEnvironment() {
    monitor->flush();
    ZIDMonitor::setSharedMonitor(nullptr);
    ZIDMonitor::setInstallSourceProbe(nullptr);
    ZUTLoggerReset();
    Clock::setSource(nullptr);
  }

  std::vector<MonitorCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Looks through everything since construction or the last clearCalls(), so a code from an
  // earlier step also satisfies it.
  bool logged(int64_t code) const {
    auto all = calls();
    return std::any_of(all.begin(), all.end(), [&](const MonitorCall& c) { return c.code == code; });
  }
  // Codes in order of arrival, repeats included.
  std::vector<int64_t> codes() const {
    std::vector<int64_t> out;
    for (const auto& c : calls()) out.push_back(c.code);
    return out;
  }
  void clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  // Declared first, so it is built before the other members and destroyed after them.
  TemporarySandbox sandbox{TemporarySandbox::Place::inMemory};
  ManualClock clock;
  std::shared_ptr<RecordingLogger> logger;
  std::shared_ptr<ZIDMonitor> monitor;

 private:
  mutable std::mutex mutex_;
  std::vector<MonitorCall> calls_;
};
