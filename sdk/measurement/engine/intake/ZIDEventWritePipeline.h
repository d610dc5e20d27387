// The engine's event write pipeline: one logged event, on the worker queue, through enablement,
// safelist, session handling, subscription and rollout de-duplication, editing, conditional user
// properties, blocklist, conversions, lifetime value, daily caps, realtime marking, name
// cardinality and first-open bookkeeping into a raw event with its metadata record.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sdk/measurement/engine/bundling/ZIDRawEventMetadata.h"
#include "sdk/measurement/engine/intake/ZIDEventJournalKeeper.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"

class ZIDDailyCounts;
class ZIDDatabase;
class ZIDEvent;
class ZIDEventIntake;
class ZIDEventRoadContext;
class ZIDRemoteConfig;

// The previous first-open count as a number: missing, unreadable or non-positive counts as 0.
int64_t ZIDFirstOpenCountValue(const std::optional<std::string>& stored);
// Events the measurement library forwards for itself: origin "am" or the names "_xa" and "_xu".
bool ZIDIsMeasurementInternalEvent(const ZIDEvent& event);
// NO in debug mode and for "_iap", "_f", "_dcu" and "_fx".
bool ZIDEventCountsTowardRealtimeLimit(const ZIDEvent& event, bool debugMode);
// YES only for "_dcu" outside debug mode.
bool ZIDEventCountsTowardDCURealtimeLimit(const ZIDEvent& event, bool debugMode);

class ZIDEventWritePipeline : public std::enable_shared_from_this<ZIDEventWritePipeline> {
 public:
  using Interceptor = std::function<void(const std::string& origin, const std::string& name,
                                         const Value::Dictionary& parameters, double timestamp)>;

  // The context is not owned and must outlive the pipeline (the engine owns both).
  static std::shared_ptr<ZIDEventWritePipeline> create(ZIDEventRoadContext& context);

  // Any thread: hands the log entry to the bounded intake, which stores it on the worker queue
  // with the events waiting beside it; false when the intake is full and refused it.
  bool logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                          Value::Dictionary parameters, double timestamp, bool enabled, bool ignoreEnabled,
                          bool ignoreInterceptor, Interceptor interceptor, Value::Dictionary addedScreenParameters);
  // Any thread: hands the facade's events to the intake in one offer, each taken or refused as
  // logEventWithOrigin would take or refuse it; the taken ones are stored from the object itself.
  void logEvents(std::shared_ptr<ZIDLoggedEvents> events);
  // Worker queue, at the start of the engine's start-up: opens this run's journal in the folder
  // (made when missing), so that the events offered while the start-up goes on are journaled and
  // only the bounds on memory refuse them. False when it cannot be opened yet (startJournal tries
  // again).
  bool openJournal(const std::string& folder);
  // Worker queue, once the store is open: opens this run's journal in the folder unless it is
  // open, and stores what the journals of ended runs hold beyond their marks (see
  // ZIDEventJournalKeeper).
  void startJournal(const std::string& folder);
  // Worker queue: stores events taken back from a journal (ZIDEventJournalKeeper::StoreTakenBack).
  size_t storeTakenBack(const std::string& journal, std::vector<ZIDEventJournalKeeper::TakenBack>& events);
  // The parameters become the event's own (not copied when the sanitiser keeps them as they are).
  // With publicNameChecked (a public event's name checked by the facade), the name is not checked again.
  // keptScreenParameters: the added screen parameters as the screen-view reporter keeps them, when
  // the event carries that shared dictionary.
  void logEventOnWorkerQueueWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                       Value::Dictionary parameters, double timestamp, bool enabled, bool ignoreEnabled,
                                       bool ignoreInterceptor, const Interceptor& interceptor,
                                       const Value::Dictionary& addedScreenParameters, bool publicNameChecked = false,
                                       const std::shared_ptr<const Value::Dictionary>& keptScreenParameters = nullptr);
  // The thin entries of the intake.
  void logEvent(const std::shared_ptr<ZIDEvent>& event);
  void logEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event, bool notifyEventListeners);
  // The persisted default event parameters under the given ones (the given ones win).
  Value::Dictionary parametersWithAddedDefaultEventParameters(const Value::Dictionary& parameters);
  // The same, or nothing when there are no default parameters (the given ones stand as they are).
  std::optional<Value::Dictionary> mergedDefaultEventParameters(const Value::Dictionary& parameters);

  void handleInternalEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event);
  void handleEventOnWorkerQueue(std::shared_ptr<ZIDEvent> event);
  void writeEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event);
  void writeFilteredEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event);
  // The event's counts, checks and rows, inside the transaction writeFilteredEventOnWorkerQueue runs,
  // with the remote configuration it read (held by it, for the event's write).
  bool writeEventInTransaction(const std::shared_ptr<ZIDEvent>& event, ZIDDatabase& database,
                               const ZIDRemoteConfig& config);
  bool writeEvent(const std::shared_ptr<ZIDEvent>& event, bool isPublicEvent, bool isRealtime,
                  const ZIDRemoteConfig& config);

  bool shouldProcessEvent(const ZIDEvent& event, ZIDDailyCounts& dailyCounts, bool isPublicEvent,
                          const ZIDRemoteConfig& config);
  bool isRealtimeEvent(ZIDEvent& event, const ZIDDailyCounts& dailyCounts, const ZIDRemoteConfig& config);
  void maybeAddDebugAndRealtimeParameters(ZIDEvent& event);

  std::shared_ptr<ZIDEvent> eventAfterSafelistingEvent(const std::shared_ptr<ZIDEvent>& event);
  // Whether the session has expired once the event was taken (nullopt: the app is active and the
  // session was not asked).
  std::optional<bool> processSessionFromEvent(const ZIDEvent& event);
  bool dedupeSubscriptionEvent(const ZIDEvent& event);
  bool shouldDropDuplicatedSessionStartWithRolloutEvent(const ZIDEvent& event);
  std::shared_ptr<ZIDEvent> appExceptionEventWithZodevozoFeatureRollouts(const std::shared_ptr<ZIDEvent>& event);
  void writeSessionStartEventOnWorkerQueue(const ZIDEvent& event);
  void logFirstOpenConsentedEvent(double timestamp);

  // Today's day number of the daily counters.
  int32_t currentDay();
  // Whether the monitor hears each stored event's debug lines.
  bool debugLinesHeard();
  // Whether debug mode marks each stored event as debug and real-time.
  bool debugModeEnabled();

  ZIDEventIntake& intake() { return *intake_; }

  struct Token {};
  ZIDEventWritePipeline(Token, ZIDEventRoadContext& context) : context_(context) {}

 private:
  // The upload schedule follows each stored event; within a group of the intake, once after the
  // group.
  void requestSchedule();
  // The log event listeners hear of each stored event; within a group of the intake, all of a
  // transaction's events in one hand-over once it has ended, so that the worker queue wakes the
  // listeners' queue once per transaction instead of once per event.
  void handOnToEventListeners(std::shared_ptr<ZIDEvent> event);
  void handOver(std::vector<std::shared_ptr<ZIDEvent>> events);
  // The events a group's transaction stored, to the listeners in one hand-over (nothing when none).
  void handOverPending();
  // The events handed to the listeners are made on the worker queue and would otherwise be freed
  // where the listeners let them go (the main thread, for the connector), taking the worker's
  // allocator lock there once per value. The pipeline keeps each hand-over and lets go, on the
  // worker queue, of those no listener holds any more, as the next one is handed over.
  void releaseHandOvers();

  ZIDEventRoadContext& context_;  // unretained: the engine owns the pipeline
  std::shared_ptr<ZIDEventIntake> intake_;
  ZIDRawEventMetadataCache metadata_;  // used on the worker queue only
  // Worker queue only.
  bool inGroup_ = false;
  bool identifiersUpdatedInGroup_ = false;
  // Facts read once for a group and kept for its rest (keptForGroup), read for every event outside
  // one: whether the last advertising ID reset's user property is due (read again after each attempt
  // to set it), whether the debug lines are heard, whether debug mode is on and the persisted offset
  // of the day's start (a group's events were all logged before it began), and the daily limits and
  // default event parameters (the remote configuration and the defaults are updated on the worker
  // queue, so between groups).
  std::optional<bool> advertisingIDReset_, debugLinesHeard_, debugModeEnabled_;
  std::optional<std::optional<Value::Dictionary>> defaultEventParameters_;
  std::optional<double> midnightOffset_;
  std::optional<int64_t> maxEventsPerDay_, maxErrorEventsPerDay_, maxPublicEventsPerDay_;
  // The session's expiry that processSessionFromEvent ended on for the event being handled: its
  // writes make their metadata records for it rather than ask the session again (unset outside a
  // handled event, and while the app is active).
  std::optional<bool> eventSessionExpired_;
  bool scheduleRequested_ = false;
  // The handled event's own write failed for want of the store (a full disk) since the intake last
  // asked. The writes it brings along (a session's, a triggered or a created event's) do not set
  // it: the intake then takes the event back from its journal, and would write again an event
  // whose own row the store holds.
  bool eventWriteFailed_ = false;
  // Set by handleEventOnWorkerQueue for the write of the event it handles, and taken by the first
  // write it reaches (writeEventOnWorkerQueue, then writeFilteredEventOnWorkerQueue for that event).
  bool writingHandledEvent_ = false;
  std::vector<std::shared_ptr<ZIDEvent>> pendingNotifications_;
  // Oldest first. Swept whole once it has doubled since the last sweep, so that a hand-over a
  // listener keeps holds back none of those behind it.
  std::deque<std::shared_ptr<const std::vector<std::shared_ptr<ZIDEvent>>>> handOvers_;
  size_t sweepHandOversAt_ = 0;
};
