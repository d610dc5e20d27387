// The SDK's leveled logger over the system log stand-in.
#include "sdk/foundation/logger/ZUTLogger.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"
#include "sdk/foundation/logger/ZUTLogRedaction.h"

namespace {

// Filters log lines on the caller's thread and writes them from one serial queue. A line is
// checked against level and debug mode, formatted if needed, prefixed and masked, then queued; the
// queue writes it to the system log and, when enabled, to standard error. One process-wide state
// holds the settings. Changes to the filter mask and the standard error switch made after setup
// travel through the same queue, so they take effect in order with the lines around them.
constexpr uint32_t kInitialFilterMask = 63;  // levels 0 to notice

// Level, debug mode and the destinations are read on every caller's thread without a lock, so
// they are atomics; the prefix is text and takes a small lock.
struct LoggerState {
  // Null until ZUTLoggerInitialize has run, so a function that queues work has to call that first.
  std::shared_ptr<DispatchQueue> queue;
  std::atomic<long> level{ZUTLoggerLevelNotice};
  std::atomic<bool> debugMode{false};
  std::atomic<uint32_t> filterMask{kInitialFilterMask};
  std::atomic<bool> writesToSTDERR{false};
  std::mutex prefixMutex;
  std::string versionPrefix;
};

// Never destroyed: lines may still be queued while the process exits.
LoggerState& loggerState() {
  static LoggerState* s = new LoggerState;
  return *s;
}

DispatchOnce gInitialized;

// Systems before 10 showed the client's lines only on standard error.
bool systemNeedsSTDERR() {
  // strtol reads just the leading integer: "9.3.5" gives 9 and turns standard error on, "10.2"
  // gives 10 and does not. Text without a leading number gives 0, which counts as an old system.
  std::string version = ZUTAppEnvironmentUtil::systemVersion();
  return std::strtol(version.c_str(), nullptr, 10) < 10;
}

void writeLine(const std::string& line) {
  SystemLog::log(line);
  if (loggerState().writesToSTDERR.load()) {
    std::string out = line + "\n";
    // One write per line so lines from other writers never interleave with it.
    ssize_t ignored = ::write(STDERR_FILENO, out.data(), out.size());
    (void)ignored;
  }
}

// The line is completed here, on the caller's thread, so it carries the prefix in force when it
// was logged, even if another version is registered before the queue writes it.
void enqueueLine(const std::string& service, const std::string& messageCode, const std::string& text) {
  LoggerState& s = loggerState();
  std::string prefix;
  {
    std::lock_guard<std::mutex> lock(s.prefixMutex);
    prefix = s.versionPrefix;
  }
  std::string line = prefix + " - " + service + "[" + messageCode + "] " + ZUTRedactSecrets(text);
  s.queue->async([line = std::move(line)] { writeLine(line); });
}

// Lower numbers are more severe. At level 5 (notice) a warning (4) passes and an info line (6)
// does not, unless debug mode or forceLog lets it through.
bool passes(ZUTLoggerLevel level, bool forceLog) {
  const LoggerState& s = loggerState();
  return forceLog || s.debugMode.load() || level <= s.level.load();
}

std::string formatted(const char* format, va_list args) {
  if (!format) return "";
  // vsnprintf consumes its argument list, so the sizing pass works on a copy and leaves args
  // intact for the real pass.
  va_list sizing;
  va_copy(sizing, args);
  int length = std::vsnprintf(nullptr, 0, format, sizing);
  va_end(sizing);
  if (length <= 0) return "";
  // One byte more than the text, because vsnprintf also writes a terminating zero: "abc" has
  // length 3, needs 4 bytes, and is cut back to 3 below.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

}  // namespace

void ZUTLoggerInitialize() {
  dispatchOnce(gInitialized, [] {
    LoggerState& s = loggerState();
    s.queue = DispatchQueue::create(kZUTLoggingQueueLabel, DispatchQueue::Attributes::serial, DispatchQoS::background);
    if (systemNeedsSTDERR()) s.writesToSTDERR = true;
  });
}

void ZUTLoggerEnableSTDERR() {
  ZUTLoggerInitialize();
  // Queued rather than set directly, so lines logged earlier keep their old destination.
  // ZUTLoggerWritesToSTDERR may still return false until the queue reaches this block.
  loggerState().queue->async([] { loggerState().writesToSTDERR = true; });
}

void ZUTLoggerForceDebug() {
  ZUTLoggerInitialize();
  if (ZUTAppEnvironmentUtil::isFromAppStore()) return;
  loggerState().debugMode = true;
  ZUTSetLoggerLevel(ZUTLoggerLevelDebug);
}

void ZUTSetLoggerLevel(ZUTLoggerLevel level) {
  if (level < ZUTLoggerLevelMin || level > ZUTLoggerLevelMax) {
    ZUTLogError(kZUTLoggerService, false, "I-COR000023", "Invalid logger level, %ld", static_cast<long>(level));
    return;
  }
  ZUTLoggerInitialize();
  // App Store builds never become more verbose than warning through this call.
  if (level >= ZUTLoggerLevelNotice && ZUTAppEnvironmentUtil::isFromAppStore()) return;
  LoggerState& s = loggerState();
  // The level applies to callers at once, while the mask below follows after the lines already
  // queued; a reader that needs both in step calls ZUTLoggerFlush first.
  s.level = level;
  // Sets bits 0 to level: level 5 gives (1 << 6) - 1 = 63, level 7 gives (1 << 8) - 1 = 255.
  uint32_t mask = (1u << (static_cast<unsigned>(level) + 1)) - 1;
  s.queue->async([mask] { loggerState().filterMask = mask; });
}

bool ZUTIsLoggableLevel(ZUTLoggerLevel level) {
  ZUTLoggerInitialize();
  return passes(level, false);
}

void ZUTLoggerRegisterVersion(const std::string& version) {
  ZUTLoggerInitialize();
  LoggerState& s = loggerState();
  std::lock_guard<std::mutex> lock(s.prefixMutex);
  s.versionPrefix = version;
}

void ZUTLogBasic(ZUTLoggerLevel level, const std::string& service, bool forceLog, const std::string& messageCode,
                 const std::string& message) {
  ZUTLoggerInitialize();
  if (!passes(level, forceLog)) return;
  enqueueLine(service, messageCode, message);
}

void ZUTLogBasicV(ZUTLoggerLevel level, const std::string& service, bool forceLog, const std::string& messageCode,
                  const char* format, va_list args) {
  ZUTLoggerInitialize();
  // Checked before formatting, so a dropped line costs no formatting work.
  if (!passes(level, forceLog)) return;
  enqueueLine(service, messageCode, formatted(format, args));
}

#define ZUT_LOG_AT_LEVEL(name, level)                                                                                  \
  void name(const std::string& service, bool forceLog, const std::string& messageCode, const char* format, ...) {      \
    va_list args;                                                                                                      \
    va_start(args, format);                                                                                            \
    ZUTLogBasicV(level, service, forceLog, messageCode, format, args);                                                 \
    va_end(args);                                                                                                      \
  }

ZUT_LOG_AT_LEVEL(ZUTLogError, ZUTLoggerLevelError)
ZUT_LOG_AT_LEVEL(ZUTLogWarning, ZUTLoggerLevelWarning)
ZUT_LOG_AT_LEVEL(ZUTLogNotice, ZUTLoggerLevelNotice)
ZUT_LOG_AT_LEVEL(ZUTLogInfo, ZUTLoggerLevelInfo)
ZUT_LOG_AT_LEVEL(ZUTLogDebug, ZUTLoggerLevelDebug)

#undef ZUT_LOG_AT_LEVEL

void ZUTLoggerFlush() {
  ZUTLoggerInitialize();
  // The queue is serial, so this empty block runs only after everything queued before it. Calling
  // this from a block on that queue would make it wait for itself.
  loggerState().queue->sync([] {});
}

ZUTLoggerLevel ZUTLoggerCurrentLevel() { return static_cast<ZUTLoggerLevel>(loggerState().level.load()); }

bool ZUTLoggerIsDebugMode() { return loggerState().debugMode.load(); }

uint32_t ZUTLoggerClientFilterMask() { return loggerState().filterMask.load(); }

bool ZUTLoggerWritesToSTDERR() { return loggerState().writesToSTDERR.load(); }

void ZUTLoggerReset() {
  // Must come first: a mask or standard error change still in the queue would otherwise run after
  // the reset and undo it. The queue itself is kept.
  ZUTLoggerFlush();
  LoggerState& s = loggerState();
  s.level = ZUTLoggerLevelNotice;
  s.debugMode = false;
  s.filterMask = kInitialFilterMask;
  s.writesToSTDERR = systemNeedsSTDERR();
  std::lock_guard<std::mutex> lock(s.prefixMutex);
  s.versionPrefix.clear();
}
