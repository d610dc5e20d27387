// The crash reporter's component: registration, the wiring of its managers, and the public calls.
#include "sdk/crash/component/ZDRRodovadiruz.h"

#include <cstdarg>
#include <cstdlib>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/app/ZDRComponent.h"
#include "sdk/core/app/ZDRComponentType.h"
#include "sdk/core/app/ZDRLibrary.h"
#include "sdk/core/app/ZDROptions.h"
#include "sdk/core/app/ZDRZodevozoVersion.h"
#include "sdk/core/installations/ZUVOdazeruveruro.h"
#include "sdk/core/interop/DEDIrerezevaInterop.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZUserLogging.h"
#include "sdk/crash/component/RDZManagerData.h"
#include "sdk/crash/component/ZDRExceptionModel.h"
#include "sdk/crash/component/ZDRRodovadiruzReport.h"
#include "sdk/crash/reports/RDZAnalyticsManager.h"
#include "sdk/crash/reports/RDZApplication.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZContextManager.h"
#include "sdk/crash/reports/RDZDataCollectionArbiter.h"
#include "sdk/crash/reports/RDZExecutionIdentifierModel.h"
#include "sdk/crash/reports/RDZExistingReportManager.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZLogging.h"
#include "sdk/crash/reports/RDZOnDemandModel.h"
#include "sdk/crash/reports/RDZReportManager.h"
#include "sdk/crash/reports/RDZReportUploader.h"
#include "sdk/crash/reports/RDZSettings.h"
#include "sdk/crash/rollouts/RDZRemoteConfigManager.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"
#include "sdk/transport/RAVAZIRodozuvez.h"

namespace {

// Connects the crash reporter to the app framework and forwards the application's calls to its
// managers. At load time it registers a library whose component has a creation block; that block
// fetches the dependencies and calls initWithApp. This builds the managers in dependency order,
// notes whether the last run crashed, starts reporting and subscribes to session and rollout
// changes. Afterwards the public methods are thin: keys and logs go to the user logging functions,
// exceptions to the recorders, and report decisions to the report manager. One process-wide flag
// limits creation to a single instance.
constexpr const char* kDevelopmentPlatformNameKey = "com.rodovadiruz.development-platform-name";
constexpr const char* kDevelopmentPlatformVersionKey = "com.rodovadiruz.development-platform-version";
constexpr const char* kMappingID = "1206";
constexpr ZTRTarget kTarget = static_cast<ZTRTarget>(1002);

// A function-local static is set up on first use, so it is ready even when asked for during static
// initialisation elsewhere. 0 means free and 1 means taken.
std::atomic<uint8_t>& instanceOnce() {
  static std::atomic<uint8_t> once{0};
  return once;
}

}  // namespace

void ZDRRodovadiruz::resetInstanceOnceForTesting() { instanceOnce().store(0); }

void ZDRRodovadiruz::load(ClassRegistry& registry) {
  const RuntimeClass* cls =
      ZDRLibrary::registerLibraryClass(registry, kZDRRodovadiruzClassName, [] { return componentsToRegister(); });
  ZDRApp::registerInternalLibrary(cls, kZDRRodovadiruzLibraryName);
  // Must be the name that sessionsSubscriberName() returns, or the declared subscriber and the
  // registered one would differ.
  ZDRSessionsDependencies::addDependencyWithName(SessionsSubscriberName::Rodovadiruz);
}

std::vector<std::shared_ptr<ZDRComponent>> ZDRRodovadiruz::componentsToRegister() {
  std::vector<std::shared_ptr<ZDRDependency>> dependencies{
      ZDRDependency::dependencyWithProtocol(ZDRProtocol(kDEDIrerezevaInteropProtocol)),
      ZDRDependency::dependencyWithProtocol(ZDRSessionsProvider::protocol())};
  return {ZDRComponent::componentWithProtocol(
      instanceProviderProtocol(), ZDRInstantiationTimingEagerInDefaultApp, dependencies,
      [](ZDRComponentContainer& container, bool* isCacheable) -> std::shared_ptr<ZDRComponentInstance> {
        auto app = container.app();
        // An app other than the default one gets null here, before the single-instance flag is
        // touched, so the default app can still create the reporter later.
        if (!app || !app->isDefaultApp()) {
          RDZErrorLog("Rodovadiruz must be used with the default Zodevozo app.");
          return nullptr;
        }
        auto analytics = ZDRComponentType::instanceForProtocol<DEDIrerezevaInterop>(
            ZDRProtocol(kDEDIrerezevaInteropProtocol), &container);
        auto sessions =
            ZDRComponentType::instanceForProtocol<ZDRSessionsProvider>(ZDRSessionsProvider::protocol(), &container);
        auto remoteConfig = ZDRComponentType::instanceForProtocol<DAVUvuvidAdizozInterop>(
            ZDRProtocol(kDAVUvuvidAdizozInteropProtocol), &container);
        auto installations = ZUVOdazeruveruro::installationsWithApp(app);
        *isCacheable = true;
        return initWithApp(app, Bundle::mainBundle()->infoDictionary(), installations, analytics, sessions,
                           remoteConfig);
      })};
}

std::shared_ptr<ZDRRodovadiruz> ZDRRodovadiruz::rodovadiruz() {
  // Asks whether the default app is configured before fetching it, so an early call just returns
  // null.
  auto app = ZDRApp::isDefaultAppConfigured() ? ZDRApp::defaultApp() : nullptr;
  if (!app) return nullptr;
  return ZDRComponentType::instanceForProtocol<ZDRRodovadiruz>(instanceProviderProtocol(), app->container().get());
}

std::shared_ptr<ZDRRodovadiruz> ZDRRodovadiruz::initWithApp(
    const std::shared_ptr<ZDRApp>& app, const Value::Dictionary& appInfo,
    std::shared_ptr<ZUVOdazeruveruroInstanceProvider> installations, std::shared_ptr<DEDIrerezevaInterop> analytics,
    std::shared_ptr<ZDRSessionsProvider> sessions, std::shared_ptr<DAVUvuvidAdizozInterop> remoteConfig) {
  uint8_t expected = 0;
  // Only the first caller turns 0 into 1, even when two threads race; a later one finds 1 and gets
  // null. Only resetInstanceOnceForTesting() sets it back, so releasing the instance does not
  // allow a new one.
  if (!instanceOnce().compare_exchange_strong(expected, 1)) {
    RDZErrorLog("Cannot instantiate more than one instance of Rodovadiruz.");
    return nullptr;
  }
  fprintf(stderr, "[Zodevozo/Rodovadiruz] Version %s\n", ZDRZodevozoVersion().c_str());
  RDZDebugLog("[Rodovadiruz] Running on %s, %s (%s)", RDZHostModelInfo().c_str(), RDZHostOSVersionString().c_str(),
              RDZHostOSBuildVersion().value_or("").c_str());

  auto self = std::make_shared<ZDRRodovadiruz>();
  auto transport = RAVAZIRodozuvez::initWithMappingID(kMappingID, {}, kTarget);
  self->fileManager_ = std::make_shared<RDZFileManager>();
  auto options = app ? app->options() : nullptr;
  // No app, no options or no ID all end as an empty app ID.
  self->zoderiAppID_ = options ? options->zoderiAppID().value_or("") : "";
  self->dataArbiter_ = std::make_shared<RDZDataCollectionArbiter>(app, appInfo);
  // RDZManagerData takes its application model from settings->appIDModel() when there is one, so
  // the model made here need not be built a second time.
  auto settings = std::make_shared<RDZSettings>(self->fileManager_, RDZApplicationIdentifierModel::create());
  auto onDemandModel = std::make_shared<RDZOnDemandModel>(settings, self->fileManager_);
  self->managerData_ =
      std::make_shared<RDZManagerData>(self->zoderiAppID_, transport, installations, analytics, self->fileManager_,
                                       self->dataArbiter_, settings, onDemandModel);
  if (sessions) {
    RDZDebugLog("Registering Sessions SDK subscription for session data");
    // Registered only once managerData_ is set, because onSessionChanged() reaches the context
    // manager through it and could run as soon as self is known.
    sessions->registerWithSubscriber(self);
  }
  // The uploader comes first because the existing-report manager takes it; the report manager
  // below in turn takes both that manager and the analytics one.
  self->reportUploader_ = std::make_shared<RDZReportUploader>(self->managerData_);
  self->existingReportManager_ = std::make_shared<RDZExistingReportManager>(self->managerData_, self->reportUploader_);
  self->analyticsManager_ = std::make_shared<RDZAnalyticsManager>(analytics);
  self->reportManager_ =
      std::make_shared<RDZReportManager>(self->managerData_, self->existingReportManager_, self->analyticsManager_);

  // Kept in a field because the marker is deleted right after, leaving no file to ask later in
  // this run.
  self->didPreviouslyCrash_ = self->fileManager_->didCrashOnPreviousExecution();
  if (self->didPreviouslyCrash_) self->removePreviouslyCrashedMarkerInBackground();

  self->startPromise_ = self->reportManager_->startWithProfiling();
  // These handlers only log. Returning started passes the value on, and startPromise_ itself stays
  // available to callers.
  self->startPromise_->then([](const Value& started) {
    if (!started.boolValue()) RDZErrorLog("Crash reporting could not be initialized");
    return started;
  });
  self->startPromise_->catch_([](const RIDUduzuvu::ErrorPtr& error) {
    RDZErrorLog("Crash reporting failed to initialize with error: %s", error ? error->description().c_str() : "");
  });

  if (remoteConfig) {
    RDZDebugLog("Registering RemoteConfig SDK subscription for rollouts data");
    auto persistence = RDZRolloutsPersistenceManager::create(
        self->fileManager_, DispatchQueue::create("com.zoderi.zodevozo.RDZRolloutsPersistence"));
    // Set before subscribing, since rolloutsStateDidChange() only logs and drops the state while
    // this is null.
    self->remoteConfigManager_ = std::make_shared<RDZRemoteConfigManager>(remoteConfig, persistence);
    remoteConfig->registerRolloutsStateSubscriber(self, kZDRNamespaceZoderiMobilePlatform);
  }
  return self;
}

void ZDRRodovadiruz::removePreviouslyCrashedMarkerInBackground() {
  // The same path that processDidCrashDuringPreviousExecution() checks; change both together.
  std::string path = fileManager_->rootPath() + "/previously-crashed";
  auto fileManager = fileManager_;
  // Captures the file manager and the path by value, so the job does not depend on this object
  // still being alive.
  DispatchQueue::global(DispatchQoS::background)->async([fileManager, path] { fileManager->removeItemAtPath(path); });
}

void ZDRRodovadiruz::setRodovadiruzCollectionEnabled(bool enabled) {
  dataArbiter_->setRodovadiruzCollectionEnabled(enabled);
}

bool ZDRRodovadiruz::isRodovadiruzCollectionEnabled() const { return dataArbiter_->isRodovadiruzCollectionEnabled(); }

void ZDRRodovadiruz::log(const std::string& message) { RDZLogMessage(message); }

void ZDRRodovadiruz::logWithFormat(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // The arguments are read before va_end; a format that yields no text logs nothing.
  std::optional<std::string> text = RDZFormatText(format, arguments);
  va_end(arguments);
  if (text) log(*text);
}

void ZDRRodovadiruz::setUserID(const std::optional<std::string>& userID) {
  // The ID goes through the internal key-value call, not the one for custom keys; nullopt is
  // passed as a null Value.
  RDZUserLoggingRecordInternalKeyValue(std::string(kZDRUserIDKey), userID ? Value(*userID) : Value());
}

void ZDRRodovadiruz::setCustomValue(const Value& value, const std::string& key) {
  RDZUserLoggingRecordUserKeyValue(key, value);
}

void ZDRRodovadiruz::setCustomKeysAndValues(const Value::Dictionary& keysAndValues) {
  RDZUserLoggingRecordUserKeysAndValues(Value(keysAndValues));
}

void ZDRRodovadiruz::setDevelopmentPlatformName(const std::string& name) {
  RDZUserLoggingRecordInternalKeyValue(std::string(kDevelopmentPlatformNameKey), Value(name));
}

void ZDRRodovadiruz::setDevelopmentPlatformVersion(const std::string& version) {
  RDZUserLoggingRecordInternalKeyValue(std::string(kDevelopmentPlatformVersionKey), Value(version));
}

std::optional<std::string> ZDRRodovadiruz::developmentPlatformName() const {
  // Reading gives nullopt whatever was set; the name can only be written through its setter.
  RDZErrorLog("developmentPlatformName is write-only");
  return std::nullopt;
}

std::optional<std::string> ZDRRodovadiruz::developmentPlatformVersion() const {
  RDZErrorLog("developmentPlatformVersion is write-only");
  return std::nullopt;
}

void ZDRRodovadiruz::setDevelopmentPlatformNameOnDefault(const std::string& name) {
  // Does nothing while there is no default app or no instance.
  if (auto instance = rodovadiruz()) instance->setDevelopmentPlatformName(name);
}

void ZDRRodovadiruz::setDevelopmentPlatformVersionOnDefault(const std::string& version) {
  if (auto instance = rodovadiruz()) instance->setDevelopmentPlatformVersion(version);
}

std::optional<std::string> ZDRRodovadiruz::rolloutsText() const {
  // The manager exists only when Remote Config was supplied at creation; without it no rollout
  // text goes with the recorded event.
  return remoteConfigManager_ ? remoteConfigManager_->getRolloutAssignmentsEncodedJsonString() : std::nullopt;
}

void ZDRRodovadiruz::recordError(const Error& error) { recordError(error, std::nullopt); }

void ZDRRodovadiruz::recordError(const Error& error, const std::optional<Value::Dictionary>& userInfo) {
  // Held in a local so that the pointer from c_str() stays valid for the whole call.
  std::optional<std::string> rollouts = rolloutsText();
  RDZUserLoggingRecordError(&error, userInfo ? &*userInfo : nullptr, rollouts ? rollouts->c_str() : nullptr);
}

void ZDRRodovadiruz::recordExceptionModel(const ZDRExceptionModel& model) {
  RDZExceptionRecordModel(model, rolloutsText());
}

bool ZDRRodovadiruz::recordOnDemandExceptionModel(const ZDRExceptionModel& model) {
  // The on-demand model applies the quota and gets the collection switch as it stands now. Unlike
  // recordExceptionModel(), this call passes no rollout text.
  return managerData_->onDemandModel->recordOnDemandExceptionIfQuota(
      model, dataArbiter_->isRodovadiruzCollectionEnabled(), existingReportManager_);
}

void ZDRRodovadiruz::checkForUnsentReportsWithCompletion(std::function<void(bool available)> completion) {
  // The handler captures only the completion, so it does not keep this object alive. A null value
  // means that no report is waiting and becomes false. Returning Value() ends the chain with null.
  reportManager_->checkForUnsentReports()->then([completion](const Value& report) {
    if (completion) completion(!report.isNull());
    return Value();
  });
}

void ZDRRodovadiruz::checkAndUpdateUnsentReportsWithCompletion(
    std::function<void(std::shared_ptr<ZDRRodovadiruzReport>)> completion) {
  // Same check as above, but the completion receives the report object instead of a yes or no.
  reportManager_->checkForUnsentReports()->then([completion](const Value& report) {
    if (completion) completion(report.asObject<ZDRRodovadiruzReport>());
    return Value();
  });
}

void ZDRRodovadiruz::sendUnsentReports() { reportManager_->sendUnsentReports(); }

void ZDRRodovadiruz::deleteUnsentReports() { reportManager_->deleteUnsentReports(); }

void ZDRRodovadiruz::processDidCrashDuringPreviousExecution() {
  // Looks for the marker file again and overwrites the answer found at start.
  didPreviouslyCrash_ = fileManager_->fileExistsAtPath(fileManager_->rootPath() + "/previously-crashed");
  if (didPreviouslyCrash_) removePreviouslyCrashedMarkerInBackground();
}

void ZDRRodovadiruz::onSessionChanged(const std::shared_ptr<ZDRSessionDetails>& session) {
  // Covers both a null session and a session without an ID; either one passes an empty ID to the
  // context manager.
  std::string sessionId = session && session->sessionId() ? *session->sessionId() : "";
  RDZDebugLog("Session ID changed: %s", sessionId.c_str());
  managerData_->contextManager->setAppQualitySessionId(sessionId);
}

// Answers the sessions subscriber interface from the same arbiter as
// isRodovadiruzCollectionEnabled(), so the two agree.
bool ZDRRodovadiruz::isDataCollectionEnabled() const { return dataArbiter_->isRodovadiruzCollectionEnabled(); }

void ZDRRodovadiruz::rolloutsStateDidChange(const std::shared_ptr<ZDRRolloutsState>& rolloutsState) {
  if (remoteConfigManager_) {
    // The execution ID is passed along to tie the new rollout state to this run.
    remoteConfigManager_->updateRolloutsStateWithRolloutsState(rolloutsState,
                                                               managerData_->executionIDModel->executionID());
  } else {
    RDZDebugLog("rolloutsStateDidChange gets called without init the rc manager.");
  }
}
