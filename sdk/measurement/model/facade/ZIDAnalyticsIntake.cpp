// Event, user-property and listener intake of the facade: what it checks itself, the order in
// which events are time-stamped and handed to the engine, and the words of every refusal.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Text.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/facade/ZIDAnalyticsState.h"
#include "sdk/measurement/model/facade/ZIDEventJournalWriter.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/util/ZIDNumericUtil.h"
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"
#include "sdk/measurement/model/validation/ZIDErrorCode.h"
#include "sdk/measurement/model/validation/ZIDEventRules.h"
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

constexpr const char* kPersonalizedAdsProperty = "allow_personalized_ads";

ZIDAnalyticsState& state() { return ZIDAnalyticsState::shared(); }
std::shared_ptr<ZIDMeasurementInterface> engine() { return ZIDCurrentEngineServices()->sharedInstance(); }

// Runs at once on the serial queue, else queued behind earlier calls.
void onSerialQueue(std::function<void()> block) {
  if (ZIDAnalytics::isCurrentQueueSerialQueue()) block();
  else ZIDAnalytics::queueOperationWithBlock(std::move(block));
}

// None while no screen is shown (the engine takes none and empty alike). The reporter's own
// dictionary, shared: every event logged on one screen carries the same one, not a copy.
std::shared_ptr<const Value::Dictionary> addedScreenParametersFor(bool eventHasScreenParameters) {
  if (eventHasScreenParameters) return nullptr;
  return ZIDCurrentEngineServices()->keptScreenParameters();
}

void logUserPropertyNameError(ZIDValidationFailureCode code, const std::string& name) {
  ZIDLogErrorEventWithValue(code == kZIDValidationReserved ? ZIDErrorCodeUserPropertyNameIsReserved
                                                           : ZIDErrorCodeInvalidUserPropertyName,
                            Value(name), kZIDMaxUserPropertyNameLength, Value(name));
}

// A refused user-property value, one too long (failure 2) or one that is not UTF-8 text (failure 3),
// is named in an error event with its length under the code for a refused value; other failures
// drop the value silently.
void logUserPropertyValueError(ZIDValidationFailureCode code, const std::string& name,
                               const std::optional<Value>& shown) {
  if (code == kZIDValidationTooLong || code == kZIDValidationBadCharacters) {
    ZIDLogErrorEventWithValue(ZIDErrorCodeUserPropertyValueTooLong, Value(name), kZIDMaxUserPropertyNameLength, shown);
  }
}

// "YES", "true", "1"... as the platform reads a Boolean from text.
bool boolReading(const Value& value) { return value.boolValue(); }

void updatePersonalizedAds(const Value& value) {
  auto& s = state();
  if (!s.analyticsEnabled) {
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 25033,
                                              "Personalized Ads property changed while Duduruvuz is disabled");
  }
  auto services = ZIDCurrentEngineServices();
  services->setAllowPersonalizedAds(value.isNull() ? Value() : Value(boolReading(value)));
  if (value.isNull() && ZIDCurrentRemoteConfigLimits()->DMAConsentEnabled() &&
      !ZIDConsentSettingsUtil::adPersonalization().isNull()) {
    ZIDConsentSettingsUtil::unsetAdPersonalization();
  }
  if (!s.analyticsEnabled) return;
  auto measurement = services->sharedInstance();
  if (!measurement) return;
  Value disable = measurement->shouldDisableAdPersonalization();
  auto npa = ZIDValue::valueFromObject(disable.isNull() ? Value(0) : disable);
  auto attribute = ZIDUserAttribute::initWithOrigin("auto", "_npa", npa, Clock::now());
  if (!attribute) return;
  if (!disable.isNull()) measurement->setUserAttribute(attribute);
  else measurement->removeUserAttribute(attribute);
}

constexpr int64_t kQueueFullMessageCode = 25058;
// What waits on the facade's queues. Every logged event is counted in and out, by its caller and by
// the facade's queue, so the events and bytes waiting share one word that each changes at once
// without a lock. Refusals come in spells that last until the queues empty, and the first of every
// thousand in a spell is logged with the count so far; the spell's last refusal, when no line gave
// its count, is logged as the spell ends, so that the lines add up to what was refused.
struct QueuedEventsState {
  static constexpr int kEventBits = 20;  // room for kMostQueuedEvents
  static constexpr uint64_t kEventMask = (uint64_t(1) << kEventBits) - 1;
  static_assert(ZIDAnalytics::kMostQueuedEvents <= kEventMask);
  // What the word counts of one event at most: an event larger than the byte limit passes only
  // empty queues, whatever its size.
  static constexpr uint64_t kMostCountedBytes = uint64_t(1) << 40;
  static_assert(ZIDAnalytics::kMostQueuedBytes < kMostCountedBytes);

  std::atomic<uint64_t> waiting{0};  // events + (bytes << kEventBits)
  std::atomic<size_t> mostEvents{0};
  std::atomic<uint64_t> refused{0};
  std::atomic<uint64_t> refusedInSpell{0};
  // The spell's last refusal not yet logged (its name and count), under its own lock: refusals are
  // the rare path.
  std::mutex lastRefusalMutex;
  std::optional<std::pair<std::string, uint64_t>> lastRefusal;
};

void logQueueFull(const std::string& name, uint64_t refused) {
  ZIDMonitor::sharedMonitor()->logWithLevel(4, kQueueFullMessageCode,
                                            "Data loss. Too many events wait to be logged. Event refused. Name, "
                                            "refused count",
                                            Value(name), Value(static_cast<long long>(refused)));
}

QueuedEventsState& queued() {
  static auto* state = new QueuedEventsState;
  return *state;
}

// What an event of `bytes` counts against the queues' byte limit.
size_t countedBytes(size_t bytes) { return std::min<uint64_t>(bytes, QueuedEventsState::kMostCountedBytes); }

// Takes one more queued event of `bytes` (countedBytes) into the count, or answers NO (and counts
// the refusal) when the queues hold their limit.
bool admitQueuedEvent(const std::string& name, size_t bytes) {
  using Q = QueuedEventsState;
  auto& q = queued();
  uint64_t seen = q.waiting.load(std::memory_order_relaxed);
  for (;;) {
    const uint64_t events = seen & Q::kEventMask;
    // One event larger than the byte limit still passes empty queues.
    if (events >= ZIDAnalytics::kMostQueuedEvents ||
        (events != 0 && (seen >> Q::kEventBits) + bytes > ZIDAnalytics::kMostQueuedBytes)) {
      break;
    }
    if (q.waiting.compare_exchange_weak(seen, seen + 1 + (uint64_t(bytes) << Q::kEventBits),
                                        std::memory_order_relaxed)) {
      size_t most = q.mostEvents.load(std::memory_order_relaxed);
      while (events + 1 > most && !q.mostEvents.compare_exchange_weak(most, events + 1, std::memory_order_relaxed)) {}
      return true;
    }
  }
  const uint64_t refused = q.refused.fetch_add(1, std::memory_order_relaxed) + 1;
  const bool logNow = q.refusedInSpell.fetch_add(1, std::memory_order_relaxed) % 1000 == 0;
  {
    std::lock_guard lock(q.lastRefusalMutex);
    if (logNow) q.lastRefusal.reset();
    else q.lastRefusal.emplace(name, refused);
  }
  if (logNow) logQueueFull(name, refused);
  return false;
}

// Takes events that have been handed over or dropped out of the count.
void releaseQueuedEvents(size_t events, size_t bytes) {
  using Q = QueuedEventsState;
  auto& q = queued();
  const uint64_t taken = events + (uint64_t(bytes) << Q::kEventBits);
  if (((q.waiting.fetch_sub(taken, std::memory_order_relaxed) - taken) & Q::kEventMask) == 0 &&
      q.refusedInSpell.exchange(0, std::memory_order_relaxed) > 0) {
    // The spell is over: its last count goes out where no line gave it.
    std::optional<std::pair<std::string, uint64_t>> last;
    {
      std::lock_guard lock(q.lastRefusalMutex);
      last.swap(q.lastRefusal);
    }
    if (last) logQueueFull(last->first, last->second);
  }
}

// Events that one block of the facade's queue hands to the engine, in their order, as one object:
// the block hands the object itself over, so that the events are not copied again on the way.
// They leave the count once handed over, or once the block found no engine to hand them to; if the
// batch is gone before its block ran (the block dropped), they leave then.
//
// The block never takes the facade's timestamp lock: it marks the batch started through `state`,
// and waits only while a caller is putting an event in at that very moment. Taking the lock made
// the block (just woken by the queueing of its own batch) sleep on it behind the caller that
// queued it, and made callers sleep behind the block.
// The parts of one logged event, laid into the event's place in a batch, the parameters moved in:
// an event is made where it stays, not made aside and moved.
struct EventParts {
  const std::string& origin;
  const std::string& name;
  Value::Dictionary parameters;
  std::shared_ptr<const Value::Dictionary> addedScreenParameters;
  size_t bytes = 0;  // as the engine's intake counts them
  bool isPublic = true;
  bool publicNameChecked = false;
  // The event's journal form, made before the timestamp lock is taken (null while there is no
  // journal), and the number the journal gave it.
  Value journaled;
  uint64_t journalSequence = 0;

  void layInto(ZIDLoggedEvent& event, double timestamp) {
    event.origin = origin;
    event.name = name;
    event.parameters = std::move(parameters);
    event.addedScreenParameters = std::move(addedScreenParameters);
    event.timestamp = timestamp;
    event.bytes = bytes;
    event.isPublic = isPublic;
    event.publicNameChecked = publicNameChecked;
    event.journalSequence = journalSequence;
  }
};

struct EventBatch {
  static constexpr uint32_t kAdding = 1;   // a caller is putting an event in
  static constexpr uint32_t kStarted = 2;  // the block has begun: no more events go in
  static constexpr uint32_t kWaiting = 4;  // the block waits for the caller to finish

  std::shared_ptr<ZIDLoggedEvents> logged = std::make_shared<ZIDLoggedEvents>();
  size_t bytes = 0;  // of the events, as counted against the limit
  bool released = false;
  // The journal its events were numbered in, if any (the one at the batch's making).
  std::shared_ptr<ZIDEventJournalWriter> journal;
  // Where the batch's block landed on the serial queue.
  ZIDAnalyticsState::DirectTurn turn;
  std::atomic<uint32_t> state{0};

  EventBatch() = default;
  EventBatch(const EventBatch&) = delete;
  EventBatch& operator=(const EventBatch&) = delete;
  ~EventBatch() { release(); }

  void release() {
    if (released) return;
    released = true;
    releaseQueuedEvents(logged->events.size(), bytes);
  }

  // Under the timestamp lock: puts the event in unless the block has begun (then answers NO).
  // The mark of a caller putting an event in is set only where the block has not begun, so that
  // every mark the block waits on is taken off with a wake-up: a mark set and taken off again by a
  // caller that found the block begun woke nobody, and a block that had seen it set slept for good.
  bool add(EventParts& parts, double timestamp, size_t eventBytes) {
    uint32_t seen = state.load(std::memory_order_relaxed);
    do {
      if (seen & kStarted) return false;
    } while (!state.compare_exchange_weak(seen, seen | kAdding, std::memory_order_acquire, std::memory_order_relaxed));
    this->bytes += eventBytes;
    parts.layInto(logged->events.emplace_back(), timestamp);
    if (state.fetch_and(~kAdding, std::memory_order_release) & kWaiting) state.notify_one();
    return true;
  }

  // On the block: from here on the batch takes no more events, and every event put in is seen.
  void start() {
    uint32_t seen = state.fetch_or(kStarted, std::memory_order_acq_rel);
    while (seen & kAdding) {
      seen = state.fetch_or(kWaiting, std::memory_order_acquire) | kWaiting;
      if (seen & kAdding) state.wait(seen, std::memory_order_acquire);
      seen = state.load(std::memory_order_acquire);
    }
  }
};

// The batch that still takes events: its block went straight to the serial queue. Guarded by the
// facade's timestamp lock; a batch whose block has begun stays here until the next event replaces it.
std::shared_ptr<EventBatch>& openBatch() {
  static auto* batch = new std::shared_ptr<EventBatch>;
  return *batch;
}

void handOver(EventBatch& batch) {
  batch.start();
  // What waited in the journal long enough goes to the file before the engine takes it, where no
  // logging call has written it since.
  if (batch.journal && batch.journal->isDue(Clock::now())) batch.journal->write();
  auto measurement = engine();
  if (!measurement) {
    batch.release();
    return;
  }
  auto& s = state();
  batch.logged->enabled = s.analyticsEnabled;
  batch.logged->interceptor = s.interceptor;
  const size_t events = batch.logged->events.size();
  measurement->logEvents(std::move(batch.logged));
  batch.released = true;
  releaseQueuedEvents(events, batch.bytes);
}

// Time-stamps the event (with `given`, a journal's event taken back, the time it was logged at)
// and queues it behind everything queued before it: in the open batch when nothing was queued
// after that batch's block (the event then runs exactly where a block of its own would have), else
// in a batch of its own. The journal numbers it in the same order; when its kept events are due,
// this call writes them once the lock is let go.
void queueEvent(EventParts& parts, size_t bytes, const double* given) {
  auto& s = state();
  std::shared_ptr<ZIDEventJournalWriter> due;
  {
    // One serial section: timestamps rise in the order in which events are queued (queueing never
    // runs the block here, so the section cannot re-enter).
    std::lock_guard lock(s.timestampLock);
    const double now = Clock::now();
    const double timestamp = given ? *given : now;
    if (s.journal && !parts.journaled.isNull() && !s.interceptorMayBeSet) {
      parts.journalSequence = s.journal->add(std::move(parts.journaled), timestamp, s.analyticsEnabled, now);
      if (s.journal->isDue(now)) due = s.journal;
    }
    auto& open = openBatch();
    if (!(open && s.directlyBehind(open->turn) && open->add(parts, timestamp, bytes))) {
      auto batch = std::make_shared<EventBatch>();
      batch->bytes = bytes;
      batch->journal = s.journal;
      parts.layInto(batch->logged->events.emplace_back(), timestamp);
      auto turn = s.queueOperation([batch] { handOver(*batch); });
      if (turn) {
        batch->turn = *turn;
        open = std::move(batch);
      } else {
        open.reset();
      }
    }
  }
  if (due) due->write();
}

// logEventWithOriginIsPublicEventNameParameters; `publicNameChecked` when the name has just passed
// the public rule here (the engine does not check it again). `replayed`: a journal's event that a
// killed run accepted and never stored, logged again with its time and screen.
void queueLoggedEvent(const std::string& origin, bool isPublicEvent, bool publicNameChecked, const std::string& name,
                      const Value::Dictionary& parameters, const ZIDParametersScan& scan,
                      const ZIDLoggedEvent* replayed = nullptr) {
  // Sizes first: a comparison with the text itself would measure it on every event.
  if (std::string_view(name) == "screen_view") {
    // Never journaled: a journal that holds one was not written by a call.
    if (!replayed) ZIDCurrentEngineServices()->trackScreenWithParameters(parameters, Clock::now());
    return;
  }
  const size_t estimated = ZIDEstimatedEventSize(name, scan);
  const size_t bytes = countedBytes(estimated);
  if (!admitQueuedEvent(name, bytes)) return;
  // The one copy of the parameters travels with the event to the engine (as do the screen
  // parameters), made before the timestamp lock is taken, with room for the screen's entries that
  // the engine adds: a copy made to size grows once more for them, every one of its entries moved.
  std::shared_ptr<const Value::Dictionary> screen =
      replayed ? replayed->addedScreenParameters : addedScreenParametersFor(scan.screenParameters);
  EventParts parts{origin,
                   name,
                   ZIDEventParametersToLog(parameters, screen ? screen->size() : 0),
                   std::move(screen),
                   0,
                   isPublicEvent,
                   isPublicEvent && publicNameChecked,
                   Value(),
                   0};
  // What the engine's intake counts: the screen parameters too.
  static const std::string kNoName;
  static const Value::Dictionary kNone;
  parts.bytes =
      estimated + ZIDEstimatedEventSize(kNoName, parts.addedScreenParameters ? *parts.addedScreenParameters : kNone);
  if (state().journaling.load(std::memory_order_relaxed)) {
    parts.journaled =
        ZIDEventJournalWriter::encode(origin, name, parts.parameters, parts.addedScreenParameters.get(), isPublicEvent);
  }
  queueEvent(parts, bytes, replayed ? &replayed->timestamp : nullptr);
}

}  // namespace

ZIDAnalytics::QueuedEvents ZIDAnalytics::queuedEvents() {
  auto& q = queued();
  const uint64_t waiting = q.waiting.load(std::memory_order_relaxed);
  QueuedEvents counts;
  counts.events = waiting & QueuedEventsState::kEventMask;
  counts.bytes = waiting >> QueuedEventsState::kEventBits;
  counts.mostEvents = q.mostEvents.load(std::memory_order_relaxed);
  counts.refused = q.refused.load(std::memory_order_relaxed);
  return counts;
}

void ZIDAnalytics::logEventWithName(const std::string& name, const Value::Dictionary& parameters) {
  static const std::string kAppOrigin = "app";  // made once, not for every event
  logEventWithOriginNameParameters(kAppOrigin, name, parameters);
}

void ZIDAnalytics::logEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                    const Value::Dictionary& parameters) {
  logEventWithOriginNameParametersScan(origin, name, parameters, ZIDScanParameters(parameters));
}

void ZIDAnalytics::logEventWithOriginNameParametersScan(const std::string& origin, const std::string& name,
                                                        const Value::Dictionary& parameters,
                                                        const ZIDParametersScan& scan) {
  ZIDValidationFailureCode code = 0;
  if (!ZIDDataTypeValidator::isPlainValidPublicEventName(name) &&
      !ZIDDataTypeValidator::isValidPublicEventName(Value(name), &code)) {
    ZIDLogErrorEventWithValue(code == kZIDValidationReserved ? ZIDErrorCodeEventNameIsReserved
                                                             : ZIDErrorCodeInvalidEventName,
                              Value(name), kZIDMaxEventNameLength, Value(name));
    return;
  }
  queueLoggedEvent(origin, true, true, name, parameters, scan);
}

void ZIDAnalytics::logJournaledEvent(const ZIDLoggedEvent& event) {
  // As the call that logged it went on: a public event's name is checked again by the engine.
  queueLoggedEvent(event.origin, event.isPublic, false, event.name, event.parameters,
                   ZIDScanParameters(event.parameters), &event);
}

void ZIDAnalytics::setEventJournal(std::shared_ptr<ZIDEventJournalWriter> journal) {
  auto& s = state();
  std::lock_guard lock(s.timestampLock);
  s.journaling = journal != nullptr;
  s.journal = std::move(journal);
}

void ZIDAnalytics::removeEventJournal(const ZIDEventJournalWriter* journal) {
  auto& s = state();
  std::lock_guard lock(s.timestampLock);
  if (s.journal.get() != journal) return;
  s.journaling = false;
  s.journal = nullptr;
}

void ZIDAnalytics::logInternalEventWithOriginNameParameters(const std::string& origin, const std::string& name,
                                                            const Value::Dictionary& parameters) {
  logEventWithOriginIsPublicEventNameParameters(origin, false, name, parameters);
}

void ZIDAnalytics::logEventWithOriginIsPublicEventNameParameters(const std::string& origin, bool isPublicEvent,
                                                                 const std::string& name,
                                                                 const Value::Dictionary& parameters) {
  queueLoggedEvent(origin, isPublicEvent, false, name, parameters, ZIDScanParameters(parameters));
}

void ZIDAnalytics::logInternalEventWithOriginNameTimestampParameters(const std::string& origin, const std::string& name,
                                                                     double timestamp,
                                                                     const Value::Dictionary& parameters) {
  // The one copy of the parameters moves on from the block; the block runs once.
  queueOperationWithBlock([origin, name, copied = parameters, timestamp,
                           added = addedScreenParametersFor(ZIDHasScreenParameters(parameters))]() mutable {
    logEventOnSerialQueue(origin, false, name, std::move(copied), timestamp, false, false,
                          added ? std::optional<Value::Dictionary>(*added) : std::nullopt);
  });
}

void ZIDAnalytics::logEventWithOriginTimestamp(const std::string& origin, bool isPublicEvent, const std::string& name,
                                               const Value::Dictionary& parameters, double timestamp,
                                               bool ignoreEnabled, bool ignoreInterceptor) {
  queueOperationWithBlock(
      [origin, isPublicEvent, name, copied = parameters, timestamp, ignoreEnabled, ignoreInterceptor]() mutable {
        logEventOnSerialQueue(origin, isPublicEvent, name, std::move(copied), timestamp, ignoreEnabled,
                              ignoreInterceptor, std::nullopt);
      });
}

void ZIDAnalytics::logEventOnSerialQueue(const std::string& origin, bool isPublicEvent, const std::string& name,
                                         Value::Dictionary parameters, double timestamp, bool ignoreEnabled,
                                         bool ignoreInterceptor,
                                         std::optional<Value::Dictionary> addedScreenParameters) {
  if (ignoreInterceptor && (!addedScreenParameters || addedScreenParameters->empty()) &&
      ZIDDataTypeValidator::isValidForwardedEventOrigin(Value(origin))) {
    Value::Dictionary screen = ZIDScreenParameters(parameters);
    for (const auto& [key, value] : screen) parameters.remove(key);
    addedScreenParameters = std::move(screen);
  }
  auto measurement = engine();
  if (!measurement) return;
  auto& s = state();
  // The parameters move on to the engine: the one copy made at the call travels all the way.
  measurement->logEventWithOrigin(origin, isPublicEvent, name, std::move(parameters), timestamp, s.analyticsEnabled,
                                  ignoreEnabled, ignoreInterceptor, s.interceptor, std::move(addedScreenParameters));
}

void ZIDAnalytics::instanceLogInternalEvent(const std::string& origin, const std::string& name,
                                            const Value::Dictionary& parameters) {
  const Value& adEventID = parameters["_aeid"];
  if (origin == "am" && adEventID.isString()) {
    if (ZIDIsDecimalNumberString(adEventID.asString())) {
      Value::Dictionary handed = parameters;
      handed.set("_aeid", Value(static_cast<long long>(adEventID.integerValue())));
      logInternalEventWithOriginNameParameters(origin, name, handed);
      return;
    }
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 25024, "AdEvent ID string is not a number");
  }
  logInternalEventWithOriginNameParameters(origin, name, parameters);
}

void ZIDAnalytics::setUserPropertyStringForName(const Value& value, const std::string& name) {
  if (name == kPersonalizedAdsProperty) {
    queueOperationWithBlock([value] { updatePersonalizedAds(value); });
    return;
  }
  if (value.isNull()) {
    removeUserAttributeForName(name);
    return;
  }
  ZIDValidationFailureCode code = 0;
  if (!ZIDDataTypeValidator::isValidPublicUserAttributeName(Value(name), &code)) {
    logUserPropertyNameError(code, name);
    return;
  }
  if (!value.isString()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(0, 25003, "User property must be NSString. Value", value);
    return;
  }
  auto stringValue = ZIDValue::initWithString(value);
  code = 0;
  if (!ZIDDataTypeValidator::isValidPublicUserAttributeValue(ZIDValue::wrap(stringValue), &code, name)) {
    logUserPropertyValueError(code, name, value);
    return;
  }
  setInternalUserPropertyForNameWithOrigin(value, name, "app");
}

void ZIDAnalytics::setUserID(const Value& userID) {
  if (userID.isNull()) {
    removeInternalUserAttributeForName("_id");
    removeInternalUserAttributeForName("_lair");
  } else if (userID.isString()) {
    setInternalUserPropertyForNameWithOrigin(userID, "_id", "app");
  } else {
    ZIDMonitor::sharedMonitor()->logWithLevel(0, 25004, "User ID must be NSString. User ID", userID);
  }
}

void ZIDAnalytics::removeUserAttributeForName(const std::string& name) {
  if (ZIDDataTypeValidator::isValidPublicUserAttributeName(Value(name))) removeInternalUserAttributeForName(name);
}

void ZIDAnalytics::setUserAttributeNumberForName(const Value& number, const std::string& name) {
  ZIDValidationFailureCode code = 0;
  if (!ZIDDataTypeValidator::isValidPublicUserAttributeName(Value(name), &code)) {
    logUserPropertyNameError(code, name);
    return;
  }
  if (!number.isNumber()) return;
  // An unsigned number past the signed range is kept as a double, never read with another sign.
  Value typed = number.isReal() || number.isUnsigned() ? Value(number.doubleValue())
                                                       : Value(static_cast<long long>(number.integerValue()));
  setInternalUserPropertyForNameWithOrigin(typed, name, "auto");
}

void ZIDAnalytics::setInternalUserPropertyForNameWithOrigin(const Value& value, const std::string& name,
                                                            const std::string& origin) {
  if (!ZIDDataTypeValidator::isValidInternalUserAttributeName(Value(name))) {
    ZIDLogErrorEventWithValue(ZIDErrorCodeInvalidUserPropertyName, Value(name), kZIDMaxUserPropertyNameLength,
                              Value(name));
    return;
  }
  if (origin.empty() || origin.size() > 32 || !Text::isValidUTF8(origin)) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 25005, "Unable to set user property. Origin is invalid. Origin, name",
                                              Value(origin), Value(name));
    return;
  }
  if (value.isNull()) {
    removeInternalUserAttributeForName(name);
    return;
  }
  auto typed = ZIDValue::valueFromObject(value);
  if (!typed) return;
  ZIDValidationFailureCode code = 0;
  if (!ZIDDataTypeValidator::isValidInternalUserAttributeValue(ZIDValue::wrap(typed), name, &code)) {
    std::optional<Value> shown;
    if (value.isString()) shown = value;
    else if (value.isNumber()) shown = Value(value.stringValue());
    logUserPropertyValueError(code, name, shown);
    return;
  }
  auto attribute = ZIDUserAttribute::initWithOrigin(origin, name, typed, Clock::now());
  if (!attribute) return;
  queueOperationWithBlock([attribute] {
    if (auto measurement = engine()) measurement->setUserAttribute(attribute);
  });
}

void ZIDAnalytics::removeInternalUserAttributeForName(const std::string& name) {
  auto attribute = ZIDUserAttribute::initWithOrigin("", name, ZIDValue::initWithDouble(0.0), Clock::now());
  if (!attribute) return;
  queueOperationWithBlock([attribute] {
    if (auto measurement = engine()) measurement->removeUserAttribute(attribute);
  });
}

void ZIDAnalytics::userPropertiesIncludingInternal(bool includingInternal, const std::shared_ptr<DispatchQueue>& queue,
                                                   std::function<void(const Value::Dictionary&)> callback) {
  queueOperationWithBlock([includingInternal, queue, callback] {
    if (!callback) {
      ZIDMonitor::sharedMonitor()->logWithLevel(2, 25006, "Duduruvuz userProperties callback cannot be nil");
      return;
    }
    if (!queue) {
      ZIDMonitor::sharedMonitor()->logWithLevel(2, 25007,
                                                "Cannot query for Duduruvuz user properties. Queue cannot be nil");
      DispatchQueue::main()->async([callback] { callback({}); });
      return;
    }
    auto measurement = engine();
    if (!state().analyticsEnabled || !measurement) {
      ZIDMonitor::sharedMonitor()->logWithLevel(5, 25008,
                                                "Cannot query for public user properties when Duduruvuz is disabled");
      queue->async([callback] { callback({}); });
      return;
    }
    measurement->userPropertiesIncludingInternal(includingInternal, [queue, callback](const Value::Dictionary& p) {
      queue->async([callback, p] { callback(p); });
    });
  });
}

void ZIDAnalytics::maxUserPropertiesForOrigin(const std::string& origin, const std::shared_ptr<DispatchQueue>& queue,
                                              std::function<void(int64_t)> callback) {
  if (origin.empty()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        2, 25009, "Cannot query Duduruvuz for max user properties. Origin must be a non-empty string");
    return;
  }
  if (!queue) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        2, 25010, "Cannot query Duduruvuz for max user properties. Queue cannot be nil. Origin", Value(origin));
    return;
  }
  if (!callback) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        2, 25011, "Cannot query Duduruvuz for max user properties. MaxUserProperties callback cannot be nil. Origin",
        Value(origin));
    return;
  }
  queueOperationWithBlock([origin, queue, callback] {
    auto measurement = engine();
    if (!measurement) return;
    measurement->maxUserPropertiesForOrigin(
        origin, [queue, callback](int64_t max) { queue->async([callback, max] { callback(max); }); });
  });
}

void ZIDAnalytics::setDefaultEventParameters(const std::optional<Value::Dictionary>& parameters) {
  queueOperationWithBlock([parameters] {
    auto measurement = engine();
    if (state().analyticsEnabled && measurement) measurement->setDefaultEventParameters(parameters);
  });
}

void ZIDAnalytics::setLogEventInterceptor(ZIDLogEventInterceptor interceptor) {
  // Set before the interceptor's block is queued: every event queued after it is left out of the
  // journal. Cleared once the block of the last call that removes it has run.
  uint64_t call = 0;
  {
    std::lock_guard lock(state().timestampLock);
    call = ++state().interceptorCalls;
    if (interceptor) state().interceptorMayBeSet = true;
  }
  onSerialQueue([interceptor, call] {
    auto& s = state();
    s.interceptor = interceptor;
    if (interceptor) return;
    std::lock_guard lock(s.timestampLock);
    if (s.interceptorCalls == call) s.interceptorMayBeSet = false;
  });
}

namespace {

std::optional<ZIDLogEventListenerToken> addListener(ZIDAnalyticsState::Listener listener) {
  if (!listener.each && !listener.batch) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 25012, "Attempted addition of nil log event listener.");
    return std::nullopt;
  }
  ZIDLogEventListenerToken token = state().nextListenerToken++;
  onSerialQueue([token, listener = std::move(listener)] {
    auto& listeners = state().listeners;
    auto changed = listeners ? std::make_shared<ZIDAnalyticsState::Listeners>(**listeners)
                             : std::make_shared<ZIDAnalyticsState::Listeners>();
    (*changed)[token] = listener;
    listeners = std::move(changed);
  });
  return token;
}

}  // namespace

std::optional<ZIDLogEventListenerToken> ZIDAnalytics::addLogEventListener(ZIDLogEventListener listener) {
  return addListener({std::move(listener), nullptr});
}

std::optional<ZIDLogEventListenerToken> ZIDAnalytics::addLogEventBatchListener(ZIDLogEventBatchListener listener) {
  return addListener({nullptr, std::move(listener)});
}

void ZIDAnalytics::removeLogEventListener(std::optional<ZIDLogEventListenerToken> token) {
  if (!token) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 25013, "Attempted removal of nil log event.");
    return;
  }
  onSerialQueue([token] {
    auto& listeners = state().listeners;
    if (!listeners) {
      ZIDMonitor::sharedMonitor()->logWithLevel(2, 25014, "Attempted removal of nil log event listener.");
    } else if (!(*listeners)->count(*token)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(2, 25015,
                                                "Attempted removal of log event listener with invalid token.");
    } else {
      auto changed = std::make_shared<ZIDAnalyticsState::Listeners>(**listeners);
      changed->erase(*token);
      listeners = std::move(changed);
    }
  });
}

void ZIDAnalytics::notifyEventListeners(const std::shared_ptr<ZIDEvent>& event) {
  queueOperationWithBlock([event] { notifyEventListenersOnSerialQueue(event); });
}

void ZIDAnalytics::notifyEventListenersOfEvents(std::shared_ptr<const ZIDLogEventBatch> events) {
  if (!events || events->empty()) return;
  queueOperationWithBlock([events = std::move(events)] { notifyEventListenersOfEventsOnSerialQueue(events); });
}

namespace {

// Each listener in turn hears the events, in their order: a listener of single events one call
// each, on a duplicate of its own while there are several listeners (no listener sees what another
// changed in it), a listener of whole hand-overs the hand-over at once (`batch`, which is null only
// while there is none of them).
void tellListeners(std::span<const std::shared_ptr<ZIDEvent>> events,
                   const std::shared_ptr<const ZIDLogEventBatch>& batch) {
  const auto& listeners = state().listeners;
  if (!listeners) return;
  std::shared_ptr<const ZIDAnalyticsState::Listeners> current = *listeners;  // a listener may replace them
  const bool several = current->size() > 1;
  for (const auto& [token, listener] : *current) {
    if (listener.batch) {
      if (batch) listener.batch(batch);
      continue;
    }
    for (const auto& event : events) listener.each(several && event ? event->duplicate() : event);
  }
}

}  // namespace

void ZIDAnalytics::notifyEventListenersOnSerialQueue(const std::shared_ptr<ZIDEvent>& event) {
  const auto& listeners = state().listeners;
  if (!listeners) return;
  // A listener of whole hand-overs hears a lone event as a hand-over of its own, on a duplicate
  // while its caller still holds it and may change it.
  std::shared_ptr<const ZIDLogEventBatch> batch;
  for (const auto& [token, listener] : **listeners) {
    if (listener.batch) {
      batch = std::make_shared<const ZIDLogEventBatch>(1, event && event.use_count() > 1 ? event->duplicate() : event);
      break;
    }
  }
  tellListeners(std::span<const std::shared_ptr<ZIDEvent>>(&event, 1), batch);
}

void ZIDAnalytics::notifyEventListenersOfEventsOnSerialQueue(const std::shared_ptr<const ZIDLogEventBatch>& events) {
  if (events) tellListeners(*events, events);
}
