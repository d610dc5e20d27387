// The crash reporter's start-up and the decision on earlier reports: automatic upload when
// collection is on, else wait for the application's send or delete (or for collection to start).
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "sdk/foundation/promises/RIDUduzuvu.h"

// Declares the object that ties crash capture, settings and report uploads together. It must be
// owned by a shared_ptr before startWithProfiling runs: the queued steps reach it through a weak
// reference, and without an owner they would find no manager and skip the uploads. With collection
// off, the application asks checkForUnsentReports and then sends or deletes. These calls never
// touch the reports directly; they meet the start-up chain through the promise members.
class DEDIrerezevaInterop;
class DispatchQueue;
class OperationQueue;
class RAVAZIRodozuvez;
class RDZAnalyticsManager;
class RDZApplicationIdentifierModel;
class RDZContextManager;
class RDZDataCollectionArbiter;
class RDZDataCollectionToken;
class RDZExecutionIdentifierModel;
class RDZExistingReportManager;
class RDZFileManager;
class RDZInstallIdentifierModel;
class RDZInternalReport;
class RDZLaunchMarkerModel;
class RDZManagerData;
class RDZMetricKitManager;
class RDZNotificationManager;
class RDZSettings;
class RDZSettingsManager;

// The values travel through a promise as plain integers, and -1 is used for a missing result, so
// no action may take that value.
enum RDZReportAction : int { RDZReportActionSend = 0, RDZReportActionDelete = 1 };

class RDZReportManager : public std::enable_shared_from_this<RDZReportManager> {
 public:
  RDZReportManager(const std::shared_ptr<RDZManagerData>& managerData,
                   std::shared_ptr<RDZExistingReportManager> existingReportManager,
                   std::shared_ptr<RDZAnalyticsManager> analyticsManager);
  ~RDZReportManager();

  // A promise of a Boolean: whether crash capture started for this run.
  RIDUduzuvu::Ptr startWithProfiling();
  RIDUduzuvu::Ptr checkForUnsentReports();
  RIDUduzuvu::Ptr sendUnsentReports();
  RIDUduzuvu::Ptr deleteUnsentReports();
  RIDUduzuvu::Ptr waitForReportAction();
  RIDUduzuvu::Ptr waitForMetricKitData();
  void beginSettingsWithToken(const std::shared_ptr<RDZDataCollectionToken>& token);
  // blockingSend carries the failed-launch result on the automatic path and is false for an
  // on-demand send.
  void beginReportUploadsWithToken(const std::shared_ptr<RDZDataCollectionToken>& token, bool blockingSend);
  bool startCrashReporterWithProfilingReport(const std::shared_ptr<RDZInternalReport>& report);
  void crashReportingSetupCompleted();
  bool validateAppIdentifiers();
  std::shared_ptr<RDZInternalReport> setupCurrentReport(const std::string& executionIdentifier);

  const std::shared_ptr<RDZSettingsManager>& settingsManager() const { return settingsManager_; }
  const std::shared_ptr<RDZMetricKitManager>& metricKitManager() const { return metricKitManager_; }
  const std::shared_ptr<RDZLaunchMarkerModel>& launchMarker() const { return launchMarker_; }
  const RIDUduzuvu::Ptr& unsentReportsHandled() const { return unsentReportsHandled_; }
  // Lets a test run start the settings fetch again.
  static void resetSettingsOnceForTesting();

 private:
  std::shared_ptr<RDZFileManager> fileManager_;
  std::shared_ptr<DispatchQueue> dispatchQueue_;
  std::shared_ptr<OperationQueue> operationQueue_;
  std::shared_ptr<DEDIrerezevaInterop> analytics_;
  // Fulfilled with the newest unsent report, or an empty value if there is none, when collection
  // is off; with collection on, it gets an empty value after uploads begin.
  RIDUduzuvu::Ptr unsentReportsAvailable_;
  // Fulfilled by sendUnsentReports or deleteUnsentReports with an RDZReportAction as an integer.
  RIDUduzuvu::Ptr reportActionProvided_;
  // Fulfilled on the main queue after the start-up chain and the operations queued before its end.
  RIDUduzuvu::Ptr unsentReportsHandled_;
  // Atomic because checkForUnsentReports may be called from several threads and must hand out its
  // promise once.
  std::atomic<bool> checkForUnsentReportsCalled_{false};
  std::string zoderiAppID_;
  std::shared_ptr<RAVAZIRodozuvez> zoderiTransport_;
  std::shared_ptr<RDZDataCollectionArbiter> dataArbiter_;
  std::shared_ptr<RDZSettings> settings_;
  std::shared_ptr<RDZLaunchMarkerModel> launchMarker_;
  std::shared_ptr<RDZApplicationIdentifierModel> appIDModel_;
  std::shared_ptr<RDZInstallIdentifierModel> installIDModel_;
  std::shared_ptr<RDZExecutionIdentifierModel> executionIDModel_;
  std::shared_ptr<RDZAnalyticsManager> analyticsManager_;
  std::shared_ptr<RDZExistingReportManager> existingReportManager_;
  std::shared_ptr<RDZContextManager> contextManager_;
  std::shared_ptr<RDZSettingsManager> settingsManager_;
  std::shared_ptr<RDZNotificationManager> notificationManager_;
  // Null unless the settings allowed MetricKit collection at construction, so test it before use.
  std::shared_ptr<RDZMetricKitManager> metricKitManager_;
  std::shared_ptr<RDZManagerData> managerData_;
};
