// The context start and the session id rewrite of the metadata record.
#include "sdk/crash/reports/RDZContextManager.h"

#include "sdk/crash/reports/RDZContextBuildInitData.h"
#include "sdk/crash/reports/RDZInternalReport.h"
#include "sdk/crash/reports/RDZLogging.h"

// Keeps the report, settings and file manager of this run, starts the crash-time context from
// them, and later rebuilds the same data to rewrite the metadata when the session id changes.
// Setup stores the three objects first, because buildInitData reads them from the fields.
bool RDZContextManager::setupContextWithReport(std::shared_ptr<RDZInternalReport> report,
                                               std::shared_ptr<RDZSettings> settings,
                                               std::shared_ptr<RDZFileManager> fileManager) {
  RDZContextInitData initData;
  {
    // The lock must end with this block: buildInitData takes the same non-recursive mutex and
    // would deadlock inside it.
    std::lock_guard<std::mutex> lock(lock_);
    report_ = std::move(report);
    settings_ = std::move(settings);
    fileManager_ = std::move(fileManager);
    hasInitializedContext_ = true;
  }
  if (!report_ || !settings_ || !fileManager_) return false;
  initData = buildInitData();
  // The builder does not fill this field, so only the start carries it, not a later metadata
  // rewrite.
  initData.rootStartsEmpty = report_->startedEmpty;
  return RDZContextInitialize(initData);
}

void RDZContextManager::setAppQualitySessionId(const std::string& appQualitySessionId) {
  bool initialized;
  {
    std::lock_guard<std::mutex> lock(lock_);
    appQualitySessionId_ = appQualitySessionId;
    initialized = hasInitializedContext_ && report_ && settings_ && fileManager_;
  }
  // An id set before setup is only stored; setup then picks it up through buildInitData.
  if (!initialized) return;
  RDZContextInitData initData = buildInitData();
  if (!RDZContextRecordMetadata(initData.rootPath.c_str(), initData)) {
    RDZErrorLog("Failed to write context file while updating App Quality Session ID");
  }
}

std::string RDZContextManager::appQualitySessionId() const {
  std::lock_guard<std::mutex> lock(lock_);
  return appQualitySessionId_;
}

bool RDZContextManager::hasInitializedContext() const {
  std::lock_guard<std::mutex> lock(lock_);
  return hasInitializedContext_;
}

RDZContextInitData RDZContextManager::buildInitData() const {
  std::lock_guard<std::mutex> lock(lock_);
  if (!report_ || !settings_ || !fileManager_) return RDZContextInitData{};
  return RDZContextBuildInitData(*report_, *settings_, *fileManager_, appQualitySessionId_);
}
