// The engine's answers to the attribution, conversion-value, on-device conversion and conditional
// user property components.
#include "sdk/measurement/assembly/ZIDEngineBridge.h"

#include <cstdlib>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/network/ZUTNetwork.h"
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Lets several components query and drive the measurement engine without owning it. Each call that
// needs the engine fetches it afresh through engine() and holds the result while using it, so a
// call made when the engine is gone falls back instead of failing. Settings, persisted state and
// identity then come from shared or default objects, commands are dropped, and network requests
// complete with an error. The bridge does no queue switching of its own: calls run on the caller's
// thread, and requests are handed the engine's worker queue.
std::shared_ptr<ZIDIdentity> identityOf(ZIDMeasurement* engine) {
  auto identity = engine ? engine->identity() : nullptr;
  // An engine that has no identity falls back on the shared one, just as a missing engine does.
  // The result can still be null, so callers check it.
  return identity ? identity : ZIDIdentity::sharedInstance();
}

// Without an engine, settings come from the default config, so getters built on this answer with
// its values rather than with zeros. Callers dereference the result directly, so both sources have
// to supply an object.
std::shared_ptr<ZIDRemoteConfig> configOf(ZIDMeasurement* engine) {
  return engine ? engine->remoteConfig() : ZIDRemoteConfig::defaultInstance();
}

// Unlike the remote config, the persisted state may be missing altogether. Getters then answer 0
// or null and setters do nothing, so a caller cannot tell a stored 0 from missing state.
std::shared_ptr<ZIDPersistedConfig> persistedOf(ZIDMeasurement* engine) {
  return engine ? engine->persistedConfig() : ZIDPersistedConfig::sharedInstance();
}

// Shared by getURL and postURL, which also use it when the engine exists but has no network
// object.
Error noEngineError() { return Error::withDescription("ZIDEngineBridge", 1, "The measurement engine is gone"); }

}  // namespace

// ---------------------------------------------------------------- shared

std::shared_ptr<DispatchQueue> ZIDEngineBridge::workerQueue() {
  // Null once the engine is gone, so callers must check before dispatching to it.
  auto strong = engine();
  return strong ? strong->schedulerInstance()->workerQueue() : nullptr;
}

void ZIDEngineBridge::handleInternalEvent(const std::shared_ptr<ZIDEvent>& event) {
  // The event goes to the pipeline directly on the current thread and is dropped when there is no
  // engine.
  if (auto strong = engine()) strong->pipeline().handleInternalEventOnWorkerQueue(event);
}

int64_t ZIDEngineBridge::firstOpenTimestampMilliseconds() {
  // The temporary engine reference ends with this statement; the persisted config stays usable
  // because the helper returns a shared pointer of its own.
  auto persisted = persistedOf(engine().get());
  return persisted ? persisted->firstOpenTimestampMilliseconds() : 0;
}

// The temporary returned by engine() lives until the end of the full expression, so the engine
// cannot go away while its config is being read. The one-line getters below rely on the same rule.
double ZIDEngineBridge::networkTimeout() { return configOf(engine().get())->networkTimeout(); }
std::string ZIDEngineBridge::appID() {
  auto strong = engine();
  return strong ? strong->appID() : std::string();
}
int64_t ZIDEngineBridge::libraryVersion() { return ZIDIdentity::ruvEvavivadodaLibraryVersion(); }
bool ZIDEngineBridge::isInstalledFromAppStore() { return ZMAEU::isFAS(); }

bool ZIDEngineBridge::isNetworkReadyForRequest() {
  auto strong = engine();
  return strong && strong->isNetworkReadyForRequest();
}

void ZIDEngineBridge::setNetworkRequestPending(bool pending) {
  auto strong = engine();
  if (!strong) return;
  // The pending flag is kept in two places, the engine and its batch uploader. Both must change
  // together, or one would go on seeing a request that the other believes finished.
  strong->setIsNetworkRequestPending(pending);
  strong->batchUploader().setNetworkRequestPending(pending);
}

void ZIDEngineBridge::setNetworkTimeout(double seconds) {
  auto strong = engine();
  // The timeout is applied to the current network object and not remembered here, so a call made
  // while there is none has no effect.
  if (auto network = strong ? strong->network() : nullptr) network->setTimeoutInterval(seconds);
}

void ZIDEngineBridge::getURL(const std::string& url, ZIDAttributionEngine::GetCompletion completion) {
  auto strong = engine();
  auto network = strong ? strong->network() : nullptr;
  if (!network) {
    // This completion runs on the caller's thread before getURL returns. Callers must not hold a
    // lock that the completion also takes, nor expect code after the call to run first.
    if (completion) completion(nullptr, std::nullopt, noEngineError());
    return;
  }
  // A non-null network implies a non-null engine, which is why strong needs no second check here.
  network->getURL(url, std::nullopt, strong->schedulerInstance()->workerQueue(), false, std::move(completion));
}

void ZIDEngineBridge::updateSchedule() {
  if (auto strong = engine()) strong->updateSchedule();
}

// ---------------------------------------------------------------- campaign attribution

void ZIDEngineBridge::setUserPropertyInDatabase(const std::shared_ptr<ZIDUserAttribute>& property) {
  if (auto strong = engine()) strong->setUserAttributeOnWorkerQueue(property);
}
std::shared_ptr<UserDefaults> ZIDEngineBridge::userDefaults() { return UserDefaults::standardUserDefaults(); }
Value ZIDEngineBridge::deferredDeepLinkRetrievalComplete() {
  auto persisted = persistedOf(engine().get());
  return persisted ? persisted->deferredDeepLinkRetrievalComplete() : Value();
}
void ZIDEngineBridge::setDeferredDeepLinkRetrievalComplete(const Value& value) {
  // Dropped without a persisted config, so a later read then gives null and the retrieval still
  // looks unfinished.
  if (auto persisted = persistedOf(engine().get())) persisted->setDeferredDeepLinkRetrievalComplete(value);
}
int64_t ZIDEngineBridge::deferredDeepLinkRetryCount() {
  auto persisted = persistedOf(engine().get());
  return persisted ? persisted->deferredDeepLinkRetryCount() : 0;
}
void ZIDEngineBridge::setDeferredDeepLinkRetryCount(int64_t count) {
  // Stores the count as given; adding one and comparing it with maxDeferredDeepLinkRetryCount is
  // left to the caller.
  if (auto persisted = persistedOf(engine().get())) persisted->setDeferredDeepLinkRetryCount(count);
}
double ZIDEngineBridge::attributionCacheTTLInterval() {
  return configOf(engine().get())->attributionCacheTTLInterval();
}
bool ZIDEngineBridge::isDeferredDeepLinkEnabled() { return configOf(engine().get())->isDeferredDeepLinkEnabled(); }
int64_t ZIDEngineBridge::maxDeferredDeepLinkRetryCount() {
  return configOf(engine().get())->maxDeferredDeepLinkRetryCount();
}
bool ZIDEngineBridge::DMAConsentEnabled() { return configOf(engine().get())->DMAConsentEnabled(); }
bool ZIDEngineBridge::isDMARegion() { return configOf(engine().get())->isDMARegion(); }
std::set<std::string> ZIDEngineBridge::corePlatformServices() {
  return configOf(engine().get())->corePlatformServices();
}
std::string ZIDEngineBridge::adServicesBaseURL() {
  auto endpoints = ZIDMeasurementEndpoints::current();
  // Joins scheme and host without adding a trailing slash, so the caller's path has to begin with
  // one. The endpoints are fetched on each call, so a change in them shows up in the next URL.
  return endpoints.scheme + "://" + endpoints.adServicesHost;
}
// Parsing stops at the first dot: "16.2" gives 16. Text that does not start with a number gives 0.
int64_t ZIDEngineBridge::systemMajorVersion() { return std::atoll(ZMAEU::systemVersion().c_str()); }
std::string ZIDEngineBridge::resettableDeviceID() {
  auto identity = identityOf(engine().get());
  // A missing identity and a missing identifier both come back as an empty string.
  return identity ? identity->resettableDeviceID().value_or("") : std::string();
}
int64_t ZIDEngineBridge::appleConsentStatus() {
  auto identity = identityOf(engine().get());
  // A missing identity answers 6, not the 0 that other integer getters here fall back on, so a 0
  // from this method always comes from an identity.
  return identity ? identity->appleConsentStatus() : 6;
}
bool ZIDEngineBridge::hasLimitedAdTracking() {
  auto identity = identityOf(engine().get());
  // With no identity the answer is false, which reads as tracking not being limited.
  return identity && identity->hasLimitedAdTracking();
}
bool ZIDEngineBridge::isAdStorageDenied() { return ZIDConsentSettingsUtil::isAdStorageDenied(); }
bool ZIDEngineBridge::isAdUserDataDenied() { return ZIDConsentSettingsUtil::isAdUserDataDenied(); }
std::optional<bool> ZIDEngineBridge::adPersonalizationConsent() {
  Value consent = ZIDConsentSettingsUtil::adPersonalization();
  // Anything but a number counts as no choice made. The nullopt keeps that case apart from an
  // explicit false, so callers should not collapse the two.
  if (!consent.isNumber()) return std::nullopt;
  return consent.boolValue();
}
std::optional<std::string> ZIDEngineBridge::consentSignals() {
  std::string signals = ZIDConsentSettingsUtil::consentSignals();
  // The empty string becomes nullopt, so a returned value always has content.
  return signals.empty() ? std::nullopt : std::optional<std::string>(signals);
}

// ---------------------------------------------------------------- conversion values

int64_t ZIDEngineBridge::SKANEvaluationEventTimeMillis() {
  auto persisted = persistedOf(engine().get());
  // 0 covers both missing persisted state and a stored 0.
  return persisted ? persisted->SKANEvaluationEventTimeMillis() : 0;
}
void ZIDEngineBridge::setSKANEvaluationEventTimeMillis(int64_t millis) {
  if (auto persisted = persistedOf(engine().get())) persisted->setSKANEvaluationEventTimeMillis(millis);
}
int64_t ZIDEngineBridge::SKANEvaluationUpdateBackoffMillis() {
  auto persisted = persistedOf(engine().get());
  return persisted ? persisted->SKANEvaluationUpdateBackoffMillis() : 0;
}
void ZIDEngineBridge::setSKANEvaluationUpdateBackoffMillis(int64_t millis) {
  // Without persisted state the backoff is lost, and the next read gives 0.
  if (auto persisted = persistedOf(engine().get())) persisted->setSKANEvaluationUpdateBackoffMillis(millis);
}
int64_t ZIDEngineBridge::lastUploadedEventTimestampMillis() {
  auto persisted = persistedOf(engine().get());
  return persisted ? persisted->lastUploadedEventTimestampMillis() : 0;
}
bool ZIDEngineBridge::SKANUpdateConversionValueEnabled() {
  return configOf(engine().get())->SKANUpdateConversionValueEnabled();
}
double ZIDEngineBridge::SKANInitialCVFetchDelay() { return configOf(engine().get())->SKANInitialCVFetchDelay(); }
double ZIDEngineBridge::SKANFirstWindowCVFetchDelay() {
  return configOf(engine().get())->SKANFirstWindowCVFetchDelay();
}
double ZIDEngineBridge::SKANCVFetchRetryInterval() { return configOf(engine().get())->SKANCVFetchRetryInterval(); }
double ZIDEngineBridge::SKANFirstWindowCVFetchRetryInterval() {
  return configOf(engine().get())->SKANFirstWindowCVFetchRetryInterval();
}
int64_t ZIDEngineBridge::SKANCVFetchRetryLimit() { return configOf(engine().get())->SKANCVFetchRetryLimit(); }
int64_t ZIDEngineBridge::SKANFirstWindowCVFetchRetryLimit() {
  return configOf(engine().get())->SKANFirstWindowCVFetchRetryLimit();
}
std::string ZIDEngineBridge::measurementServiceBaseURL() {
  auto endpoints = ZIDMeasurementEndpoints::current();
  // Uses the same scheme as adServicesBaseURL but the config host, again with no trailing slash
  // added.
  return endpoints.scheme + "://" + endpoints.configHost;
}
std::optional<std::string> ZIDEngineBridge::appInstanceID() {
  auto identity = identityOf(engine().get());
  // The optional is passed on as it is, so nullopt means either no identity or an identity without
  // an instance ID.
  return identity ? identity->appInstanceID() : std::nullopt;
}
bool ZIDEngineBridge::isNetworkConnected() {
  auto strong = engine();
  // A missing engine counts as not connected, which keeps callers from starting a request that
  // could only fail.
  return strong && strong->isNetworkConnected();
}
void ZIDEngineBridge::postURL(const std::string& url, const Value::Dictionary& headers, const Data& payload,
                              PostCompletion completion) {
  auto strong = engine();
  auto network = strong ? strong->network() : nullptr;
  if (!network) {
    // As in getURL, the error arrives before this method returns, on the caller's thread. An empty
    // completion is allowed and skipped.
    if (completion) completion(nullptr, std::nullopt, noEngineError());
    return;
  }
  network->postURL(url, headers, payload, strong->schedulerInstance()->workerQueue(), false, std::move(completion));
}

// ---------------------------------------------------------------- on-device conversion

std::optional<ZIDPSMEngine::StoredProperty> ZIDEngineBridge::userProperty(const std::string& name) {
  auto strong = engine();
  auto database = strong ? strong->database() : nullptr;
  if (!database) return std::nullopt;
  // No error object is passed, so a failed lookup cannot be told from a property that was never
  // set: both end as nullopt.
  auto attribute = database->userAttributeWithName(name, nullptr);
  if (!attribute || !attribute->value()) return std::nullopt;
  // Unwraps the stored value and pairs it with the time it was last set, so the caller needs no
  // knowledge of the attribute type.
  return StoredProperty{attribute->value()->value(), attribute->lastSetTimestamp()};
}

void ZIDEngineBridge::setUserProperty(const std::string& name, const Value& value, double timestamp) {
  auto strong = engine();
  if (!strong) return;
  // A value that cannot be wrapped is dropped without a log line, and any property already stored
  // under the name stays as it was.
  auto wrapped = ZIDValue::valueFromObject(value);
  if (!wrapped) return;
  // The attribute is written with origin "auto" and the caller's timestamp, not the current time.
  // The initialiser may yield none, and then nothing is stored.
  if (auto attribute = ZIDUserAttribute::initWithOrigin("auto", name, wrapped, timestamp)) {
    strong->setUserAttributeOnWorkerQueue(attribute);
  }
}

void ZIDEngineBridge::removeUserProperty(const std::string& name) {
  auto strong = engine();
  auto database = strong ? strong->database() : nullptr;
  if (!database) return;
  Error error;
  // Failure is logged with the name and the database's error but not returned, so the caller
  // cannot assume the property is gone.
  if (!database->deleteUserAttributeWithName(name, &error)) {
    ZIDMonitorLog(2, 23040, "Failed to remove user property. Name, error", {name, error.description()});
  }
}

void ZIDEngineBridge::writeRealtimeEvent(const std::shared_ptr<ZIDEvent>& event) {
  if (!event) return;
  // The flag is set on the caller's own event object, not on a copy, and must be set before the
  // hand-over so that the pipeline receives the event already marked.
  event->setRealtime(true);
  handleInternalEvent(event);
}

double ZIDEngineBridge::initTimestamp() {
  auto strong = engine();
  // 0 means there is no engine, so callers should not measure elapsed time from it.
  return strong ? strong->initTimestamp() : 0;
}
bool ZIDEngineBridge::PSMFeatureEnabled() { return configOf(engine().get())->PSMFeatureEnabled(); }
int64_t ZIDEngineBridge::maxSignInDelayInDays() { return configOf(engine().get())->maxSignInDelayInDays(); }
int64_t ZIDEngineBridge::maxPSMStartCount() { return configOf(engine().get())->maxPSMStartCount(); }
int64_t ZIDEngineBridge::maxPSMRetryCount() { return configOf(engine().get())->maxPSMRetryCount(); }
double ZIDEngineBridge::PSMRetryInterval() { return configOf(engine().get())->PSMRetryInterval(); }
int64_t ZIDEngineBridge::hashPrefixBitLengthEmail() { return configOf(engine().get())->hashPrefixBitLengthEmail(); }
int64_t ZIDEngineBridge::hashPrefixBitLengthPhone() { return configOf(engine().get())->hashPrefixBitLengthPhone(); }
bool ZIDEngineBridge::isDebugOrVerboseLogging() {
  auto monitor = ZIDMonitor::sharedMonitor();
  // Either switch is enough. Without a monitor the answer is false.
  return monitor && (monitor->isDebugModeEnabled() || monitor->isVerboseLoggingEnabled());
}

// ---------------------------------------------------------------- conditional user properties

bool ZIDEngineBridge::isEnabled() {
  auto strong = engine();
  // A missing engine reads as disabled, so callers need no separate check for it.
  return strong && strong->isEnabled();
}
std::shared_ptr<ZIDScheduler> ZIDEngineBridge::scheduler() {
  auto strong = engine();
  // The returned pointer shares ownership, so the scheduler stays valid for the caller after the
  // local engine reference is released.
  return strong ? strong->schedulerInstance() : nullptr;
}
std::shared_ptr<ZIDConditionalUserPropertyDatabase> ZIDEngineBridge::database() {
  auto strong = engine();
  // Hands out the engine's own database through the narrower interface, so writes made through it
  // land in the same store that userProperty reads.
  return strong ? strong->database() : nullptr;
}
void ZIDEngineBridge::writeEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) {
  // Goes to a different pipeline entry than handleInternalEvent and
  // writeFilteredEventOnWorkerQueue; the three are not interchangeable. The event is lost if the
  // engine is gone, and the caller gets no sign of it.
  if (auto strong = engine()) strong->pipeline().writeEventOnWorkerQueue(event);
}
void ZIDEngineBridge::writeFilteredEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) {
  if (auto strong = engine()) strong->pipeline().writeFilteredEventOnWorkerQueue(event);
}
