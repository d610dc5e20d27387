// The collection decision, breadcrumbs and the app-exception event, earlier reports, the on-demand
// quota and the public models.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <mutex>

#include "CrashFakes.h"
#include "CrashTestSupport.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/PathUtil.h"
#include "sdk/crash/component/RDZManagerData.h"
#include "sdk/crash/component/ZDRExceptionModel.h"
#include "sdk/crash/component/ZDRRodovadiruzReport.h"
#include "sdk/crash/component/ZDRStackFrame.h"
#include "sdk/crash/reports/RDZAnalyticsManager.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZDataCollectionArbiter.h"
#include "sdk/crash/reports/RDZExistingReportManager.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZLaunchMarkerModel.h"
#include "sdk/crash/reports/RDZOnDemandModel.h"
#include "sdk/crash/reports/RDZReportUploader.h"
#include "sdk/crash/reports/RDZSettings.h"
#include "sdk/crash/reports/RDZUserDefaults.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// The on-demand model with the report writing replaced by a new folder per exception.
class FolderOnDemandModel : public RDZOnDemandModel {
 public:
  FolderOnDemandModel(std::shared_ptr<RDZSettings> settings, std::shared_ptr<RDZFileManager> fileManager)
      : RDZOnDemandModel(std::move(settings), fileManager), files(std::move(fileManager)) {}
  std::optional<std::string> recordOnDemandExceptionWithModel(const ZDRExceptionModel&) override {
    std::string folder = files->activePath() + "/ondemand" + std::to_string(written.size());
    FileManager::defaultManager()->createDirectoryAtPath(folder, true);
    written.push_back({folder, recordedOnDemandExceptionCount(), droppedOnDemandExceptionCount()});
    return folder;
  }
  struct Written {
    std::string folder;
    int recorded;
    int dropped;
  };
  std::shared_ptr<RDZFileManager> files;
  std::vector<Written> written;
};

// The shared store keeps the folder it was given at its first use in the process, under the home of
// that moment: in a run of every test, the sandbox of an earlier test, removed since. A test that
// writes into the store makes that folder again; this removes what it made at the test's end,
// whether the test passes or fails.
class FolderMadeAgain {
 public:
  explicit FolderMadeAgain(const std::string& folder) {
    for (std::string path = folder; path.size() > 1 && !FileManager().fileExistsAtPath(path);
         path = PathUtil::deletingLastPathComponent(path))
      missing_ = path;
  }
  ~FolderMadeAgain() {
    if (!missing_.empty()) FileManager().removeItemAtPath(missing_);
  }
  FolderMadeAgain(const FolderMadeAgain&) = delete;
  FolderMadeAgain& operator=(const FolderMadeAgain&) = delete;

 private:
  std::string missing_;  // the outermost folder of the path that is not there
};

}  // namespace

TEST(RDZDataCollectionArbiter, StoredSwitchWinsOverInfoPlistAndTogglesThePromise) {
  TemporarySandbox sandbox;
  auto defaults = RDZUserDefaults::standardUserDefaults();
  FolderMadeAgain madeAgain(defaults->directoryURL());
  defaults->removeObjectForKey(kRDZDataCollectionKey);
  struct Case {
    Value plist;
    bool enabled;
  };
  for (const Case& c : {Case{Value(true), true}, Case{Value(false), false}, Case{Value("NO"), false},
                        Case{Value("false"), false}, Case{Value("YES"), true}, Case{Value(0), false}}) {
    Value::Dictionary info{{kRDZCollectionEnabledPlistKey, c.plist}};
    EXPECT_EQ(RDZDataCollectionArbiter::isRodovadiruzCollectionEnabledWithApp(nullptr, info), c.enabled)
        << c.plist.description();
  }
  Value::Dictionary enabledInfo{{kRDZCollectionEnabledPlistKey, Value(true)}};
  RDZDataCollectionArbiter arbiter(nullptr, enabledInfo);
  EXPECT_TRUE(arbiter.waitForRodovadiruzCollectionEnabled()->isFulfilled());
  arbiter.setRodovadiruzCollectionEnabled(false);
  EXPECT_EQ(RDZDataCollectionArbiter::stickySetting(), 2);
  EXPECT_FALSE(arbiter.isRodovadiruzCollectionEnabled());
  auto pending = arbiter.waitForRodovadiruzCollectionEnabled();
  EXPECT_TRUE(pending->isPending());
  arbiter.setRodovadiruzCollectionEnabled(true);
  EXPECT_TRUE(pending->isFulfilled());
  EXPECT_FALSE(arbiter.isLegacyDataCollectionKeyInPlist());
  EXPECT_TRUE(RDZDataCollectionArbiter(nullptr, {{kRDZLegacyCollectionPlistKey, Value(true)}})
                  .isLegacyDataCollectionKeyInPlist());
  defaults->removeObjectForKey(kRDZDataCollectionKey);
}

TEST(RDZAnalyticsManager, RegistersOnceAndSendsTheAppExceptionEvent) {
  EXPECT_EQ(RDZAnalyticsManager::timestampMillisecondsForCrashTime(0.0025), 2);
  EXPECT_EQ(RDZAnalyticsManager::timestampMillisecondsForCrashTime(0.0035), 4);
  EXPECT_EQ(RDZAnalyticsManager::timestampMillisecondsForCrashTime(1700000000.5), 1700000000500);

  auto absent = std::make_shared<RDZAnalyticsManager>(nullptr);
  absent->registerAnalyticsListener();
  EXPECT_FALSE(absent->registeredAnalyticsEventListener());
  RDZAnalyticsManager::logCrashWithTimeStamp(1.0, nullptr);

  auto analytics = std::make_shared<FakeAnalytics>();
  auto manager = std::make_shared<RDZAnalyticsManager>(analytics);
  manager->registerAnalyticsListener();
  manager->registerAnalyticsListener();
  EXPECT_EQ(analytics->registrations, std::vector<std::string>{"rdx"});

  RDZAnalyticsManager::logCrashWithTimeStamp(12.0005, analytics);
  ASSERT_EQ(analytics->events.size(), 1u);
  EXPECT_EQ(analytics->events[0].origin, "rdx");
  EXPECT_EQ(analytics->events[0].name, "_ae");
  EXPECT_EQ(analytics->events[0].parameters["timestamp"].integerValue(), 12000);
  EXPECT_EQ(analytics->events[0].parameters["fatal"].integerValue(), 1);

  auto json = RDZAnalyticsManager::eventDictionaryToJSON(
      Value::dictionary({{"name", Value("purchase")}, {"parameters", Value::dictionary({{"value", Value(3)}})}}));
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, "{\"name\":\"purchase\",\"parameters\":{\"value\":3}}");
  EXPECT_FALSE(RDZAnalyticsManager::eventDictionaryToJSON(Value::dictionary({{"when", Value(Date(5))}})));
  EXPECT_FALSE(RDZAnalyticsManager::eventDictionaryToJSON(std::nullopt));
}

// A breadcrumb is the JSON of {"name": ..., "parameters": ...} after "$A$:", byte for byte as the
// whole writer makes it, whatever a name, key or value holds; one that is no JSON (text that is not
// UTF-8, a date) leaves the lines before it in the run's buffer and adds nothing.
TEST(RDZAnalyticsManager, BreadcrumbsOfHostileTextsAreTheJSONWritersText) {
  const std::string every = [] {
    std::string text;
    for (int byte = 1; byte < 128; ++byte) text += static_cast<char>(byte);
    return text;
  }();
  const std::string longText = std::string(4000, 'l') + "\"/\\\x01" + std::string(17, 'm');
  const std::vector<std::pair<std::string, Value::Dictionary>> events{
      {"quote\"back\\slash/", {{"q\"", Value("a\"b")}, {"b\\", Value("c\\d")}, {"s/", Value("e/f")}}},
      {"controls", {{"c", Value(std::string("\x01\x1f\n\t\r\b\f\x7f"))}, {"every", Value(every)}}},
      {"caf\u00e9 \U0001F600", {{"\u00fcber", Value("\u20ac \U0001F600")}, {"long", Value(longText)}}},
      {"numbers",
       {{"min", Value(INT64_MIN)},
        {"max", Value(INT64_MAX)},
        {"zero", Value(0)},
        {"big", Value(uint64_t(1) << 63)},
        {"real", Value(0.1)},
        {"huge", Value(1e21)},
        {"yes", Value(true)}}},
      {"", {{"", Value("")}}},
      {"none", {}}};
  std::string room;
  JSONWriter writer(room, 0);
  std::string expected;
  for (const auto& [name, parameters] : events) {
    ASSERT_TRUE(RDZAnalyticsManager::appendBreadcrumb(
        writer, name, DEDIrerezevaEventParameters(parameters, DEDIrerezevaEventParameters::asStored)))
        << name;
    expected += "$A$:" + *JSONSerialization::stringWithJSONObject(
                             Value::dictionary({{"name", Value(name)}, {"parameters", Value(parameters)}}));
    EXPECT_EQ(writer.text(), expected) << name;
  }
  const std::vector<std::pair<std::string, Value::Dictionary>> bad{
      {"cut \xc3", {}},
      {"key", {{"fine", Value(1)}, {"\xff", Value(1)}}},
      {"value", {{"fine", Value("ok")}, {"v", Value(std::string(40, 'x') + "\xed\xa0\x80")}}},
      {"date", {{"when", Value(Date(5))}}},
      {"nan", {{"n", Value(std::nan(""))}}}};
  for (const auto& [name, parameters] : bad) {
    EXPECT_FALSE(RDZAnalyticsManager::appendBreadcrumb(
        writer, name, DEDIrerezevaEventParameters(parameters, DEDIrerezevaEventParameters::asStored)))
        << name;
    EXPECT_EQ(writer.text(), expected) << name;
  }
}

class ExistingReportsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fileManager_ = std::make_shared<RDZFileManager>();
    ASSERT_TRUE(fileManager_->createReportDirectories());
    settings_ = std::make_shared<RDZSettings>(fileManager_, RDZApplicationIdentifierModel::create());
    onDemand_ = std::make_shared<FolderOnDemandModel>(settings_, fileManager_);
    onDemand_->setSleepFunction([this](int32_t seconds) { sleeps_.push_back(seconds); });
    managerData_ = std::make_shared<RDZManagerData>("1:123:ios:abc", nullptr, nullptr, nullptr, fileManager_, nullptr,
                                                    settings_, onDemand_);
    uploader_ = std::make_shared<RDZReportUploader>(managerData_);
    manager_ = std::make_shared<RDZExistingReportManager>(managerData_, uploader_);
  }
  void drain() {
    managerData_->operationQueue->waitUntilAllOperationsAreFinished();
    onDemand_->operationQueue()->waitUntilAllOperationsAreFinished();
  }

  TemporarySandbox sandbox_;
  std::shared_ptr<RDZFileManager> fileManager_;
  std::shared_ptr<RDZSettings> settings_;
  std::shared_ptr<FolderOnDemandModel> onDemand_;
  std::vector<int32_t> sleeps_;
  std::shared_ptr<RDZManagerData> managerData_;
  std::shared_ptr<RDZReportUploader> uploader_;
  std::shared_ptr<RDZExistingReportManager> manager_;
};

TEST_F(ExistingReportsTest, KeepsTheFourNewestReportsWithEventsAndDeletesTheRest) {
  std::string active = fileManager_->activePath();
  for (int i = 0; i < 6; ++i) writeReportFolder(active, "r" + std::to_string(i), 1000 + i, 1);
  std::string empty = writeReportFolder(active, "empty", 2000, std::nullopt);
  std::string anonymous = active + "/anonymous";
  writeTextFile(anonymous + "/metadata.crashrecord", "{\"identity\":{}}\n");
  // One without an identity that nobody has touched for over a week goes.
  std::string abandoned = active + "/abandoned";
  writeTextFile(abandoned + "/log_a.crashrecord", "");
  struct timeval old[2] = {};
  old[0].tv_sec = old[1].tv_sec = static_cast<time_t>(Date::now().timeIntervalSince1970() - 8 * 86400);
  ASSERT_EQ(utimes(abandoned.c_str(), old), 0);

  manager_->collectExistingReports();
  drain();
  EXPECT_FALSE(fileExists(abandoned));
  std::vector<std::string> expected{active + "/r5", active + "/r4", active + "/r3", active + "/r2"};
  EXPECT_EQ(manager_->existingUnemptyActiveReportPaths(), expected);
  EXPECT_EQ(manager_->unsentReportsCount(), 4u);
  EXPECT_FALSE(fileExists(active + "/r0"));
  EXPECT_FALSE(fileExists(active + "/r1"));
  EXPECT_FALSE(fileExists(empty));
  EXPECT_TRUE(fileExists(anonymous));
  auto newest = manager_->newestUnsentReport();
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->reportID(), "r5");
  EXPECT_TRUE(newest->hasCrash());

  // Without a valid token nothing moves; a delete removes every kept, processing and prepared folder.
  writeReportFolder(fileManager_->preparedPath(), "p0", 5, 1);
  manager_->collectExistingReports();
  manager_->sendUnsentReportsWithToken(nullptr, false);
  drain();
  EXPECT_TRUE(fileExists(active + "/r5"));
  manager_->deleteUnsentReports();
  drain();
  EXPECT_TRUE(fileManager_->activePathContents().size() == 1u);  // the anonymous folder only
  EXPECT_TRUE(fileManager_->preparedPathContents().empty());
}

TEST_F(ExistingReportsTest, AnEarlierReportWithoutEventsBecomesThisRunsFolderEmptied) {
  std::string active = fileManager_->activePath();
  std::string older = writeReportFolder(active, "older", 1000, std::nullopt);
  std::string last = writeReportFolder(active, "last", 2000, std::nullopt);
  writeTextFile(last + "/log_a.crashrecord", "{\"log\":{}}\n");
  writeTextFile(last + "/.hidden", "");
  writeTextFile(last + "/folder/inner", "");
  struct stat lastFolder {};
  ASSERT_EQ(stat(last.c_str(), &lastFolder), 0);

  manager_->collectExistingReports();
  drain();
  EXPECT_EQ(manager_->unsentReportsCount(), 0u);
  // Both are gone from the listing: the newest set aside, the other removed.
  EXPECT_TRUE(fileManager_->activePathContents().empty());
  EXPECT_FALSE(fileExists(older));
  EXPECT_FALSE(fileExists(last));
  // A start that ends before it makes its report leaves the folder set aside for the next one;
  // the next start's own empty folder is removed then.
  std::string another = writeReportFolder(active, "another", 3000, std::nullopt);
  manager_->collectExistingReports();
  drain();
  EXPECT_FALSE(fileExists(another));

  bool empty = false;
  auto report = fileManager_->setupNewPathForExecutionIdentifier("this-run", &empty);
  ASSERT_EQ(report, active + "/this-run");
  EXPECT_TRUE(empty);
  struct stat reused {};
  ASSERT_EQ(stat(report->c_str(), &reused), 0);
  EXPECT_EQ(reused.st_ino, lastFolder.st_ino);
  EXPECT_TRUE(FileManager::defaultManager()->contentsOfDirectoryAtPath(*report).empty());
  EXPECT_EQ(fileManager_->activePathContents(), std::vector<std::string>{*report});

  // With nothing set aside, the next folder is a new one.
  empty = false;
  auto next = fileManager_->setupNewPathForExecutionIdentifier("next-run", &empty);
  ASSERT_TRUE(next);
  EXPECT_TRUE(empty);
  EXPECT_TRUE(fileExists(*next));
  EXPECT_TRUE(fileExists(*report));
  // A folder of the same name that is there already is used, and not taken for an empty one: its
  // records are replaced, not appended to.
  std::ofstream(*next + "/metadata.crashrecord") << "{}";
  EXPECT_EQ(fileManager_->setupNewPathForExecutionIdentifier("next-run", &empty), next);
  EXPECT_FALSE(empty);
}

TEST_F(ExistingReportsTest, OnDemandQuotaDropsOverTheRateAndStoresFourWhileCollectionIsOff) {
  ZDRExceptionModel model("name", "reason");
  // Rate 10 per minute: the eleventh pending exception is dropped. The queue steps wait on a latch
  // here so that all eleven are offered while ten are pending.
  std::mutex gate;
  gate.lock();
  onDemand_->setSleepFunction([&](int32_t seconds) {
    std::lock_guard<std::mutex> wait(gate);
    sleeps_.push_back(seconds);
  });
  int accepted = 0;
  for (int i = 0; i < 11; ++i) accepted += onDemand_->recordOnDemandExceptionIfQuota(model, false, manager_) ? 1 : 0;
  EXPECT_EQ(accepted, 10);
  EXPECT_EQ(onDemand_->droppedOnDemandExceptionCount(), 1);
  EXPECT_EQ(onDemand_->recordedOnDemandExceptionCount(), 11);
  gate.unlock();
  drain();
  // Ten stored folders were cut to the newest four: six turned from recorded into dropped.
  auto stored = onDemand_->storedActiveReportPaths();
  ASSERT_EQ(stored.size(), 4u);
  EXPECT_EQ(stored.front(), onDemand_->written[9].folder);
  EXPECT_FALSE(fileExists(onDemand_->written[0].folder));
  EXPECT_TRUE(fileExists(onDemand_->written[9].folder));
  EXPECT_EQ(onDemand_->recordedOnDemandExceptionCount(), 5);
  EXPECT_EQ(onDemand_->droppedOnDemandExceptionCount(), 7);
  EXPECT_EQ(onDemand_->getQueuedOperationsCount(), 0);
  // The default delay is 1.5^0 × 60 / 10 = 6 seconds while the queue is not full.
  ASSERT_FALSE(sleeps_.empty());
  EXPECT_EQ(sleeps_.back(), 6);

  // The next accepted exception carries the dropped count, then resets it. Its queue step may run at
  // once and store it as the fifth folder, evicting the oldest: so the count reads 1 (0 + that
  // eviction) once the queue is drained, where an unreset count would read 8.
  EXPECT_TRUE(onDemand_->recordOnDemandExceptionIfQuota(model, false, manager_));
  EXPECT_EQ(onDemand_->written.back().dropped, 7);
  drain();
  EXPECT_EQ(onDemand_->droppedOnDemandExceptionCount(), 1);
  EXPECT_EQ(onDemand_->storedActiveReportPaths().size(), 4u);
  manager_->deleteUnsentReports();
  drain();
  EXPECT_TRUE(onDemand_->storedActiveReportPaths().empty());
}

TEST_F(ExistingReportsTest, LaunchMarkerIsFoundOnTheNextLaunch) {
  RDZLaunchMarkerModel marker(fileManager_);
  EXPECT_FALSE(marker.checkForAndCreateLaunchMarker());
  EXPECT_TRUE(marker.launchFailureMarkerPresent());
  EXPECT_TRUE(marker.checkForAndCreateLaunchMarker());
  EXPECT_TRUE(marker.removeLaunchFailureMarker());
  EXPECT_FALSE(marker.launchFailureMarkerPresent());
  EXPECT_FALSE(marker.removeLaunchFailureMarker());  // nothing left to remove
  // Once removed, the marker is made again by the next setup of a report.
  EXPECT_TRUE(marker.ensureLaunchFailureMarker());
  EXPECT_TRUE(marker.launchFailureMarkerPresent());
  EXPECT_EQ(marker.launchFailureMarkerPath(), fileManager_->structurePath() + "/launchmarker");
}

TEST(ZDRStackFrame, DescribesEachKindOfFrame) {
  EXPECT_EQ(ZDRStackFrame::stackFrameWithAddress(0x1f)->description(), "{[0x1f + 0] (null)}");
  EXPECT_EQ(ZDRStackFrame::stackFrameWithSymbolFileLine("main", "main.cpp", 7)->description(), "{main.cpp - main:7}");
  auto frame = ZDRStackFrame::stackFrameWithSymbol("sym");
  EXPECT_EQ(frame->rawSymbol, "sym");
  frame->fileName = "f.cpp";
  frame->address = 0x10;
  frame->lineNumber = 3;
  EXPECT_EQ(frame->description(), "{[0x10] f.cpp - sym:3}");
  auto model = ZDRExceptionModel::exceptionModelWithName("Name", "Reason");
  EXPECT_FALSE(model->isFatal);
  EXPECT_FALSE(model->onDemand);
}
