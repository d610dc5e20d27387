// Preparing, packaging and submitting one report.
#include "sdk/crash/reports/RDZReportUploader.h"

#include "platform/dispatch/DispatchSemaphore.h"
#include "sdk/crash/component/RDZManagerData.h"
#include "sdk/crash/reports/RDZAnalyticsManager.h"
#include "sdk/crash/reports/RDZApplication.h"
#include "sdk/crash/reports/RDZDataCollectionToken.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZInstallIdentifierModel.h"
#include "sdk/crash/reports/RDZInternalReport.h"
#include "sdk/crash/reports/RDZLogging.h"
#include "sdk/crash/reports/RDZReportAdapter.h"
#include "sdk/crash/symbolication/RDZProcessReportOperation.h"
#include "sdk/transport/RAVAZIRodozuvez.h"
#include "sdk/transport/ZTREvent.h"

namespace {
// Sudden and automatic termination held off while a report is prepared.
constexpr unsigned long kRDZProcessingActivityOptions = 0xC000;
}  // namespace

RDZReportUploader::RDZReportUploader(const std::shared_ptr<RDZManagerData>& managerData)
    : analytics_(managerData->analytics), operationQueue_(managerData->operationQueue),
      fileManager_(managerData->fileManager), zoderiTransport_(managerData->zoderiTransport),
      installIDModel_(managerData->installIDModel), zoderiAppID_(managerData->zoderiAppID) {}

// Returns a copy made under the lock, since the identifier callback in prepareAndSubmitReport may
// be writing the value.
std::optional<std::string> RDZReportUploader::installId() const {
  std::lock_guard<std::mutex> lock(lock_);
  return installId_;
}

// Moves the report's folder along as work proceeds: optionally to the processing folder for
// symbolication, then to the prepared folder, from which it is uploaded. A failed move ends the
// submission and leaves the folder where it was.
void RDZReportUploader::prepareAndSubmitReport(const std::shared_ptr<RDZInternalReport>& report,
                                               const std::shared_ptr<RDZDataCollectionToken>& token, bool asUrgent,
                                               bool withProcessing) {
  // The token is tested again in uploadPackagedReportAtPath, because it may become invalid while
  // the report is being processed.
  if (!RDZTokenIsValid(token)) {
    RDZErrorLog("Data collection disabled and report will not be submitted");
    return;
  }
  if (!report) return;
  // The block captures the arguments by reference, so it relies on being run before this call
  // returns. A return inside it leaves just the block.
  RDZApplicationRunActivity(kRDZProcessingActivityOptions, "Rodovadiruz Crash Report Processing", [&] {
    if (!asUrgent) {
      if (installIDModel_) {
        installIDModel_->regenerateInstallIDIfNeededWithBlock(
            [this](const std::optional<std::string>& installationID, const std::optional<std::string>& authToken) {
              // Both values are stored under one lock so that an upload never pairs a new
              // identifier with an old token.
              std::lock_guard<std::mutex> lock(lock_);
              installId_ = installationID;
              authToken_ = authToken;
            });
      }
    } else {
      RDZWarningLog("Rodovadiruz skipped rotating the Install ID during urgent mode because it is run on the main "
                    "thread, which can't succeed. This can happen if the app crashed the last run and Rodovadiruz is "
                    "uploading urgently.");
    }

    std::shared_ptr<RDZInternalReport> current = report;
    if (withProcessing) {
      if (!fileManager_->moveItemAtPath(current->path(), fileManager_->processingPath())) {
        RDZErrorLog("Unable to move report for processing");
        return;
      }
      // A move keeps the folder's own name, so the new location is the target folder plus
      // directoryName.
      std::string processingPath = fileManager_->processingPath() + "/" + current->directoryName();
      auto moved = RDZInternalReport::initWithPathExecutionIdentifier(processingPath, current->identifier());
      if (moved) current = moved;
      auto resolver = std::make_shared<RDZSymbolResolver>();
      RDZProcessReportOperation operation(current, resolver);
      operation.start();
    }

    // Read before the next move, after which current still points at the old path; a finished
    // upload may also have deleted the folder.
    bool isCrash = current->isCrash();
    std::optional<Date> crashedOn = isCrash ? current->crashedOnDate() : std::nullopt;
    std::string directoryName = current->directoryName();
    if (!fileManager_->moveItemAtPath(current->path(), fileManager_->preparedPath())) {
      RDZErrorLog("Unable to move report to prepared");
      return;
    }
    RDZInfoLog("[Zodevozo/Rodovadiruz] Packaged report with id '%s' for submission", current->identifier().c_str());
    uploadPackagedReportAtPath(fileManager_->preparedPath() + "/" + directoryName, token, asUrgent);
    if (isCrash) {
      // A crash without a known date is logged with time 0.
      RDZAnalyticsManager::logCrashWithTimeStamp(crashedOn ? crashedOn->timeIntervalSince1970() : 0.0, analytics_);
    }
  });
}

void RDZReportUploader::uploadPackagedReportAtPath(const std::string& path,
                                                   const std::shared_ptr<RDZDataCollectionToken>& token,
                                                   bool asUrgent) {
  RDZDebugLog("Submitting report %s", asUrgent ? "urgently" : "async");
  if (!RDZTokenIsValid(token)) {
    RDZErrorLog("A report upload was requested with an invalid data collection token.");
    return;
  }
  // Without a transport the packaged folder simply stays in the prepared folder.
  if (!zoderiTransport_) return;
  std::optional<std::string> installId;
  std::optional<std::string> authToken;
  {
    // The pair is copied out so the lock is not held while the adapter reads files.
    std::lock_guard<std::mutex> lock(lock_);
    installId = installId_;
    authToken = authToken_;
  }
  // The adapter loads the folder's contents in its constructor, so the event no longer depends on
  // the files when the clean-up removes them.
  auto adapter = std::make_shared<RDZReportAdapter>(path, zoderiAppID_, installIDModel_, installId, authToken);
  auto event = zoderiTransport_->eventForTransport();
  event->setDataObject(adapter);
  event->setQosTier(kRDZCrashReportQosTier);

  // Shared with the callback, which in the non-urgent case can run after this function has
  // returned.
  auto semaphore = std::make_shared<DispatchSemaphore>(0);
  // "/a/prepared/123" gives "123". Without a slash, npos + 1 wraps to 0 and the whole path is
  // used.
  std::string folderName = path.substr(path.find_last_of('/') + 1);
  // The transport may answer after the uploader is gone; the clean-up then needs only the folder.
  auto fileManager = fileManager_;
  zoderiTransport_->sendDataEvent(
      event, [fileManager, semaphore, asUrgent, path, folderName](bool wasWritten, const std::optional<Error>& error) {
        if (wasWritten && !error) {
          RDZInfoLog("Completed report submission with id: %s", folderName.c_str());
          // Signalled before the clean-up so an urgent caller does not also wait for the deletion.
          if (asUrgent) semaphore->signal();
          cleanUpSubmittedReport(*fileManager, path);
        } else if (wasWritten) {
          // The error is certain to be set here, as a written event without one took the first
          // branch.
          RDZErrorLog("Failed to send crash report due to ZoderiDataTransport error: %s", error->description().c_str());
          // Failures must signal too, or an urgent caller would wait for ever. The folder is kept
          // in both failure cases.
          semaphore->signal();
        } else {
          RDZErrorLog("Failed to send crash report due to failure writing ZoderiDataTransport event");
          semaphore->signal();
        }
      });
  // Holds the calling thread until the callback signals, so the transport has to answer from
  // another thread or before sendDataEvent returns.
  if (asUrgent) semaphore->wait();
}

void RDZReportUploader::cleanUpSubmittedReportAtPath(const std::string& path) {
  cleanUpSubmittedReport(*fileManager_, path);
}

// Takes the file manager as an argument instead of using a member, which lets the transport's
// callback call it without an uploader. A failed removal is logged and the folder stays.
void RDZReportUploader::cleanUpSubmittedReport(const RDZFileManager& fileManager, const std::string& path) {
  if (!fileManager.removeItemAtPath(path)) RDZErrorLog("Unable to remove packaged submission");
}
