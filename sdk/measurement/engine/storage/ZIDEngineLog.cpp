// Routing of engine log lines to the installed sink, else to the measurement monitor (monitor
// lines) or the console (the utilities' lines).
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "platform/foundation/LogLimiter.h"
#include "platform/foundation/SystemLog.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"

namespace {

std::mutex gSinkMutex;
ZIDLogSink& sinkSlot() {
  static ZIDLogSink sink;
  return sink;
}

const char* utilitiesLevelName(int level) {
  switch (static_cast<ZIDUtilitiesLogLevel>(level)) {
    case ZIDUtilitiesLogLevel::Error: return "ERROR";
    case ZIDUtilitiesLogLevel::Warning: return "WARNING";
    case ZIDUtilitiesLogLevel::Info: return "INFO";
  }
  return "INFO";
}

void deliver(const ZIDLogLine& line) {
  ZIDLogSink sink;
  {
    std::lock_guard lock(gSinkMutex);
    sink = sinkSlot();
  }
  if (sink) {
    sink(line);
    return;
  }
  if (line.channel == ZIDLogChannel::Monitor) {
    // The monitor decides by level and debug mode what is printed, and samples errors and warnings
    // into the monitoring data of the next bundles.
    if (auto monitor = ZIDMonitor::sharedMonitor()) {
      ZIDMonitor::Contexts contexts(line.contexts.begin(), line.contexts.end());
      monitor->logWithLevelContexts(line.level, line.code, line.message, contexts);
    }
    return;
  }
  SystemLog::log(line.service + "[" + line.messageCode + "] " + utilitiesLevelName(line.level) + ": " + line.message);
}

// The codes of store failures: the transaction and its steps in the database and its table layer,
// the event write's data-loss steps and the persisted-state file.
bool isStoreFailure(int64_t code) {
  static const std::set<int64_t> kCodes = {12056, 23053, 23054, 23061, 23063, 23064, 23066, 23067, 23068,
                                           23069, 23070, 23071, 23269, 34009, 34011, 34023, 43000};
  return kCodes.count(code) != 0;
}

LogLimiter& storeFailureLimiter() {
  static LogLimiter limiter;
  return limiter;
}

// Whether a store failure goes out now; heldBack receives how many were held back before it.
bool shouldLogStoreFailure(int64_t code, uint64_t* heldBack) {
  *heldBack = 0;
  return !isStoreFailure(code) || storeFailureLimiter().shouldLog(std::to_string(code), heldBack);
}

}  // namespace

ZIDLogSink ZIDSetLogSink(ZIDLogSink sink) {
  // A new reader sees the first failure of each kind again.
  storeFailureLimiter().reset();
  std::lock_guard lock(gSinkMutex);
  ZIDLogSink previous = std::move(sinkSlot());
  sinkSlot() = std::move(sink);
  return previous;
}

void ZIDMonitorLog(int level, int64_t code, const std::string& message, std::vector<std::string> contexts) {
  uint64_t heldBack = 0;
  if (!shouldLogStoreFailure(code, &heldBack)) return;
  if (heldBack > 0) contexts.push_back(std::to_string(heldBack) + " more since the last report");
  ZIDLogLine line;
  line.channel = ZIDLogChannel::Monitor;
  line.level = level;
  line.code = code;
  line.message = message;
  line.contexts = std::move(contexts);
  deliver(line);
}

bool ZIDMonitorLogIsHeard(int level) {
  {
    std::lock_guard lock(gSinkMutex);
    if (sinkSlot()) return true;
  }
  auto monitor = ZIDMonitor::sharedMonitor();
  return monitor && monitor->wouldHandleLevel(level);
}

std::string ZIDMessageCode(int64_t code) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "I-ACS%06ld", static_cast<long>(code));
  return buffer;
}

void ZIDUtilitiesLog(ZIDUtilitiesLogLevel level, int64_t code, const std::string& message) {
  uint64_t heldBack = 0;
  if (!shouldLogStoreFailure(code, &heldBack)) return;
  ZIDLogLine line;
  line.channel = ZIDLogChannel::Utilities;
  line.level = static_cast<int>(level);
  line.code = code;
  line.message = message + LogLimiter::heldBackText(heldBack);
  line.service = kZIDLoggerService;
  line.messageCode = ZIDMessageCode(code);
  deliver(line);
}
