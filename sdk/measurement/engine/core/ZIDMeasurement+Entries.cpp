// The facade's entry points, each handed to the worker queue, and the network client's log lines.
#include "platform/storekit/SKPaymentTransaction.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/core/ZIDMeasurementComponents.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDAnalyticsDataReset.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/intake/ZIDUserPropertyIntake.h"
#include "sdk/measurement/engine/pipeline/ZIDPurchaseDuplicateFilter.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

// ---------------------------------------------------------------- entry points

void ZIDMeasurement::reachabilityDidChange() {
  // The block carries no direction of change. What follows from the new state is worked out when
  // it runs, so a quick loss and return of the network is judged by the state found then.
  scheduleOnWorker(1034, [](ZIDMeasurement& engine) {
    engine.updateSchedule();
    engine.components_->maybeFetchSKANCVAfterReachabilityChange(engine);
  });
}

// initTimestamp_ is read when the block runs, not when this is called, and the start is reported
// as a foreground one (appInBackground is false).
void ZIDMeasurement::reportSessionStart() {
  scheduleOnWorker(
      1138, [](ZIDMeasurement& engine) { engine.reportSessionStartOnWorkerQueue(engine.initTimestamp_, false); });
}

void ZIDMeasurement::setSessionTimeoutInterval(double seconds) {
  scheduleOnWorker(1584, [seconds](ZIDMeasurement& engine) { engine.components_->setSessionTimeoutInterval(seconds); });
}

// Unlike its neighbours this runs on the caller's thread and goes straight to the pipeline, which
// does its own counting and queueing. Missing screen parameters become an empty dictionary, so the
// pipeline cannot tell "none given" from "given but empty".
void ZIDMeasurement::logEventWithOrigin(const std::string& origin, bool isPublicEvent, const std::string& name,
                                        Value::Dictionary parameters, double timestamp, bool enabled,
                                        bool ignoreEnabled, bool ignoreInterceptor, ZIDLogEventInterceptor interceptor,
                                        std::optional<Value::Dictionary> addedScreenParameters) {
  // The bounded intake: it refuses (and logs) an event when too many wait to be stored.
  pipeline_->logEventWithOrigin(origin, isPublicEvent, name, std::move(parameters), timestamp, enabled, ignoreEnabled,
                                ignoreInterceptor, std::move(interceptor),
                                addedScreenParameters ? std::move(*addedScreenParameters) : Value::Dictionary{});
}

// A null or empty batch is dropped here without a log line. Ownership of the batch moves to the
// pipeline.
void ZIDMeasurement::logEvents(std::shared_ptr<ZIDLoggedEvents> events) {
  // The bounded intake takes or refuses each event as it would one logged alone.
  if (events && !events->events.empty()) pipeline_->logEvents(std::move(events));
}

void ZIDMeasurement::logEvent(const std::shared_ptr<ZIDEvent>& event) {
  // Null is refused on the caller's thread, before anything is queued, so the block below can
  // count on having an event.
  if (!event) {
    ZIDMonitorLog(4, 23048, "Attempted to log nil event");
    return;
  }
  // The block shares the event instead of copying it: the event stays alive until it is handled,
  // and a change the caller makes before then would be seen by the worker queue.
  scheduleOnWorker(2509, [event](ZIDMeasurement& engine) { engine.pipeline_->handleEventOnWorkerQueue(event); });
}

void ZIDMeasurement::setDefaultEventParameters(const std::optional<Value::Dictionary>& parameters) {
  // The optional is copied whole, so the intake still sees the difference between no dictionary at
  // all and an empty one.
  scheduleOnWorker(2518, [parameters](ZIDMeasurement& engine) {
    engine.userPropertyIntake_->handleSetDefaultEventParametersOnWorkerQueue(parameters);
  });
}

void ZIDMeasurement::removeUserAttribute(const std::shared_ptr<ZIDUserAttribute>& attribute) {
  scheduleOnWorker(2700, [attribute](ZIDMeasurement& engine) {
    engine.userPropertyIntake_->removeUserAttributeOnWorkerQueue(attribute);
  });
}

void ZIDMeasurement::setUserAttribute(const std::shared_ptr<ZIDUserAttribute>& attribute) {
  // Setting goes through the engine's own worker-queue method, which checks the thread before it
  // reaches the intake.
  scheduleOnWorker(2745, [attribute](ZIDMeasurement& engine) { engine.setUserAttributeOnWorkerQueue(attribute); });
}

// The lookup runs on the worker queue and the answer is given on a global queue. The callback
// receives null both when there is no such attribute and when it could not be read; only the log
// tells the two apart.
void ZIDMeasurement::userAttributeWithName(const std::string& name,
                                           std::function<void(std::shared_ptr<ZIDUserAttribute>)> callback) {
  if (!callback) {
    ZIDMonitorLog(0, 23088, "userAttributeWithName callback is nil");
    return;
  }
  scheduleOnWorker(2887, [name, callback](ZIDMeasurement& engine) {
    std::shared_ptr<ZIDUserAttribute> attribute;
    Error error;
    // Without a database the error stays unset, so the callback gets null and nothing is logged.
    if (engine.database_) attribute = engine.database_->userAttributeWithName(name, &error);
    if (!attribute && !error.domain().empty())
      ZIDMonitorLog(1, 23089, "Unable to get user attribute by name. Name", {name});
    // The callback is the caller's code: run on a global queue, it cannot hold up the work waiting
    // on the worker queue, however long it takes.
    DispatchQueue::global()->async([callback, attribute] { callback(attribute); });
  });
}

// A non-null callback gets one dictionary, on a global queue. It is empty when there is no
// database, when the read failed or when nothing is stored, so an empty result does not prove that
// no properties exist.
void ZIDMeasurement::userPropertiesIncludingInternal(bool includingInternal,
                                                     std::function<void(const Value::Dictionary&)> callback) {
  if (!callback) {
    ZIDMonitorLog(0, 23090, "Unable to retrieve user properties. Callback is nil");
    return;
  }
  scheduleOnWorker(2942, [includingInternal, callback](ZIDMeasurement& engine) {
    Value::Dictionary properties;
    Error error;
    std::optional<std::vector<std::shared_ptr<ZIDUserAttribute>>> attributes;
    if (engine.database_) attributes = engine.database_->userAttributesIncludingInternal(includingInternal, &error);
    if (!attributes && !error.domain().empty()) {
      ZIDMonitorLog(1, 23091, "Unable to retrieve user properties. Error", {error.description()});
    }
    // A failed read leaves no list; the empty vector put in its place lets the callback still be
    // called.
    for (const auto& attribute : attributes.value_or(std::vector<std::shared_ptr<ZIDUserAttribute>>{})) {
      // One unusable attribute is logged and skipped, and the others are still delivered.
      if (!attribute || attribute->name().empty() || !attribute->value()) {
        ZIDMonitorLog(3, 23092, "Cannot add invalid public user property name or value.");
        continue;
      }
      const auto& value = attribute->value();
      // Each value keeps its stored type: an int64 3 is delivered as the integer 3, not as 3.0 or
      // "3". A value of none of the three types is left out without a log line.
      if (value->isString()) {
        properties.set(attribute->name(), Value(value->stringValue()));
      } else if (value->isDouble()) {
        properties.set(attribute->name(), Value(value->doubleValue()));
      } else if (value->isInt64()) {
        properties.set(attribute->name(), Value(value->int64Value()));
      }
    }
    DispatchQueue::global()->async([callback, properties = std::move(properties)] { callback(properties); });
  });
}

void ZIDMeasurement::maxUserPropertiesForOrigin(const std::string& origin, std::function<void(int64_t)> callback) {
  // The origin is tested first, so when both arguments are missing only the origin is logged, and
  // the callback is not called for an empty origin.
  if (origin.empty()) {
    ZIDMonitorLog(0, 23093, "Origin for querying MaxUserProperties cannot be nil");
    return;
  }
  if (!callback) {
    ZIDMonitorLog(0, 23094, "MaxUserProperties callback cannot be nil. Origin", {origin});
    return;
  }
  // The limit is the constant 25 whatever the origin. No engine state is read, so the worker queue
  // is not needed; the answer still comes asynchronously, like those of the other queries.
  DispatchQueue::global()->async([callback] { callback(25); });
}

// Each failure gives session ID 0 with error code 13, and only the text differs, so callers must
// test the error and not the ID. The completion runs on the worker queue itself, unlike the
// callbacks above, and should therefore be short.
void ZIDMeasurement::sessionIDWithCompletion(
    std::function<void(int64_t sessionID, std::optional<Error> error)> completion) {
  if (!completion) return;
  std::weak_ptr<ZIDMeasurement> weak = weak_from_this();
  // The weak reference keeps a queued block from prolonging the engine's life. Locking it inside
  // the block means the completion is still called, with an error, if the engine has gone by then.
  scheduler_->scheduleOnWorkerQueueBlockID("ZIDMeasurement:3098", [weak, completion] {
    auto engine = weak.lock();
    if (!engine) return completion(0, zid_errorWithCode(13, "Duduruvuz deallocated"));
    if (!engine->isEnabled()) return completion(0, zid_errorWithCode(13, "Duduruvuz disabled"));
    // Expiry is tested before the stored value is read; otherwise the ID of a session that has
    // already ended could be returned as the current one.
    if (engine->isSessionExpired()) return completion(0, zid_errorWithCode(13, "Session expired"));
    std::shared_ptr<ZIDUserAttribute> sid;
    // No error object is passed, so a failed read, a missing row and a missing database all end in
    // "Session ID not found".
    if (engine->database_) sid = engine->database_->userAttributeWithName("_sid", nullptr);
    if (sid && sid->value()) return completion(sid->value()->int64Value(), std::nullopt);
    completion(0, zid_errorWithCode(13, "Session ID not found"));
  });
}

void ZIDMeasurement::setUserData(const Value::Dictionary& userData) {
  scheduleOnWorker(
      3105, [userData](ZIDMeasurement& engine) { engine.components_->setUserDataOnWorkerQueue(engine, userData); });
}

bool ZIDMeasurement::resetAnalyticsDataWithAppInstanceID(const std::optional<std::string>& appInstanceID) {
  // Runs on the worker queue and waits there for its answer.
  return dataReset_->resetAnalyticsDataWithAppInstanceID(appInstanceID.value_or(""));
}

void ZIDMeasurement::filterPurchaseTransactions(const ZIDPaymentTransactions& transactions,
                                                std::function<void(const ZIDPaymentTransactions&)> callback) {
  if (!callback) return;
  // The fingerprint is made by the purchase reporter; without one a transaction is kept.
  auto components = components_;
  // Neither lambda captures the engine: the first holds its own copy of the components pointer,
  // the second only the callback.
  duplicateFilter_->filterPurchaseTransactions<SKPaymentTransaction>(
      transactions,
      [components](const SKPaymentTransaction& transaction) { return components->purchaseFingerprint(transaction); },
      [callback](std::vector<std::shared_ptr<SKPaymentTransaction>> kept) { callback(kept); });
}

void ZIDMeasurement::handleDeepLink(const std::string& url, int64_t clickTimestampInMs,
                                    double eventTimestampInSeconds) {
  // The two times differ in unit, milliseconds for the click and seconds for the event, and are
  // passed on unconverted. The URL is copied, as the caller's string may be gone when the block
  // runs.
  scheduleOnWorker(446, [url, clickTimestampInMs, eventTimestampInSeconds](ZIDMeasurement& engine) {
    engine.components_->handleDeepLinkOnWorkerQueue(engine, url, clickTimestampInMs, eventTimestampInSeconds);
  });
}

void ZIDMeasurement::handleNonFirstOpenEventURL(const std::string& url, double eventTimestampInSeconds) {
  // This entry has no click time to give and passes 0 for it.
  handleDeepLink(url, 0, eventTimestampInSeconds);
}

// Blocks the caller until the worker queue has answered. The result has three states: a null Value
// when the engine is gone or the consent rules have no answer, otherwise a boolean. A stored 1
// gives true and a stored 0 gives false.
Value ZIDMeasurement::shouldDisableAdPersonalization() {
  std::optional<int64_t> npa;
  std::weak_ptr<ZIDMeasurement> weak = weak_from_this();
  // npa is captured by reference, which is valid only because this call waits for the block; an
  // asynchronous one would write to a dead stack variable.
  scheduler_->dispatchSyncOnWorkerQueueBlockID("ZIDMeasurement:npa", [weak, &npa] {
    if (auto engine = weak.lock()) npa = engine->consentRules_->shouldDisableAdPersonalization();
  });
  return npa ? Value(*npa != 0) : Value();
}

// ---------------------------------------------------------------- network log lines

void ZIDMeasurement::ZUTNetwork_logWithLevelMessageCodeMessageContexts(ZUTNetworkLogLevel level,
                                                                       ZUTNetworkMessageCode code,
                                                                       const std::optional<std::string>& message,
                                                                       const std::vector<Value>& contexts) {
  std::vector<std::string> texts;
  // Strings are taken as they are; other values are turned into text through description().
  for (const Value& context : contexts)
    texts.push_back(context.isString() ? context.asString() : context.description());
  // The network client has its own level scale, so the level is translated for the monitor while
  // the message code passes through unchanged. A missing message is logged as empty text.
  ZIDMonitorLog(monitorLevelForNetworkLevel(static_cast<int>(level)), static_cast<int64_t>(code), message.value_or(""),
                std::move(texts));
}

void ZIDMeasurement::ZUTNetwork_logWithLevelMessageCodeMessageContext(ZUTNetworkLogLevel level,
                                                                      ZUTNetworkMessageCode code,
                                                                      const std::optional<std::string>& message,
                                                                      const Value& context) {
  // A null context becomes an empty list, so the log line does not end with the description of a
  // null value.
  ZUTNetwork_logWithLevelMessageCodeMessageContexts(
      level, code, message, context.isNull() ? std::vector<Value>{} : std::vector<Value>{context});
}

void ZIDMeasurement::ZUTNetwork_logWithLevelMessageCodeMessage(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                               const std::optional<std::string>& message) {
  ZUTNetwork_logWithLevelMessageCodeMessageContexts(level, code, message, {});
}
