// The engine's components made of the real reporters, and the load step that installs them.
#include "sdk/measurement/assembly/ZIDMeasurementAssembly.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/measurement/assembly/ZIDAssembledEngineServices.h"
#include "sdk/measurement/assembly/ZIDEngineBridge.h"
#include "sdk/measurement/assembly/ZIDEngineReporterHost.h"
#include "sdk/measurement/assembly/ZIDMeasurementExperiments.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/pipeline/ZIDAppLifecycle.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/state/ZIDPersistedIdentityStore.h"
#include "sdk/measurement/model/app/ZIDAppMetadata.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserPropertyController.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/reporters/attribution/SKAdNetwork.h"
#include "sdk/measurement/reporters/attribution/ZIDCampaignAttribution.h"
#include "sdk/measurement/reporters/attribution/ZIDOnDeviceConversion.h"
#include "sdk/measurement/reporters/attribution/ZIDSKANConversionValues.h"
#include "sdk/measurement/reporters/attribution/ZIDSearchAdReporter.h"
#include "sdk/measurement/reporters/audiences/ZIDAudience.h"
#include "sdk/measurement/reporters/audiences/ZIDAudienceBundlingPass.h"
#include "sdk/measurement/reporters/experiments/ZMEManager.h"
#include "sdk/measurement/reporters/experiments/ZMETaskManager.h"
#include "sdk/measurement/reporters/purchases/ZIDInAppPurchaseTransactionReporter.h"
#include "sdk/measurement/reporters/purchases/ZIDReceiptReader.h"
#include "sdk/measurement/reporters/screens/ZIDScreenViewReporter.h"
#include "sdk/measurement/reporters/sessions/ZIDSessionReporter.h"

// Passes the engine's component calls on to the reporters and, at load, installs everything the
// engine and reporters use to find each other. Methods that rely on the bridge call attachEngine
// first, which builds the bridge-based components for the engine at hand. Audiences, the session
// reporter and the search ad reporter come from their own start-up steps; until those succeed,
// their methods do nothing or answer false or nullopt. The session reporter and the experiment
// manager are shared between threads under mutex_, while the other members belong to the worker
// queue.
std::shared_ptr<ZIDMeasurementAssembly> ZIDMeasurementAssembly::sharedInstance() {
  // Never destroyed: worker blocks and the experiment manager's timers may run during exit.
  static const auto* assembly = new std::shared_ptr<ZIDMeasurementAssembly>(std::make_shared<ZIDMeasurementAssembly>());
  return *assembly;
}

// Returns a copy made under the lock. The caller's copy stays valid even if resetSessionReporter
// replaces the member meanwhile, and the reporter is then used with the lock released.
std::shared_ptr<ZIDSessionReporter> ZIDMeasurementAssembly::sessionReporter() {
  std::lock_guard lock(mutex_);
  return sessionReporter_;
}

std::shared_ptr<ZIDRemoteConfigExperiments> ZIDMeasurementAssembly::experimentManager() {
  // Held during the whole construction, so two threads asking first at the same time get the same
  // object.
  std::lock_guard lock(mutex_);
  if (!experiments_) {
    // The experiment service is one of the measurement service's endpoints.
    auto endpoints = ZIDMeasurementEndpoints::current();
    // The base URL is set before the manager is fetched and the SDK registered with it. The scheme
    // must come without its separator, which is added here.
    ZMETaskManager::setServiceBaseURL(endpoints.scheme + "://" + endpoints.experimentsHost);
    experiments_ = std::make_shared<ZIDMeasurementExperiments>(ZMEManager::sharedInstance());
  }
  return experiments_;
}

void ZIDMeasurementAssembly::attachEngine(ZIDMeasurement& engine) {
  // Compares through the weak pointer rather than a stored raw address. Once an engine is
  // destroyed, lock() gives nullptr, so a new engine that happens to get the same address is still
  // seen as new.
  if (bridge_ && attachedEngine_.lock().get() == &engine) return;
  // A process has one engine; tests make one after another, and each gets fresh components.
  attachedEngine_ = engine.weak_from_this();
  // The engine must already be owned by a shared_ptr. Otherwise weak_from_this() is empty, the
  // bridge reaches no engine, and the check above fails on every call, rebuilding the components
  // and losing their state each time.
  bridge_ = std::make_shared<ZIDEngineBridge>(engine.weak_from_this());
  campaign_ = std::make_shared<ZIDCampaignAttribution>(bridge_);
  conversionValues_ = std::make_shared<ZIDSKANConversionValues>(bridge_);
  onDeviceConversion_ = std::make_shared<ZIDOnDeviceConversion>(bridge_);
  // The controller is a shared object that outlives engines, so it is given the new host instead
  // of being rebuilt.
  ZIDConditionalUserPropertyController::sharedInstance()->setHost(bridge_);
}

// ---------------------------------------------------------------- start-up

bool ZIDMeasurementAssembly::createAudience(ZIDMeasurement& engine) {
  attachEngine(engine);
  audience_ = ZIDAudience::initWithDatabase(engine.database());
  // The pass exists exactly when the audience does, so the evaluation methods below need to test
  // only the pass.
  audiencePass_ = audience_ ? std::make_shared<ZIDAudienceBundlingPass>(audience_) : nullptr;
  return audience_ != nullptr;
}

void ZIDMeasurementAssembly::createSessionReporter(ZIDMeasurement& engine) {
  attachEngine(engine);
  auto reporter = ZIDSessionReporter::initWithPersistedConfig(engine.persistedConfig());
  // The timeout may be set before there is a reporter. After setSessionTimeoutInterval(600) the
  // value waits in pendingSessionTimeout_, and the reporter made here starts with 600.
  if (reporter && pendingSessionTimeout_) reporter->setTimeoutSessionInterval(*pendingSessionTimeout_);
  // Taken only to publish the finished reporter, so other threads never see one that lacks the
  // pending timeout. Keep calls into the reporter outside this lock: mutex_ is not recursive, and
  // a path back into sessionReporter() would deadlock.
  std::lock_guard lock(mutex_);
  sessionReporter_ = std::move(reporter);
}

void ZIDMeasurementAssembly::checkPSMDependencyOnWorkerQueue(ZIDMeasurement& engine) {
  attachEngine(engine);
  onDeviceConversion_->checkPSMDependencyOnWorkerQueue();
}

void ZIDMeasurementAssembly::maybeDeleteExpiredPSMValueOnWorkerQueue(ZIDMeasurement& engine) {
  attachEngine(engine);
  onDeviceConversion_->maybeDeleteExpiredPSMValueOnWorkerQueue();
}

void ZIDMeasurementAssembly::startCampaignAttributionOnWorkerQueue(ZIDMeasurement& engine) {
  attachEngine(engine);
  auto link = UserDefaults::standardUserDefaults()->stringForKey(kZIDStoredDeepLinkKey);
  // A stored link takes precedence: it is reported without a click time and no deferred link is
  // requested. An empty string counts as no link.
  if (link && !link->empty()) {
    campaign_->reportStoredCampaignEventOnWorkerQueue(std::nullopt);
    return;
  }
  if (!campaign_->shouldAllowRequestDeferredDeepLink()) return;
  auto config = engine.remoteConfig();
  // Both conditions are needed to wait. With an expired configuration but DMA consent disabled, or
  // with a configuration that is still current, the request goes out at once.
  if (config->isExpired() && config->DMAConsentEnabled()) {
    // The request follows the next configuration download.
    engine.setShouldRequestDeferredDeepLinkAfterConfigFetch(true);
  } else {
    campaign_->requestDeferredDeepLink();
  }
}

void ZIDMeasurementAssembly::startSearchAdReporter(ZIDMeasurement& engine) {
  searchAdReporter_ =
      ZIDSearchAdReporter::initWithWorkerQueue(engine.schedulerInstance()->workerQueue(), engine.persistedConfig());
  // Without a reporter the feature stays off, and later calls to setSearchAdReporterEnabled do
  // nothing.
  if (!searchAdReporter_) return;
  // Enabled before start(), so that starting finds the reporter already switched on.
  searchAdReporter_->setSearchAdReporterEnabled(true);
  searchAdReporter_->start();
}

// ---------------------------------------------------------------- enablement

void ZIDMeasurementAssembly::setSessionReportingEnabled(bool enabled) {
  if (auto reporter = sessionReporter()) reporter->setReportingEnabled(enabled);
}

void ZIDMeasurementAssembly::setSearchAdReporterEnabled(bool enabled) {
  // Acts on an existing reporter only; a call made before one exists is not remembered, unlike the
  // session timeout.
  if (searchAdReporter_) searchAdReporter_->setSearchAdReporterEnabled(enabled);
}

// ---------------------------------------------------------------- conversion values

bool ZIDMeasurementAssembly::isInFirstSKANPostbackWindow(ZIDMeasurement& engine) {
  attachEngine(engine);
  return conversionValues_->isInFirstSKANPostbackWindow();
}

void ZIDMeasurementAssembly::maybeFetchSKANCVAfterReachabilityChange(ZIDMeasurement& engine) {
  attachEngine(engine);
  conversionValues_->maybeFetchSKANCVAfterReachabilityChange();
}

void ZIDMeasurementAssembly::fetchSKANCV(ZIDMeasurement& engine) {
  attachEngine(engine);
  conversionValues_->fetchSKANCV();
}

void ZIDMeasurementAssembly::scheduleSKANCVFetchAfterDataUpload(ZIDMeasurement& engine) {
  attachEngine(engine);
  conversionValues_->scheduleSKANCVFetchAfterDataUpload();
}

// Nonzero counts are dropped: 3 changes nothing, while 0 also stops the processing of a response.
void ZIDMeasurementAssembly::setSKANRetryCount(ZIDMeasurement& engine, int32_t count) {
  attachEngine(engine);
  // The upload path only ever clears the count.
  if (count == 0) conversionValues_->stopProcessingSKANResponseAndResetRetryCount();
}

// ---------------------------------------------------------------- sessions

void ZIDMeasurementAssembly::setSessionTimeoutInterval(double seconds) {
  // Stored even when a reporter exists, because resetSessionReporter builds a new one that needs
  // the same value.
  pendingSessionTimeout_ = seconds;
  if (auto reporter = sessionReporter()) reporter->setTimeoutSessionInterval(seconds);
}

void ZIDMeasurementAssembly::reportSessionStartOnWorkerQueue(ZIDMeasurement& engine, double timestamp,
                                                             bool appInBackground) {
  auto reporter = sessionReporter();
  // An unexpired session ends the call here, so repeated calls within one session send no further
  // start event.
  if (!reporter || !reporter->isSessionExpired()) return;
  // Must precede the reads below: the session ID, the session number and the persisted number are
  // all taken after the reporter has moved to the new session.
  reporter->updatePropertiesForNewSessionStart();
  // Both attributes are set before the event enters the pipeline, so they are in place when the
  // session start is handled. Either one is skipped if the reporter has none.
  if (auto sid = reporter->sessionIDPropertyWithTimestamp(timestamp)) engine.setUserAttributeOnWorkerQueue(sid);
  if (auto sno = reporter->sessionNumberProperty()) engine.setUserAttributeOnWorkerQueue(sno);
  // True only if the app is in the background and the remote setting allows the parameter. A
  // background start with the setting off is reported as false.
  bool inBackground = appInBackground && engine.remoteConfig()->appInBackgroundParameterEnabled();
  // A named value rather than a temporary in the call: with the temporary, GCC 12 warns, wrongly, that
  // the moved variant's vector storage may be used uninitialized.
  Value sessionNumber(engine.persistedConfig()->sessionNumber());
  auto event = ZIDSessionStartEvent(std::move(sessionNumber), inBackground, timestamp).event();
  if (event) engine.pipeline().handleInternalEventOnWorkerQueue(event);
}

bool ZIDMeasurementAssembly::isSessionExpired(ZIDMeasurement&) {
  auto reporter = sessionReporter();
  // Without a reporter the session counts as not expired, in line with
  // reportSessionStartOnWorkerQueue, which then starts none.
  return reporter && reporter->isSessionExpired();
}

void ZIDMeasurementAssembly::extendSession(ZIDMeasurement&) {
  if (auto reporter = sessionReporter()) reporter->extendSession();
}

void ZIDMeasurementAssembly::resetSessionReporter(ZIDMeasurement& engine) {
  // Replaces the reporter instead of clearing it. Code that already holds the old one keeps using
  // it until it asks again.
  auto reporter = ZIDSessionReporter::initWithPersistedConfig(engine.persistedConfig());
  if (reporter) {
    if (pendingSessionTimeout_) reporter->setTimeoutSessionInterval(*pendingSessionTimeout_);
    // The new reporter has not received earlier setReportingEnabled calls, so the state is taken
    // from the engine.
    reporter->setReportingEnabled(engine.isEnabled());
  }
  std::lock_guard lock(mutex_);
  // If creation failed, this stores nullptr and session calls do nothing until a later creation
  // succeeds.
  sessionReporter_ = std::move(reporter);
}

// ---------------------------------------------------------------- screens

Value::Dictionary ZIDMeasurementAssembly::screenParameters() {
  return ZIDScreenViewReporter::sharedInstance()->screenParameters();
}

bool ZIDMeasurementAssembly::isAppActive() { return ZIDScreenViewReporter::isSharedInstanceAppActive(); }

// ---------------------------------------------------------------- conditional user properties

std::optional<std::vector<std::shared_ptr<ZIDEvent>>>
ZIDMeasurementAssembly::processConditionalUserPropertiesForEvent(ZIDMeasurement& engine,
                                                                 const std::shared_ptr<ZIDEvent>& event) {
  // Makes sure the controller's host is the bridge of this engine before the event is processed.
  attachEngine(engine);
  return ZIDConditionalUserPropertyController::sharedInstance()->processEventOnWorkerQueue(event);
}

// ---------------------------------------------------------------- audiences

// The bundling drives every evaluation of one bundle through the pass, which keeps one timestamps
// cache from the bundle's first evaluation until its results are taken.
void ZIDMeasurementAssembly::beginAudienceBundlingPass(ZIDMeasurement&) {
  if (audiencePass_) audiencePass_->begin();
}

void ZIDMeasurementAssembly::clearEvaluationResultsForSessionScopedFilters(ZIDMeasurement&) {
  if (audiencePass_) audiencePass_->clearEvaluationResultsForSessionScopedFilters();
}

bool ZIDMeasurementAssembly::evaluateFiltersForUserProperty(ZIDMeasurement&, const ZMPBUserAttribute& property,
                                                            bool withEvaluationTime, double evaluationTime) {
  return audiencePass_ && audiencePass_->evaluateFiltersForUserProperty(property, withEvaluationTime, evaluationTime);
}

bool ZIDMeasurementAssembly::evaluateFiltersForEvent(ZIDMeasurement&, const std::shared_ptr<ZIDEvent>& event) {
  // The order of the two tests matters. Without a pass even a null event gives false; with one, a
  // null event gives true, as there is nothing to evaluate and that is no failure.
  if (!audiencePass_) return false;
  if (!event) return true;
  return audiencePass_->evaluateFiltersForEvent(event);
}

std::optional<std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>>
ZIDMeasurementAssembly::audienceResultsForBundling(ZIDMeasurement&) {
  // Here nullopt means that there is no pass at all, which differs from a list of results that is
  // empty.
  if (!audiencePass_) return std::nullopt;
  return audiencePass_->audienceResultsForBundling();
}

bool ZIDMeasurementAssembly::updateAudiences(ZIDMeasurement&,
                                             const std::vector<std::shared_ptr<ZMPBAudience>>& audiences) {
  // Goes to the audience directly, not through the pass, so it does not depend on a bundle being
  // under way.
  return audience_ && audience_->updateAudiences(audiences);
}

// ---------------------------------------------------------------- purchases

std::optional<std::string> ZIDMeasurementAssembly::purchaseFingerprint(const SKPaymentTransaction& transaction) {
  // The address is that of the caller's object, which is only known to live until this call
  // returns.
  return ZIDInAppPurchaseTransactionReporter::transactionFingerprint(&transaction);
}

bool ZIDMeasurementAssembly::isReceiptValidForDevice() { return ZIDIsReceiptValidForDevice(); }

bool ZIDMeasurementAssembly::isVersionSameAsOriginalVersion() { return ZIDIsOriginalAppVersionSameAsCurrent(); }

// ---------------------------------------------------------------- campaigns and deep links

void ZIDMeasurementAssembly::handleDeepLinkOnWorkerQueue(ZIDMeasurement& engine, const std::string& url,
                                                         int64_t clickTimestampInMs, double eventTimestampInSeconds) {
  attachEngine(engine);
  std::optional<int64_t> click;
  // Zero and negative times mean that the click time is unknown: 0 and -5 both leave the optional
  // empty, while 1500 is passed on as 1500.
  if (clickTimestampInMs > 0) click = clickTimestampInMs;
  campaign_->handleOpenURLOnWorkerQueue(url, click, eventTimestampInSeconds, {});
}

void ZIDMeasurementAssembly::reportStoredCampaignEventOnWorkerQueue(ZIDMeasurement& engine,
                                                                    int64_t clickTimestampMillis) {
  attachEngine(engine);
  campaign_->reportStoredCampaignEventOnWorkerQueue(clickTimestampMillis);
}

void ZIDMeasurementAssembly::requestDeferredDeepLink(ZIDMeasurement& engine) {
  attachEngine(engine);
  // Makes neither the permission check nor the configuration check of
  // startCampaignAttributionOnWorkerQueue; the caller decides when a request is due.
  campaign_->requestDeferredDeepLink();
}

void ZIDMeasurementAssembly::registerAppForAdNetworkAttribution() { SKAdNetwork::registerAppForAdNetworkAttribution(); }

// ---------------------------------------------------------------- on-device conversion

void ZIDMeasurementAssembly::setUserDataOnWorkerQueue(ZIDMeasurement& engine, const Value::Dictionary& userData) {
  attachEngine(engine);
  onDeviceConversion_->setUserData(userData);
}

void ZIDMeasurementAssembly::retrievePSMResponse(ZIDMeasurement& engine) {
  attachEngine(engine);
  onDeviceConversion_->retrievePSMResponse();
}

void ZIDMeasurementAssembly::resetPSMCounts(ZIDMeasurement& engine) {
  attachEngine(engine);
  onDeviceConversion_->resetPSMCounts();
}

// ---------------------------------------------------------------- load

void ZIDMeasurementAssemblyLoad(ClassRegistry&) {
  // The identity keeps its values in the engine's persisted configuration from its first use on.
  ZIDIdentity::installStore(std::make_shared<ZIDPersistedIdentityStore>());
  auto assembly = ZIDMeasurementAssembly::sharedInstance();
  ZIDMeasurement::setComponents(assembly);
  std::weak_ptr<ZIDMeasurementAssembly> weak = assembly;
  // The lambda asks the assembly on each call instead of keeping a reporter, so reporters see the
  // new one after resetSessionReporter. The weak capture leaves ownership with the assembly's own
  // static pointer.
  ZIDReporterHost::setShared(std::make_shared<ZIDEngineReporterHost>([weak] {
    auto strong = weak.lock();
    return strong ? strong->sessionReporter() : nullptr;
  }));
  ZIDSetEngineServices(std::make_shared<ZIDAssembledEngineServices>());
  ZIDAppLifecycle::LaunchHandlers handlers;
  // The returned object is ignored on purpose; the call is made so that the shared reporter exists
  // from launch.
  handlers.createScreenViewReporter = [] { ZIDScreenViewReporter::sharedInstance(); };
  handlers.handleStoredURLAfterAppLaunch = [](const Notification& notification) {
    // A static call on the user defaults, so it needs neither an engine nor an attached campaign
    // component at launch.
    ZIDCampaignAttribution::handleStoredURLAfterAppLaunch(*UserDefaults::standardUserDefaults(), notification.userInfo);
  };
  // Subscribing is the last step: when the launch notification arrives, the components, host and
  // services are already installed.
  ZIDAppLifecycle::subscribeForAppDidFinishLaunchingNotifications(std::move(handlers));
}
