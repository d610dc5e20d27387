// The crash reporter's component run end to end in a child process: start-up with collection off,
// the unsent-report check, the send, and the once-per-process instance.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "CrashFakes.h"
#include "CrashTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OperationQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/component/RDZManagerData.h"
#include "sdk/crash/component/ZDRRodovadiruz.h"
#include "sdk/crash/component/ZDRRodovadiruzReport.h"
#include "sdk/crash/metrickit/RDZMetricKitManager.h"
#include "sdk/crash/network/RDZSettingsManager.h"
#include "sdk/crash/reports/RDZDataCollectionArbiter.h"
#include "sdk/crash/reports/RDZExecutionIdentifierModel.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZReportManager.h"
#include "sdk/crash/reports/RDZSettings.h"
#include "sdk/crash/rollouts/RDZRolloutAssignment.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"
#include "sdk/transport/ZTRRegistrar.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestWait.h"

namespace {

// Each test names a scenario, lets a child process play it and checks the values the child left in
// facts.json. Separate children are needed because initWithApp gives out one instance per process,
// so two scenarios could not share one. In the child, runComponentScenario first lays out the home
// folder, an earlier report and the fakes, then starts the component and drives it step by step,
// noting a fact after each step. Waits go through pumpUntil, which keeps the main run loop turning
// up to a time limit instead of blocking the thread.
bool pumpUntil(const std::function<bool()>& done) { return RunLoop::main().runUntil(done, kTestWaitSeconds); }

// A remote-configuration provider that keeps its one subscriber.
class FakeRemoteConfig : public DAVUvuvidAdizozInterop {
 public:
  // Holds the subscriber strongly, so it lives as long as this fake and the scenario can call it
  // later as a real provider would. Another registration would replace the first.
  void registerRolloutsStateSubscriber(const std::shared_ptr<ZDRRolloutsStateSubscriber>& subscriber,
                                       const std::string& nameSpace) override {
    this->subscriber = subscriber;
    this->nameSpace = nameSpace;
  }
  std::shared_ptr<ZDRRolloutsStateSubscriber> subscriber;
  std::string nameSpace;
};

}  // namespace

// The child's side: runs the component and writes what it saw to facts.json in the folder.
bool runComponentScenario(const std::string& scenario, const std::string& folder) {
  // Handled ahead of the component scenarios because it builds the MetricKit manager directly and
  // never creates the component itself.
  if (scenario == "metrickit-timer") {
    // The previous run crashed and left a MetricKit diagnostic, and no payload comes.
    Sandbox::setHome(folder + "/home");
    // Created before the manager, so that the manager's wait runs on this clock and moves by
    // advance, not by real time.
    VirtualClock clock;
    auto files = std::make_shared<RDZFileManager>();
    files->createReportDirectories();
    writeTextFile(files->rootPath() + "/previously-crashed", "");
    writeTextFile(files->cachesPath() + "/MetricKit/Diagnostics/payload", "{}");
    auto settings = std::make_shared<RDZSettings>(files, nullptr);
    auto data = std::make_shared<RDZManagerData>("app", nullptr, nullptr, nullptr, files, nullptr, settings, nullptr);
    auto manager = std::make_shared<RDZMetricKitManager>(data, nullptr, files);
    manager->registerMetricKitManager();
    auto promise = manager->waitForMetricKitDataAvailable();
    Value::Dictionary facts{{"pendingAtStart", Value(promise->isPending())}};
    // The two steps bracket the limit: 2.9 seconds is still short of three, and the further 0.2
    // makes 3.1, just past it.
    clock.advance(2.9);
    facts.set("pendingBeforeThreeSeconds", Value(promise->isPending()));
    clock.advance(0.2);
    facts.set("fulfilledAfterThreeSeconds", Value(promise->isFulfilled()));
    writeTextFile(folder + "/facts.json", *JSONSerialization::stringWithJSONObject(Value(facts)));
    return true;
  }
  // "component": collection off, the app sends; "component-enable": collection turned on later;
  // "component-legacy": the Info.plist still has the legacy key.
  if (scenario.rfind("component", 0) != 0) return false;
  // Set before the file manager is built, so that the report folders land under the test's own
  // folder.
  Sandbox::setHome(folder + "/home");
  // The settings fetch goes to a loopback port that refuses it.
  RDZSetSettingsBaseURL("http://" + refusingLoopbackHost());
  auto storage = std::make_shared<AnsweringStorage>();
  // Registered before the component starts, so that whatever it uploads to this target ends up in
  // storage->payloads, where it can be counted.
  ZTRRegistrar::sharedInstance()->registerStorage(storage, 1002);
  RDZFileManager files;
  files.createReportDirectories();
  // Has to be on disk before initWithApp, so that start-up finds it as a report left by an earlier
  // run.
  writeReportFolder(files.activePath(), "old", 1700000000, 1700000100);

  // The setting is given as the string NO, not as a boolean, and the component is expected to read
  // it as off.
  Value::Dictionary info{{kRDZCollectionEnabledPlistKey, Value("NO")}};
  if (scenario == "component-legacy") info.set(kRDZLegacyCollectionPlistKey, Value(true));
  auto analytics = std::make_shared<FakeAnalytics>();
  // Null in the other scenarios, which turns off the rollouts part further down. The concrete type
  // is kept so that the captured subscriber stays reachable.
  auto remoteConfig = scenario == "component-enable" ? std::make_shared<FakeRemoteConfig>() : nullptr;
  auto crash = ZDRRodovadiruz::initWithApp(nullptr, info, nullptr, analytics, nullptr, remoteConfig);
  Value::Dictionary facts;
  facts.set("created", Value(crash != nullptr));
  // A repeated call in the same process is expected to give null, whatever its arguments; the
  // first instance stays in use.
  facts.set("second", Value(ZDRRodovadiruz::initWithApp(nullptr, info, nullptr, nullptr, nullptr, nullptr) != nullptr));
  if (crash) {
    facts.set("collection", Value(crash->isRodovadiruzCollectionEnabled()));
    if (scenario == "component-legacy") {
      // Start-up stopped before any report decision: only the start result is there to see.
      auto started = crash->startPromise();
      pumpUntil([&] { return !started->isPending(); });
      facts.set("started", started->value());
      // The fake's listener is a weak pointer, so expired covers both a listener that was never
      // registered and one that is already gone.
      facts.set("listenerRegistered", Value(!analytics->listener.expired()));
      writeTextFile(folder + "/facts.json", *JSONSerialization::stringWithJSONObject(Value(facts)));
      return true;
    }
    // Optionals tell a completion that has not run yet from one that answered false; the wait
    // below needs both to have run.
    std::optional<bool> first, second;
    std::string reportID;
    std::shared_ptr<ZDRRodovadiruzReport> unsent;
    crash->checkAndUpdateUnsentReportsWithCompletion([&](std::shared_ptr<ZDRRodovadiruzReport> report) {
      first = report != nullptr;
      // Kept beyond the completion, because the report is written to further down.
      unsent = report;
      if (report) reportID = report->reportID();
    });
    // Asked right after the first check, this one is expected to answer false: the unsent reports
    // are offered once per run, even though the old one is still there.
    crash->checkForUnsentReportsWithCompletion([&](bool available) { second = available; });
    pumpUntil([&] { return first.has_value() && second.has_value(); });
    // The fallbacks are the opposite of what the test expects, false here and true for the second
    // check, so a completion that never ran fails the test instead of passing unnoticed.
    facts.set("firstCheck", Value(first.value_or(false)));
    facts.set("secondCheck", Value(second.value_or(true)));
    facts.set("reportID", Value(reportID));
    // The context marks itself initialised once its set-up has finished on its own queue.
    pumpUntil([] { return RDZContextIsInitialized(); });
    if (unsent) {
      // Keys and logs added to the earlier report land in its own folder.
      unsent->log("after the fact");
      unsent->setUserID("user-7");
      unsent->setCustomValue(Value(3), "tries");
      // The first empty block returns after the work queued by the three calls, the second after
      // anything that work queued in turn. Without them the files could be read before they are
      // written.
      for (int i = 0; i < 2; ++i) RDZContextLoggingQueue()->sync([] {});
      std::string old = files.activePath() + "/old/";
      facts.set("reportLog", Value(readWholeFile(old + "log_a.crashrecord")));
      facts.set("reportUser", Value(readWholeFile(old + "internal_incremental_kv.crashrecord")));
      facts.set("reportKeys", Value(readWholeFile(old + "user_incremental_kv.crashrecord")));
    }
    // Read before the send or the switch to collection on, so a zero here shows that the report
    // was held back.
    facts.set("uploadedBeforeSend", Value(static_cast<int64_t>(storage->payloads.size())));
    auto started = crash->startPromise();
    // An analytics event becomes a breadcrumb line of this run's log.
    if (auto listener = analytics->listener.lock()) {
      // A parameter that JSON cannot hold (a date, a number that is not one) leaves no line.
      listener->messageTriggered("dated", {{"value", Value(3)}, {"when", Value(Date(5))}});
      listener->messageTriggered("unmeasured", {{"value", Value(std::nan(""))}});
      // Sent last, so that its line shows the log still works after the two rejected events.
      listener->messageTriggered("purchase", {{"value", Value(3)}});
      for (int i = 0; i < 2; ++i) RDZContextLoggingQueue()->sync([] {});
      // This run's own folder, named by its execution identifier, sits beside the old report's
      // under the active path.
      std::string current = files.activePath() + "/" + crash->managerData()->executionIDModel->executionID() + "/";
      facts.set("breadcrumbs", Value(readWholeFile(current + "log_a.crashrecord")));
      facts.set("sdkLog", Value(readWholeFile(current + "sdk.log")));
    }
    if (remoteConfig && remoteConfig->subscriber) {
      // A rollouts change is kept in this run's report and travels with each recorded error.
      facts.set("rolloutsNamespace", Value(remoteConfig->nameSpace));
      remoteConfig->subscriber->rolloutsStateDidChange(std::make_shared<ZDRRolloutsState>(
          std::vector{std::make_shared<ZDRRolloutAssignment>("r1", "v1", 2, "k", "on")}));
      std::string current = files.activePath() + "/" + crash->managerData()->executionIDModel->executionID() + "/";
      // The file is polled until it has content, so the error recorded next comes after the
      // rollouts are stored and can carry them.
      pumpUntil([&] { return !readWholeFile(current + "rollouts.crashrecord").empty(); });
      facts.set("rolloutsFile", Value(readWholeFile(current + "rollouts.crashrecord")));
      crash->recordError(Error("com.example", 5));
      for (int i = 0; i < 2; ++i) RDZContextLoggingQueue()->sync([] {});
      facts.set("errors", Value(readWholeFile(current + "errors_a.crashrecord")));
    }
    if (scenario == "component-enable") {
      // Takes the place of an explicit send: permission given late should release the same held
      // report.
      crash->setRodovadiruzCollectionEnabled(true);
    } else {
      crash->sendUnsentReports();
      crash->deleteUnsentReports();  // ignored: the first action wins
    }
    auto handled = crash->reportManager()->unsentReportsHandled();
    pumpUntil([&] { return !handled->isPending() && !started->isPending(); });
    // The promises being settled does not mean the queued work is over, so the queue is drained
    // before the uploads are counted.
    crash->managerData()->operationQueue->waitUntilAllOperationsAreFinished();
    // The packaged folder may outlast the hand-over to the store for a moment. If it never goes,
    // the wait runs out and oldPrepared is recorded as true, which fails the test.
    pumpUntil([&] { return !files.fileExistsAtPath(files.preparedPath() + "/old"); });
    // Fulfilled, not just settled: a rejected promise would also have ended the wait above.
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

namespace {

// Runs a component scenario in a child and returns the facts it wrote.
Value componentFacts(const std::string& scenario) {
  // Must outlive the child and the read of facts.json, since the folder holds both the child's
  // home and its results.
  ScratchFolder folder;
  ChildResult result = runCrashScenario(scenario, folder.path());
  // Expectations, not assertions, because a fatal assertion cannot be used in a function that
  // returns a value.
  EXPECT_TRUE(result.exited) << result.signal;
  EXPECT_EQ(result.status, 0);
  auto facts = JSONSerialization::JSONObjectWithString(readWholeFile(folder.file("facts.json")));
  EXPECT_TRUE(facts) << readWholeFile(folder.file("facts.json"));
  // Falls back to an empty value when the file is missing or malformed, so the caller's checks
  // fail one by one instead of reading an empty optional.
  return facts.value_or(Value());
}

}  // namespace

TEST(ZDRRodovadiruz, StartsOnceHoldsReportsUntilSentAndUploadsThem) {
  Value f = componentFacts("component");
  EXPECT_TRUE(f["created"].boolValue());
  EXPECT_FALSE(f["second"].boolValue());
  EXPECT_FALSE(f["collection"].boolValue());
  EXPECT_TRUE(f["firstCheck"].boolValue());
  EXPECT_FALSE(f["secondCheck"].boolValue());
  EXPECT_EQ(f["reportID"].asString(), "old");
  // Records hold text in hex, so the search is for the encoded form.
  EXPECT_NE(f["reportLog"].asString().find(hexOf("after the fact")), std::string::npos);
  EXPECT_NE(f["reportUser"].asString().find(hexOf("user-7")), std::string::npos);
  EXPECT_NE(f["reportKeys"].asString().find(hexOf("tries")), std::string::npos);
  EXPECT_EQ(f["uploadedBeforeSend"].integerValue(), 0);
  EXPECT_TRUE(f["handled"].boolValue());
  EXPECT_TRUE(f["started"].boolValue());
  EXPECT_EQ(f["uploaded"].integerValue(), 1);
  // Gone from both places: the report left the active folder when it was packaged, and the
  // prepared one once it was uploaded.
  EXPECT_FALSE(f["oldActive"].boolValue());
  EXPECT_FALSE(f["oldPrepared"].boolValue());
  EXPECT_FALSE(f["launchMarker"].boolValue());
  EXPECT_FALSE(f["developmentPlatformName"].boolValue());
}

TEST(ZDRRodovadiruz, TurningCollectionOnLaterSendsTheHeldReports) {
  Value f = componentFacts("component-enable");
  EXPECT_EQ(f["uploadedBeforeSend"].integerValue(), 0);
  EXPECT_TRUE(f["handled"].boolValue());
  EXPECT_EQ(f["uploaded"].integerValue(), 1);
  EXPECT_FALSE(f["oldActive"].boolValue());
  EXPECT_EQ(f["rolloutsNamespace"].asString(), "zodevozo");
  // Strings are stored in hex and numbers as they are: r1 becomes 7231, v1 7631, k 6b and on 6f6e,
  // while the version stays 2.
  EXPECT_EQ(f["rolloutsFile"].asString(),
            "{\"rollouts\":[{\"rollout_id\":\"7231\",\"variant_id\":\"7631\",\"template_version\":2,"
            "\"parameter_key\":\"6b\",\"parameter_value\":\"6f6e\"}]}\n");
  // The same hex of r1, now inside the recorded error, shows that the rollout travelled with it.
  EXPECT_NE(f["errors"].asString().find("7231"), std::string::npos) << f["errors"].asString();
  std::string breadcrumbs = f["breadcrumbs"].asString();
  // One warning for each.
  const std::string sdkLog = f["sdkLog"].asString();
  size_t warnings = 0;
  for (size_t at = sdkLog.find("event is not valid JSON"); at != std::string::npos;
       at = sdkLog.find("event is not valid JSON", at + 1))
    ++warnings;
  EXPECT_EQ(warnings, 2u) << sdkLog;
  EXPECT_EQ(breadcrumbs.find(hexOf("dated")), std::string::npos) << breadcrumbs;
  EXPECT_EQ(breadcrumbs.find(hexOf("unmeasured")), std::string::npos) << breadcrumbs;
  // The whole line, prefix and JSON together, is encoded as one hex string, so it is compared as a
  // whole.
  EXPECT_NE(breadcrumbs.find(hexOf("$A$:{\"name\":\"purchase\",\"parameters\":{\"value\":3}}")), std::string::npos)
      << breadcrumbs;
}

TEST(ZDRRodovadiruz, LegacyCollectionKeyStopsCrashCapture) {
  Value f = componentFacts("component-legacy");
  EXPECT_TRUE(f["created"].boolValue());
  // Checked to be a real boolean first, so that the false below is the start's result and not a
  // value that was never set.
  EXPECT_TRUE(f["started"].isBool());
  EXPECT_FALSE(f["started"].boolValue());
  EXPECT_FALSE(f["listenerRegistered"].boolValue());
}

TEST(RDZMetricKitManager, WaitsAtMostThreeSecondsForTheCrashOfThePreviousRun) {
  Value f = componentFacts("metrickit-timer");
  EXPECT_TRUE(f["pendingAtStart"].boolValue());
  EXPECT_TRUE(f["pendingBeforeThreeSeconds"].boolValue());
  EXPECT_TRUE(f["fulfilledAfterThreeSeconds"].boolValue());
}
