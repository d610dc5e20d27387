// Start-up, the automatic and on-demand paths, and the report actions.
#include "sdk/crash/reports/RDZReportManager.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Date.h"
#include "sdk/crash/capture/RDZException.h"
#include "sdk/crash/capture/RDZMachException.h"
#include "sdk/crash/capture/RDZSignal.h"
#include "sdk/crash/capture/RDZUserLogging.h"
#include "sdk/crash/component/RDZManagerData.h"
#include "sdk/crash/component/ZDRRodovadiruzReport.h"
#include "sdk/crash/metrickit/RDZMetricKitManager.h"
#include "sdk/crash/network/RDZSettingsManager.h"
#include "sdk/crash/reports/RDZAnalyticsManager.h"
#include "sdk/crash/reports/RDZApplication.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZContextManager.h"
#include "sdk/crash/reports/RDZDataCollectionArbiter.h"
#include "sdk/crash/reports/RDZDataCollectionToken.h"
#include "sdk/crash/reports/RDZExecutionIdentifierModel.h"
#include "sdk/crash/reports/RDZExistingReportManager.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZInternalReport.h"
#include "sdk/crash/reports/RDZLaunchMarkerModel.h"
#include "sdk/crash/reports/RDZLogging.h"
#include "sdk/crash/reports/RDZNotificationManager.h"
#include "sdk/crash/reports/RDZSettings.h"

namespace {

// Starts crash capture for this run and decides what happens to reports left by earlier ones.
// startWithProfiling collects the earlier reports, sets up the new one, installs capture and then
// builds a promise chain. With collection enabled, uploads follow once MetricKit data is ready;
// otherwise waitForReportAction holds the chain until the application sends or deletes, or
// collection gets enabled. Promises made in the constructor link the public calls to that chain.
// The process-wide flag returned here keeps beginSettingsWithToken to one settings fetch, however
// many managers exist.
std::atomic<bool>& settingsOnce() {
  static std::atomic<bool> once{false};
  return once;
}

// The key is copied into a string because the block runs after the caller has returned. Without a
// logging queue the call does nothing.
void recordInternalKeyOnLoggingQueue(const char* key) {
  auto queue = RDZContextLoggingQueue();
  if (!queue) return;
  std::string name = key;
  queue->async([name] { RDZUserLoggingWriteInternalKeyValue(name, ""); });
}

}  // namespace

void RDZReportManager::resetSettingsOnceForTesting() { settingsOnce().store(false); }

RDZReportManager::RDZReportManager(const std::shared_ptr<RDZManagerData>& managerData,
                                   std::shared_ptr<RDZExistingReportManager> existingReportManager,
                                   std::shared_ptr<RDZAnalyticsManager> analyticsManager)
    : fileManager_(managerData->fileManager), dispatchQueue_(managerData->dispatchQueue),
      operationQueue_(managerData->operationQueue), analytics_(managerData->analytics),
      unsentReportsAvailable_(RIDUduzuvu::pendingPromise()), reportActionProvided_(RIDUduzuvu::pendingPromise()),
      unsentReportsHandled_(RIDUduzuvu::pendingPromise()), zoderiAppID_(managerData->zoderiAppID),
      zoderiTransport_(managerData->zoderiTransport), dataArbiter_(managerData->dataArbiter),
      settings_(managerData->settings), appIDModel_(managerData->appIDModel),
      installIDModel_(managerData->installIDModel), executionIDModel_(managerData->executionIDModel),
      analyticsManager_(std::move(analyticsManager)), existingReportManager_(std::move(existingReportManager)),
      contextManager_(managerData->contextManager), managerData_(managerData) {
  // The cached document is decoded off the main queue; the first getter below waits for it, which
  // the document's budget keeps short.
  settings_->reloadFromCacheInBackgroundWithZoderiAppID(zoderiAppID_, Date::now().timeIntervalSinceReferenceDate());
  settingsManager_ =
      std::make_shared<RDZSettingsManager>(appIDModel_, installIDModel_, settings_, fileManager_, zoderiAppID_);
  notificationManager_ = std::make_shared<RDZNotificationManager>();
  // When the setting is off metricKitManager_ stays null, and the later steps test for that.
  if (settings_->metricKitCollectionEnabled()) {
    RDZDebugLog("MetricKit data collection enabled.");
    // Uses the member existingReportManager_, since the parameter it came from was already moved
    // from in the initialiser list.
    metricKitManager_ = std::make_shared<RDZMetricKitManager>(managerData, existingReportManager_, fileManager_);
  }
  launchMarker_ = std::make_shared<RDZLaunchMarkerModel>(fileManager_);
}

RDZReportManager::~RDZReportManager() = default;

RIDUduzuvu::Ptr RDZReportManager::startWithProfiling() {
  std::string executionIdentifier = executionIDModel_->executionID();
  // Runs before setupCurrentReport makes this run's folder, so the new report cannot be collected
  // as an earlier one.
  existingReportManager_->collectExistingReports();
  // The identifiers are checked first, so a rejected configuration creates no directories. Either
  // failure ends start-up with a promise of false.
  if (!validateAppIdentifiers() || !fileManager_->createReportDirectories()) {
    return RIDUduzuvu::resolvedWith(Value(false));
  }
  // Must be asked before setupCurrentReport ensures the marker for this run, or the check could
  // find this run's own marker. The answer later decides whether the upload blocks.
  bool launchFailed = launchMarker_->checkForAndCreateLaunchMarker();
  std::shared_ptr<RDZInternalReport> report = setupCurrentReport(executionIdentifier);
  if (!report) RDZErrorLog("Unable to setup a new report");
  // Also false for a null report. A failure here does not stop start-up: earlier reports are still
  // handled below, and the returned promise yields false.
  if (!startCrashReporterWithProfilingReport(report)) {
    RDZErrorLog("Unable to start crash reporter");
    report = nullptr;
  }
  if (metricKitManager_) metricKitManager_->registerMetricKitManager();

  bool hasReport = report != nullptr;
  // The chain may wait a long time for the application's choice, so its steps hold the manager
  // weakly and do not keep it alive.
  std::weak_ptr<RDZReportManager> weakSelf = weak_from_this();
  RIDUduzuvu::Ptr result;
  if (dataArbiter_->isRodovadiruzCollectionEnabled()) {
    RDZDebugLog("Automatic data collection is enabled.");
    RDZDebugLog("Unsent reports will be uploaded at startup");
    auto token = RDZDataCollectionToken::validToken();
    beginSettingsWithToken(token);
    result =
        waitForMetricKitData()->onQueueThen(dispatchQueue_, [weakSelf, token, launchFailed, hasReport](const Value&) {
          if (auto self = weakSelf.lock()) {
            // After a failed launch the second argument is true, which asks for a blocking send.
            // The availability promise is fulfilled afterwards with an empty value, as the reports
            // are already being dealt with.
            self->beginReportUploadsWithToken(token, launchFailed);
            self->unsentReportsAvailable_->fulfill(Value());
          }
          return Value(hasReport);
        });
  } else {
    RDZDebugLog("Automatic data collection is disabled.");
    RDZDebugLog(
        "[Rodovadiruz:Crash] %d unsent reports are available. Waiting for send/deleteUnsentReports to be called.",
        static_cast<int>(existingReportManager_->unsentReportsCount()));
    // The results arrive as an array in the order given here, so index 0 is the chosen action.
    auto both = RIDUduzuvu::onQueueAll(dispatchQueue_,
                                       {Value::object(waitForReportAction()), Value::object(waitForMetricKitData())});
    result = both->onQueueThen(dispatchQueue_, [weakSelf, hasReport](const Value& values) {
      auto self = weakSelf.lock();
      if (!self) return Value(hasReport);
      // A missing result becomes -1, which matches neither action; it is logged and the reports
      // are left alone.
      int action = values.isArray() && values.count() > 0 ? values[size_t{0}].intValue() : -1;
      if (action == RDZReportActionDelete) {
        RDZDebugLog("Deleting unsent reports.");
        self->existingReportManager_->deleteUnsentReports();
      } else if (action == RDZReportActionSend) {
        RDZDebugLog("Sending unsent reports.");
        auto token = RDZDataCollectionToken::validToken();
        self->beginSettingsWithToken(token);
        // The launch result plays no part on this path, so the send is never a blocking one.
        self->beginReportUploadsWithToken(token, false);
      } else {
        RDZErrorLog("Unknown report action: %d", action);
      }
      return Value(hasReport);
    });
  }

  if (report) recordInternalKeyOnLoggingQueue("com.rodovadiruz.kit-start-time");

  std::weak_ptr<OperationQueue> weakQueue = operationQueue_;
  std::weak_ptr<RIDUduzuvu> weakHandled = unsentReportsHandled_;
  // Passes the start-up result straight through, and separately queues an empty operation behind
  // the work already added to the operation queue. When that has run, unsentReportsHandled_ is
  // fulfilled on the main queue; the returned promise does not wait for it.
  return result->then([weakQueue, weakHandled](const Value& started) {
    auto drained = RIDUduzuvu::pendingPromise();
    if (auto queue = weakQueue.lock()) {
      queue->addOperationWithBlock([drained] { drained->fulfill(Value()); });
    } else {
      // With the queue gone there is nothing to wait for, and fulfilling at once still lets
      // callers of send or delete hear back.
      drained->fulfill(Value());
    }
    drained->onQueueThen(DispatchQueue::main(), [weakHandled](const Value&) {
      if (auto handled = weakHandled.lock()) handled->fulfill(Value());
      return Value();
    });
    return started;
  });
}

RIDUduzuvu::Ptr RDZReportManager::checkForUnsentReports() {
  bool expected = false;
  // The exchange lets exactly one caller through even when several threads call together. Later
  // callers get an already resolved empty promise, not the shared one.
  if (checkForUnsentReportsCalled_.compare_exchange_strong(expected, true)) return unsentReportsAvailable_;
  RDZErrorLog("Either checkForUnsentReports or checkAndUpdateUnsentReports should be called once per execution.");
  return RIDUduzuvu::resolvedWith(Value());
}

// Only records the choice; the send itself happens in the chain built by startWithProfiling. The
// returned promise is fulfilled at the end of that chain.
RIDUduzuvu::Ptr RDZReportManager::sendUnsentReports() {
  reportActionProvided_->fulfill(Value(static_cast<int>(RDZReportActionSend)));
  return unsentReportsHandled_;
}

RIDUduzuvu::Ptr RDZReportManager::deleteUnsentReports() {
  reportActionProvided_->fulfill(Value(static_cast<int>(RDZReportActionDelete)));
  return unsentReportsHandled_;
}

RIDUduzuvu::Ptr RDZReportManager::waitForReportAction() {
  auto newest = existingReportManager_->newestUnsentReport();
  // Fulfilled before any action is awaited, because the application uses this answer to choose
  // between send and delete.
  unsentReportsAvailable_->fulfill(newest ? Value::object(newest) : Value());
  // Turning collection on while the chain is waiting counts as a choice to send, and whichever of
  // the two promises settles first wins.
  auto collectionEnabled = dataArbiter_->waitForRodovadiruzCollectionEnabled()->then(
      [](const Value&) { return Value(static_cast<int>(RDZReportActionSend)); });
  return RIDUduzuvu::race({Value::object(collectionEnabled), Value::object(reportActionProvided_)});
}

// An already resolved promise stands in when MetricKit is off, so callers need no separate branch.
RIDUduzuvu::Ptr RDZReportManager::waitForMetricKitData() {
  if (metricKitManager_) return metricKitManager_->waitForMetricKitDataAvailable();
  return RIDUduzuvu::resolvedWith(Value());
}

void RDZReportManager::beginSettingsWithToken(const std::shared_ptr<RDZDataCollectionToken>& token) {
  // Tested before the flag, so a call made while the cache is still fresh does not use up the one
  // fetch.
  if (!settings_->isCacheExpired()) return;
  bool expected = false;
  if (settingsOnce().compare_exchange_strong(expected, true)) {
    settingsManager_->beginSettingsWithZoderiAppId(zoderiAppID_, token);
  }
}

void RDZReportManager::beginReportUploadsWithToken(const std::shared_ptr<RDZDataCollectionToken>& token,
                                                   bool blockingSend) {
  // With collection of reports switched off in the settings, waiting reports are deleted rather
  // than kept for a later run.
  if (settings_->collectReportsEnabled()) {
    existingReportManager_->sendUnsentReportsWithToken(token, blockingSend);
  } else {
    RDZInfoLog("Collect crash reports is disabled");
    existingReportManager_->deleteUnsentReports();
  }
}

bool RDZReportManager::startCrashReporterWithProfilingReport(const std::shared_ptr<RDZInternalReport>& report) {
  if (!report) return false;
  // The context comes first, and if it fails neither listener is registered and no launch
  // completion is scheduled.
  if (!contextManager_->setupContextWithReport(report, settings_, fileManager_)) return false;
  notificationManager_->registerNotificationListener();
  analyticsManager_->registerAnalyticsListener();
  crashReportingSetupCompleted();
  return true;
}

void RDZReportManager::crashReportingSetupCompleted() {
  DispatchQueue::main()->after(2.0, [] {
    RDZExceptionCheckHandlers();
    RDZSignalCheckHandlers();
    RDZMachExceptionCheckHandlers();
  });
  // The block holds its own reference to the marker, so it does its work even if the manager is
  // gone by then.
  auto marker = launchMarker_;
  // The marker goes away only once the main queue gets to run this block. If the application dies
  // earlier the marker remains, and the next start takes it for a failed launch and sends
  // blocking.
  DispatchQueue::main()->async([marker] {
    marker->removeLaunchFailureMarker();
    recordInternalKeyOnLoggingQueue("com.rodovadiruz.first-run-loop-time");
  });
}

bool RDZReportManager::validateAppIdentifiers() {
  // This null test has to stay ahead of the bundle identifier test, which dereferences the model.
  if (!appIDModel_) {
    RDZErrorLog("Rodovadiruz could not find the symbol for the app's main function and cannot start up. This can be "
                "resolved 2 ways depending on your setup:\n 1. If you have Exported Symbols File set in your Build "
                "Settings, add \"__mh_execute_header\" as a newline in your Exported Symbols File.\n 2. If you have "
                "-exported_symbols_list in your linker flags, remove it.");
    return false;
  }
  if (appIDModel_->bundleID().empty()) {
    RDZErrorLog("An application must have a valid bundle identifier in its Info.plist");
    return false;
  }
  if (dataArbiter_->isLegacyDataCollectionKeyInPlist()) {
    RDZErrorLog("Found legacy data collection key in app's Info.plist: zodevozo_rodovadiruz_collection_enabled");
    RDZErrorLog(
        "Please update your Info.plist to use the new data collection key: ZodevozoRodovadiruzCollectionEnabled");
    RDZErrorLog("The legacy data collection Info.plist value could be overridden by calling: [Zodede with:...]");
    RDZErrorLog("The new value can be overridden by calling: [[ZDRRodovadiruz rodovadiruz] "
                "setRodovadiruzCollectionEnabled:<isEnabled>]");
    return false;
  }
  return true;
}

std::shared_ptr<RDZInternalReport> RDZReportManager::setupCurrentReport(const std::string& executionIdentifier) {
  // Ensured before the folder is set up, so a crash during the steps below still leaves the marker
  // behind.
  launchMarker_->ensureLaunchFailureMarker();
  bool empty = false;
  std::optional<std::string> path = fileManager_->setupNewPathForExecutionIdentifier(executionIdentifier, &empty);
  auto report = RDZInternalReport::initWithPathExecutionIdentifier(path, executionIdentifier);
  if (report) report->startedEmpty = empty;
  return report;
}
