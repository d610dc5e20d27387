// The crash reporter's component run end to end in a child process: start-up with collection off,
// the unsent-report check, the send, and the once-per-process instance.
#include <gtest/gtest.h>

#include <fstream>

#include "CrashFakes.h"
#include "CrashTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/component/RDZManagerData.h"
#include "sdk/crash/component/ZDRRodovadiruz.h"
#include "sdk/crash/component/ZDRRodovadiruzReport.h"
#include "sdk/crash/network/RDZSettingsManager.h"
#include "sdk/crash/reports/RDZDataCollectionArbiter.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZReportManager.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"
#include "sdk/transport/ZTRRegistrar.h"

namespace {

bool pumpUntil(const std::function<bool()>& done) { return RunLoop::main().runUntil(done, 20.0); }

}  // namespace

// The child's side: runs the component and writes what it saw to facts.json in the folder.
bool runComponentScenario(const std::string& scenario, const std::string& folder) {
  if (scenario != "component") return false;
  Sandbox::setHome(folder + "/home");
  // The settings fetch goes to a loopback port where nothing listens.
  RDZSetSettingsBaseURL("http://127.0.0.1:9");
  auto storage = std::make_shared<AnsweringStorage>();
  ZTRRegistrar::sharedInstance()->registerStorage(storage, 1002);
  RDZFileManager files;
  files.createReportDirectories();
  writeTextFile(files.activePath() + "/old/metadata.crashrecord",
            "{\"identity\":{\"session_id\":\"old\",\"started_at\":1700000000}}\n");
  writeTextFile(files.activePath() + "/old/signal.crashrecord", "{\"signal\":{\"time\":1700000100}}\n");

  Value::Dictionary info{{kRDZCollectionEnabledPlistKey, Value("NO")}};
  auto crash = ZDRRodovadiruz::initWithApp(nullptr, info, nullptr, nullptr, nullptr, nullptr);
  Value::Dictionary facts;
  facts.set("created", Value(crash != nullptr));
  facts.set("second", Value(ZDRRodovadiruz::initWithApp(nullptr, info, nullptr, nullptr, nullptr, nullptr) != nullptr));
  if (crash) {
    facts.set("collection", Value(crash->isRodovadiruzCollectionEnabled()));
    std::optional<bool> first, second;
    std::string reportID;
    std::shared_ptr<ZDRRodovadiruzReport> unsent;
    crash->checkAndUpdateUnsentReportsWithCompletion([&](std::shared_ptr<ZDRRodovadiruzReport> report) {
      first = report != nullptr;
      unsent = report;
      if (report) reportID = report->reportID();
    });
    crash->checkForUnsentReportsWithCompletion([&](bool available) { second = available; });
    pumpUntil([&] { return first.has_value() && second.has_value(); });
    facts.set("firstCheck", Value(first.value_or(false)));
    facts.set("secondCheck", Value(second.value_or(true)));
    facts.set("reportID", Value(reportID));
    if (unsent) {
      // Keys and logs added to the earlier report land in its own folder.
      unsent->log("after the fact");
      unsent->setUserID("user-7");
      unsent->setCustomValue(Value(3), "tries");
      for (int i = 0; i < 2; ++i) RDZContextLoggingQueue()->sync([] {});
      std::string old = files.activePath() + "/old/";
      facts.set("reportLog", Value(readWholeFile(old + "log_a.crashrecord")));
      facts.set("reportUser", Value(readWholeFile(old + "internal_incremental_kv.crashrecord")));
      facts.set("reportKeys", Value(readWholeFile(old + "user_incremental_kv.crashrecord")));
    }
    facts.set("uploadedBeforeSend", Value(static_cast<int64_t>(storage->payloads.size())));
    auto started = crash->startPromise();
    crash->sendUnsentReports();
    crash->deleteUnsentReports();  // ignored: the first action wins
    auto handled = crash->reportManager()->unsentReportsHandled();
    pumpUntil([&] { return !handled->isPending() && !started->isPending(); });
    crash->managerData()->operationQueue->waitUntilAllOperationsAreFinished();
    pumpUntil([&] { return !files.fileExistsAtPath(files.preparedPath() + "/old"); });
    facts.set("handled", Value(handled->isFulfilled()));
    facts.set("started", started->value());
    facts.set("uploaded", Value(static_cast<int64_t>(storage->payloads.size())));
    facts.set("oldActive", Value(files.fileExistsAtPath(files.activePath() + "/old")));
    facts.set("oldPrepared", Value(files.fileExistsAtPath(files.preparedPath() + "/old")));
    facts.set("launchMarker", Value(files.fileExistsAtPath(files.structurePath() + "/launchmarker")));
    facts.set("developmentPlatformName", Value(crash->developmentPlatformName().has_value()));
  }
  writeTextFile(folder + "/facts.json", *JSONSerialization::stringWithJSONObject(Value(facts)));
  return true;
}

TEST(ZDRRodovadiruz, StartsOnceHoldsReportsUntilSentAndUploadsThem) {
  ScratchFolder folder;
  ChildResult result = runCrashScenario("component", folder.path());
  ASSERT_TRUE(result.exited) << result.signal;
  ASSERT_EQ(result.status, 0);
  auto facts = JSONSerialization::JSONObjectWithString(readWholeFile(folder.file("facts.json")));
  ASSERT_TRUE(facts) << readWholeFile(folder.file("facts.json"));
  const Value& f = *facts;
  EXPECT_TRUE(f["created"].boolValue());
  EXPECT_FALSE(f["second"].boolValue());
  EXPECT_FALSE(f["collection"].boolValue());
  EXPECT_TRUE(f["firstCheck"].boolValue());
  EXPECT_FALSE(f["secondCheck"].boolValue());
  EXPECT_EQ(f["reportID"].asString(), "old");
  EXPECT_NE(f["reportLog"].asString().find(hexOf("after the fact")), std::string::npos);
  EXPECT_NE(f["reportUser"].asString().find(hexOf("user-7")), std::string::npos);
  EXPECT_NE(f["reportKeys"].asString().find(hexOf("tries")), std::string::npos);
  EXPECT_EQ(f["uploadedBeforeSend"].integerValue(), 0);
  EXPECT_TRUE(f["handled"].boolValue());
  EXPECT_TRUE(f["started"].boolValue());
  EXPECT_EQ(f["uploaded"].integerValue(), 1);
  EXPECT_FALSE(f["oldActive"].boolValue());
  EXPECT_FALSE(f["oldPrepared"].boolValue());
  EXPECT_FALSE(f["launchMarker"].boolValue());
  EXPECT_FALSE(f["developmentPlatformName"].boolValue());
}
