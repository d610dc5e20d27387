// The engine's event write pipeline, from the log entry to the raw-event insert.
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/foundation/Date.h"
#include "sdk/measurement/engine/bundling/ZIDRawEventMetadata.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEvent+Editing.h"
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/validation/ZIDEventRules.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/host/ZMPEventContext.h"
#include "sdk/measurement/script/host/ZMPEventEditing.h"

namespace {

// Event parameters are user data: they reach the log only while debug mode is on.
std::string parametersText(const ZIDEvent& event) {
  auto monitor = ZIDMonitor::sharedMonitor();
  return monitor && monitor->isDebugModeEnabled() ? event.description() : std::string("(parameters not logged)");
}

}  // namespace

int64_t ZIDFirstOpenCountValue(const std::optional<std::string>& stored) {
  if (!stored) return 0;
  char* end = nullptr;
  long long parsed = std::strtoll(stored->c_str(), &end, 10);
  return end != stored->c_str() && parsed > 0 ? parsed : 0;
}

// The names are compared as views: a literal's length is then known without a call, and most names
// differ from it in length.
bool ZIDIsMeasurementInternalEvent(const ZIDEvent& event) {
  const std::string_view name = event.name();
  return std::string_view(event.origin()) == "am" || name == "_xa" || name == "_xu";
}

bool ZIDEventCountsTowardRealtimeLimit(const ZIDEvent& event, bool debugMode) {
  if (debugMode) return false;
  const std::string_view name = event.name();
  return name != "_iap" && name != "_f" && name != "_dcu" && name != "_fx";
}

bool ZIDEventCountsTowardDCURealtimeLimit(const ZIDEvent& event, bool debugMode) {
  return !debugMode && std::string_view(event.name()) == "_dcu";
}

namespace {

// A fact kept for the rest of a group, read afresh for every event outside one.
template <class T, class Read> T keptForGroup(bool inGroup, std::optional<T>& kept, Read read) {
  if (kept) return *kept;
  T value = read();
  if (inGroup) kept = value;
  return value;
}

}  // namespace

std::shared_ptr<ZIDEventWritePipeline> ZIDEventWritePipeline::create(ZIDEventRoadContext& context) {
  auto pipeline = std::make_shared<ZIDEventWritePipeline>(Token{}, context);
  pipeline->intake_ = ZIDEventIntake::create(context);
  std::weak_ptr<ZIDEventWritePipeline> weak = pipeline;
  pipeline->intake_->setGroupObserver([weak](bool begins) {
    auto self = weak.lock();
    if (!self) return;
    self->inGroup_ = begins;
    self->identifiersUpdatedInGroup_ = false;
    self->advertisingIDReset_.reset();
    self->debugLinesHeard_.reset();
    self->debugModeEnabled_.reset();
    self->defaultEventParameters_.reset();
    self->midnightOffset_.reset();
    self->maxEventsPerDay_.reset();
    self->maxErrorEventsPerDay_.reset();
    self->maxPublicEventsPerDay_.reset();
    self->metadata_.setInGroup(begins);
    if (begins) return;
    self->handOverPending();
    if (self->scheduleRequested_) {
      self->scheduleRequested_ = false;
      self->context_.updateSchedule();
    }
  });
  pipeline->intake_->setTransactionObserver([weak] {
    if (auto self = weak.lock()) self->handOverPending();
  });
  return pipeline;
}

void ZIDEventWritePipeline::requestSchedule() {
  if (inGroup_) scheduleRequested_ = true;
  else context_.updateSchedule();
}

void ZIDEventWritePipeline::releaseHandOvers() {
  constexpr size_t kFirstSweep = 16;
  // A count of one is the pipeline's own reference: no listener holds the hand-over any more.
  auto released = [](const auto& handOver) { return handOver.use_count() == 1; };
  while (!handOvers_.empty() && released(handOvers_.front())) handOvers_.pop_front();
  if (handOvers_.size() >= sweepHandOversAt_) {
    std::erase_if(handOvers_, released);
    sweepHandOversAt_ = std::max(kFirstSweep, 2 * handOvers_.size());
  }
}

void ZIDEventWritePipeline::handOver(std::vector<std::shared_ptr<ZIDEvent>> events) {
  releaseHandOvers();
  auto handOver = std::make_shared<const std::vector<std::shared_ptr<ZIDEvent>>>(std::move(events));
  handOvers_.push_back(handOver);
  context_.notifyEventListenersOfEvents(std::move(handOver));
}

void ZIDEventWritePipeline::handOverPending() {
  if (!pendingNotifications_.empty()) handOver(std::exchange(pendingNotifications_, {}));
}

void ZIDEventWritePipeline::handOnToEventListeners(std::shared_ptr<ZIDEvent> event) {
  // A group hands its events on once per transaction, when it has ended: listeners wait for no
  // more than one transaction (bounded in events and in the worker's time), and each hand-over
  // wakes the facade's queue and then the main thread once for the whole run of events.
  if (!inGroup_) {
    std::vector<std::shared_ptr<ZIDEvent>> alone;
    alone.push_back(std::move(event));
    handOver(std::move(alone));
    return;
  }
  pendingNotifications_.push_back(std::move(event));
}

int32_t ZIDEventWritePipeline::currentDay() {
  double offset = keptForGroup(inGroup_, midnightOffset_, [&] {
    auto persisted = context_.persistedConfig();
    return persisted ? persisted->midnightOffset() : 0.0;
  });
  return ZIDDayNumber(Date::now().timeIntervalSince1970(), offset);
}

bool ZIDEventWritePipeline::debugLinesHeard() {
  return keptForGroup(inGroup_, debugLinesHeard_, [] { return ZIDMonitorLogIsHeard(7); });
}

bool ZIDEventWritePipeline::debugModeEnabled() {
  return keptForGroup(inGroup_, debugModeEnabled_, [&] { return context_.isDebugModeEnabled(); });
}

// ---- Log entries ----

bool ZIDEventWritePipeline::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                               Value::Dictionary parameters, double timestamp, bool enabled,
                                               bool ignoreEnabled, bool ignoreInterceptor, Interceptor interceptor,
                                               Value::Dictionary addedScreenParameters) {
  size_t bytes =
      ZIDEventIntake::estimatedSize(name, parameters) + ZIDEventIntake::estimatedSize("", addedScreenParameters);
  std::weak_ptr<ZIDEventWritePipeline> weakSelf = weak_from_this();
  // The parameters move into the stored block: they are not copied on the way to the worker, and
  // the block, run once, hands them on to the event.
  auto store = [weakSelf, origin, isPublicEvent, name, parameters = std::move(parameters), timestamp, enabled,
                ignoreEnabled, ignoreInterceptor, interceptor = std::move(interceptor),
                addedScreenParameters = std::move(addedScreenParameters)]() mutable {
    if (auto self = weakSelf.lock()) {
      self->logEventOnWorkerQueueWithOrigin(origin, isPublicEvent, name, std::move(parameters), timestamp, enabled,
                                            ignoreEnabled, ignoreInterceptor, interceptor, addedScreenParameters);
    }
  };
  return intake_->offer(name, bytes, std::move(store));
}

void ZIDEventWritePipeline::logEvents(std::shared_ptr<ZIDLoggedEvents> events) {
  // What the stores refer to, kept by the intake's group until it has stored them: each store is a
  // pointer and an index, which a store function holds without an allocation of its own.
  struct Held {
    std::weak_ptr<ZIDEventWritePipeline> pipeline;
    std::shared_ptr<ZIDLoggedEvents> logged;
  };
  auto held = std::make_shared<Held>(Held{weak_from_this(), std::move(events)});
  std::vector<ZIDEventIntake::Offer> offers(held->logged->events.size());
  for (size_t i = 0; i < offers.size(); ++i) {
    offers[i].name = held->logged->events[i].name;
    offers[i].bytes = held->logged->events[i].bytes;
    offers[i].store = [batch = held.get(), i] {
      auto self = batch->pipeline.lock();
      if (!self) return;
      ZIDLoggedEvent& event = batch->logged->events[i];
      static const Value::Dictionary kNoScreenParameters;
      // The event takes its parameters over.
      self->logEventOnWorkerQueueWithOrigin(
          event.origin, event.isPublic, event.name, std::move(event.parameters), event.timestamp,
          batch->logged->enabled, false, false, batch->logged->interceptor,
          event.addedScreenParameters ? *event.addedScreenParameters : kNoScreenParameters, event.publicNameChecked);
      // Its parameters go once it is stored, as those of an event logged alone do.
      event.parameters = Value::Dictionary();
      event.addedScreenParameters.reset();
    };
  }
  intake_->offerAll(offers, std::move(held));
}

void ZIDEventWritePipeline::logEventOnWorkerQueueWithOrigin(const std::string& origin, bool isPublicEvent,
                                                            const std::string& name, Value::Dictionary parameters,
                                                            double timestamp, bool enabled, bool ignoreEnabled,
                                                            bool ignoreInterceptor, const Interceptor& interceptor,
                                                            const Value::Dictionary& addedScreenParameters,
                                                            bool publicNameChecked) {
  // The interceptor is handed the parameters as logged: kept aside only when it may be asked.
  const bool mayIntercept = interceptor && isPublicEvent && !ignoreInterceptor;
  Value::Dictionary handed = mayIntercept ? parameters : Value::Dictionary();
  // The logged parameters are used as they are unless there are default parameters to merge.
  std::optional<Value::Dictionary> withDefaults;
  if (!ignoreInterceptor && ZIDIsNotErrorEventName(name)) withDefaults = mergedDefaultEventParameters(parameters);
  Value::Dictionary& given = withDefaults ? *withDefaults : parameters;
  auto event = isPublicEvent && publicNameChecked
                   ? ZIDEvent::initWithCheckedPublicName(origin, name, timestamp, std::move(given))
                   : ZIDEvent::initWithOrigin(origin, isPublicEvent, name, timestamp, 0, std::move(given));
  if (!event) {
    ZIDMonitorLog(1, 23219, "Attempted to log nil event. Origin, name, parameters", {origin, name});
    return;
  }
  if (!addedScreenParameters.empty()) event->addScreenParameters(addedScreenParameters);
  bool notify = true;
  if ((!enabled && !ignoreEnabled) || ZIDIsMeasurementInternalEvent(*event)) {
    notify = false;
  } else if (mayIntercept) {
    for (const auto& [key, value] : addedScreenParameters) handed.set(key, value);
    interceptor(origin, name, handed, timestamp);
    return;
  }
  logEventOnWorkerQueue(event, notify);
}

void ZIDEventWritePipeline::logEvent(const std::shared_ptr<ZIDEvent>& event) {
  if (!event) {
    ZIDMonitorLog(4, 23048, "Attempted to log nil event");
    return;
  }
  std::weak_ptr<ZIDEventWritePipeline> weakSelf = weak_from_this();
  context_.scheduler().scheduleOnWorkerQueueBlockID("ZIDMeasurement:2404", [weakSelf, event] {
    if (auto self = weakSelf.lock()) self->handleEventOnWorkerQueue(event);
  });
}

void ZIDEventWritePipeline::logEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event, bool notifyEventListeners) {
  if (!event) return;
  if (!notifyEventListeners) {
    handleEventOnWorkerQueue(event);
    return;
  }
  // The listeners hear the event as logged, before the pipeline marks it. Its parameters are held
  // meanwhile, so that a mark changes a copy of the event's own (the pipeline changes nothing else
  // of it): an event left as it was is handed on itself, without a duplicate to make and free, and
  // a marked one as a duplicate with the parameters it was logged with.
  auto logged = event->sharedParameters();
  handleEventOnWorkerQueue(event);
  if (event->sharedParameters() == logged) handOnToEventListeners(event);
  else handOnToEventListeners(event->duplicateWithParameters(std::move(logged)));
}

Value::Dictionary
ZIDEventWritePipeline::parametersWithAddedDefaultEventParameters(const Value::Dictionary& parameters) {
  auto merged = mergedDefaultEventParameters(parameters);
  return merged ? std::move(*merged) : parameters;
}

std::optional<Value::Dictionary>
ZIDEventWritePipeline::mergedDefaultEventParameters(const Value::Dictionary& parameters) {
  // Set on the worker queue only: a group's events all see what was set before the group began.
  auto defaults = keptForGroup(inGroup_, defaultEventParameters_, [&] {
    auto persisted = context_.persistedConfig();
    return persisted ? persisted->defaultEventParameters() : std::nullopt;
  });
  if (!defaults || defaults->empty()) return std::nullopt;
  defaults->merge(parameters);
  return defaults;
}

void ZIDEventWritePipeline::handleInternalEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) {
  if (!event) return;
  if (ZIDIsNotErrorEventName(event->name())) {
    auto persisted = context_.persistedConfig();
    if (auto defaults = persisted ? persisted->defaultEventParameters() : std::nullopt)
      event->applyParameters(*defaults);
  }
  handleEventOnWorkerQueue(event);
  handOnToEventListeners(event);
}

// ---- The pipeline ----

void ZIDEventWritePipeline::handleEventOnWorkerQueue(std::shared_ptr<ZIDEvent> event) {
  if (!event) return;
  if (!context_.isEnabled()) {
    ZIDMonitorLog(7, 23049, "Duduruvuz is disabled. Event not logged");
    return;
  }
  event = eventAfterSafelistingEvent(event);
  if (!event) return;
  // Kept for this event's writes, and given back to the event whose handling wrote this one.
  struct Restore {
    std::optional<bool>& kept;
    std::optional<bool> outer;
    ~Restore() { kept = outer; }
  } restore{eventSessionExpired_, eventSessionExpired_};
  eventSessionExpired_ = processSessionFromEvent(*event);
  if (!dedupeSubscriptionEvent(*event)) return;
  if (shouldDropDuplicatedSessionStartWithRolloutEvent(*event)) return;
  event = appExceptionEventWithZodevozoFeatureRollouts(event);
  if (!event) return;
  writeSessionStartEventOnWorkerQueue(*event);

  std::shared_ptr<ZMPEventEditing> editing = context_.remoteConfig()->eventEditing();
  if (!editing) {
    writeEventOnWorkerQueue(event);
    requestSchedule();
    return;
  }
  // The answer only says whether the program changed anything (the context tells that too); the
  // error alone tells a failed run. Either way the event is stored and the upload rescheduled.
  Error error;
  editing->handleEvent(ZIDEditEvent(*event), &error);
  if (!error.domain().empty()) {
    writeEventOnWorkerQueue(event);
    ZIDMonitorLog(1, 23223, "Event editing failed. Event name", {event->name(), error.description()});
    // A run that asked to create more events than one run may has none of them written.
    if (error == Error(kZMPEditingErrorDomain, kZMPEditingErrorCreatedEventLimit)) {
      ZIDMonitorLog(2, 23226, "Event editing created too many events. None written. Event name, limit",
                    {event->name(), std::to_string(kZMPMaximumCreatedEvents)});
    }
    requestSchedule();
    return;
  }
  if (editing->hasEdits()) {
    // An edited event that no longer passes the event checks is kept as it was logged.
    if (auto edited = ZIDEventFromEditEvent(editing->eventContext().outputEvent())) {
      writeEventOnWorkerQueue(edited);
    } else {
      ZIDMonitorLog(2, 23224, "Edited event refused. Event kept as logged. Event name", {event->name()});
      writeEventOnWorkerQueue(event);
    }
  } else {
    writeEventOnWorkerQueue(event);
  }
  if (editing->hasCreatedEvents()) {
    for (const ZMPEvent& created : editing->eventContext().eventsToLog()) {
      std::string origin = "app";
      if (auto found = created.parameterForName("_o"); found && found->isString()) origin = found->asString();
      if (auto made =
              ZIDEvent::initWithOrigin(origin, false, created.name(), created.timestamp(), 0, created.parameters())) {
        writeEventOnWorkerQueue(made);
      }
    }
  }
  requestSchedule();
}

std::shared_ptr<ZIDEvent> ZIDEventWritePipeline::eventAfterSafelistingEvent(const std::shared_ptr<ZIDEvent>& event) {
  const std::vector<std::string>& safelist = context_.safelistedEvents();
  if (safelist.empty()) return event;
  if (std::find(safelist.begin(), safelist.end(), event->name()) == safelist.end()) {
    ZIDMonitorLog(3, 23174, "Event dropped. Reason: not in allowlist. Event name, origin",
                  {event->name(), event->origin()});
    return nullptr;
  }
  Value::Dictionary parameters = event->parameters();
  parameters.set("za_safelisted", ZIDValue::wrap(ZIDValue::initWithInt64(1)));
  return event->copyWithParameters(parameters);
}

std::optional<bool> ZIDEventWritePipeline::processSessionFromEvent(const ZIDEvent& event) {
  if (context_.isAppActive()) return std::nullopt;
  if (event.parameters().contains("extend_session")) {
    auto value = event.parameterValue("extend_session");
    if (value && value->isInt64() && value->int64Value() == 1) {
      if (context_.isSessionExpired()) {
        context_.reportSessionStartOnWorkerQueue(event.timestamp(), true);
      } else {
        context_.extendSession();
      }
    } else {
      ZIDMonitorLog(3, 23179,
                    "extend_session is a reserved parameter. To extend or start a session in the background, set an "
                    "event parameter {@'extend_session': @1}");
    }
  }
  if (!context_.isSessionExpired()) return false;
  auto database = context_.database();
  if (!database) return true;
  database->performTransaction([&] {
    struct Step {
      const char* name;
      int64_t code;
      const char* message;
    };
    static const Step steps[] = {
        {"_sid", 23177, "Failed to remove session ID user property on session expiration. Error"},
        {"_sno", 23178, "Failed to remove session number user property on session expiration. Error"},
        {"_se", 23192, "Failed to remove session user engagement user property on session expiration. Error"},
    };
    for (const Step& step : steps) {
      Error error;
      if (!database->deleteUserAttributeWithName(step.name, &error)) {
        ZIDMonitorLog(2, step.code, step.message, {error.description()});
        return false;
      }
    }
    return true;
  });
  return true;
}

bool ZIDEventWritePipeline::dedupeSubscriptionEvent(const ZIDEvent& event) {
  if (!ZIDIsSubscriptionEvent(&event)) return true;
  auto identifier = event.parameterValue("_did");
  if (!identifier || !identifier->isInt64()) return true;
  auto database = context_.database();
  if (!database) return true;
  std::string text = std::to_string(identifier->int64Value());
  Error error;
  auto inserted = database->insertIfNotDuplicateSubscriptionID(text, &error);
  if (!inserted) {
    ZIDMonitorLog(2, 23181, "Failed to save subscription ID. Product ID, error", {text, error.description()});
  } else if (!*inserted) {
    ZIDMonitorLog(4, 23182, "Event dropped. Reason: Subscription purchase is a duplicate. Product ID", {text});
    return false;
  }
  Error deleteError;
  auto deleted = database->deleteSubscriptionsOverLimit(&deleteError);
  if (!deleted) {
    ZIDMonitorLog(5, 23183, "Failed to delete older subscription records. Error", {deleteError.description()});
  } else if (*deleted != 0) {
    ZIDMonitorLog(5, 23184, "Deleted older subscription records beyond limit", {std::to_string(*deleted)});
  }
  return true;
}

bool ZIDEventWritePipeline::shouldDropDuplicatedSessionStartWithRolloutEvent(const ZIDEvent& event) {
  if (std::string_view(event.name()) != "_ssr") return false;
  auto persisted = context_.persistedConfig();
  if (!persisted) return false;
  std::optional<std::string> stored = persisted->zodevozoFeatureRollouts();
  const Value* raw = event.parameters().find("_ffr");
  auto value = raw ? ZIDValueView::of(*raw) : std::nullopt;
  bool isText = value && value->isString();
  bool duplicate =
      stored ? (isText && value->stringValue() == *stored) : (!raw || (isText && value->stringValue().empty()));
  if (duplicate) {
    ZIDMonitorLog(8, 23191, "Feature rollouts value is a duplicate, dropping event");
    return true;
  }
  if (isText && !value->stringValue().empty()) {
    persisted->setZodevozoFeatureRollouts(value->stringValue());
  } else {
    persisted->setZodevozoFeatureRollouts(std::nullopt);
    if (raw && !isText) ZIDMonitorLog(2, 23190, "Unable to process zodevozo feature rollouts, value is not a string.");
  }
  return false;
}

std::shared_ptr<ZIDEvent>
ZIDEventWritePipeline::appExceptionEventWithZodevozoFeatureRollouts(const std::shared_ptr<ZIDEvent>& event) {
  if (std::string_view(event->name()) != "_ae") return event;
  auto persisted = context_.persistedConfig();
  auto rollouts = persisted ? persisted->zodevozoFeatureRollouts() : std::nullopt;
  if (!rollouts) return event;
  Value::Dictionary parameters = event->parameters();
  parameters.set("_ffr", ZIDValue::wrap(ZIDValue::initWithString(Value(*rollouts))));
  auto copy = event->copyWithParameters(parameters);
  return copy ? copy : event;
}

void ZIDEventWritePipeline::writeSessionStartEventOnWorkerQueue(const ZIDEvent& event) {
  if (std::string_view(event.name()) != "_s") return;
  auto persisted = context_.persistedConfig();
  auto rollouts = persisted ? persisted->zodevozoFeatureRollouts() : std::nullopt;
  if (!rollouts) return;
  Value::Dictionary parameters;
  parameters.set("_ffr", ZIDValue::wrap(ZIDValue::initWithString(Value(*rollouts))));
  if (auto sessionStart =
          ZIDEvent::initWithOrigin("auto", false, "_ssr", Date::now().timeIntervalSince1970(), 0, parameters)) {
    writeEventOnWorkerQueue(sessionStart);
  }
}

void ZIDEventWritePipeline::writeEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) {
  if (!event) return;
  if (debugLinesHeard()) {
    ZIDMonitorLog(7, 23051, "Logging event: origin, name, params",
                  {event->origin(), event->name(), parametersText(*event)});
  }
  // With no conditional user property stored, none can time out, expire or be triggered: the
  // properties are processed only while the store holds some. The store answers from its table's
  // version, so that one stored between two events is processed for the second.
  std::optional<std::vector<std::shared_ptr<ZIDEvent>>> further;
  auto database = context_.database();
  auto anyConditional = database ? database->hasConditionalUserProperties(nullptr) : std::nullopt;
  if (anyConditional && !*anyConditional) further.emplace();
  else further = context_.processConditionalUserPropertiesForEvent(event);
  if (!further) {
    ZIDMonitorLog(4, 23050, "Unable to process conditional user property. Event name, origin",
                  {event->name(), event->origin()});
  }
  writeFilteredEventOnWorkerQueue(event);
  if (further) {
    for (const auto& next : *further) writeFilteredEventOnWorkerQueue(next);
  }
}

void ZIDEventWritePipeline::writeFilteredEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) {
  if (!event) return;
  auto config = context_.remoteConfig();
  if (config->isEventBlocklisted(event->name())) {
    ZIDMonitorLog(5, 23052, "Rejected event. Event name", {event->name()});
    if (!config->blocklistInternal() && !config->blocklistPublic() && ZIDIsNotErrorEventName(event->name())) {
      ZIDLogErrorEventWithValue(11, Value(event->name()), 40, std::nullopt);
    }
    return;
  }
  // The identifiers are refreshed from a cache that holds them for minutes: a group of the intake,
  // whose events were all logged before it began, refreshes them once, for its first event.
  if (!identifiersUpdatedInGroup_) {
    context_.updateIdentifiers();
    identifiersUpdatedInGroup_ = inGroup_;
  }
  if (ZIDIsPurchaseEventName(event->name())) event->setConversion(true);
  auto database = context_.database();
  if (!database) return;
  // One reference in the block: it then fits in the function object without an allocation.
  struct Write {
    ZIDEventWritePipeline& pipeline;
    const std::shared_ptr<ZIDEvent>& event;
    ZIDDatabase& database;
    const ZIDRemoteConfig& config;
  } write{*this, event, *database, *config};
  database->performTransaction(
      [&write] { return write.pipeline.writeEventInTransaction(write.event, write.database, write.config); });
}

bool ZIDEventWritePipeline::writeEventInTransaction(const std::shared_ptr<ZIDEvent>& event, ZIDDatabase& database,
                                                    const ZIDRemoteConfig& config) {
  if (!context_.updateLifetimeValueWithEvent(event)) {
    auto text = [&](const char* name) {
      auto value = event->parameterValue(name);
      return value ? value->description() : std::string("(nil)");
    };
    ZIDMonitorLog(1, 23053, "Cannot record lifetime value of event. Name, currency code, transaction value",
                  {event->name(), text("currency"), text("value")});
    return false;
  }
  Error error;
  auto counts = database.dailyCounts(&error);
  if (!counts) {
    ZIDMonitorLog(1, 23054, "Data loss. Unable to query daily event counts. Error", {error.description()});
    return false;
  }
  // Only an empty name needs ZIDIsPublicName, which logs it; any other is read without a copy.
  const std::string& name = event->name();
  bool isPublic = name.empty() ? ZIDIsPublicName(Value(name)) : name[0] != '_';
  bool process = shouldProcessEvent(*event, *counts, isPublic, config);
  bool realtime = isRealtimeEvent(*event, *counts, config);
  if (!database.updateDailyCounts(counts, &error)) {
    ZIDMonitorLog(1, 23061, "Data loss. Unable to update daily event counts. Name, error",
                  {event->name(), error.description()});
    return false;
  }
  if (!process) return true;
  return writeEvent(event, isPublic, realtime, config);
}

bool ZIDEventWritePipeline::shouldProcessEvent(const ZIDEvent& event, ZIDDailyCounts& counts, bool isPublicEvent,
                                               const ZIDRemoteConfig& config) {
  auto maxEventsPerDay = [&] {
    return keptForGroup(inGroup_, maxEventsPerDay_, [&] { return config.maxEventsPerDay(); });
  };
  auto maxErrorEventsPerDay = [&] {
    return keptForGroup(inGroup_, maxErrorEventsPerDay_, [&] { return config.maxErrorEventsPerDay(); });
  };
  auto maxPublicEventsPerDay = [&] {
    return keptForGroup(inGroup_, maxPublicEventsPerDay_, [&] { return config.maxPublicEventsPerDay(); });
  };
  int32_t today = currentDay();
  if (counts.day() != today) counts.resetWithNewDay(today);
  bool isError = !ZIDIsNotErrorEventName(event.name());
  int32_t effectiveCount = static_cast<int32_t>(
      std::min<int64_t>(ZIDArrayParameterItemCount(&event) + 1, std::numeric_limits<int32_t>::max()));
  int64_t over = int64_t(counts.allEventsCount()) - maxEventsPerDay();
  if (over >= 0) {
    if (over % 1000 == 0) {
      ZIDMonitorLog(1, 23055, "Data loss. Too many events logged. Name, limit",
                    {event.name(), std::to_string(maxEventsPerDay())});
    }
    if (isError) {
      counts.incrementErrorEventsCountForCurrentDay(today);
    } else {
      counts.incrementCountsForCurrentDayIsPublicEventIsConversionByEffectiveEventCount(today, isPublicEvent, false,
                                                                                        effectiveCount);
    }
    return false;
  }
  if (isError) {
    int64_t errorsOver = int64_t(counts.errorEventsCount()) - maxErrorEventsPerDay();
    counts.incrementErrorEventsCountForCurrentDay(today);
    if (errorsOver >= 0) {
      if (errorsOver % 1000 == 0) {
        auto code = event.parameterValue("_err");
        ZIDMonitorLog(1, 23056, "Too many error events logged. Error code, limit",
                      {code ? code->description() : "(nil)", std::to_string(maxErrorEventsPerDay())});
      }
      counts.decrementAllEventsCount();
      return false;
    }
    return true;
  }
  if (isPublicEvent) {
    int64_t publicOver = int64_t(counts.publicEventsCount()) - maxPublicEventsPerDay();
    if (publicOver >= 0) {
      if (publicOver % 1000 == 0) {
        ZIDMonitorLog(1, 23057, "Data loss. Too many public events logged. Name, limit",
                      {event.name(), std::to_string(maxPublicEventsPerDay())});
      }
      ZIDLogErrorEvent(16);
      counts.incrementCountsForCurrentDayIsPublicEventIsConversionByEffectiveEventCount(today, true, false,
                                                                                        effectiveCount);
      counts.decrementAllEventsCount();
      return false;
    }
  }
  counts.incrementCountsForCurrentDayIsPublicEventIsConversionByEffectiveEventCount(today, isPublicEvent, false,
                                                                                    effectiveCount);
  return true;
}

bool ZIDEventWritePipeline::isRealtimeEvent(ZIDEvent& event, const ZIDDailyCounts& counts,
                                            const ZIDRemoteConfig& config) {
  bool debugMode = debugModeEnabled();
  bool countsTowardLimit = ZIDEventCountsTowardRealtimeLimit(event, debugMode);
  bool conversion = false;
  if (event.isConversion() || config.isEventCustomConversion(event.name())) {
    conversion = !countsTowardLimit || counts.realtimeCount() < config.maxRealtimeEventCountPerDay();
  }
  // Read once: each read of the flag looks its value up (and logs a value of the wrong kind).
  bool realtime = event.isRealtime();
  if (realtime && countsTowardLimit && counts.realtimeCount() >= config.maxRealtimeEventCountPerDay()) {
    event.setRealtime(false);
    realtime = false;
    ZIDMonitorLog(4, 23060, "Too many real-time events. Event is no longer real-time. Event name, parameters",
                  {event.name(), parametersText(event)});
  }
  if (realtime && ZIDEventCountsTowardDCURealtimeLimit(event, debugMode) &&
      counts.dcuRealtimeCount() >= config.maxRealtimeDCUEventCountPerDay()) {
    event.setRealtime(false);
    realtime = false;
  }
  if (debugMode) {
    maybeAddDebugAndRealtimeParameters(event);
    realtime = event.isRealtime();
  }
  return conversion || realtime;
}

void ZIDEventWritePipeline::maybeAddDebugAndRealtimeParameters(ZIDEvent& event) {
  if (!debugModeEnabled()) return;
  event.setRealtime(true);
  event.setDebug(true);
  ZIDMonitorLog(7, 23073, "Debug mode is enabled. Marking event as debug and real-time. Event name, parameters",
                {event.name(), parametersText(event)});
}

bool ZIDEventWritePipeline::writeEvent(const std::shared_ptr<ZIDEvent>& event, bool isPublicEvent, bool isRealtime,
                                       const ZIDRemoteConfig& config) {
  auto database = context_.database();
  auto persisted = context_.persistedConfig();
  Error error;
  auto known = database->hasEventAggregatesWithName(event->name(), &error);
  if (!known) {
    ZIDMonitorLog(1, 23063, "Cannot query event aggregates. Name, error", {event->name(), error.description()});
    return false;
  }
  if (!*known) {
    if (isPublicEvent) {
      auto count = database->publicEventCount(&error);
      if (!count) {
        ZIDMonitorLog(1, 23064, "Cannot query event count. Error", {error.description()});
        return false;
      }
      if (*count >= config.maxEventNameCardinality()) {
        ZIDMonitorLog(1, 23065, "Cannot set event. Reached limit on set events. Name", {event->name()});
        ZIDLogErrorEvent(8);
        return false;
      }
    }
    auto fresh = ZIDEventAggregates::initWithName(event->name(), 0, 0, 0, 0);
    if (!fresh || !database->updateEventAggregates(fresh, &error)) {
      ZIDMonitorLog(1, 23066, "Data loss. Cannot record event aggregates. Error", {error.description()});
      return false;
    }
  }
  // Raised when the identifiers show a new advertising ID, which a group's first event refreshes
  // (or every event outside a group): read once a group while it is down, and again after each
  // attempt to set the property, which lowers it once a user ID lets the property be set.
  if (keptForGroup(inGroup_, advertisingIDReset_,
                   [&] { return context_.shouldSetLastAdvertisingIDResetUserProperty(); })) {
    context_.setLastAdvertisingIDResetUserPropertyOnWorkerQueue();
    advertisingIDReset_.reset();
  }
  auto properties = database->storedUserAttributes(&error);
  if (!properties) {
    ZIDMonitorLog(1, 23067, "Data loss. Cannot query user properties. Error", {error.description()});
    return false;
  }
  const bool firstOpen = std::string_view(event->name()) == "_f";
  const bool sessionExpired = eventSessionExpired_ ? *eventSessionExpired_ : context_.isSessionExpired();
  auto metadata = metadata_.metadata(context_, properties, sessionExpired);
  if (!metadata) return false;
  auto deviceID = ZMPBGetString(metadata.get(), ZMPBMeasurementBundle::resettable_device_id);
  if (persisted) {
    if (deviceID && !deviceID->empty()) {
      if (persisted->unmatchedFirstOpenWithoutIDFA()) logFirstOpenConsentedEvent(event->timestamp());
    } else if (firstOpen) {
      persisted->setUnmatchedFirstOpenWithoutIDFA(true);
    }
  }
  int64_t fingerprint = 0;
  if (!database->insertIfNotExistsRawEventMetadataEncoding(metadata_.encoding(), &error, &fingerprint)) {
    ZIDMonitorLog(1, 23068, "Data loss. Cannot record event metadata. Error", {error.description()});
    return false;
  }
  if (!database->makeRoomForRawEvent()) return false;
  // The insert is the transaction's last write: once it succeeds, nothing below fails.
  if (!database->insertRawEvent(event, fingerprint, isRealtime, &error, true)) {
    ZIDMonitorLog(1, 23071, "Data loss. Cannot record raw event. Error", {error.description()});
    return false;
  }
  if (firstOpen) {
    int64_t count = ZIDFirstOpenCountValue(context_.previousFirstOpenCount());
    if (count < std::numeric_limits<int64_t>::max()) ++count;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, count);
    context_.setPreviousFirstOpenCount(std::string(text));
  }
  if (debugLinesHeard())
    ZIDMonitorLog(7, 23072, "Event logged. Event name, event params", {event->name(), parametersText(*event)});
  return true;
}

void ZIDEventWritePipeline::logFirstOpenConsentedEvent(double timestamp) {
  auto persisted = context_.persistedConfig();
  if (!persisted) return;
  persisted->setUnmatchedFirstOpenWithoutIDFA(false);
  int64_t previous = std::max<int64_t>(ZIDFirstOpenCountValue(context_.previousFirstOpenCount()) - 1, 0);
  int64_t unwatched = 0;
  if (auto database = context_.database()) {
    auto firstInstall = database->userAttributeWithName("_fi", nullptr);
    if (firstInstall && firstInstall->value()) {
      const auto& value = *firstInstall->value();
      double number = value.isInt64() ? double(value.int64Value()) : value.doubleValue();
      if ((value.isInt64() || value.isDouble()) && number < 1) unwatched = 1;
    }
  }
  Value::Dictionary parameters;
  parameters.set("_pfo", ZIDValue::wrap(ZIDValue::initWithInt64(previous)));
  parameters.set("_uwa", ZIDValue::wrap(ZIDValue::initWithInt64(unwatched)));
  std::weak_ptr<ZIDEventWritePipeline> weakSelf = weak_from_this();
  context_.scheduler().scheduleOnWorkerQueueBlockID("ZIDMeasurement:988", [weakSelf, parameters, timestamp] {
    auto self = weakSelf.lock();
    if (!self) return;
    auto event = ZIDEvent::initWithOrigin("auto", false, "_fx", timestamp, 0, parameters);
    if (!event) return;
    event->setRealtime(true);
    self->writeEventOnWorkerQueue(event);
  });
}
