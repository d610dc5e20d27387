// The measurement monitor: console filtering, modes and the persisted message sample.
#include "sdk/measurement/model/monitor/ZIDMonitor.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/DispatchLastAtExit.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"
#include "sdk/foundation/logger/ZUTLogger.h"
#include "sdk/measurement/model/monitor/ZIDMonitorUserValues.h"
#include "sdk/measurement/model/monitor/ZIDMonitoringSampledData.h"
#include "sdk/measurement/model/monitor/ZMASLLogger.h"
#include "sdk/measurement/model/util/NSError+ZIDAdditions.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Guards monitorSlot, as probeMutex guards probeSlot. These function-local statics are built on
// first use, so a component that logs during static initialisation still finds them ready.
std::mutex& monitorMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<ZIDMonitor>& monitorSlot() {
  static std::shared_ptr<ZIDMonitor> monitor;
  return monitor;
}
std::mutex& probeMutex() {
  static std::mutex m;
  return m;
}
std::function<bool()>& probeSlot() {
  static std::function<bool()> probe;
  return probe;
}

// The readable form of a context for the console, as opposed to the encoded one. The object cases
// go from specific to general: exception, error, wrapped value, and last the class name with the
// pointer, so an object of an unknown class still yields a text.
std::string describeContext(const Value& context) {
  switch (context.type()) {
    case Value::Type::Null: return "(nil)";
    case Value::Type::String:
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real: return context.stringValue();
    case Value::Type::Object: {
      if (auto exception = context.asObject<Exception>()) {
        // With a symbol found, the line reads "symbol: reason". An exception without user info
        // symbols gets its own name in that place.
        auto symbol = ZIDMonitor::lastZIDSymbolFromException(exception.get());
        return symbol ? *symbol + ": " + exception->reason() : exception->reason();
      }
      if (auto error = context.asObject<Error>()) return error->description();
      if (auto value = ZIDValue::fromObject(context)) return value->description();
      // No description of its own: class and address.
      const auto* ref = context.objectRef();
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, "%p", ref ? ref->pointer.get() : nullptr);
      std::string className = ref && ref->type ? ref->type->name() : "NSObject";
      if (ref && ref->type) {
        // The registered runtime class name is preferred; the C++ type name, which may be mangled,
        // stands in when the registry has no entry.
        if (const RuntimeClass* cls = ClassRegistry::shared().classForType(*ref->type)) className = cls->name();
      }
      return "<" + className + " " + buffer + ">";
    }
    default: return context.description();
  }
}

// Hides an exact number behind its decade. 1234 has the power 1000 and gives "1000...9999"; -1234
// gives "-9999...-1000", the smaller bound first. Values between -99 and 99, zero included, are
// returned exactly, which also keeps zero away from log10.
std::string orderOfMagnitude(int64_t v) {
  // The absolute value is taken as a double because negating INT64_MIN as an integer would
  // overflow.
  double magnitude = std::fabs(static_cast<double>(v));
  if (magnitude < 100) return std::to_string(v);
  // Rounding removes the fraction pow may leave, so that the cast to an integer cannot land one
  // below the power of ten.
  double power = std::round(std::pow(10.0, std::floor(std::log10(magnitude))));
  // 10p - 1 leaves the 64-bit range for |v| >= 10^18: such bounds stop at the range's end.
  auto clamp = [](double d) -> long long {
    if (d >= 9223372036854775807.0) return INT64_MAX;
    if (d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<long long>(d);
  };
  char buffer[64];
  if (v > 0) {
    long long p = clamp(power);
    // The test is made on the double, before any integer arithmetic: for 5 * 10^18 the next power
    // is 10^19, beyond the 64-bit range, so the upper bound becomes INT64_MAX.
    long long upper = power * 10 >= 9223372036854775807.0 ? INT64_MAX : clamp(power * 10) - 1;
    std::snprintf(buffer, sizeof buffer, "%lld...%lld", p, upper);
  } else {
    long long lower = power * 10 >= 9223372036854775807.0 ? INT64_MIN + 1 : 1 - clamp(power * 10);
    std::snprintf(buffer, sizeof buffer, "%lld...%lld", lower, -clamp(power));
  }
  return buffer;
}

// Runs of white space count as one separator and leave no empty parts, so column-aligned stack
// lines split into the same words as tightly spaced ones.
std::vector<std::string> splitAtWhiteSpace(const std::string& line) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (!current.empty()) parts.push_back(std::move(current));
      // The string was moved from and its content is unspecified, so it is emptied before the next
      // word.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

}  // namespace

// Picks only errors of the measurement domain whose user info holds a non-empty string under the
// context key. Other contexts are skipped without leaving a gap, so the result is empty when
// nothing matches and deliver then appends nothing.
std::string ZIDMonitorCollectErrorContexts(const ZIDMonitor::Contexts& contexts) {
  std::string joined;
  for (const Value& context : contexts) {
    auto error = context.asObject<Error>();
    if (!error || error->domain() != kZIDMeasurementErrorDomain) continue;
    const Value* text = error->userInfo().find(kZIDMonitorContextUserInfoKey);
    if (!text || !text->isString() || text->asString().empty()) continue;
    if (!joined.empty()) joined += ",";
    joined += text->asString();
  }
  return joined;
}

std::shared_ptr<ZIDMonitor> ZIDMonitor::initWithLibraryVersion(int64_t libraryVersion) {
  return initWithLogLevel(6, std::make_shared<ZMASLLogger>(), libraryVersion);
}

// Construction has two steps because start uses weak_from_this, which yields an empty pointer
// until a shared_ptr owns the monitor. Calling start from the constructor would give blocks that
// find no monitor.
std::shared_ptr<ZIDMonitor> ZIDMonitor::initWithLogLevel(ZIDMonitorLevel logLevel, std::shared_ptr<ZMASLLogger> logger,
                                                         int64_t libraryVersion) {
  auto monitor = std::make_shared<ZIDMonitor>(Token{}, logLevel, std::move(logger), libraryVersion);
  monitor->start();
  return monitor;
}

// A null logger is replaced by a default one, so the queue blocks use logger_ without a check. The
// sampler starts empty and is replaced by the persisted one in the block that start queues.
ZIDMonitor::ZIDMonitor(Token, ZIDMonitorLevel logLevel, std::shared_ptr<ZMASLLogger> logger, int64_t libraryVersion)
    : logLevel_(logLevel), logger_(logger ? std::move(logger) : std::make_shared<ZMASLLogger>()),
      sampledData_(std::make_unique<ZIDMonitoringSampledData>()), libraryVersion_(libraryVersion) {}

// The notification blocks hold weak pointers and would do nothing after this, but their
// registrations would stay in the center.
ZIDMonitor::~ZIDMonitor() {
  for (const auto& token : appEndObservers_) NotificationCenter::defaultCenter()->removeObserver(token);
}

void ZIDMonitor::start() {
  queue_ = DispatchQueue::create(kZIDMonitorQueueLabel, DispatchQueue::Attributes::serial, DispatchQoS::background);
  monitorDefaults_ = UserDefaults::withSuiteName(kZIDMonitorSuiteName);
  sharedDefaults_ = UserDefaults::standardUserDefaults();
  std::weak_ptr<ZIDMonitor> weak = weak_from_this();
  // The migration and the sample's load read the same suite: one block looks at its file once.
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self) return;
    UserDefaults::ReadScope lookOnce;
    self->migrateMonitorDataOnMonitorQueue();
    self->loadMonitoringDataFromUserDefaultsOnMonitorQueue();
  });
  // On an App Store installation neither the arguments nor the persisted flags are looked at, so
  // the monitor stays at the level it was made with.
  if (!isFromAppStore()) readLaunchSettings();
  // The rest of a burst of messages waits an interval to be written; an application that leaves the
  // screen or ends may not live that long, so its sample is written then.
  auto center = NotificationCenter::defaultCenter();
  for (const char* name : {UIApplicationDidEnterBackgroundNotification, UIApplicationWillTerminateNotification}) {
    // The block holds the monitor weakly, as a strong pointer would keep it alive through the
    // center and its destructor would never remove the registration.
    appEndObservers_.push_back(center->addObserverForName(name, nullptr, nullptr, [weak](const Notification&) {
      if (auto self = weak.lock()) self->flush();
    }));
  }
}

void ZIDMonitor::readLaunchSettings() {
  auto arguments = ProcessInfo::processInfo()->arguments();
  auto has = [&](const char* argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
  };
  // Must be set before the two mode setters run: they read it to decide whether the SDK logger's
  // level is theirs to change. It needs both a core debug argument and the configuration class
  // being present.
  coreLogger_ = (has("-ZDRDebugEnabled") || has("-ZDRDebugDisabled")) && ClassFromString("ZDRConfiguration") != nullptr;
  // An argument that switches a mode off is tested first, so it wins over an enabling argument and
  // over the flag persisted by an earlier run. With neither, the setter is not called at all.
  if (has("-noZIDAnalyticsDebugEnabled") || has("-noDEDIrerezevaDebugEnabled") || has("-ZDRDebugDisabled")) {
    setDebugModeEnabled(false);
  } else if (sharedDefaults_->boolForKey(kZIDDebugModeKey) || has("-ZIDAnalyticsDebugEnabled") ||
             has("-DEDIrerezevaDebugEnabled") || has("-ZDRDebugEnabled")) {
    setDebugModeEnabled(true);
  }
  // Verbose comes after debug because both store the log level: with both enabled the level ends
  // at 8, and switching verbose off falls back to 7 or 6 by the debug mode just decided.
  if (has("-ZIDAnalyticsVerboseLoggingDisabled") || has("-DEDIrerezevaVerboseLoggingDisabled")) {
    setVerboseLoggingEnabled(false);
  } else if (sharedDefaults_->boolForKey(kZIDVerboseLoggingKey) || has("-ZIDAnalyticsVerboseLoggingEnabled") ||
             has("-DEDIrerezevaVerboseLoggingEnabled")) {
    setVerboseLoggingEnabled(true);
  }
}

// The monitor is created with the lock held, so two first callers cannot make two. The mutex is
// not recursive: nothing that start runs on this thread may ask for the shared monitor.
std::shared_ptr<ZIDMonitor> ZIDMonitor::sharedMonitor() {
  std::lock_guard lock(monitorMutex());
  if (!monitorSlot()) monitorSlot() = initWithLibraryVersion(kZIDDefaultLibraryVersion);
  return monitorSlot();
}

void ZIDMonitor::setSharedMonitor(std::shared_ptr<ZIDMonitor> monitor) {
  std::lock_guard lock(monitorMutex());
  monitorSlot() = std::move(monitor);
}

void ZIDMonitor::setInstallSourceProbe(std::function<bool()> probe) {
  std::lock_guard lock(probeMutex());
  probeSlot() = std::move(probe);
}

// The probe is copied under the lock and called outside it, so a slow probe blocks nobody and one
// that replaces itself does not deadlock.
bool ZIDMonitor::isFromAppStore() {
  std::function<bool()> probe;
  {
    std::lock_guard lock(probeMutex());
    probe = probeSlot();
  }
  return probe ? probe() : ZUTAppEnvironmentUtil::isFromAppStore();
}

std::string ZIDMonitor::logTag() const {
  std::lock_guard lock(mutex_);
  return logTag_;
}

void ZIDMonitor::setLogTag(const std::string& tag) {
  std::lock_guard lock(mutex_);
  logTag_ = tag;
}

void ZIDMonitor::setObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void ZIDMonitor::setDebugModeEnabled(bool enabled) {
  // A request to enable on an App Store installation takes the other branch: it switches the mode
  // off and removes the persisted flag, so the request leaves nothing behind for the next launch.
  if (enabled && !isFromAppStore()) {
    logLevel_.store(7);
    if (!coreLogger_) ZUTSetLoggerLevel(ZUTLoggerLevelDebug);
    sharedDefaults_->setBool(true, kZIDDebugModeKey);
    logWithLevel(7, 24000, "Debug mode is on");
    debugMode_.store(true);
  } else {
    logLevel_.store(6);
    if (!coreLogger_) ZUTSetLoggerLevel(ZUTLoggerLevelNotice);
    sharedDefaults_->removeObjectForKey(kZIDDebugModeKey);
    logWithLevel(7, 24001, "Debug mode is off");
    debugMode_.store(false);
  }
}

void ZIDMonitor::setVerboseLoggingEnabled(bool enabled) {
  if (enabled && !isFromAppStore()) {
    logLevel_.store(8);
    if (!coreLogger_) ZUTSetLoggerLevel(ZUTLoggerLevelDebug);
    sharedDefaults_->setBool(true, kZIDVerboseLoggingKey);
    verbose_.store(true);  // before the message, which is itself a verbose one
    logWithLevel(8, 24003, "Verbose logging is on");
  } else {
    // Verbose sits on top of debug: if debug mode is still on the level returns to 7, otherwise to
    // 6.
    logLevel_.store(debugMode_.load() ? 7 : 6);
    sharedDefaults_->removeObjectForKey(kZIDVerboseLoggingKey);
    // Logged while verbose_ is still set, because deliver drops level 8 messages once it is
    // cleared.
    logWithLevel(8, 24004, "Verbose logging is off");
    verbose_.store(false);
  }
}

// Silent and monitorable are separate questions. Levels 1 and 4 are both printable and sampled, 2
// and 5 are sampled without being printed, and 0 and 3 are printable without being sampled.
bool ZIDMonitor::isSilentLevel(ZIDMonitorLevel level) { return level == 2 || level == 5 || level >= 9; }

bool ZIDMonitor::isMonitorableLevel(ZIDMonitorLevel level) {
  return level == 1 || level == 2 || level == 4 || level == 5 || level >= 9;
}

std::optional<std::string> ZIDMonitor::logLevelDescriptionFromLogLevel(ZIDMonitorLevel level) {
  switch (level) {
    case 0:
    case 1:
    case 2: return "ERROR";
    case 3:
    case 4:
    case 5: return "WARNING";
    case 6: return "NOTICE";
    case 7: return "DEBUG";
    default: return std::nullopt;
  }
}

// The threshold is that of the SDK logger, reached by mapping the level to the logger's own scale;
// logLevel_ takes no part in it.
bool ZIDMonitor::isLoggableLevel(ZIDMonitorLevel level) const {
  return ZUTIsLoggableLevel(ZMASLLogger::ZUTLoggerLevelFromLogLevel(level)) && !isSilentLevel(level);
}

// The level checks come first because they need no lock of the monitor; the observer is looked up
// only when they say no.
bool ZIDMonitor::wouldHandleLevel(ZIDMonitorLevel level) {
  if (isLoggableLevel(level) || isMonitorableLevel(level)) return true;
  std::lock_guard lock(mutex_);
  return static_cast<bool>(observer_);
}

void ZIDMonitor::logWithLevelContexts(ZIDMonitorLevel level, int64_t messageCode, const std::string& message,
                                      const Contexts& contexts) {
  // The one rule for a user's value (a parameter, a user property, the user ID...) in a message:
  // while debug mode is off no line, sample or observer sees it, only its kind and size.
  if (!contexts.empty() && !debugMode_.load(std::memory_order_relaxed)) {
    // Bit i of the mask stands for context i: a mask of 5 (binary 101) replaces the first and
    // third contexts and leaves the second as it is. A mask of 0 means no user values, and the
    // contexts go on without a copy.
    if (const uint32_t positions = ZIDMonitorUserValuePositions(messageCode)) {
      Contexts shown = contexts;
      // The bound of 32 matches the width of the mask; shifting a 32-bit value by 32 or more is
      // undefined.
      for (size_t i = 0; i < shown.size() && i < 32; ++i) {
        if (positions & (uint32_t{1} << i)) shown[i] = ZIDMonitorUserValueFreeContext(shown[i]);
      }
      deliver(level, messageCode, message, shown);
      return;
    }
  }
  deliver(level, messageCode, message, contexts);
}

void ZIDMonitor::deliver(ZIDMonitorLevel level, int64_t messageCode, const std::string& message,
                         const Contexts& contexts) {
  Observer observer;
  {
    // The observer is copied under the lock and called without it, on the caller's thread, so it
    // may itself log or change the tag without deadlocking.
    std::lock_guard lock(mutex_);
    observer = observer_;
  }
  if (observer) observer(level, messageCode, message, contexts);

  bool loggable = isLoggableLevel(level);
  bool monitorable = isMonitorableLevel(level);
  if (!loggable && !monitorable) return;
  // Verbose messages end here while the mode is off, although the observer has already seen them.
  if (level == 8 && !verbose_.load()) return;

  std::optional<std::string> encoded;
  if (monitorable) {
    // Encoded on the caller's thread. The texts of SDK errors follow the encoded contexts: 1234
    // and an SDK error carrying the text "x" give "1000...9999,", the error's domain and then
    // ",x".
    encoded = encodedStringWithContextArray(contexts, false);
    std::string errorContexts = ZIDMonitorCollectErrorContexts(contexts);
    if (!errorContexts.empty()) *encoded += "," + errorContexts;
  }
  // The line is built on the monitor queue, off the caller's; the line and the sample update go
  // there as one block, so a message costs its caller one hand-over to the queue.
  std::weak_ptr<ZIDMonitor> weak = weak_from_this();
  bool encode = encodeContexts_.load();
  Date loggedAt = Date::now();
  // The contexts are copied only when a line will be printed, since the sample needs just the
  // encoded text. The encoding switch and the time are fixed here, at the call; the log tag is
  // read when the block runs, so a tag set in between applies.
  submit([weak, messageCode, message, level, contexts = loggable ? contexts : Contexts(), encode, loggable,
          encoded = std::move(encoded), loggedAt] {
    auto self = weak.lock();
    // Queued work does not keep the monitor alive: a message still waiting when the last owner
    // lets go is dropped.
    if (!self) return;
    if (loggable) {
      self->logger_->logMessage(stringWithLogMessage(message, level, contexts, encode), self->logTag(), messageCode,
                                level);
    }
    if (encoded) self->insertOrUpdateMonitoringDataOnMonitorQueue(message, *encoded, level, loggedAt);
  });
}

void ZIDMonitor::logToConsole(int64_t messageCode, const std::string& message, ZIDMonitorLevel level) {
  std::weak_ptr<ZIDMonitor> weak = weak_from_this();
  submit([weak, messageCode, message, level] {
    if (auto self = weak.lock()) self->logger_->logMessage(message, self->logTag(), messageCode, level);
  });
}

namespace {

// The calling thread's delivery batch: each message's work with the queue it goes to.
struct PendingDelivery {
  std::shared_ptr<DispatchQueue> queue;
  std::function<void()> work;
};
thread_local std::vector<PendingDelivery>* tDeliveryBatch = nullptr;

}  // namespace

// While a batch lives on this thread the work stays in its list and is not on the queue yet.
// flush, sampledData or a dispatch called from the same thread before the batch ends therefore
// does not see those messages.
void ZIDMonitor::submit(std::function<void()> work) {
  if (tDeliveryBatch) {
    tDeliveryBatch->push_back({queue_, std::move(work)});
    return;
  }
  queue_->async(std::move(work));
}

// A nested batch finds the list already there and leaves it alone, so the messages of both go out
// when the outer one ends.
ZIDMonitorDeliveryBatch::ZIDMonitorDeliveryBatch() : outermost_(tDeliveryBatch == nullptr) {
  if (outermost_) tDeliveryBatch = new std::vector<PendingDelivery>();
}

ZIDMonitorDeliveryBatch::~ZIDMonitorDeliveryBatch() {
  if (!outermost_) return;
  std::unique_ptr<std::vector<PendingDelivery>> pending(tDeliveryBatch);
  // Cleared before the hand-over, so that anything logged on this thread from here on goes
  // straight to its queue instead of into a list about to be freed.
  tDeliveryBatch = nullptr;
  // Consecutive messages for the same queue go as one block (a monitor replaced meanwhile has a
  // queue of its own).
  size_t begin = 0;
  // Groups only neighbours, which keeps the logged order: work for queues A, A, B, A becomes three
  // blocks, of two, one and one messages.
  while (begin < pending->size()) {
    size_t end = begin + 1;
    while (end < pending->size() && (*pending)[end].queue == (*pending)[begin].queue) ++end;
    auto works = std::make_shared<std::vector<std::function<void()>>>();
    for (size_t i = begin; i < end; ++i) works->push_back(std::move((*pending)[i].work));
    (*pending)[begin].queue->async([works] {
      for (auto& work : *works) work();
    });
    begin = end;
  }
}

// A nil and an empty message get texts of their own, so the line is never blank. With encoding on,
// the message "Sent" with 1234 and a string gives "Sent: 1000...9999, -".
std::string ZIDMonitor::stringWithLogMessage(const std::optional<std::string>& message, ZIDMonitorLevel,
                                             const Contexts& contexts, bool encodeContexts) {
  std::string text = !message ? "(Message was nil)" : message->empty() ? "(Message was empty)" : *message;
  if (contexts.empty()) return text;
  if (encodeContexts) return text + ": " + encodedStringWithContextArray(contexts, true);
  text += ": ";
  for (size_t i = 0; i < contexts.size(); ++i) {
    if (i) text += ", ";
    text += describeContext(contexts[i]);
  }
  return text;
}

// Tells the kind of a context, not its content: a string is "-", a number its decade, an error its
// domain, an exception its symbol or name. Other objects and collections are "?".
std::string ZIDMonitor::encodedStringWithContextObject(const Value& context) {
  switch (context.type()) {
    case Value::Type::Null: return "";
    case Value::Type::String: return "-";
    case Value::Type::Bool:
    case Value::Type::Integer:
    case Value::Type::Real: return orderOfMagnitude(context.integerValue());
    case Value::Type::Object: {
      if (auto exception = context.asObject<Exception>()) {
        auto symbol = lastZIDSymbolFromException(exception.get());
        return symbol ? *symbol : "-";
      }
      if (auto error = context.asObject<Error>()) return error->domain().empty() ? "-" : error->domain();
      return "?";
    }
    default: return "?";
  }
}

// A null context encodes to nothing but keeps its separator, so positions stay readable: null
// followed by a string gives ",-".
std::string ZIDMonitor::encodedStringWithContextArray(const Contexts& contexts, bool insertSpaces) {
  std::string out;
  for (size_t i = 0; i < contexts.size(); ++i) {
    if (i) out += insertSpaces ? ", " : ",";
    out += encodedStringWithContextObject(contexts[i]);
  }
  return out;
}

// Expects lines made of frame number, image, address, symbol, "+" and offset. The scan starts at
// the third frame, as the top ones usually belong to raising the exception; with fewer than three
// frames the name is returned.
std::optional<std::string> ZIDMonitor::lastZIDSymbolFromException(const std::string& name,
                                                                  const std::vector<std::string>& callStackSymbols) {
  if (callStackSymbols.size() < 3) return name;
  for (size_t i = 2; i < callStackSymbols.size(); ++i) {
    auto parts = splitAtWhiteSpace(callStackSymbols[i]);
    if (parts.size() < 5) continue;
    // An Objective-C symbol has a space in it and fills two words: "-[ZIDStore open]" is put
    // together again from the fourth and fifth. A plain function has "+" as the fifth word, so the
    // fourth is the whole symbol.
    std::string candidate = parts[4] == "+" ? parts[3] : parts[3] + " " + parts[4];
    if (Text::rangeOfString(candidate, "ZID", Text::CaseInsensitiveSearch).location != kNotFound) return candidate;
  }
  return name;
}

std::optional<std::string> ZIDMonitor::lastZIDSymbolFromException(const Exception* exception) {
  if (!exception) return std::nullopt;
  // The platform's exceptions carry their call stack, when captured, in the user info.
  std::vector<std::string> symbols;
  const Value* stack = exception->userInfo().find("callStackSymbols");
  if (stack && stack->isArray()) {
    for (const Value& line : stack->asArray()) symbols.push_back(line.stringValue());
  }
  return lastZIDSymbolFromException(exception->name(), symbols);
}

// Level 4 with library version 102800000 gives "1W_102800000:" and the message. Levels with the
// same letter share a key for the same message; levels from 6 up get "?". Contexts are not part of
// the key.
std::string ZIDMonitor::monitoringDataKeyWithMessage(const std::string& message, ZIDMonitorLevel level,
                                                     int64_t libraryVersion) {
  char letter = level >= 0 && level <= 2 ? 'E' : level >= 3 && level <= 5 ? 'W' : '?';
  return std::string("1") + letter + "_" + std::to_string(static_cast<long long>(libraryVersion)) + ":" + message;
}

void ZIDMonitor::insertOrUpdateMonitoringDataOnMonitorQueue(const std::string& message,
                                                            const std::string& encodedContext, ZIDMonitorLevel level,
                                                            Date loggedAt) {
  sampledData_->insertOrUpdateSampledDataWithKey(monitoringDataKeyWithMessage(message, level, libraryVersion_),
                                                 encodedContext, loggedAt);
  sampleUnsaved_ = true;
  // The sample changes with every message, and each write replaces the whole defaults file with a
  // sync to disk. A message after a quiet spell is written at once; the rest of a burst (a warning
  // per event, say, while the store is full) is written together, one interval after the previous
  // write, or earlier by flush(), a dispatch or a clearing. A fresh install's end of migration,
  // written within the interval after the start, takes the messages until then along instead of a
  // write of their own.
  if (migrationUnsaved_ && sampleSaveScheduled_) return;
  double now = Clock::uptime();
  double due = lastSampleSave_ + kZIDMonitorSampleSaveInterval;
  // With the last write at uptime 10.00, a message at 10.03 is due at 10.10 and schedules a write
  // in 0.07 seconds. The second test treats a clock that went backwards as due. The initial value
  // of lastSampleSave_ makes the first message due at once.
  if (now >= due || now < lastSampleSave_) {
    saveSampleOnMonitorQueue();
    return;
  }
  scheduleSampleSaveOnMonitorQueue(due - now);
}

void ZIDMonitor::scheduleSampleSaveOnMonitorQueue(double delay) {
  if (sampleSaveScheduled_) return;
  sampleSaveScheduled_ = true;
  std::weak_ptr<ZIDMonitor> weak = weak_from_this();
  // An end of the process before the interval is over writes it then. A write made meanwhile (a
  // flush, a dispatch, a message after a quiet spell) starts the interval again: this one is void.
  DispatchAfterOrLastAtExit(queue_, delay, [weak, generation = sampleSaveGeneration_] {
    auto self = weak.lock();
    // A write made meanwhile has moved the generation on, for example from 4 to 5. This block then
    // returns without touching sampleSaveScheduled_, which may by now belong to a newer scheduled
    // write.
    if (!self || self->sampleSaveGeneration_ != generation) return;
    self->sampleSaveScheduled_ = false;
    if (self->sampleUnsaved_ || self->migrationUnsaved_) self->saveSampleOnMonitorQueue();
  });
}

void ZIDMonitor::saveSampleOnMonitorQueue() {
  saveMonitoringDataToUserDefaultsOnMonitorQueue();
  synchronizeToDiskOnMonitorQueue();
}

// Updates the stored values without forcing them to disk; saveSampleOnMonitorQueue adds that step.
// The bookkeeping comes first, so a waiting write is void even when there is no suite to write to.
void ZIDMonitor::saveMonitoringDataToUserDefaultsOnMonitorQueue() {
  sampleUnsaved_ = false;
  lastSampleSave_ = Clock::uptime();
  sampleSaveScheduled_ = false;
  ++sampleSaveGeneration_;
  if (!monitorDefaults_) return;
  // The migration's end and the sample go out in one write of the suite.
  UserDefaults::WriteBatch oneWrite;
  UserDefaults::ReadScope lookOnce;
  if (migrationUnsaved_) {
    migrationUnsaved_ = false;
    monitorDefaults_->setInteger(2, kZIDMonitorMigrationStateKey);
  }
  auto sample = sampledData_->sampledData();
  if (sample) monitorDefaults_->setObject(Value(*sample), kZIDHealthMonitorKey);
  else monitorDefaults_->removeObjectForKey(kZIDHealthMonitorKey);
}

void ZIDMonitor::synchronizeToDiskOnMonitorQueue() {
  if (monitorDefaults_) monitorDefaults_->synchronize();
}

// Replaces the whole sampler, at the start and after a clearing. A random source set earlier has
// to be handed over again, or the new sampler would use its own.
void ZIDMonitor::loadMonitoringDataFromUserDefaultsOnMonitorQueue() {
  sampledData_ = std::make_unique<ZIDMonitoringSampledData>(
      monitorDefaults_ ? monitorDefaults_->objectForKey(kZIDHealthMonitorKey) : Value());
  if (randomSource_) sampledData_->setRandomSource(randomSource_);
}

// State 0 is not migrated, 1 is copied and 2 is finished. A process that ends after the copy finds
// 1 at its next start, skips the copy, removes the old data and moves on to 2. Data already in the
// suite is not overwritten.
void ZIDMonitor::migrateMonitorDataOnMonitorQueue() {
  if (!monitorDefaults_) return;
  int64_t state = monitorDefaults_->integerForKey(kZIDMonitorMigrationStateKey);
  if (state == 2) return;
  bool copied = false;
  if (state == 0 && !monitorDefaults_->arrayForKey(kZIDHealthMonitorKey)) {
    // The middle state marks data copied but not yet removed from the shared defaults.
    if (auto old = sharedDefaults_->arrayForKey(kZIDHealthMonitorKey)) {
      monitorDefaults_->setObject(Value(*old), kZIDHealthMonitorKey);
      monitorDefaults_->setInteger(1, kZIDMonitorMigrationStateKey);
      // The copy is synchronised before the original is removed below; in the opposite order an
      // end of the process in between could lose the sample.
      monitorDefaults_->synchronize();
      copied = true;
    }
  }
  sharedDefaults_->removeObjectForKey(kZIDHealthMonitorKey);
  sharedDefaults_->synchronize();
  if (state == 0 && !copied) {
    // Nothing was moved (a fresh install): the end state is written with the first sample, or at the
    // interval's end, instead of in a write of its own. A process that ends without it migrates
    // nothing again at its next start.
    migrationUnsaved_ = true;
    scheduleSampleSaveOnMonitorQueue(kZIDMonitorSampleSaveInterval);
    return;
  }
  monitorDefaults_->setInteger(2, kZIDMonitorMigrationStateKey);
  monitorDefaults_->synchronize();
}

std::optional<std::string> ZIDMonitor::monitoringDataForDispatchWithSamplePeriod(double samplePeriod,
                                                                                 double lastSampledTimestamp) {
  std::optional<std::string> result;
  // Runs synchronously, so messages queued earlier are in the sample and the captured locals
  // outlive the block. The monitor queue itself must not call this, as it would wait for itself.
  queue_->sync([&] {
    result = sampledData_->monitoringDataForDispatchWithSamplePeriod(samplePeriod, lastSampledTimestamp);
    // Without a text for the upload the stored sample is left as it was.
    if (result) saveMonitoringDataToUserDefaultsOnMonitorQueue();
  });
  return result;
}

// The keys are removed before the load, which therefore starts an empty sample. The persisted
// debug flag goes too, while the mode of the running process stays as it is.
void ZIDMonitor::clearMonitoringData() {
  queue_->sync([&] {
    sharedDefaults_->removeObjectForKey(kZIDDebugModeKey);
    sharedDefaults_->removeObjectForKey(kZIDHealthMonitorKey);
    if (monitorDefaults_) monitorDefaults_->removeObjectForKey(kZIDHealthMonitorKey);
    // A deferred write still waiting then finds no sample change to store; it writes only if a
    // migration's end is pending.
    sampleUnsaved_ = false;
    loadMonitoringDataFromUserDefaultsOnMonitorQueue();
  });
}

std::optional<Value::Array> ZIDMonitor::sampledData() {
  std::optional<Value::Array> result;
  queue_->sync([&] { result = sampledData_->sampledData(); });
  return result;
}

// The serial queue finishes earlier blocks first, so their changes are covered. Nothing is written
// when neither a sample change nor a migration's end is pending.
void ZIDMonitor::flush() {
  queue_->sync([this] {
    if (sampleUnsaved_ || migrationUnsaved_) saveSampleOnMonitorQueue();
  });
}

void ZIDMonitor::setSampleRandomSource(std::function<uint64_t(uint64_t)> source) {
  queue_->sync([&] {
    randomSource_ = source;
    // An empty source is remembered but does not reset the current sampler; it takes effect at the
    // next load.
    if (source) sampledData_->setRandomSource(source);
  });
}
