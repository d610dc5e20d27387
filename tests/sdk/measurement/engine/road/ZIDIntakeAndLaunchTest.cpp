// User properties and default event parameters at intake, and the launch events: first open,
// its user properties and counts, app and OS updates.
#include <cmath>
#include <filesystem>
#include <fstream>

#include "road/EventRoadFixture.h"
#include "sdk/measurement/engine/batch/ZIDBatchUploader.h"
#include "sdk/measurement/engine/intake/ZIDAnalyticsDataReset.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/intake/ZIDLaunchEvents.h"
#include "sdk/measurement/engine/intake/ZIDUserPropertyIntake.h"
#include "sdk/measurement/model/validation/ZIDEventRules.h"
#include "sdk/measurement/model/values/ZIDRawEventData.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"

namespace {

// Runs the intake and launch parts directly on the test thread against the fixture's database and
// config. The write pipeline and the property intake are built first because the launch events are
// made from both. Tests call the worker-queue methods by hand, then read what was stored back
// through the database, the config and the context's recorded calls. Reported error codes arrive
// by a separate route, a global logger hook that gathers them in one vector for as long as a test
// runs.
class IntakeTest : public EventRoadTest {
 protected:
  void SetUp() override {
    EventRoadTest::SetUp();
    pipeline_ = ZIDEventWritePipeline::create(context_);
    properties_ = std::make_unique<ZIDUserPropertyIntake>(context_);
    launch_ = std::make_unique<ZIDLaunchEvents>(context_, *pipeline_, *properties_);
    ZIDSetInternalEventLogger([this](const std::string&, const std::string&, const Value::Dictionary& params) {
      // The code may come boxed as a ZIDValue or as a plain number. Anything else is recorded as
      // -1, so an odd report still shows up in the vector comparison.
      const Value& code = params["_err"];
      auto value = ZIDValue::fromObject(code);
      errorCodes_.push_back(value ? value->int64Value() : (code.isNumber() ? code.integerValue() : -1));
    });
  }
  void TearDown() override {
    // The hook captures this and appends to a member, so it has to be gone before the fixture is
    // destroyed.
    ZIDSetInternalEventLogger(nullptr);
    EventRoadTest::TearDown();
  }
  std::shared_ptr<ZIDUserAttribute> property(const std::string& origin, const std::string& name, int64_t value) {
    return ZIDUserAttribute::initWithOrigin(origin, name, ZIDValue::initWithInt64(value), now());
  }
  std::vector<std::shared_ptr<ZIDEvent>> rawEvents() {
    std::vector<std::shared_ptr<ZIDEvent>> out;
    // There is no ORDER BY, so tests that index into the result rely on the table being scanned in
    // rowid order.
    auto records = database_->store()->recordsForQueryParameterValues("SELECT rowid, * FROM raw_events", {}, nullptr);
    for (const auto& record : *records)
      out.push_back(database_->rawEventDataFromDictionary(&record, nullptr)->rawEvent());
    return out;
  }
  // Gives -1 for an absent parameter, which keeps "missing" apart from a real 0 such as the one
  // expected for _uwa.
  static int64_t intParam(const ZIDEvent& event, const std::string& name) {
    auto value = ZIDValueView::of(event.parameters()[name]);
    return value ? value->int64Value() : -1;
  }

  std::shared_ptr<ZIDEventWritePipeline> pipeline_;
  std::unique_ptr<ZIDUserPropertyIntake> properties_;
  std::unique_ptr<ZIDLaunchEvents> launch_;
  std::vector<int64_t> errorCodes_;
};

TEST_F(IntakeTest, OriginLimitRefusesANewPropertyButReplacesAnExistingOne) {
  // Fills the origin "auto" with _p0 to _p24, 25 names in all, so the next new name, _p25, is the
  // first one refused.
  for (int i = 0; i < 25; ++i)
    ASSERT_TRUE(properties_->setUserPropertyInDatabaseOnWorkerQueue(property("auto", "_p" + std::to_string(i), i)));
  EXPECT_FALSE(properties_->setUserPropertyInDatabaseOnWorkerQueue(property("auto", "_p25", 1)));
  EXPECT_TRUE(log_.hasCode(23084));
  EXPECT_EQ(errorCodes_, std::vector<int64_t>{9});
  // At the limit a known name is still accepted, because replacing it leaves the count at 25. The
  // stored value goes from 3 to 99.
  EXPECT_TRUE(properties_->setUserPropertyInDatabaseOnWorkerQueue(property("auto", "_p3", 99)));
  EXPECT_EQ(database_->userAttributeWithName("_p3", nullptr)->value()->int64Value(), 99);
  // Another origin has its own allowance.
  EXPECT_TRUE(properties_->setUserPropertyInDatabaseOnWorkerQueue(property("app", "_q", 1)));
}

TEST_F(IntakeTest, DefaultEventParametersMergeRemoveAndClear) {
  properties_->handleSetDefaultEventParametersOnWorkerQueue(Value::Dictionary{{"x", Value(1)}, {"y", Value("b")}});
  // A null value removes x, while the array given for z is refused with error 27. The call does
  // not mention y, which survives from the first call, so the defaults are merged and not
  // replaced.
  properties_->handleSetDefaultEventParametersOnWorkerQueue(
      Value::Dictionary{{"x", Value()}, {"z", Value(Value::Array{Value(1)})}});
  auto stored = config_->defaultEventParameters().value_or(Value::Dictionary{});
  EXPECT_FALSE(stored.contains("x"));
  EXPECT_TRUE(stored.contains("y"));
  EXPECT_FALSE(stored.contains("z"));
  EXPECT_EQ(errorCodes_, std::vector<int64_t>{27});
  // Logged events carry the defaults under their own parameters.
  auto merged = pipeline_->parametersWithAddedDefaultEventParameters({{"y", Value("own")}});
  // The default for y is "b", but the event's own value wins.
  EXPECT_EQ(merged["y"], Value("own"));
  // No dictionary at all clears every default, unlike a null inside a dictionary, which removes
  // one name.
  properties_->handleSetDefaultEventParametersOnWorkerQueue(std::nullopt);
  EXPECT_TRUE(config_->defaultEventParameters().value_or(Value::Dictionary{}).empty());
}

TEST_F(IntakeTest, FirstOpenSetsItsPropertiesAndReportsOnlyOnce) {
  // 1700000000 leaves 800 over a whole hour, so this is 1699999200. An exact hour is the edge case
  // for the rounding: _fot is still expected one hour later, at 1700002800000 ms.
  context_.initTimestamp_ = 1700000000 - std::fmod(1700000000.0, 3600);  // on the hour
  context_.setPreviousFirstOpenCount(std::string("2"));
  launch_->reportFirstOpenOnWorkerQueue();
  auto fot = database_->userAttributeWithName("_fot", nullptr);
  ASSERT_TRUE(fot);
  EXPECT_EQ(fot->value()->int64Value(), int64_t(context_.initTimestamp_ + 3600) * 1000);
  EXPECT_EQ(database_->userAttributeWithName("_fi", nullptr)->value()->int64Value(), 1);
  auto events = rawEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]->name(), "_f");
  // The event carries the count from before this first open, 2, while the stored string moves on
  // to "3".
  EXPECT_EQ(intParam(*events[0], "_pfo"), 2);
  EXPECT_EQ(intParam(*events[0], "_uwa"), 0);
  EXPECT_EQ(events[1]->name(), "_e");
  EXPECT_EQ(context_.previousFirstOpenCount(), "3");
  EXPECT_EQ(context_.sessionStarts_, 1);
  // The second call writes no events but still starts a session, so the session count rises to 2
  // while raw_events stays at two rows.
  launch_->reportFirstOpenOnWorkerQueue();
  EXPECT_EQ(rawEvents().size(), 2u);
  EXPECT_EQ(context_.sessionStarts_, 2);
}

TEST_F(IntakeTest, FirstInstallWithAnotherOriginalVersionAndNoEngagementEvent) {
  // With this setting on, _f is written without the _e that follows it in the test above.
  configure({{"measurement.collection.redundant_engagement_removal_enabled", "1"}});
  // A different original version turns both marks round: _uwa becomes 1 and _fi becomes 0.
  context_.sameOriginalVersion_ = false;
  launch_->reportFirstOpenOnWorkerQueue();
  auto events = rawEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(intParam(*events[0], "_uwa"), 1);
  // No earlier count is set in this test, and the parameter is still present as 0; an absent one
  // would read as -1.
  EXPECT_EQ(intParam(*events[0], "_pfo"), 0);
  EXPECT_EQ(database_->userAttributeWithName("_fi", nullptr)->value()->int64Value(), 0);
}

TEST_F(IntakeTest, VersionsSeenFirstArePersistedAndChangesReported) {
  // With no version stored yet there is nothing to compare, so the first calls save the current
  // ones and report nothing.
  launch_->reportAppUpdateOnWorkerQueue();
  launch_->reportOSUpdateOnWorkerQueue();
  EXPECT_TRUE(context_.internalEvents_.empty());
  EXPECT_EQ(config_->appVersion(), "1.0");
  context_.facts_.appVersion = "2.0";
  // The app change is made by raising the current version, the OS change by putting an older one
  // in the config. Either way stored and current differ, which is what triggers the report.
  config_->setOSVersion(std::string("0.1"));
  launch_->reportAppUpdateOnWorkerQueue();
  launch_->reportOSUpdateOnWorkerQueue();
  ASSERT_EQ(context_.internalEvents_.size(), 2u);
  EXPECT_EQ(context_.internalEvents_[0].first, "_au");
  // The event names the version being left, "1.0", although the config holds "2.0" by the time the
  // calls are done.
  EXPECT_EQ(ZIDValue::fromObject(context_.internalEvents_[0].second["_pv"])->stringValue(), "1.0");
  EXPECT_EQ(context_.internalEvents_[1].first, "_ou");
  EXPECT_EQ(config_->appVersion(), "2.0");
}

TEST_F(IntakeTest, ResetNeedsAnAppInstanceIDWhileAnalyticsStorageIsGranted) {
  ZIDAnalyticsDataReset reset(context_, *launch_);
  // Gives the refused reset something to lose, so the count of 1 below shows that nothing was
  // wiped.
  pipeline_->handleEventOnWorkerQueue(event("kept", now()));
  EXPECT_FALSE(reset.resetAnalyticsDataWithAppInstanceID(""));
  EXPECT_TRUE(log_.hasCode(23167));
  EXPECT_EQ(count("raw_events"), "1");
}

TEST_F(IntakeTest, ResetWipesTheDataAndReportsFirstOpenAgainOnlyWhenEnabled) {
  // Both passes use the same database, so the disabled pass also has to wipe the first open events
  // that the enabled pass left behind.
  for (bool enabled : {true, false}) {
    context_.enabled_ = enabled;
    ZIDAnalyticsDataReset reset(context_, *launch_);
    database_->insertRawEvent(event("old", now()), 1, false, nullptr);
    database_->insertBundle(bundle("1:123:ios:abc", 1000), false, nullptr);
    properties_->setUserPropertyInDatabaseOnWorkerQueue(property("auto", "_fot", 1));
    config_->setAppIDFromZUD(std::string("1:123:ios:abc"));
    EXPECT_TRUE(reset.resetAnalyticsDataWithAppInstanceID("new-instance")) << enabled;
    EXPECT_EQ(config_->appInstanceID(), "new-instance");
    EXPECT_EQ(count("queue"), "0");
    auto events = rawEvents();
    if (enabled) {
      // Stops the test before events[0] is read from an empty vector.
      ASSERT_FALSE(events.empty());
      EXPECT_EQ(events[0]->name(), "_f");
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(database_->userAttributeWithName("_fot", nullptr), nullptr);
    }
  }
}

// A database that cannot be made anew (its folder is gone, a file stands in its place) fails the
// reset before anything is cleared: the stored events keep the app instance ID they were logged
// under, and the retry once the folder is back wipes all of it.
TEST_F(IntakeTest, AResetWhoseDatabaseCannotBeMadeAnewKeepsTheIdentityWithTheData) {
  ZIDAnalyticsDataReset reset(context_, *launch_);
  config_->setAppInstanceID(std::string("old-instance"));
  config_->setAppIDFromZUD(std::string("1:123:ios:abc"));
  ASSERT_TRUE(database_->insertRawEvent(event("kept", now()), 1, false, nullptr));
  namespace fs = std::filesystem;
  fs::path folder = fs::path(path()).parent_path(), aside = folder.string() + ".aside";
  fs::rename(folder, aside);
  // A plain file at the folder's path blocks the database from being opened there and also keeps
  // the folder from being created again. The temporary stream closes at the end of the statement.
  std::ofstream(folder.string()) << "not a folder";

  EXPECT_FALSE(reset.resetAnalyticsDataWithAppInstanceID("new-instance"));
  EXPECT_TRUE(log_.hasCode(23209));
  EXPECT_EQ(config_->appInstanceID(), "old-instance");
  EXPECT_EQ(config_->appIDFromZUD(), "1:123:ios:abc");
  // The placeholder file must go first, since a folder cannot be renamed onto a plain file.
  fs::remove(folder);
  fs::rename(aside, folder);
  EXPECT_EQ(count("raw_events"), "1");

  EXPECT_TRUE(reset.resetAnalyticsDataWithAppInstanceID("new-instance"));
  EXPECT_EQ(config_->appInstanceID(), "new-instance");
  // Counts by name because a successful reset can log first open again, which would leave new rows
  // in the table.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM raw_events WHERE name = 'kept'"), "0");
}

TEST_F(IntakeTest, DataWaitsForUploadWhenBundlesOrRawEventsAreStored) {
  auto uploader = ZIDBatchUploader::create(context_, nullptr);
  EXPECT_FALSE(uploader->hasDataToUpload());
  database_->insertBundle(bundle("1:123:ios:abc", 1000), false, nullptr);
  EXPECT_TRUE(uploader->hasDataToUpload());
  // The bundle was the first row in a fresh queue, hence row ID 1. With it gone, the raw event
  // alone must account for the second true.
  database_->deleteBundlesWithRowIDs({1}, nullptr);
  database_->insertRawEvent(event("raw", now()), 1, false, nullptr);
  EXPECT_TRUE(uploader->hasDataToUpload());
}

}  // namespace
