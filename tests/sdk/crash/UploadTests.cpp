// Report preparation and upload through the event transport, with a storage that answers as told.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "CrashFakes.h"
#include "CrashTestSupport.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "sdk/core/interop/DEDIrerezevaInterop.h"
#include "sdk/crash/component/RDZManagerData.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZDataCollectionToken.h"
#include "sdk/crash/reports/RDZExistingReportManager.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZInternalReport.h"
#include "sdk/crash/reports/RDZReportUploader.h"
#include "sdk/crash/reports/RDZSettings.h"
#include "sdk/transport/RAVAZIRodozuvez.h"
#include "sdk/transport/ZTRRegistrar.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWait.h"

namespace {

constexpr ZTRTarget kUploaderCrashTarget = 1002;

// The transport stores and answers on its own queue: wait for what it does (on a loaded machine the
// queue runs late).
bool waitFor(const std::function<bool()>& done) { return pollUntil(done); }

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    storage_ = std::make_shared<AnsweringStorage>();
    ZTRRegistrar::sharedInstance()->registerStorage(storage_, kUploaderCrashTarget);
    fileManager_ = std::make_shared<RDZFileManager>();
    ASSERT_TRUE(fileManager_->createReportDirectories());
    auto settings = std::make_shared<RDZSettings>(fileManager_, RDZApplicationIdentifierModel::create());
    analytics_ = std::make_shared<FakeAnalytics>();
    managerData_ = std::make_shared<RDZManagerData>(
        "1:123:ios:abc", RAVAZIRodozuvez::initWithMappingID("1206", {}, kUploaderCrashTarget), nullptr, analytics_,
        fileManager_, nullptr, settings, nullptr);
    uploader_ = std::make_shared<RDZReportUploader>(managerData_);
    existing_ = std::make_shared<RDZExistingReportManager>(managerData_, uploader_);
  }
  void TearDown() override { ZTRRegistrar::sharedInstance()->registerStorage(nullptr, kUploaderCrashTarget); }

  TemporarySandbox sandbox_;
  std::shared_ptr<AnsweringStorage> storage_;
  std::shared_ptr<RDZFileManager> fileManager_;
  std::shared_ptr<FakeAnalytics> analytics_;
  std::shared_ptr<RDZManagerData> managerData_;
  std::shared_ptr<RDZReportUploader> uploader_;
  std::shared_ptr<RDZExistingReportManager> existing_;
};

}  // namespace

TEST_F(UploadTest, UrgentSendPackagesUploadsAndRemovesEachReport) {
  writeReportFolder(fileManager_->activePath(), "a1", 1700000000, 1700000100);
  existing_->collectExistingReports();
  existing_->sendUnsentReportsWithToken(RDZDataCollectionToken::validToken(), true);
  // The urgent path has handed the report over before returning.
  ASSERT_EQ(storage_->payloads.size(), 1u);
  EXPECT_TRUE(storage_->payloads[0].has_value());
  EXPECT_EQ(storage_->qosTiers[0], 4);
  EXPECT_TRUE(fileManager_->activePathContents().empty());
  // The folder goes right after the transport has let the urgent send go on.
  EXPECT_TRUE(waitFor([&] { return fileManager_->preparedPathContents().empty(); }));
  ASSERT_EQ(analytics_->events.size(), 1u);
  EXPECT_EQ(analytics_->events[0].name, "_ae");
  EXPECT_EQ(analytics_->events[0].parameters["timestamp"].integerValue(), 1700000100000);
}

TEST_F(UploadTest, ReportsLeftInProcessingOrPreparedGoOutAndFailedOnesStay) {
  writeReportFolder(fileManager_->processingPath(), "p1", 1700000000, 1700000100);
  writeReportFolder(fileManager_->preparedPath(), "q1", 1700000000, 1700000100);
  storage_->write = false;
  existing_->collectExistingReports();
  existing_->sendUnsentReportsWithToken(RDZDataCollectionToken::validToken(), false);
  managerData_->operationQueue->waitUntilAllOperationsAreFinished();
  // Neither event was written: both folders wait in prepared for the next start.
  EXPECT_TRUE(waitFor([&] { return storage_->storedCount() == 2; }));
  EXPECT_TRUE(fileManager_->processingPathContents().empty());
  EXPECT_EQ(fileManager_->preparedPathContents().size(), 2u);
  // The report from processing is not symbolicated again.
  EXPECT_FALSE(fileExists(fileManager_->preparedPath() + "/p1/signal.crashrecord.symbolicated"));

  storage_->write = true;
  auto next = std::make_shared<RDZExistingReportManager>(managerData_, uploader_);
  next->collectExistingReports();
  next->sendUnsentReportsWithToken(RDZDataCollectionToken::validToken(), false);
  managerData_->operationQueue->waitUntilAllOperationsAreFinished();
  // Written events remove their folders once the transport has answered.
  EXPECT_TRUE(waitFor([&] { return fileManager_->preparedPathContents().empty(); }));
}

TEST_F(UploadTest, InvalidTokenMovesNothing) {
  std::string folder = writeReportFolder(fileManager_->activePath(), "a2", 1700000000, 1700000100);
  auto report = RDZInternalReport::reportWithPath(folder);
  uploader_->prepareAndSubmitReport(report, nullptr, true, true);
  uploader_->uploadPackagedReportAtPath(folder, nullptr, true);
  EXPECT_TRUE(fileExists(folder));
  EXPECT_TRUE(storage_->payloads.empty());
}
