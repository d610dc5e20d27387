// Routing of engine log lines to the installed sink, else to the measurement monitor (monitor
// lines) or the console (the utilities' lines).
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dispatch/DispatchShutdown.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/SystemLog.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"

namespace {

std::mutex gSinkMutex;
ZIDLogSink& sinkSlot() {
  static auto* sink = new ZIDLogSink;  // used until the process's very end
  return *sink;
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
// A constant table, never destroyed: a store's state written back by a destructor at the process's
// exit still logs through here after every static object of this file is gone.
bool isStoreFailure(int64_t code) {
  static constexpr std::array<int64_t, 18> kCodes = {12056, 23053, 23054, 23061, 23063, 23064, 23066, 23067, 23068,
                                                     23069, 23070, 23071, 23269, 34009, 34011, 34023, 34024, 43000};
  static_assert(std::is_sorted(kCodes.begin(), kCodes.end()));
  return std::binary_search(kCodes.begin(), kCodes.end(), code);
}

// Holds back the repeats of store failures within a minute (platform clock uptime), keeping the
// last line held back of each code and the total of counted lines, for the next line that goes out
// or for the end of the run.
class StoreFailureLimiter {
 public:
  // Whether `line` goes out now; when it does, it carries what was held back. `count` is the
  // counted value of a counted line (its first context).
  bool admit(ZIDLogLine& line, const uint64_t* count) {
    const double now = Clock::uptime();
    std::lock_guard lock(mutex_);
    auto [entry, first] = kinds_.try_emplace(line.code);
    Kind& k = entry->second;
    // A clock that went back (another time line in tests) counts as the interval being over.
    if (!first && now >= k.lastLogged && now - k.lastLogged < kInterval) {
      ++k.lines;
      if (count != nullptr) k.count += *count;
      k.last = line;
      return false;
    }
    if (count != nullptr) line.contexts = {std::to_string(*count + k.count)};
    if (k.lines > 0) line.contexts.push_back(std::to_string(k.lines) + " more since the last report");
    k = Kind{now, 0, 0, {}};
    return true;
  }

  // The last line held back of each code, carrying what was held back; forgets it.
  std::vector<ZIDLogLine> takeHeldBack() {
    std::vector<ZIDLogLine> out;
    std::lock_guard lock(mutex_);
    for (auto& [code, k] : kinds_) {
      if (k.lines == 0) continue;
      ZIDLogLine line = std::move(k.last);
      if (k.count > 0) line.contexts = {std::to_string(k.count)};
      line.contexts.push_back(std::to_string(k.lines) + " more since the last report");
      out.push_back(std::move(line));
      k.lines = k.count = 0;
    }
    return out;
  }

  void reset() {
    std::lock_guard lock(mutex_);
    kinds_.clear();
  }

 private:
  static constexpr double kInterval = 60.0;
  struct Kind {
    double lastLogged = 0;
    uint64_t lines = 0;  // held back since the last line that went out
    uint64_t count = 0;  // their counts' total
    ZIDLogLine last;     // the last of them
  };
  std::mutex mutex_;
  std::map<int64_t, Kind> kinds_;
};

// The last count of each spell not yet sent, and the highest count sent of each code.
class SpellCounts {
 public:
  // Whether the line goes out now.
  bool note(int64_t code, ZIDLogLine line, uint64_t count, bool now) {
    std::lock_guard lock(mutex_);
    Spell& spell = spells_[code];
    // A line that goes out sets the count a later one must pass: a count that starts again from
    // one (another intake) is a spell of its own.
    if (now) {
      spell.sent = count;
      if (spell.pending && spell.pendingCount <= count) spell.pending.reset();
      return true;
    }
    if (count > spell.sent && (!spell.pending || count > spell.pendingCount)) {
      spell.pending = std::move(line);
      spell.pendingCount = count;
    }
    return false;
  }
  // The lines of the code (every code: nullptr) whose last count was not sent; forgets them.
  std::vector<ZIDLogLine> take(const int64_t* code) {
    std::vector<ZIDLogLine> out;
    std::lock_guard lock(mutex_);
    for (auto& [key, spell] : spells_) {
      if ((code && key != *code) || !spell.pending) continue;
      spell.sent = spell.pendingCount;
      out.push_back(std::move(*spell.pending));
      spell.pending.reset();
    }
    return out;
  }
  void reset() {
    std::lock_guard lock(mutex_);
    spells_.clear();
  }

 private:
  struct Spell {
    uint64_t sent = 0;
    std::optional<ZIDLogLine> pending;
    uint64_t pendingCount = 0;
  };
  std::mutex mutex_;
  std::map<int64_t, Spell> spells_;
};

SpellCounts& spellCounts() {
  static auto* counts = new SpellCounts;  // used until the process's very end
  return *counts;
}

StoreFailureLimiter& storeFailureLimiter() {
  static auto* limiter = new StoreFailureLimiter;  // used until the process's very end
  return *limiter;
}

// Whether the line goes out now (carrying what was held back before it).
bool admitted(ZIDLogLine& line, const uint64_t* count = nullptr) {
  return !isStoreFailure(line.code) || storeFailureLimiter().admit(line, count);
}

const bool kHeldBackReportedAtTheEnd = (DispatchAddProcessDrainedHandler([] { ZIDMonitorLogHeldBackNow(); }), true);

}  // namespace

ZIDLogSink ZIDSetLogSink(ZIDLogSink sink) {
  // A new reader sees the first failure of each kind again.
  storeFailureLimiter().reset();
  spellCounts().reset();
  std::lock_guard lock(gSinkMutex);
  ZIDLogSink previous = std::move(sinkSlot());
  sinkSlot() = std::move(sink);
  return previous;
}

namespace {

ZIDLogLine monitorLine(int level, int64_t code, const std::string& message, std::vector<std::string> contexts) {
  ZIDLogLine line;
  line.channel = ZIDLogChannel::Monitor;
  line.level = level;
  line.code = code;
  line.message = message;
  line.contexts = std::move(contexts);
  return line;
}

}  // namespace

void ZIDMonitorLog(int level, int64_t code, const std::string& message, std::vector<std::string> contexts) {
  ZIDLogLine line = monitorLine(level, code, message, std::move(contexts));
  if (admitted(line)) deliver(line);
}

void ZIDMonitorLogCount(int level, int64_t code, const std::string& message, uint64_t count) {
  ZIDLogLine line = monitorLine(level, code, message, {std::to_string(count)});
  if (admitted(line, &count)) deliver(line);
}

void ZIDMonitorLogSpell(int level, int64_t code, const std::string& message, std::vector<std::string> contexts,
                        uint64_t count, bool now) {
  ZIDLogLine line = monitorLine(level, code, message, std::move(contexts));
  if (spellCounts().note(code, now ? ZIDLogLine{} : line, count, now)) {
    if (admitted(line)) deliver(line);
  }
}

void ZIDMonitorLogSpellEnded(int64_t code) {
  for (ZIDLogLine& line : spellCounts().take(&code))
    if (admitted(line)) deliver(line);
}

void ZIDMonitorLogHeldBackNow() {
  for (ZIDLogLine& line : spellCounts().take(nullptr)) deliver(line);
  for (ZIDLogLine& line : storeFailureLimiter().takeHeldBack()) {
    if (line.channel == ZIDLogChannel::Utilities) {
      line.message += " (" + line.contexts.back() + ")";
      line.contexts.clear();
    }
    deliver(line);
  }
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
  ZIDLogLine line;
  line.channel = ZIDLogChannel::Utilities;
  line.level = static_cast<int>(level);
  line.code = code;
  line.message = message;
  line.service = kZIDLoggerService;
  line.messageCode = ZIDMessageCode(code);
  if (!admitted(line)) return;
  // The utilities' logger has no contexts: what was held back goes into the text.
  if (!line.contexts.empty()) line.message += " (" + line.contexts.back() + ")";
  line.contexts.clear();
  deliver(line);
}
