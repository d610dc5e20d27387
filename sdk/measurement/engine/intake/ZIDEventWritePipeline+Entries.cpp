// The event write pipeline's log entries: events handed to the intake and taken from it on the
// worker queue, with the default event parameters merged in.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <string_view>
#include <utility>

#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "sdk/measurement/engine/bundling/ZIDRawEventMetadata.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEvent+Editing.h"
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"
#include "sdk/measurement/engine/intake/ZIDEventRoadContext.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipelineSupport.h"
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
  // The calls journaled the events (ZIDEventJournalWriter): each comes with its number, which the
  // store marks once it has stored it.
  std::vector<ZIDEventIntake::Offer> offers(held->logged->events.size());
  for (size_t i = 0; i < offers.size(); ++i) {
    offers[i].name = held->logged->events[i].name;
    offers[i].bytes = held->logged->events[i].bytes;
    offers[i].sequence = held->logged->events[i].journalSequence;
    offers[i].store = [batch = held.get(), i] {
      auto self = batch->pipeline.lock();
      if (!self) return;
      ZIDLoggedEvent& event = batch->logged->events[i];
      static const Value::Dictionary kNoScreenParameters;
      // The event takes its parameters over.
      self->logEventOnWorkerQueueWithOrigin(
          event.origin, event.isPublic, event.name, std::move(event.parameters), event.timestamp,
          batch->logged->enabled, false, false, batch->logged->interceptor,
          event.addedScreenParameters ? *event.addedScreenParameters : kNoScreenParameters, event.publicNameChecked,
          event.addedScreenParameters);
      // Its parameters go once it is stored, as those of an event logged alone do.
      event.parameters = Value::Dictionary();
      event.addedScreenParameters.reset();
    };
  }
  intake_->offerAll(offers, std::move(held));
}

bool ZIDEventWritePipeline::openJournal(const std::string& folder) {
  if (intake_->keeper().isOpen()) return true;
  if (!FileManager::defaultManager()->createDirectoryAtPath(folder, true)) return false;
  Error error;
  return intake_->keeper().open(folder, &error);
}

void ZIDEventWritePipeline::startJournal(const std::string& folder) {
  if (!context_.database()) return;
  Error error;
  ZIDEventJournalKeeper& keeper = intake_->keeper();
  if (!keeper.isOpen() && !keeper.open(folder, &error)) {
    // What killed runs left stays for a later start, which can take it back.
    ZIDMonitorLog(2, 23292, "Cannot open the event journal. Error", {error.description()});
    return;
  }
  keeper.takeBackLeftJournals(
      folder, [this](const std::string& journal, std::vector<ZIDEventJournalKeeper::TakenBack>& events) {
        return storeTakenBack(journal, events);
      });
}

size_t ZIDEventWritePipeline::storeTakenBack(const std::string& journal,
                                             std::vector<ZIDEventJournalKeeper::TakenBack>& events) {
  // Each event goes the way a live call's goes from the intake on (its public name checked again),
  // with the time and screen it was logged with; the events outlive the stores, which run now.
  std::vector<ZIDEventIntake::TakenBackItem> items(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    items[i].sequence = events[i].sequence;
    items[i].store = [this, taken = &events[i]] {
      static const Value::Dictionary kNoScreenParameters;
      ZIDLoggedEvent& event = taken->event;
      logEventOnWorkerQueueWithOrigin(event.origin, event.isPublic, event.name, std::move(event.parameters),
                                      event.timestamp, taken->enabled, false, false, nullptr,
                                      event.addedScreenParameters ? *event.addedScreenParameters : kNoScreenParameters,
                                      false, event.addedScreenParameters);
    };
  }
  return intake_->storeTakenBack(journal, items);
}

void ZIDEventWritePipeline::logEventOnWorkerQueueWithOrigin(
    const std::string& origin, bool isPublicEvent, const std::string& name, Value::Dictionary parameters,
    double timestamp, bool enabled, bool ignoreEnabled, bool ignoreInterceptor, const Interceptor& interceptor,
    const Value::Dictionary& addedScreenParameters, bool publicNameChecked,
    const std::shared_ptr<const Value::Dictionary>& keptScreenParameters) {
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
  if (keptScreenParameters) event->addScreenParameters(keptScreenParameters);
  else if (!addedScreenParameters.empty()) event->addScreenParameters(addedScreenParameters);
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
  auto defaults = ZIDKeptForGroup(inGroup_, defaultEventParameters_, [&] {
    auto persisted = context_.persistedConfig();
    return persisted ? persisted->defaultEventParameters() : std::nullopt;
  });
  if (!defaults || defaults->empty()) return std::nullopt;
  defaults->merge(parameters);
  return defaults;
}
