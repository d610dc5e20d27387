// The lifecycle of conditional user properties: set, trigger, time-out, expiry and removal.
#include "sdk/measurement/model/conditional/ZIDConditionalUserPropertyController.h"

#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Clock.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserProperty.h"
#include "sdk/measurement/model/log/ZIDLogFormatters.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Moves conditional user properties from pending to active to removed, with the database as the
// record of their state. Public calls build a private record and schedule the work on the host's
// worker queue; listing also waits there for the answer. Worker methods change the database inside
// a transaction, collect the events to log and pass them on only after it has committed. An event
// given to processEventOnWorkerQueue first clears timed-out records, then expired ones, and then
// activates the records it triggers. The host is held weakly behind a mutex, and work stops when
// it is gone.
constexpr double kListingTimeout = 30;

Value nameForLog(const std::string& name) { return Value(ZIDUserPropertyNameForLog(Value(name))); }
// The error is copied into a shared object, so the log entry does not depend on the caller's local
// variable.
Value errorContext(const Error& error) { return Value::object(std::make_shared<Error>(error)); }

// The event a record logs for a state change: the record's origin, not public, previous time 0.
std::shared_ptr<ZIDEvent> preparedEvent(const ZIDConditionalUserProperty& record,
                                        const std::shared_ptr<ZIDEvent>& event, double timestamp) {
  // A record need not carry an event for every change; callers test for null and then log nothing.
  if (!event) return nullptr;
  return ZIDEvent::initWithOrigin(record.origin, false, event->name(), timestamp, 0, event->parameters());
}

// lastSet is the activation time chosen by the caller, which also belongs in the record's
// triggeredTimestamp.
std::shared_ptr<ZIDUserAttribute> userAttribute(const ZIDConditionalUserProperty& record, double lastSet) {
  return ZIDUserAttribute::initWithOrigin(record.origin, record.name, record.value, lastSet);
}

}  // namespace

std::shared_ptr<ZIDConditionalUserPropertyController> ZIDConditionalUserPropertyController::sharedInstance() {
  static auto instance = std::make_shared<ZIDConditionalUserPropertyController>();
  return instance;
}

// Kept as a weak reference, so the controller does not prolong the host's life.
void ZIDConditionalUserPropertyController::setHost(std::weak_ptr<ZIDConditionalUserPropertyHost> host) {
  std::lock_guard lock(mutex_);
  host_ = std::move(host);
}

// Null when no host was set or it has been destroyed. The returned shared pointer keeps the host
// alive while the caller works with it, so fetch it once and hold it.
std::shared_ptr<ZIDConditionalUserPropertyHost> ZIDConditionalUserPropertyController::host() const {
  std::lock_guard lock(mutex_);
  return host_.lock();
}

// The common gate for setting and removing on the worker queue. It checks the thread, the host,
// the enabled state and the record in that order, so a missing record is reported only while
// measurement is enabled. Callers pass their own codes and messages; on null they simply return.
std::shared_ptr<ZIDConditionalUserPropertyHost>
ZIDConditionalUserPropertyController::workerHost(const char* methodName, bool hasRecord, int64_t disabledCode,
                                                 const char* disabledMessage, int64_t nilLevel, int64_t nilCode,
                                                 const char* nilMessage) const {
  if (!ZIDScheduler::checkOnBackgroundThreadWithMethodName(methodName)) return nullptr;
  auto engine = host();
  if (!engine) return nullptr;
  if (!engine->isEnabled()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, disabledCode, disabledMessage);
    return nullptr;
  }
  if (!hasRecord) {
    ZIDMonitor::sharedMonitor()->logWithLevel(nilLevel, nilCode, nilMessage);
    return nullptr;
  }
  return engine;
}

// Validation runs on the calling thread and the database work later on the worker queue, so a
// return from here does not mean that the property is stored.
void ZIDConditionalUserPropertyController::setConditionalUserPropertyForName(
    const std::shared_ptr<ZIDConditionalUserProperty>& property, const std::string& name) {
  if (!property) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 11002, "Cannot set nil conditional user property");
    return;
  }
  // The copy shields the queued work from later changes by the caller, and the name argument
  // replaces whatever name the property carried.
  auto record = property->copy();
  record->name = name;
  if (!record->isValid()) return;
  // Stamped at the time of the call, so a wait in the queue does not shift the creation time.
  record->creationTimestamp = Clock::now();
  auto engine = host();
  if (!engine) return;
  // A weak reference, so a queued block does not keep the controller alive. shared_from_this
  // requires that a shared_ptr owns the controller, as sharedInstance() ensures.
  std::weak_ptr<ZIDConditionalUserPropertyController> weakSelf = shared_from_this();
  engine->scheduler()->scheduleOnWorkerQueueBlockID("ZIDConditionalUserPropertyController:88", [weakSelf, record] {
    auto self = weakSelf.lock();
    if (!self) return;
    // A removal that comes this way uses the copied record's expiredEvent as its clear event.
    if (record->value) self->setConditionalUserPropertyOnWorkerQueue(record);
    else self->removeConditionalUserPropertyOnWorkerQueue(record);
  });
}

void ZIDConditionalUserPropertyController::clearConditionalUserPropertyWithClearEvent(
    const std::shared_ptr<ZIDEvent>& clearEvent, const std::string& name) {
  // Only the name is checked, since the removal finds the record by name alone. The full isValid()
  // would refuse this bare request, because both its intervals are 0.
  if (!ZIDDataTypeValidator::isValidConditionalUserPropertyName(Value(name))) return;
  auto record = std::make_shared<ZIDConditionalUserProperty>();
  record->name = name;
  record->expiredEvent = clearEvent;
  auto engine = host();
  if (!engine) return;
  std::weak_ptr<ZIDConditionalUserPropertyController> weakSelf = shared_from_this();
  engine->scheduler()->scheduleOnWorkerQueueBlockID("ZIDConditionalUserPropertyController:113", [weakSelf, record] {
    if (auto self = weakSelf.lock()) self->removeConditionalUserPropertyOnWorkerQueue(record);
  });
}

// Blocks the calling thread for up to 30 seconds. On a serial worker queue, a call from that same
// queue would wait for a block that cannot start before the call returns.
std::optional<ZIDConditionalUserProperties>
ZIDConditionalUserPropertyController::conditionalUserPropertiesWithNamePrefix(
    const std::optional<std::string>& prefix, const std::optional<std::string>& origin) {
  auto engine = host();
  if (!engine) return std::nullopt;
  // Filled by the worker block and read after the wait. Both fields stay empty when measurement is
  // disabled, which sets that case apart from a failed query.
  struct Answer {
    std::optional<ZIDConditionalUserProperties> result;
    std::optional<Error> error;
  };
  auto answer = std::make_shared<Answer>();
  auto done = DispatchSemaphore::create(0);
  engine->scheduler()->scheduleOnWorkerQueueBlockID("ZIDConditionalUserPropertyController:161", [engine, prefix, origin,
                                                                                                 answer, done] {
    if (!engine->isEnabled()) {
      ZIDMonitor::sharedMonitor()->logWithLevel(3, 11005,
                                                "Cannot query for conditional user properties. Duduruvuz is disabled");
    } else {
      Error error;
      answer->result = engine->database()->conditionalUserPropertiesWithPrefix(prefix, origin, &error);
      if (!answer->result) answer->error = error;
    }
    // Signalled on both branches; without it a disabled engine would hold the caller for the whole
    // timeout.
    done->signal();
  });
  // A late answer is dropped: the shared answer outlives this call.
  if (done->wait(DispatchTime::now() + kListingTimeout) == DispatchTimeoutResult::timedOut) return std::nullopt;
  // The semaphore orders the block's writes before these reads, so the answer needs no lock. An
  // empty list is a result and not a failure; an error is kept only when there is no list.
  if (!answer->result && answer->error) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        2, 11006, "Cannot query for conditional user properties. Name prefix, origin, error",
        prefix ? Value(*prefix) : Value(), origin ? Value(*origin) : Value(), errorContext(*answer->error));
  }
  return answer->result;
}

// Stores a record under its name. A request without a trigger event becomes active at once, and
// one with a trigger waits for it, unless the stored record is already active and passes on its
// trigger settings.
void ZIDConditionalUserPropertyController::setConditionalUserPropertyOnWorkerQueue(
    const std::shared_ptr<ZIDConditionalUserProperty>& property) {
  auto engine = workerHost("setConditionalUserPropertyOnWorkerQueue", property != nullptr, 11007,
                           "Cannot set conditional user property. Duduruvuz is disabled", 2, 11008,
                           "Cannot set nil conditional user property on worker queue");
  if (!engine) return;
  auto database = engine->database();
  // The transaction merges stored fields into the record, so it works on a copy and leaves the
  // caller's object as it was.
  auto record = property->copy();
  std::shared_ptr<ZIDEvent> event;
  bool committed = database->performTransaction([&] {
    Error error;
    auto stored = database->conditionalUserPropertyWithName(record->name, &error);
    // A null record has two meanings: with an empty error domain nothing is stored under the name,
    // otherwise the query failed. Only the failure aborts; taking it for absence could replace an
    // active record as if it were new.
    if (!stored && !error.domain().empty()) {
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 11009, "Cannot query conditional user property. Name, origin, error",
                                                nameForLog(record->name), Value(record->origin), errorContext(error));
      return false;
    }
    // The name alone identifies a record, so another origin does not stop the update. A pending
    // record takes the new origin, while an active one keeps its stored origin below.
    if (stored && stored->origin != record->origin) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          5, 11010, "Updating a conditional user property with different origin. Name, origin, saved origin",
          nameForLog(record->name), Value(record->origin), Value(stored->origin));
    }
    // Marks a first activation, so that the triggered event is logged then and not again when an
    // active record is updated.
    bool activatedNow = false;
    // The trigger of an active record has already fired, so the request cannot change its origin,
    // creation time or trigger settings.
    if (stored && stored->active) {
      record->origin = stored->origin;
      record->creationTimestamp = stored->creationTimestamp;
      record->triggerEventName = stored->triggerEventName;
      record->triggeredEvent = stored->triggeredEvent;
      record->triggerTimeout = stored->triggerTimeout;
    } else if (record->triggerEventName.empty()) {
      // The creation time doubles as the trigger time. Example: a record created at 500 gets
      // triggeredTimestamp 500, and its user attribute and triggered event carry 500 as well.
      record->active = true;
      record->triggeredTimestamp = record->creationTimestamp;
      activatedNow = true;
    }
    if (record->active) {
      Error writeError;
      auto attribute = userAttribute(*record, record->triggeredTimestamp);
      if (attribute && database->updateUserAttribute(*attribute, &writeError)) {
        ZIDMonitor::sharedMonitor()->logWithLevel(7, 11012, "User property updated. Name, origin",
                                                  nameForLog(record->name), Value(record->origin));
      } else {
        ZIDMonitor::sharedMonitor()->logWithLevel(
            1, 11011, "Cannot update user property from conditional user property. Name, origin, error",
            nameForLog(record->name), Value(record->origin), errorContext(writeError));
      }
      if (activatedNow) event = preparedEvent(*record, record->triggeredEvent, record->triggeredTimestamp);
    }
    if (stored && stored->active) {
      record->active = stored->active;
      record->triggeredTimestamp = stored->triggeredTimestamp;
    }
    Error updateError;
    if (database->updateConditionalUserProperty(*record, &updateError)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(7, 11013, "Conditional user property added. Name, origin",
                                                nameForLog(record->name), Value(record->origin));
    } else {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 11014, "Cannot insert user property from conditional user property. Name, origin, error",
          nameForLog(record->name), Value(record->origin), errorContext(updateError));
    }
    // Failed writes are logged above and still lead here; only the failed query makes the block
    // return false.
    return true;
  });
  // Both tests are needed: the event may already be prepared when the commit fails, and a
  // committed change may have no event.
  if (committed && event) engine->writeEventOnWorkerQueue(event);
}

// Deletes the record and, if it was active, the user attribute it had set. The request supplies
// the name and the clear event, the stored record the rest.
void ZIDConditionalUserPropertyController::removeConditionalUserPropertyOnWorkerQueue(
    const std::shared_ptr<ZIDConditionalUserProperty>& property) {
  auto engine = workerHost("removeConditionalUserPropertyOnWorkerQueue:", property != nullptr, 11015,
                           "Cannot remove conditional user property. Duduruvuz is disabled", 0, 11016,
                           "Cannot remove nil conditional user property on worker queue");
  if (!engine) return;
  auto database = engine->database();
  std::shared_ptr<ZIDEvent> event;
  bool committed = database->performTransaction([&] {
    Error error;
    auto stored = database->conditionalUserPropertyWithName(property->name, &error);
    if (!stored && !error.domain().empty()) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 11017, "Cannot query conditional user property to remove. Name, origin, error", nameForLog(property->name),
          Value(property->origin), errorContext(error));
      return false;
    }
    // Removing an unknown name is no failure: the transaction ends without a change, and the clear
    // event is not logged.
    if (!stored) {
      ZIDMonitor::sharedMonitor()->logWithLevel(4, 11018,
                                                "Cannot remove nonexistent conditional user property. Name, origin",
                                                nameForLog(property->name), Value(property->origin));
      return true;
    }
    Error deleteError;
    // Both deletions share the transaction, and a failure of either returns false, so that a
    // record is not dropped while its user attribute stays behind.
    if (!database->deleteConditionalUserPropertyWithName(property->name, &deleteError)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 11019, "Cannot delete conditional user property. Name, origin, error", nameForLog(property->name),
          Value(stored->origin), errorContext(deleteError));
      return false;
    }
    // A pending record has not set its user attribute yet, so an attribute with the same name did
    // not come from it and is left alone.
    if (stored->active && !database->deleteUserAttributeWithName(property->name, &deleteError)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 11020, "Cannot remove conditional user property. Failed to delete the user property. Name, origin, error",
          nameForLog(property->name), Value(stored->origin), errorContext(deleteError));
      return false;
    }
    // The origin comes from the stored record, because a clear request carries none. The event is
    // the request's own; the expiredEvent of the stored record is not used here.
    event = preparedEvent(*stored, property->expiredEvent, Clock::now());
    return true;
  });
  if (committed && event) engine->writeEventOnWorkerQueue(event);
}

// An empty optional means that processing failed, an empty list that nothing was triggered.
// Triggered events are returned for the caller to handle, while time-out and expiry events are
// written here.
std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
ZIDConditionalUserPropertyController::processEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) {
  if (!ZIDScheduler::checkOnBackgroundThreadWithMethodName("processEventOnWorkerQueue:")) return std::nullopt;
  if (!event) {
    ZIDMonitor::sharedMonitor()->logWithLevel(2, 10000, "Cannot process nil event for conditional user property");
    return std::nullopt;
  }
  auto engine = host();
  if (!engine) return std::nullopt;
  auto database = engine->database();
  if (!database) return std::nullopt;
  // Every event asks: with none stored, nothing can time out, expire or trigger.
  if (auto any = database->hasConditionalUserProperties(nullptr); any && !*any)
    return std::vector<std::shared_ptr<ZIDEvent>>{};
  // Also reached when the check above gave no answer, so a failed check costs a full pass and does
  // not skip one.
  std::vector<std::shared_ptr<ZIDEvent>> timedOut, expired;
  std::optional<std::vector<std::shared_ptr<ZIDEvent>>> triggered;
  bool committed = database->performTransaction([&] {
    // Timed-out records have to go before the triggering step, or this event could still activate
    // one whose time has passed. Expiry also comes first, so it looks only at records that were
    // active before this event.
    if (!removeTimedOutCUPWithTimedOutEvents(timedOut)) return false;
    if (!removeExpiredCUPWithExpiredEvents(expired)) return false;
    triggered = updateConditionalUserPropertiesWithEventNameOnWorkerQueue(event->name());
    // An empty list still commits; only a missing one, the sign of a failed step, aborts.
    return triggered.has_value();
  });
  // Events already collected from the first two steps are dropped here with the failed
  // transaction.
  if (!committed) return std::nullopt;
  for (const auto& e : timedOut) engine->writeFilteredEventOnWorkerQueue(e);
  for (const auto& e : expired) engine->writeFilteredEventOnWorkerQueue(e);
  return triggered;
}

// Runs inside the transaction of processEventOnWorkerQueue: false makes that transaction fail, and
// events are only appended for the caller to write after the commit.
bool ZIDConditionalUserPropertyController::removeTimedOutCUPWithTimedOutEvents(
    std::vector<std::shared_ptr<ZIDEvent>>& timedOutEvents) {
  if (!ZIDScheduler::checkOnBackgroundThreadWithMethodName("removeTimedOutCUPWithTimedOutEvents:")) return false;
  auto engine = host();
  if (!engine) return false;
  auto database = engine->database();
  Error error;
  auto records = database->timedOutConditionalUserProperties(&error);
  if (!records) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 10001, "Cannot fetch timed out conditional user properties. Error",
                                              errorContext(error));
    return false;
  }
  for (const auto& record : *records) {
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 10002, "Conditional user property has timed out. Name",
                                              nameForLog(record->name));
    // No user attribute is deleted here, unlike on expiry, because a record that timed out was
    // never activated.
    if (!database->deleteConditionalUserPropertyWithName(record->name, &error)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 10003,
                                                "Cannot delete timed out condition user property. Name, error",
                                                nameForLog(record->name), errorContext(error));
      return false;
    }
    if (auto e = preparedEvent(*record, record->timedOutEvent, Clock::now())) timedOutEvents.push_back(e);
  }
  return true;
}

// Follows the same contract as the time-out step: it appends events for the caller and returns
// false at the first failure, which ends the whole transaction.
bool ZIDConditionalUserPropertyController::removeExpiredCUPWithExpiredEvents(
    std::vector<std::shared_ptr<ZIDEvent>>& expiredEvents) {
  if (!ZIDScheduler::checkOnBackgroundThreadWithMethodName("removeExpiredCUPWithExpiredEvents:")) return false;
  auto engine = host();
  if (!engine) return false;
  auto database = engine->database();
  Error error;
  auto records = database->expiredConditionalUserProperties(&error);
  if (!records) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 10004, "Cannot fetch expired conditional user properties. Error",
                                              errorContext(error));
    return false;
  }
  for (const auto& record : *records) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        7, 10005, "Conditional user property has expired. Name, expired event", nameForLog(record->name),
        record->expiredEvent ? Value(ZIDEventNameForLog(Value(record->expiredEvent->name()))) : Value());
    // An expired record was active, so the user attribute it set has to go along with it.
    if (!database->deleteUserAttributeWithName(record->name, &error)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 10006, "Cannot remove conditional user property. Failed to delete the user property. Name, origin, error",
          nameForLog(record->name), Value(record->origin), errorContext(error));
      return false;
    }
    if (!database->deleteConditionalUserPropertyWithName(record->name, &error)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(1, 10007, "Cannot delete expired condition user property. Name, error",
                                                nameForLog(record->name), errorContext(error));
      return false;
    }
    // Stamped with the time of this pass and not with the moment of expiry. Example: a record
    // triggered at 1000 with a time to live of 60 and found at 1300 logs its event at 1300.
    if (auto e = preparedEvent(*record, record->expiredEvent, Clock::now())) expiredEvents.push_back(e);
  }
  return true;
}

// Turns pending records that wait for this event name into active ones and returns their triggered
// events, in the order the database lists the records.
std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
ZIDConditionalUserPropertyController::updateConditionalUserPropertiesWithEventNameOnWorkerQueue(
    const std::string& eventName) {
  if (!ZIDScheduler::checkOnBackgroundThreadWithMethodName(
          "updateConditionalUserPropertiesBasedOnEventNameOnWorkerQueue:")) {
    return std::nullopt;
  }
  auto engine = host();
  if (!engine) return std::nullopt;
  auto database = engine->database();
  Error error;
  auto records = database->triggeredConditionalUserPropertiesWithEventName(eventName, &error);
  // The short name is tried only when the query worked and found nothing under "ad_impression". If
  // records wait under both names, only those under "ad_impression" are activated; a failed first
  // query is not retried.
  if (records && records->empty() && eventName == "ad_impression") {
    records = database->triggeredConditionalUserPropertiesWithEventName("_ai", &error);
  }
  if (!records) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 10008,
                                              "Cannot fetch triggering conditional user properties. Event name, error",
                                              Value(ZIDEventNameForLog(Value(eventName))), errorContext(error));
    return std::nullopt;
  }
  std::vector<std::shared_ptr<ZIDEvent>> events;
  // Read once, so everything one event triggers shares a single time across user attributes,
  // events and records.
  double now = Clock::now();
  for (const auto& record : *records) {
    Error writeError;
    auto attribute = userAttribute(*record, now);
    // The attribute is tested before it is dereferenced. A null one and a failed write are both
    // logged, and the record is still activated below.
    if (attribute && database->updateUserAttribute(*attribute, &writeError)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(7, 10010, "User property updated. Name, origin, value",
                                                nameForLog(record->name), Value(record->origin),
                                                record->value ? ZIDValue::wrap(record->value) : Value());
    } else {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 10009, "Cannot update user property from conditional user property. Name, origin, error",
          nameForLog(record->name), Value(record->origin), errorContext(writeError));
    }
    // Added before the record is saved; if saving fails, the list is discarded with the return
    // below, so this event does not get out.
    if (auto e = preparedEvent(*record, record->triggeredEvent, now)) events.push_back(e);
    // Both fields are set before the update, so the stored row becomes active and gets its trigger
    // time in one write.
    record->active = true;
    record->triggeredTimestamp = now;
    if (!database->updateConditionalUserProperty(*record, &writeError)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 10011, "Cannot update conditional user property. Name, origin, error", nameForLog(record->name),
          Value(record->origin), errorContext(writeError));
      // Unlike a failed attribute write, a failed record write ends the loop, and the empty result
      // makes the caller's transaction fail, including the records handled before this one.
      return std::nullopt;
    }
  }
  return events;
}
