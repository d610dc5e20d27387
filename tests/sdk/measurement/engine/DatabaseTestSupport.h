// Fixture of the measurement database tests: a sandbox home, a virtual clock, the persisted state
// and an open database, with readers of the file through the sqlite3 command-line tool.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "Sqlite3Tool.h"
#include "platform/dispatch/VirtualClock.h"
#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/database/ZIDDatabaseSettings.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/util/NSData+ZIDAdditions.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "tests/support/TemporarySandbox.h"

// Opens a database in a sandbox home and gives tests the means to fill it and to read it back. The
// limits are plain fields behind the virtual getters, and the fixture keeps the settings object
// that it hands to the database. The config has to exist before the database is opened over it,
// and teardown releases them in the opposite order. Builders make events and bundles, while the
// SQL reader looks at the file from a separate process and so sees only committed data.
struct TestDatabaseSettings : ZIDDatabaseSettings {
  int64_t maxEvents = 100000;
  double queueTime = 2419200;
  double staleInterval = 86400;
  int64_t maxEventsStored() const override { return maxEvents; }
  double maxQueueTime() const override { return queueTime; }
  double databaseDeleteStaleBundlesInterval() const override { return staleInterval; }
};

class DatabaseTest : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so tests can use the config without
  // checking it.
  void SetUp() override {
    config_ = ZIDPersistedConfig::create("com.zoderi.zud.measurement.test");
    ASSERT_TRUE(config_);
    open();
  }
  void TearDown() override {
    database_.reset();
    config_.reset();
    // The monitor writes its state on its own queue: let it finish inside this test's sandbox.
    ZIDMonitor::sharedMonitor()->flush();
  }

  // Tests can call this again to reopen the same file. The new database is created before the
  // assignment lets go of the old one, so reset database_ first if the two must not overlap. A
  // failed assertion leaves only this method, not its caller.
  void open() {
    Error error;
    database_ = ZIDDatabase::initWithDatabaseName(kZIDMeasurementDatabaseName, config_, &error);
    ASSERT_TRUE(database_) << error.description();
    database_->setSettings(settings_);
  }
  std::string path() const { return ZIDApplicationSupportFilePath(kZIDMeasurementDatabaseName); }
  std::string sql(const std::string& statement) const { return sqlite3Run(path(), statement); }
  double now() const { return clock_.now(); }

  // A refused event is recorded as a failure and null is returned, so the caller must not count on
  // a usable object.
  static std::shared_ptr<ZIDEvent> event(const std::string& name, double timestamp,
                                         const Value::Dictionary& parameters = {}, const std::string& origin = "app") {
    auto made = ZIDEvent::initWithOrigin(origin, false, name, timestamp, 0, parameters);
    EXPECT_TRUE(made) << name;
    return made;
  }
  // An empty app ID leaves the field unset, which is how a test gets a bundle without one. A long
  // padding string makes the bundle larger.
  static std::shared_ptr<ZMPBMeasurementBundle> bundle(const std::string& appID, int64_t endMillis,
                                                       const std::string& padding = "") {
    auto made = ZMPBMeasurementBundle::initWithMessageInfo();
    if (!appID.empty()) ZMPBSetString(made.get(), ZMPBMeasurementBundle::app_id, appID);
    ZMPBSetInt64(made.get(), ZMPBMeasurementBundle::end_timestamp_millis, endMillis);
    if (!padding.empty()) ZMPBSetString(made.get(), ZMPBMeasurementBundle::platform, padding);
    return made;
  }
  // These three wrap a typed value into the general Value form, which is what event parameter
  // dictionaries hold.
  static Value integer(int64_t v) { return ZIDValue::wrap(ZIDValue::initWithInt64(v)); }
  static Value real(double v) { return ZIDValue::wrap(ZIDValue::initWithDouble(v)); }
  static Value text(const std::string& v) { return ZIDValue::wrap(ZIDValue::initWithString(Value(v))); }

  // Members are destroyed in reverse order, so the sandbox goes after the database and config that
  // live in it.
  TemporarySandbox sandbox_{TemporarySandbox::Place::inMemory};
  VirtualClock clock_;
  std::shared_ptr<TestDatabaseSettings> settings_ = std::make_shared<TestDatabaseSettings>();
  std::shared_ptr<ZIDPersistedConfig> config_;
  std::shared_ptr<ZIDDatabase> database_;
};
