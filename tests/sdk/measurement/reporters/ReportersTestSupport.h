// Fixtures for the reporters' tests: a sandbox, the virtual clock and a shared monitor whose calls
// are recorded.
#pragma once

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/ProcessInfo.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/monitor/ZMASLLogger.h"
#include "tests/support/TemporarySandbox.h"

// Gives each test a monitor of its own and records what is logged through it. The environment
// installs the monitor as the shared one, and its observer appends every message to a list that
// tests query by code; this logger swallows the text so test output stays quiet. Create the
// environment before the objects under test, since they log through the shared monitor.
class SilentLogger : public ZMASLLogger {
 public:
  void logMessage(const std::string&, const std::string&, int64_t, int64_t) override {}
};

class ReportersTestEnvironment {
 public:
  struct Call {
    int64_t level;
    int64_t code;
    std::string message;
    std::vector<Value> contexts;
  };

  ReportersTestEnvironment() {
    ProcessInfo::processInfo()->setArguments({"test"});
    ZIDMonitor::setInstallSourceProbe([] { return false; });
    monitor = ZIDMonitor::initWithLogLevel(6, std::make_shared<SilentLogger>(), 42);
    monitor->setObserver(
        [this](int64_t level, int64_t code, const std::string& message, const std::vector<Value>& contexts) {
          std::lock_guard lock(mutex_);
          calls_.push_back({level, code, message, contexts});
        });
    ZIDMonitor::setSharedMonitor(monitor);
  }
  ~ReportersTestEnvironment() {
    // Flushing comes first because the observer captures this object and writes into calls_.
    monitor->flush();
    ZIDMonitor::setSharedMonitor(nullptr);
    ZIDMonitor::setInstallSourceProbe(nullptr);
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  bool logged(int64_t code) const {
    // Searches a copy, since calls() takes the mutex itself and it is not recursive.
    auto all = calls();
    return std::any_of(all.begin(), all.end(), [&](const Call& c) { return c.code == code; });
  }
  void clearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }

  TemporarySandbox sandbox{TemporarySandbox::Place::inMemory};
  VirtualClock clock;
  std::shared_ptr<ZIDMonitor> monitor;

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};
