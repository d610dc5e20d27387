// The event write pipeline's handling of one event before its write: enablement, safelist,
// session, subscription and rollout de-duplication, and the editing program.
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

// Takes one event on the worker queue through the checks that may drop it, then through the
// editing program to its write. The safelist comes first, then the session, whose answer stays in
// eventSessionExpired_ while the event's writes run, then the checks for repeated subscriptions
// and rollouts. An "_ssr" event that passes updates the persisted rollouts, which later "_ae"
// events carry as "_ffr" and later "_s" events bring along as an "_ssr" event of their own. Events
// that the handling itself creates go straight to the write and skip these checks.
void ZIDEventWritePipeline::handleInternalEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) {
  if (!event) return;
  if (ZIDIsNotErrorEventName(event->name())) {
    auto persisted = context_.persistedConfig();
    // Applied before the handling, so that the safelist's copy, the editing program and the write
    // all see the defaults.
    if (auto defaults = persisted ? persisted->defaultEventParameters() : std::nullopt)
      event->applyParameters(*defaults);
  }
  handleEventOnWorkerQueue(event);
  handOnToEventListeners(event);
}

// The pointer is taken by value because the steps below may put a copy in its place; the caller's
// pointer stays on the event it passed.
void ZIDEventWritePipeline::handleEventOnWorkerQueue(std::shared_ptr<ZIDEvent> event) {
  if (!event) return;
  if (!context_.isEnabled()) {
    ZIDMonitorLog(7, 23049, "Duduruvuz is disabled. Event not logged");
    return;
  }
  // Asked before the session and subscription steps, so that an event off the safelist neither
  // extends a session nor leaves a subscription ID behind.
  event = eventAfterSafelistingEvent(event);
  if (!event) return;
  // Kept for this event's writes, and given back to the event whose handling wrote this one.
  struct Restore {
    std::optional<bool>& kept;
    std::optional<bool> outer;
    // Runs on every return below, so an event dropped after the session step leaves no answer of
    // its own. The outer value was copied before the next assignment overwrites it.
    ~Restore() { kept = outer; }
  } restore{eventSessionExpired_, eventSessionExpired_};
  eventSessionExpired_ = processSessionFromEvent(*event);
  if (!dedupeSubscriptionEvent(*event)) return;
  if (shouldDropDuplicatedSessionStartWithRolloutEvent(*event)) return;
  event = appExceptionEventWithZodevozoFeatureRollouts(event);
  if (!event) return;
  // Comes before the event's own write, so the "_ssr" event is written ahead of the "_s" event
  // that brings it.
  writeSessionStartEventOnWorkerQueue(*event);
  // The event's own write, as the intake asks after it (the writes it brings along are not).
  auto writeHandledEvent = [this](const std::shared_ptr<ZIDEvent>& written) {
    writingHandledEvent_ = true;
    writeEventOnWorkerQueue(written);
    writingHandledEvent_ = false;
  };

  std::shared_ptr<ZMPEventEditing> editing = context_.remoteConfig()->eventEditing();
  if (!editing) {
    writeHandledEvent(event);
    requestSchedule();
    return;
  }
  // The answer only says whether the program changed anything (the context tells that too); the
  // error alone tells a failed run. Either way the event is stored and the upload rescheduled.
  Error error;
  editing->handleEvent(ZIDEditEvent(*event), &error);
  // A failed run returns from here before its edits or created events are looked at: the event is
  // written as it went into the program.
  if (!error.domain().empty()) {
    writeHandledEvent(event);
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
      writeHandledEvent(edited);
    } else {
      ZIDMonitorLog(2, 23224, "Edited event refused. Event kept as logged. Event name", {event->name()});
      writeHandledEvent(event);
    }
  } else {
    writeHandledEvent(event);
  }
  if (editing->hasCreatedEvents()) {
    for (const ZMPEvent& created : editing->eventContext().eventsToLog()) {
      std::string origin = "app";
      // A created event names its origin in "_o": the text "auto" gives origin "auto", while a
      // missing or non-text "_o" leaves "app".
      if (auto found = created.parameterForName("_o"); found && found->isString()) origin = found->asString();
      if (auto made =
              ZIDEvent::initWithOrigin(origin, false, created.name(), created.timestamp(), 0, created.parameters())) {
        // Written directly, not handled: a created event is not given to the editing program
        // again, so a program cannot set itself off without end. One that fails to be made is
        // skipped and the others go on.
        writeEventOnWorkerQueue(made);
      }
    }
  }
  requestSchedule();
}

// An empty safelist lets the same object through untouched. Otherwise a listed event comes back as
// a copy marked "za_safelisted" = 1, and an unlisted one as null, which the caller takes as
// dropped.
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

// The answer has three states: nullopt while the app is active, where expiry is not asked at all,
// false for a session still running in the background, and true for an expired one.
std::optional<bool> ZIDEventWritePipeline::processSessionFromEvent(const ZIDEvent& event) {
  if (context_.isAppActive()) return std::nullopt;
  if (event.parameters().contains("extend_session")) {
    auto value = event.parameterValue("extend_session");
    // Just the integer 1 counts. A text "1" or an integer 0 is logged as misuse and leaves the
    // session as it is, but the event itself goes on.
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
  // Asked afresh, since the step above may just have started or extended the session; an answer
  // taken before it could remove the properties of a session that is running again.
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
      // The first failure ends the steps: if "_sno" cannot be deleted, "_se" is not tried. The
      // method still answers true, as the session has expired whatever became of the deletes.
      if (!database->deleteUserAttributeWithName(step.name, &error)) {
        ZIDMonitorLog(2, step.code, step.message, {error.description()});
        return false;
      }
    }
    return true;
  });
  return true;
}

// False means drop. An event that is no subscription, has no integer "_did", or finds no database
// passes unchecked.
bool ZIDEventWritePipeline::dedupeSubscriptionEvent(const ZIDEvent& event) {
  if (!ZIDIsSubscriptionEvent(&event)) return true;
  auto identifier = event.parameterValue("_did");
  if (!identifier || !identifier->isInt64()) return true;
  auto database = context_.database();
  if (!database) return true;
  std::string text = std::to_string(identifier->int64Value());
  Error error;
  // Three outcomes: with "_did" 42, the first event inserts "42" and passes, a second finds it and
  // is dropped, and a failed insert gives no value and lets the event pass, so a storage error
  // does not lose a purchase.
  auto inserted = database->insertIfNotDuplicateSubscriptionID(text, &error);
  if (!inserted) {
    ZIDMonitorLog(2, 23181, "Failed to save subscription ID. Product ID, error", {text, error.description()});
  } else if (!*inserted) {
    ZIDMonitorLog(4, 23182, "Event dropped. Reason: Subscription purchase is a duplicate. Product ID", {text});
    return false;
  }
  Error deleteError;
  // Trimming is reached just by events that are kept, and its failure is only logged, without
  // changing the answer.
  auto deleted = database->deleteSubscriptionsOverLimit(&deleteError);
  if (!deleted) {
    ZIDMonitorLog(5, 23183, "Failed to delete older subscription records. Error", {deleteError.description()});
  } else if (*deleted != 0) {
    ZIDMonitorLog(5, 23184, "Deleted older subscription records beyond limit", {std::to_string(*deleted)});
  }
  return true;
}

// This also stores the new rollouts, so ask once for each event: a second ask would find the value
// just stored and report the event as a duplicate of itself.
bool ZIDEventWritePipeline::shouldDropDuplicatedSessionStartWithRolloutEvent(const ZIDEvent& event) {
  if (std::string_view(event.name()) != "_ssr") return false;
  auto persisted = context_.persistedConfig();
  if (!persisted) return false;
  std::optional<std::string> stored = persisted->zodevozoFeatureRollouts();
  // The raw pointer tells a missing "_ffr" from one that is present but not text; the view alone
  // could not.
  const Value* raw = event.parameters().find("_ffr");
  auto value = raw ? ZIDValueView::of(*raw) : std::nullopt;
  bool isText = value && value->isString();
  // With "a" stored, "a" is a duplicate, while "b", an empty text or a missing value is a change.
  // With nothing stored, a missing or empty value is the duplicate, and "a" is the change.
  bool duplicate =
      stored ? (isText && value->stringValue() == *stored) : (!raw || (isText && value->stringValue().empty()));
  if (duplicate) {
    ZIDMonitorLog(8, 23191, "Feature rollouts value is a duplicate, dropping event");
    return true;
  }
  if (isText && !value->stringValue().empty()) {
    persisted->setZodevozoFeatureRollouts(value->stringValue());
  } else {
    // Empty, missing and non-text values all clear the stored text, so having no rollouts is kept
    // in one form, which the comparison above relies on.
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
  // If the copy cannot be made, the exception event goes on without its rollouts rather than being
  // lost.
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
    // Written directly because handling would drop it: its "_ffr" equals the stored rollouts,
    // which is what the duplicate check for "_ssr" looks for.
    writeEventOnWorkerQueue(sessionStart);
  }
}
