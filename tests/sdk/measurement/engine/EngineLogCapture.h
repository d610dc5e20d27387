// Collects the engine's log lines while it lives, for tests that check which codes were logged.
#pragma once

#include <algorithm>
#include <mutex>
#include <vector>

#include "sdk/measurement/engine/storage/ZIDEngineLog.h"

// Puts its own recording sink in place of the log's current one and restores that one at
// destruction, so nested captures must end in reverse order of creation. A mutex guards the
// collected lines, so logging and the queries may come from different threads.
class EngineLogCapture {
 public:
  EngineLogCapture() {
    previous_ = ZIDSetLogSink([this](const ZIDLogLine& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~EngineLogCapture() { ZIDSetLogSink(previous_); }
  EngineLogCapture(const EngineLogCapture&) = delete;
  EngineLogCapture& operator=(const EngineLogCapture&) = delete;

  bool hasCode(int64_t code) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(), [&](const ZIDLogLine& line) { return line.code == code; });
  }
  // Returns a copy, so the caller can walk it while logging goes on.
  std::vector<ZIDLogLine> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<ZIDLogLine> lines_;
  ZIDLogSink previous_;
};
