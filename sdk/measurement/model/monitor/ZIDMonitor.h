// The single logging sink of the measurement SDK: levels, numeric codes, debug and verbose modes
// switched by launch arguments and persisted flags, and one random sample of monitorable messages
// kept in user defaults for upload.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class DispatchQueue;
class Exception;
class UserDefaults;
class ZMASLLogger;
class ZIDMonitoringSampledData;

// 0-2 error, 3-5 warning, 6 notice, 7 debug, 8 verbose; 2 and 5 (and 9+) are never printed, and
// 1, 2, 4, 5 (and 9+) are sampled.
using ZIDMonitorLevel = int64_t;

inline constexpr const char* kZIDMonitorQueueLabel = "ZIDMonitorQueue";
inline constexpr const char* kZIDMonitorSuiteName = "com.zoderi.zud.measurement.monitor";
inline constexpr const char* kZIDMonitorDefaultLogTag = "<RuvEvavivadoda>";
inline constexpr const char* kZIDDebugModeKey = "/zoderi/measurement/debug_mode";
inline constexpr const char* kZIDVerboseLoggingKey = "/zoderi/measurement/verbose_logging";
inline constexpr const char* kZIDHealthMonitorKey = "/zoderi/measurement/health_monitor";
inline constexpr const char* kZIDMonitorMigrationStateKey = "/zoderi/measurement/monitor_migration_state";
// The analytics library version "10.28.0" in the SDK's numeric form.
inline constexpr int64_t kZIDDefaultLibraryVersion = 102800000;
// Seconds between two writes of the message sample to user defaults during a burst of messages.
inline constexpr double kZIDMonitorSampleSaveInterval = 0.1;

class ZIDMonitor : public std::enable_shared_from_this<ZIDMonitor> {
 public:
  using Contexts = std::vector<Value>;
  // Sees every call before any filtering by level (diagnostics and tests), with a user's values left
  // out as logWithLevelContexts says.
  using Observer =
      std::function<void(ZIDMonitorLevel level, int64_t code, const std::string& message, const Contexts& contexts)>;

  static std::shared_ptr<ZIDMonitor> initWithLibraryVersion(int64_t libraryVersion);
  static std::shared_ptr<ZIDMonitor> initWithLogLevel(ZIDMonitorLevel logLevel, std::shared_ptr<ZMASLLogger> logger,
                                                      int64_t libraryVersion);
  ~ZIDMonitor();

  // The process-wide monitor every measurement component logs through; made on first use with
  // the default library version unless the engine installed its own.
  static std::shared_ptr<ZIDMonitor> sharedMonitor();
  static void setSharedMonitor(std::shared_ptr<ZIDMonitor> monitor);

  void logWithLevel(ZIDMonitorLevel level, int64_t messageCode, const std::string& message) {
    logWithLevelContexts(level, messageCode, message, {});
  }
  void logWithLevel(ZIDMonitorLevel level, int64_t messageCode, const std::string& message, const Value& context) {
    logWithLevelContexts(level, messageCode, message, {context});
  }
  void logWithLevel(ZIDMonitorLevel level, int64_t messageCode, const std::string& message, const Value& context1,
                    const Value& context2) {
    logWithLevelContexts(level, messageCode, message, {context1, context2});
  }
  void logWithLevel(ZIDMonitorLevel level, int64_t messageCode, const std::string& message, const Value& context1,
                    const Value& context2, const Value& context3) {
    logWithLevelContexts(level, messageCode, message, {context1, context2, context3});
  }
  // With debug mode off, a context that carries a user's value (ZIDMonitorUserValuePositions) is shown
  // by its kind and size only: to the observer, on the console and in the sample alike.
  void logWithLevelContexts(ZIDMonitorLevel level, int64_t messageCode, const std::string& message,
                            const Contexts& contexts);

  ZIDMonitorLevel logLevel() const { return logLevel_.load(); }
  void setLogLevel(ZIDMonitorLevel level) { logLevel_.store(level); }
  void setDebugModeEnabled(bool enabled);
  bool isDebugModeEnabled() const { return debugMode_.load(); }
  void setVerboseLoggingEnabled(bool enabled);
  bool isVerboseLoggingEnabled() const { return verbose_.load(); }
  void setEncodeContexts(bool encode) { encodeContexts_.store(encode); }
  bool encodeContexts() const { return encodeContexts_.load(); }
  std::string logTag() const;
  void setLogTag(const std::string& tag);
  bool usesCoreLoggerSettings() const { return coreLogger_; }
  int64_t libraryVersion() const { return libraryVersion_; }

  // The SDK logger would print the level and the level is not silent.
  bool isLoggableLevel(ZIDMonitorLevel level) const;
  // A message of the level would reach somebody: the observer, the logger or the monitoring data.
  // Callers whose message costs work to make (a formatted event) ask first.
  bool wouldHandleLevel(ZIDMonitorLevel level);

  static bool isSilentLevel(ZIDMonitorLevel level);
  static bool isMonitorableLevel(ZIDMonitorLevel level);
  static std::optional<std::string> logLevelDescriptionFromLogLevel(ZIDMonitorLevel level);
  // nullopt stands for a nil message.
  static std::string stringWithLogMessage(const std::optional<std::string>& message, ZIDMonitorLevel level,
                                          const Contexts& contexts, bool encodeContexts);
  // Contexts as they may leave the device: kinds and orders of magnitude, never user data.
  static std::string encodedStringWithContextArray(const Contexts& contexts, bool insertSpaces);
  static std::string encodedStringWithContextObject(const Value& context);
  // The first frame naming an SDK symbol, else the exception's name.
  static std::optional<std::string> lastZIDSymbolFromException(const std::string& name,
                                                               const std::vector<std::string>& callStackSymbols);
  static std::optional<std::string> lastZIDSymbolFromException(const Exception* exception);
  static std::string monitoringDataKeyWithMessage(const std::string& message, ZIDMonitorLevel level,
                                                  int64_t libraryVersion);

  // Called by the engine when it builds an upload; the sample text or nullopt.
  std::optional<std::string> monitoringDataForDispatchWithSamplePeriod(double samplePeriod,
                                                                       double lastSampledTimestamp);
  // Called by the engine on a data reset.
  void clearMonitoringData();
  // The current sample (tests and diagnostics), read on the monitor queue.
  std::optional<Value::Array> sampledData();
  // Waits for the work queued so far on the monitor queue and writes a sample change not yet written.
  void flush();

  std::shared_ptr<DispatchQueue> monitorQueue() const { return queue_; }
  void setObserver(Observer observer);
  // Replaces the sample's random source (tests); runs on the monitor queue.
  void setSampleRandomSource(std::function<uint64_t(uint64_t)> source);

  // The install-source probe: YES for an App Store installation, which keeps debug and verbose
  // modes off. Replaceable for tests; nullptr restores the environment's answer.
  static void setInstallSourceProbe(std::function<bool()> probe);
  static bool isFromAppStore();

  // Public for make_shared; use the factories.
  struct Token {};
  ZIDMonitor(Token, ZIDMonitorLevel logLevel, std::shared_ptr<ZMASLLogger> logger, int64_t libraryVersion);

 private:
  void start();
  void readLaunchSettings();
  void migrateMonitorDataOnMonitorQueue();
  void loadMonitoringDataFromUserDefaultsOnMonitorQueue();
  void saveMonitoringDataToUserDefaultsOnMonitorQueue();
  // Writes the sample and synchronises the suite.
  void saveSampleOnMonitorQueue();
  // Writes the sample (and a migration's end still unwritten) one interval after the last write, or
  // at the process's end when that comes first.
  void scheduleSampleSaveOnMonitorQueue(double delay);
  void synchronizeToDiskOnMonitorQueue();
  void insertOrUpdateMonitoringDataOnMonitorQueue(const std::string& message, const std::string& encodedContext,
                                                  ZIDMonitorLevel level, Date loggedAt);
  void logToConsole(int64_t messageCode, const std::string& message, ZIDMonitorLevel level);
  // logWithLevelContexts once a user's values are left out of the contexts.
  void deliver(ZIDMonitorLevel level, int64_t messageCode, const std::string& message, const Contexts& contexts);
  // Hands a message's work to the monitor queue, or to the thread's delivery batch.
  void submit(std::function<void()> work);
  friend class ZIDMonitorDeliveryBatch;

  std::atomic<ZIDMonitorLevel> logLevel_;
  std::shared_ptr<ZMASLLogger> logger_;
  std::unique_ptr<ZIDMonitoringSampledData> sampledData_;  // monitor queue only
  std::function<uint64_t(uint64_t)> randomSource_;         // monitor queue only
  // Sample writes (monitor queue only): a change not yet written, a deferred write waiting, and
  // the uptime of the last write.
  std::vector<NotificationObserverToken> appEndObservers_;  // background and termination
  bool sampleUnsaved_ = false;
  bool sampleSaveScheduled_ = false;
  // Moved on by every write of the sample: a scheduled write from before it does nothing.
  uint64_t sampleSaveGeneration_ = 0;
  // A migration that moved nothing (a fresh install) ended in memory; its state goes out with the
  // next sample write.
  bool migrationUnsaved_ = false;
  double lastSampleSave_ = -kZIDMonitorSampleSaveInterval;
  std::shared_ptr<DispatchQueue> queue_;
  int64_t libraryVersion_;
  std::shared_ptr<UserDefaults> monitorDefaults_;
  std::shared_ptr<UserDefaults> sharedDefaults_;
  bool coreLogger_ = false;
  std::atomic<bool> debugMode_{false};
  std::atomic<bool> verbose_{false};
  std::atomic<bool> encodeContexts_{false};
  mutable std::mutex mutex_;  // log tag and observer
  std::string logTag_ = kZIDMonitorDefaultLogTag;
  Observer observer_;
};

// While one lives, the messages its thread logs reach their monitor's queue as one block when the
// outermost one ends, in the order logged and with the times they were logged at: a burst of
// messages costs its thread one hand-over instead of one for each message.
class ZIDMonitorDeliveryBatch {
 public:
  ZIDMonitorDeliveryBatch();
  ~ZIDMonitorDeliveryBatch();
  ZIDMonitorDeliveryBatch(const ZIDMonitorDeliveryBatch&) = delete;
  ZIDMonitorDeliveryBatch& operator=(const ZIDMonitorDeliveryBatch&) = delete;

 private:
  bool outermost_;
};

// The monitor contexts of SDK errors among the contexts, joined with ",".
std::string ZIDMonitorCollectErrorContexts(const ZIDMonitor::Contexts& contexts);
