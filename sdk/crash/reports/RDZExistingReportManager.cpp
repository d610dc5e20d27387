// Keeping, sending and deleting the reports of earlier runs.
#include "sdk/crash/reports/RDZExistingReportManager.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "sdk/crash/component/RDZManagerData.h"
#include "sdk/crash/component/ZDRRodovadiruzReport.h"
#include "sdk/crash/reports/RDZDataCollectionToken.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZInternalReport.h"
#include "sdk/crash/reports/RDZLogging.h"
#include "sdk/crash/reports/RDZOnDemandModel.h"
#include "sdk/crash/reports/RDZReportUploader.h"
#include "sdk/crash/reports/RDZSettings.h"

namespace {

void sortNewestFirst(std::vector<std::shared_ptr<RDZInternalReport>>& reports) {
  std::stable_sort(reports.begin(), reports.end(), [](const auto& a, const auto& b) {
    return a->dateCreated().value_or(Date(0)) > b->dateCreated().value_or(Date(0));
  });
}

}  // namespace

RDZExistingReportManager::RDZExistingReportManager(const std::shared_ptr<RDZManagerData>& managerData,
                                                   std::shared_ptr<RDZReportUploader> reportUploader)
    : fileManager_(managerData->fileManager), reportUploader_(std::move(reportUploader)),
      operationQueue_(managerData->operationQueue), settings_(managerData->settings),
      onDemandModel_(managerData->onDemandModel) {}

void RDZExistingReportManager::queueRemoval(const std::string& path) {
  auto fileManager = fileManager_;
  operationQueue_->addOperationWithBlock([fileManager, path] { fileManager->removeItemAtPath(path); });
}

void RDZExistingReportManager::collectExistingReports() {
  existingUnemptyActiveReportPaths_ = getUnsentActiveReportsAndDeleteEmptyOrOld(fileManager_->activePathContents());
  processingReportPaths_ = fileManager_->processingPathContents();
  preparedReportPaths_ = fileManager_->preparedPathContents();
}

namespace {

bool isAbandoned(const std::string& path) {
  auto attributes = FileManager::defaultManager()->attributesOfItemAtPath(path);
  if (!attributes) return false;
  const Value& modified = (*attributes)[kFileModificationDate];
  return modified.isDate() && Date::now().timeIntervalSinceDate(modified.asDate()) > kRDZAbandonedReportAge;
}

}  // namespace

std::vector<std::string>
RDZExistingReportManager::getUnsentActiveReportsAndDeleteEmptyOrOld(const std::vector<std::string>& reportPaths) {
  std::vector<std::shared_ptr<RDZInternalReport>> reports;
  for (const auto& path : reportPaths) {
    if (auto report = RDZInternalReport::reportWithPath(path)) {
      reports.push_back(report);
    } else if (isAbandoned(path)) {
      // A folder without a readable identity can never be sent; once it is old enough that no run
      // can still be writing it, it only takes space.
      RDZInfoLog("Removing report folder without identity older than %d days: %s",
                 static_cast<int>(kRDZAbandonedReportAge / 86400), path.c_str());
      queueRemoval(path);
    }
  }
  if (reports.empty()) return {};
  sortNewestFirst(reports);

  if (settings_ && settings_->metricKitCollectionEnabled() && fileManager_->metricKitDiagnosticFileExists()) {
    fileManager_->createEmptyMetricKitFile(reports.front()->path());
  }

  // Only a report that is kept is settled (its unfinished records ended, its damaged lines kept in
  // hex): one without events goes whole, and reading every record of the run before it, at every
  // start, was most of the work of finding that out.
  std::vector<std::shared_ptr<RDZInternalReport>> kept;
  bool setAside = false;
  for (const auto& report : reports) {
    std::vector<std::string> entries;
    if (!report->hasAnyEvents(&entries)) {
      // One such folder (as a rule the only one: the last run's) becomes this run's report folder.
      if (!setAside && fileManager_->setAsideEmptyReportFolder(report->path(), &entries)) {
        setAside = true;
      } else {
        queueRemoval(report->path());
      }
    } else {
      report->settleAfterItsRun();
      kept.push_back(report);
    }
  }
  if (kept.empty()) return {};
  sortNewestFirst(kept);
  newestInternalReport_ = kept.front();
  if (kept.size() > kRDZMaxUnsentReports) {
    RDZInfoLog("Automatic data collection is disabled. Deleting %lu unsent reports over the limit of %lu to prevent "
               "disk space from filling up. To take action on these reports, call send/deleteUnsentReports. To turn on "
               "automatic data collection, call setRodovadiruzCollectionEnabled with true",
               static_cast<unsigned long>(kept.size() - kRDZMaxUnsentReports),
               static_cast<unsigned long>(kRDZMaxUnsentReports));
  }
  std::vector<std::string> paths;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i < kRDZMaxUnsentReports) {
      paths.push_back(kept[i]->path());
    } else {
      queueRemoval(kept[i]->path());
    }
  }
  return paths;
}

size_t RDZExistingReportManager::unsentReportsCount() const { return existingUnemptyActiveReportPaths_.size(); }

std::shared_ptr<ZDRRodovadiruzReport> RDZExistingReportManager::newestUnsentReport() const {
  if (unsentReportsCount() == 0) return nullptr;
  return std::make_shared<ZDRRodovadiruzReport>(newestInternalReport_);
}

void RDZExistingReportManager::sendUnsentReportsWithToken(const std::shared_ptr<RDZDataCollectionToken>& token,
                                                          bool asUrgent) {
  // Oldest first, in the order their runs crashed, whatever folder a report waits in: one that an
  // earlier launch began to process (processing/) goes out before a later run's (active/). In an
  // urgent send a processed one goes at once too, so as not to fall behind the urgent ones.
  struct Waiting {
    std::string path;
    std::shared_ptr<RDZInternalReport> processed;  // null for an active report
    Date created;
  };
  // Starts are known to the second: of two in the same second, the one an earlier launch began to
  // process is the older.
  std::vector<Waiting> waiting;
  for (const auto& path : processingReportPaths_) {
    auto report = RDZInternalReport::initWithPath(path);
    if (report) waiting.push_back({path, report, report->dateCreated().value_or(Date(0))});
  }
  for (auto path = existingUnemptyActiveReportPaths_.rbegin(); path != existingUnemptyActiveReportPaths_.rend();
       ++path) {
    auto report = RDZInternalReport::reportWithPath(*path);
    waiting.push_back({*path, nullptr, report ? report->dateCreated().value_or(Date(0)) : Date(0)});
  }
  std::stable_sort(waiting.begin(), waiting.end(),
                   [](const Waiting& a, const Waiting& b) { return a.created < b.created; });
  auto uploader = reportUploader_;
  for (const Waiting& report : waiting) {
    if (!report.processed) {
      processExistingActiveReportPath(report.path, token, asUrgent);
    } else if (asUrgent && RDZTokenIsValid(token)) {
      uploader->prepareAndSubmitReport(report.processed, token, true, false);
    } else {
      auto processed = report.processed;
      operationQueue_->addOperationWithBlock(
          [uploader, processed, token] { uploader->prepareAndSubmitReport(processed, token, false, false); });
    }
  }
  if (onDemandModel_) {
    for (const auto& path : onDemandModel_->takeStoredActiveReportPaths()) {
      processExistingActiveReportPath(path, token, asUrgent);
    }
  }
  auto prepared = preparedReportPaths_;
  auto fileManager = fileManager_;
  operationQueue_->addOperationWithBlock([uploader, prepared, fileManager, token] {
    for (const auto& path : prepared) {
      if (fileManager->fileExistsAtPath(path)) uploader->uploadPackagedReportAtPath(path, token, false);
    }
  });
}

void RDZExistingReportManager::processExistingActiveReportPath(const std::string& path,
                                                               const std::shared_ptr<RDZDataCollectionToken>& token,
                                                               bool asUrgent) {
  auto report = RDZInternalReport::reportWithPath(path);
  if (!report || !report->hasAnyEvents()) {
    queueRemoval(path);
    return;
  }
  if (asUrgent && RDZTokenIsValid(token)) {
    reportUploader_->prepareAndSubmitReport(report, token, true, true);
    return;
  }
  auto uploader = reportUploader_;
  operationQueue_->addOperationWithBlock(
      [uploader, report, token] { uploader->prepareAndSubmitReport(report, token, false, true); });
}

void RDZExistingReportManager::deleteUnsentReports() {
  std::vector<std::string> all = existingUnemptyActiveReportPaths_;
  if (onDemandModel_) {
    for (const auto& path : onDemandModel_->takeStoredActiveReportPaths()) all.push_back(path);
  }
  all.insert(all.end(), processingReportPaths_.begin(), processingReportPaths_.end());
  all.insert(all.end(), preparedReportPaths_.begin(), preparedReportPaths_.end());
  auto fileManager = fileManager_;
  operationQueue_->addOperationWithBlock([fileManager, all] {
    for (const auto& path : all) fileManager->removeItemAtPath(path);
  });
}

void RDZExistingReportManager::handleOnDemandReportUpload(const std::string& path,
                                                          const std::shared_ptr<RDZDataCollectionToken>& token,
                                                          bool asUrgent) {
  auto queue = operationQueue_->underlyingQueue();
  std::weak_ptr<RDZExistingReportManager> weakSelf = weak_from_this();
  auto run = [weakSelf, path, token, asUrgent] {
    if (auto self = weakSelf.lock()) self->processExistingActiveReportPath(path, token, asUrgent);
  };
  if (queue) {
    queue->async(run);
  } else {
    run();
  }
}
