// Events, user properties, conditional user properties and listeners for interop callers.
#include "sdk/measurement/model/connector/DEDIrerezevaConnector.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/Clock.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/app/ZDRComponent.h"
#include "sdk/core/app/ZDRLibrary.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserProperty.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserPropertyController.h"
#include "sdk/measurement/model/connector/ZDRConnectorUtils.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

constexpr double kMaxUserPropertiesWait = 10;

// Anything but a dictionary gives nullptr, so the record's event field is then set to no event.
std::shared_ptr<ZIDEvent> eventValue(const Value& object) {
  return object.isDictionary() ? DEDIrerezevaConnector::eventFromDictionary(object.asDictionary()) : nullptr;
}

// A simplified parameter: a number or text as it is, a measurement value's double, integer or text
// in place; nullptr for anything else.
const Value* plainParameter(const Value& stored) {
  // The pointer leads into the caller's own object and nothing is copied, so it is good only while
  // that object lives and stays unchanged.
  if (stored.isNumber() || stored.isString()) return &stored;
  const ZIDValue* value = ZIDValue::inObject(stored);
  return value != nullptr && (value->isDouble() || value->isInt64() || value->isString()) ? &value->value() : nullptr;
}

}  // namespace

// The class has to be registered first, because the app registry is handed the class pointer which
// that step returns. The component list sits behind a lambda and is built when the registry asks
// for it.
void DEDIrerezevaConnector::load(ClassRegistry& registry) {
  const RuntimeClass* cls = ZDRLibrary::registerLibraryClass(registry, kDEDIrerezevaConnectorClassName,
                                                             [] { return componentsToRegister(); });
  ZDRApp::registerInternalLibrary(cls, kDEDIrerezevaConnectorLibraryName, kDEDIrerezevaConnectorLibraryVersion);
}

std::vector<std::shared_ptr<ZDRComponent>> DEDIrerezevaConnector::componentsToRegister() {
  return {ZDRComponent::componentWithProtocol(
      ZDRProtocol::of<DEDIrerezevaInterop>(kDEDIrerezevaInteropProtocol), ZDRInstantiationTimingLazy, {},
      [](ZDRComponentContainer&, bool*) -> std::shared_ptr<ZDRComponentInstance> {
        // Each run of this block makes a new connector. It has to be owned by a shared_ptr, since
        // registering a listener uses weak_from_this and relaying uses shared_from_this.
        return std::make_shared<DEDIrerezevaConnector>();
      })};
}

std::shared_ptr<DispatchQueue> DEDIrerezevaConnector::connectorQueue() {
  // The static local is created once, on the first call, so every connector gets the same queue.
  static auto queue = DispatchQueue::create(kDEDIrerezevaConnectorQueueLabel);
  return queue;
}

DEDIrerezevaConnector::~DEDIrerezevaConnector() {
  // The batch listener holds the connector only weakly, so the connector can go away while still
  // registered; its registration is taken back here.
  if (logEventListener_) DEDIrerezeva::removeLogEventListener(logEventListener_);
}

void DEDIrerezevaConnector::logEventWithOrigin(const std::string& origin, const std::string& name,
                                               const std::optional<Value::Dictionary>& parameters) {
  static const Value::Dictionary kNoParameters;
  const Value::Dictionary& given = parameters ? *parameters : kNoParameters;
  // The rules look at the caller's own parameters, before any marker is added. The order matters
  // for "_r": a caller who passes it is refused, while the branch for "_ae" below sets it itself
  // and would be refused if the check came later.
  if (!ZDRConnectorUtils::isOriginAllowed(origin) || !ZDRConnectorUtils::shouldLogEventWithName(name, given)) return;
  // The parameters are copied here only when a marker is added: the facade makes the copy that
  // travels with the event.
  std::optional<Value::Dictionary> marked;
  if (name == "_cmp") {
    // At most one integration matches. A "_cmp" event from "zcm" gets "_cis" = "zcm_integration";
    // from an origin outside the list it is logged without a marker.
    for (const char* integration : {"zcm", "zdl", "ziam", "zrc"}) {
      if (origin != integration) continue;
      marked = given;
      marked->set("_cis", Value(std::string(integration) + "_integration"));
    }
  } else if (name == "_ae" && origin == "rdx") {
    marked = given;
    marked->set("_r", Value(1));
  }
  DEDIrerezeva::logInternalEventWithOriginNameParameters(origin, name, marked ? *marked : given);
}

void DEDIrerezevaConnector::setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                                      const Value& value) {
  if (!ZDRConnectorUtils::isOriginAllowed(origin) || !ZDRConnectorUtils::isUserPropertyAllowed(name, origin)) return;
  DEDIrerezeva::sharedInstance()->setInternalUserProperty(value, name, origin);
}

void DEDIrerezevaConnector::getUserPropertiesWithCallback(std::function<void(const Value::Dictionary&)> callback) {
  // Internal properties are asked for as well, and the query rule then filters the answer. That is
  // how "_fot" reaches the caller while the other names with a leading underscore are dropped.
  DEDIrerezeva::userPropertiesIncludingInternal(true, connectorQueue(), [callback](const Value::Dictionary& all) {
    if (!callback) return;
    Value::Dictionary kept;
    for (const auto& [name, value] : all) {
      if (ZDRConnectorUtils::isUserPropertyAllowedForQuery(name)) kept.set(name, value);
    }
    callback(kept);
  });
}

int32_t DEDIrerezevaConnector::maxUserProperties(const std::string& origin) {
  // The count and the semaphore are shared with the answer block rather than kept on the stack:
  // the answer may come after the wait has given up, and it must still have something valid to
  // write to.
  auto count = std::make_shared<std::atomic<int32_t>>(0);
  auto done = DispatchSemaphore::create(0);
  DEDIrerezeva::sharedInstance()->maxUserPropertiesForOrigin(origin, connectorQueue(), [count, done](int64_t max) {
    count->store(static_cast<int32_t>(max));
    done->signal();
  });
  // Blocks the calling thread for up to 10 seconds. The outcome of the wait is not looked at:
  // without an answer in time the count still holds its initial 0, so a result of 0 can also mean
  // that no answer came.
  done->wait(DispatchTime::now() + kMaxUserPropertiesWait);
  return count->load();
}

void DEDIrerezevaConnector::setConditionalUserProperty(const Value::Dictionary& property) {
  if (property.empty()) return;
  // Keys that are not listed below are ignored, and a field whose key is missing keeps the default
  // of a new record.
  auto record = std::make_shared<ZIDConditionalUserProperty>();
  for (const auto& [key, object] : property) {
    if (key == "name") record->name = object.asString();
    else if (key == "origin") record->origin = object.asString();
    else if (key == "value") record->value = object.isNull() ? nullptr : ZIDValue::valueFromObject(object);
    else if (key == "triggerEventName") record->triggerEventName = object.asString();
    else if (key == "triggerTimeout") record->triggerTimeout = object.doubleValue();
    else if (key == "timeToLive") record->timeToLive = object.doubleValue();
    else if (key == "triggeredEvent") record->triggeredEvent = eventValue(object);
    else if (key == "timedOutEvent") record->timedOutEvent = eventValue(object);
    else if (key == "expiredEvent") record->expiredEvent = eventValue(object);
    else if (key == "creationTimestamp") record->creationTimestamp = object.doubleValue();
    else if (key == "triggeredTimestamp") record->triggeredTimestamp = object.doubleValue();
    else if (key == "active") record->active = object.boolValue();
  }
  ZIDConditionalUserPropertyController::sharedInstance()->setConditionalUserPropertyForName(record, record->name);
}

void DEDIrerezevaConnector::clearConditionalUserProperty(const std::string&, const std::string& origin,
                                                         const std::string& clearEventName,
                                                         const Value::Dictionary& clearEventParameters) {
  if (clearEventParameters.empty()) return;
  const auto& [key, value] = *clearEventParameters.begin();
  if (key.empty() || value.isNull()) return;
  // The clear event carries just this one pair, however many parameters were given.
  auto clearEvent = eventWithOrigin(origin, clearEventName, Value::Dictionary{{key, value}});
  ZIDConditionalUserPropertyController::sharedInstance()->clearConditionalUserPropertyWithClearEvent(clearEvent, key);
}

std::vector<Value::Dictionary> DEDIrerezevaConnector::conditionalUserProperties(const std::string& origin,
                                                                                const std::string& propertyNamePrefix) {
  std::vector<Value::Dictionary> out;
  // Waits for the controller, which may take up to 30 seconds and must not be called on the worker
  // queue; the same therefore holds for this method.
  auto records = ZIDConditionalUserPropertyController::sharedInstance()->conditionalUserPropertiesWithNamePrefix(
      propertyNamePrefix, origin);
  // A failed look-up (nullopt) is treated like an empty one, so the caller cannot tell the two
  // apart.
  for (const auto& record : records.value_or(ZIDConditionalUserProperties{})) {
    // Only records with a name and a text value are listed; one whose value is a number is left
    // out.
    if (record->name.empty() || !record->value || !record->value->isString()) continue;
    out.push_back({{"name", Value(record->name)}, {"value", Value(record->value->stringValue())}});
  }
  return out;
}

void DEDIrerezevaConnector::registerAnalyticsListener(const std::shared_ptr<DEDIrerezevaInteropListener>& listener,
                                                      const std::string& origin) {
  if (!listener || !ZDRConnectorUtils::isListenerOriginAllowed(origin)) return;
  std::lock_guard lock(mutex_);
  // The change is made in a copy, because messages on their way still point to the old map. A
  // second registration for the same origin replaces the first.
  auto changed = listeners_ ? std::make_shared<Listeners>(*listeners_) : std::make_shared<Listeners>();
  (*changed)[origin] = listener;
  listeners_ = std::move(changed);
  // One batch listener serves all origins: it is added with the first registration and stays until
  // the last one is withdrawn.
  if (logEventListener_) return;
  // A strong reference here would let the connector's own registration keep it alive, and its
  // destructor would never run to remove it.
  std::weak_ptr<DEDIrerezevaConnector> weakSelf = weak_from_this();
  logEventListener_ =
      DEDIrerezeva::addLogEventBatchListener([weakSelf](const std::shared_ptr<const ZIDLogEventBatch>& events) {
        if (auto self = weakSelf.lock()) self->relay(events);
      });
}

void DEDIrerezevaConnector::unregisterAnalyticsListenerWithOrigin(const std::string& origin) {
  std::lock_guard lock(mutex_);
  if (!listeners_ || !listeners_->count(origin)) return;
  // With others left, the map is replaced by a smaller copy. Messages handed over earlier keep the
  // old map, so the withdrawn listener can still receive those.
  if (listeners_->size() > 1) {
    auto changed = std::make_shared<Listeners>(*listeners_);
    changed->erase(origin);
    listeners_ = std::move(changed);
    return;
  }
  // The last listener is gone. Resetting the registration makes the next registerAnalyticsListener
  // add a batch listener again, and a null map instead of an empty one keeps the rule that a map,
  // when present, has at least one entry.
  DEDIrerezeva::removeLogEventListener(logEventListener_);
  logEventListener_.reset();
  listeners_.reset();
}

// Runs for each batch of logged events: picks the ones somebody should hear, notes their indices
// and queues them for the main queue. A batch with nothing to pick costs no main-queue block.
void DEDIrerezevaConnector::relay(const std::shared_ptr<const ZIDLogEventBatch>& events) {
  Message message;
  {
    // The lock is held just long enough to take the pointer. The map behind it is never changed,
    // so it can be read below without the lock.
    std::lock_guard lock(mutex_);
    if (!listeners_) return;
    message.listeners = listeners_;
  }
  for (size_t i = 0; i < events->size(); ++i) {
    const ZIDEvent* event = (*events)[i].get();
    // Null events are dropped here, which is why deliverMessages can dereference each selected
    // index without a check.
    if (!event || !ZDRConnectorUtils::isEventNameAllowedForListeners(event->name())) continue;
    // The application's own events (nearly all) without a look-up of their origin among the listeners'.
    if (ZDRConnectorUtils::isAppOrigin(event->origin()) || message.listeners->count(event->origin()))
      message.selected.push_back(static_cast<uint32_t>(i));
  }
  if (message.selected.empty()) return;
  message.events = events;
  bool post = false;
  {
    std::lock_guard lock(messagesMutex_);
    // A non-empty list means that an earlier call has already posted a block which has not yet
    // taken its messages. Checking and adding under one lock ensures that no message is left
    // without a block.
    post = messages_.empty();
    messages_.push_back(std::move(message));
  }
  // One main-queue block carries every message that waits when it runs, in the order logged: a
  // run of events wakes the main queue once, not once per event.
  if (post) DispatchQueue::main()->async([self = shared_from_this()] { self->deliverMessages(); });
}

void DEDIrerezevaConnector::deliverMessages() {
  std::vector<Message> messages;
  {
    // Swapping empties the shared list, so the next relay posts a new block, and listeners are
    // called without the lock held.
    std::lock_guard lock(messagesMutex_);
    messages.swap(messages_);
  }
  // Consecutive events that go to one listener alone reach it together, in the order logged: the
  // crash reporter's breadcrumbs of a run of events go to its log in one turn. An event for several
  // listeners goes to each in turn, after the run before it. The simplified parameters are read
  // from the events' own values, not made into copies first.
  std::vector<DEDIrerezevaEventMessages::Message> run;
  DEDIrerezevaInteropListener* runTarget = nullptr;  // held by the messages
  auto deliverRun = [&] {
    // runTarget is null until the first event for a single listener; the test for an empty run
    // keeps it from being used before then.
    if (!run.empty()) runTarget->messagesTriggeredInPlace(DEDIrerezevaEventMessages(run, plainParameter));
    run.clear();
  };
  for (const Message& message : messages) {
    const Listeners& listeners = *message.listeners;
    for (uint32_t index : message.selected) {
      const ZIDEvent& event = *(*message.events)[index];
      // A lone listener hears every event without a look-up of the event's origin; among several,
      // the listener of the event's origin alone, when there is one.
      DEDIrerezevaInteropListener* single = nullptr;
      // With only "crash" registered, three application events form one run and arrive in one
      // call. With "crash" and "ziam" registered, each of the three goes to both, one at a time,
      // and an event of origin "crash" goes to "crash" alone.
      if (listeners.size() == 1) {
        single = listeners.begin()->second.get();
      } else if (auto own = listeners.find(event.origin()); own != listeners.end()) {
        single = own->second.get();
      }
      if (single) {
        // A change of listener ends the current run, which has to go out before the target is
        // switched.
        if (single != runTarget) deliverRun();
        runTarget = single;
        run.push_back({&event.name(), &event.parameters()});
        continue;
      }
      // The waiting run holds earlier events, so it goes out before this one to keep the logged
      // order.
      deliverRun();
      const DEDIrerezevaEventParameters parameters(event.parameters(), plainParameter);
      for (const auto& [origin, target] : listeners) target->messageTriggeredInPlace(event.name(), parameters);
    }
  }
  // The last run has no later event to push it out.
  deliverRun();
}

std::shared_ptr<ZIDEvent> DEDIrerezevaConnector::eventFromDictionary(const Value::Dictionary& dictionary) {
  // A timestamp that is missing or not a number is replaced by the current time.
  const Value& timestamp = dictionary["timestamp"];
  return ZIDEvent::initWithOrigin(dictionary["origin"].asString(), false, dictionary["name"].asString(),
                                  timestamp.isNumber() ? timestamp.doubleValue() : Clock::now(), 0,
                                  dictionary["parameters"].asDictionary());
}

std::shared_ptr<ZIDEvent> DEDIrerezevaConnector::eventWithOrigin(const std::string& origin,
                                                                 const std::string& eventName,
                                                                 const Value::Dictionary& params) {
  auto event = ZIDEvent::initWithOrigin(origin, false, eventName, Clock::now(), 0, params);
  // No event is passed on as nullptr instead of being copied.
  return event ? event->copy() : nullptr;
}

Value::Dictionary DEDIrerezevaConnector::simplifiedParametersFromEventParameters(const Value::Dictionary& parameters) {
  // Uses the same filter as delivery to listeners, so both keep and drop the same parameters.
  return DEDIrerezevaEventParameters(parameters, plainParameter).dictionary();
}
