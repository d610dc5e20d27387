// Fixture of the assembly tests: a sandbox home, a virtual clock, service hosts on loopback, and the
// product's measurement load step, undone after each test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/measurement/assembly/ZIDMeasurementAssembly.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDRawEventData.h"
#include "sdk/measurement/reporters/screens/ZIDReporterHost.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWait.h"

// The app ID of the resources' "ZoderiService-Info.plist", which the identity reads.
inline constexpr const char* kAssemblyTestAppID = "1:000000000000:ios:0000000000000000";

// Runs a test against the process-wide objects of the product. SetUp directs the service hosts to
// loopback and runs the load steps, startEngine brings up facade and engine, and TearDown takes
// the shared objects down again so that the next test starts without them.
class AssemblyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZIDMeasurementEndpoints endpoints;
    endpoints.scheme = "http";
    // One refusing address serves for every host named here, so requests to them fail on this
    // machine and nothing depends on a network.
    endpoints.configHost = endpoints.uploadHost = endpoints.uploadHostSecondFamily = endpoints.experimentsHost =
        endpoints.adServicesHost = refusingLoopbackHost();
    ZIDMeasurementEndpoints::setCurrent(endpoints);
    DEDIrerezeva::load(ClassRegistry::shared());
    ZIDMeasurementAssemblyLoad(ClassRegistry::shared());
    ZIDAnalytics::resetForTesting();
    ZIDAnalytics::clearConsent();
  }
  void TearDown() override {
    // The facade is emptied before the engine because its remaining work may still add blocks to
    // the worker queue.
    ZIDAnalytics::drainForTesting();
    if (auto engine = ZIDMeasurement::hasSharedInstance() ? ZIDMeasurement::sharedInstance() : nullptr) drain(*engine);
    ZIDMeasurement::resetSharedInstanceForTesting();
    ZIDAnalytics::resetForTesting();
    ZIDAnalytics::clearConsent();
    // An empty synchronous block on a serial queue returns only after the blocks queued before it,
    // so earlier consent work is finished here.
    ZIDConsentSettingsUtil::serialQueue()->sync([] {});
    // The components are removed after the shared engine has been reset, since a running engine
    // calls on them.
    ZIDMeasurement::setComponents(nullptr);
    ZIDReporterHost::setShared(nullptr);
    ZIDSetEngineServices(nullptr);
    ZIDIdentity::setSharedInstance(nullptr);
    ZIDIdentity::installStore(nullptr);
    ZIDMeasurementEndpoints::resetToDefaults();
    // State 0 stands for no stored choice, so the next engine follows its start flag again.
    if (auto persisted = ZIDPersistedConfig::sharedInstance()) persisted->setMeasurementEnabledState(0);
    // Pending monitor writes must end before the sandbox member is destroyed, which happens after
    // TearDown.
    ZIDMonitor::sharedMonitor()->flush();
  }

  // Starts the facade (and with it the engine) the way the application's configuration does.
  std::shared_ptr<ZIDMeasurement> startEngine() {
    ZIDAnalytics::startWithAppID(kAssemblyTestAppID, "fa", {});
    ZIDAnalytics::drainForTesting();
    // The engine is looked up after the facade has finished its start. The result may be null, so
    // callers assert on it.
    auto engine = ZIDMeasurement::sharedInstance();
    if (engine) drain(*engine);
    return engine;
  }
  // Waits for the worker queue while pumping the main queue.
  static void drain(ZIDMeasurement& engine) {
    // The flag is shared with the block, which may still run after a timed-out wait has returned.
    auto done = std::make_shared<std::atomic<bool>>(false);
    engine.schedulerInstance()->scheduleOnWorkerQueueBlockID("test", [done] { *done = true; });
    // Pumping the main queue matters because worker blocks may wait for it; a plain blocking wait
    // could then hang. A timeout is recorded as a failure, but the test goes on.
    EXPECT_TRUE(RunLoop::main().runUntil([done] { return done->load(); }, kTestWaitSeconds));
  }
  // A column of the measurement database, read with SQLite itself after the worker queue ran.
  static std::vector<std::string> column(ZIDMeasurement& engine, const std::string& query) {
    drain(engine);
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    std::string path = ZIDApplicationSupportFilePath(kZIDMeasurementDatabaseFileName);
    // Read-only mode does not create a missing file, so a database that was never made gives an
    // empty result. A failed open can still leave a handle, which has to be closed as well.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return out;
    }
    sqlite3_stmt* statement = nullptr;
    // A query that fails to compile leaves the statement null, which finalize accepts. The caller
    // gets an empty list, the same as for no rows.
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(statement, 0);
        // SQL NULL is returned as an empty string, so a row is never dropped from the list.
        out.push_back(text ? reinterpret_cast<const char*>(text) : "");
      }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return out;
  }
  static std::vector<std::string> storedEventNames(ZIDMeasurement& engine) {
    return column(engine, "SELECT name FROM raw_events ORDER BY rowid");
  }
  static bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  }

  // Declared first and so destroyed last, after the clock.
  TemporarySandbox sandbox_;
  VirtualClock clock_;
};
