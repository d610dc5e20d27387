// Bundling of raw events written by the pipeline: one clock hour and consecutive rows per bundle,
// rejected rows deleted with their metadata, previous-bundle times, realtime limits and rows larger
// than a whole batch.
#include "sdk/measurement/engine/bundling/ZIDRawEventBundler.h"

#include <algorithm>
#include <cmath>

#include "road/EventRoadFixture.h"
#include "sdk/measurement/engine/bundling/ZIDRawEventMetadata.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"

namespace {

// Feeds events through the real write pipeline into raw_events, then has the bundler turn them
// into rows of the upload queue. One bundleRawEvents call handles one batch of rows, so tests call
// it once per expected bundle or loop until it returns false. The results are read back by
// claiming the upload and querying the queue. Daily counts, user properties and the context's
// audience calls show the side effects.
class BundlerTest : public EventRoadTest {
 protected:
  void SetUp() override {
    EventRoadTest::SetUp();
    pipeline_ = ZIDEventWritePipeline::create(context_);
    bundler_ = std::make_shared<ZIDRawEventBundler>(context_, nullptr);
  }

  // Goes through the pipeline and not straight into the table, so each row gets the metadata
  // record that bundling depends on.
  void write(const std::string& name, double timestamp, const Value::Dictionary& params = {}) {
    pipeline_->handleEventOnWorkerQueue(event(name, timestamp, params));
  }
  std::vector<ZIDQueuedBundle> queued() {
    // The query takes the claim as an argument, so the claim comes first. The limits, 100 bundles
    // and 1048576 in size, lie far above what these tests queue.
    auto claim = database_->claimUpload(nullptr);
    return database_->queryBundlesWithCountLimit(*claim, 100, 1 << 20, nullptr).value();
  }
  static std::vector<std::string> names(const ZMPBMeasurementBundle& bundle) {
    std::vector<std::string> out;
    auto events = ZMPBGetMessageArray<ZMPBEvent>(&bundle, ZMPBMeasurementBundle::events).value();
    // An event without a name becomes an empty string, so it still takes its place in the compared
    // list.
    for (const auto& e : events) out.push_back(ZMPBGetString(e.get(), ZMPBEvent::name).value_or(""));
    return out;
  }

  std::shared_ptr<ZIDEventWritePipeline> pipeline_;
  std::shared_ptr<ZIDRawEventBundler> bundler_;
};

TEST_F(BundlerTest, EventsOfDifferentClockHoursGoIntoSeparateBundles) {
  // 1700000000 minus 800 gives 1699999200, a whole hour. The two events are one second apart, so
  // it is the clock hour that splits them and not the time between them.
  double hour = 1700000000 - std::fmod(1700000000, 3600);
  write("a", hour - 1);  // 10:59:59
  write("b", hour);      // 11:00:00
  EXPECT_TRUE(bundler_->bundleRawEvents());
  EXPECT_TRUE(bundler_->bundleRawEvents());
  // The third call finds no rows and returns false, which is the signal that ends the loops in
  // other tests.
  EXPECT_FALSE(bundler_->bundleRawEvents());
  auto bundles = queued();
  ASSERT_EQ(bundles.size(), 2u);
  EXPECT_EQ(names(*bundles[0].bundle), std::vector<std::string>{"a"});
  EXPECT_EQ(names(*bundles[1].bundle), std::vector<std::string>{"b"});
  // The first bundle has no previous times; the second carries the first's start and end.
  EXPECT_FALSE(ZMPBHasField(bundles[0].bundle.get(), ZMPBMeasurementBundle::previous_bundle_end_timestamp_millis));
  // The first bundle holds a single event, so its start and end are the same, 1699999199000 ms,
  // and both previous times expect that value.
  EXPECT_EQ(ZMPBGetInt64(bundles[1].bundle.get(), ZMPBMeasurementBundle::previous_bundle_end_timestamp_millis),
            int64_t(hour - 1) * 1000);
  EXPECT_EQ(ZMPBGetInt64(bundles[1].bundle.get(), ZMPBMeasurementBundle::previous_bundle_start_timestamp_millis),
            int64_t(hour - 1) * 1000);
  EXPECT_EQ(ZMPBGetInt32(bundles[1].bundle.get(), ZMPBMeasurementBundle::bundle_index),
            ZMPBGetInt32(bundles[0].bundle.get(), ZMPBMeasurementBundle::bundle_index) + 1);
  EXPECT_EQ(ZMPBGetInt64(bundles[0].bundle.get(), ZMPBMeasurementBundle::config_version), 7);
  EXPECT_EQ(count("raw_events"), "0");
  EXPECT_EQ(count("raw_events_metadata"), "0");
}

TEST_F(BundlerTest, AGapInRowIDsEndsTheBundle) {
  double t = 1700000000;
  write("a", t);
  context_.identity_.deviceID = "DEVICE-2";  // another metadata record in between
  write("b", t + 1);
  // Back to the first identity, so c shares the metadata record of a, which is why two records are
  // counted and not three. The row of b still lies between them, so a and c may not be joined.
  context_.identity_.deviceID.reset();
  write("c", t + 2);
  EXPECT_EQ(count("raw_events_metadata"), "2");
  while (bundler_->bundleRawEvents()) {}
  auto bundles = queued();
  ASSERT_EQ(bundles.size(), 3u);
  EXPECT_EQ(names(*bundles[0].bundle), std::vector<std::string>{"a"});
  EXPECT_EQ(names(*bundles[1].bundle), std::vector<std::string>{"b"});
  EXPECT_EQ(names(*bundles[2].bundle), std::vector<std::string>{"c"});
}

TEST_F(BundlerTest, ConsecutiveRowsOfOneHourShareABundleWithinTheEventLimit) {
  // Five events with a limit of two give bundles of 2, 2 and 1: e0 and e1, e2 and e3, then e4
  // alone.
  configure({{"measurement.upload.max_events_per_bundle", "2"}});
  for (int i = 0; i < 5; ++i) write("e" + std::to_string(i), 1700000000 + i);
  while (bundler_->bundleRawEvents()) {}
  auto bundles = queued();
  ASSERT_EQ(bundles.size(), 3u);
  EXPECT_EQ(names(*bundles[0].bundle), (std::vector<std::string>{"e0", "e1"}));
  EXPECT_EQ(names(*bundles[2].bundle), std::vector<std::string>{"e4"});
  EXPECT_EQ(ZMPBGetInt64(bundles[0].bundle.get(), ZMPBMeasurementBundle::start_timestamp_millis), 1700000000000);
  // The end is the time of the last event in the bundle: e1 was logged one second after e0, so
  // 1700000001 becomes 1700000001000 ms.
  EXPECT_EQ(ZMPBGetInt64(bundles[0].bundle.get(), ZMPBMeasurementBundle::end_timestamp_millis), 1700000001000);
}

TEST_F(BundlerTest, AllRowsBlocklistedAtBundlingAreDeletedWithoutABundle) {
  write("late_block", 1700000000);
  write("late_block", 1700000001);
  // The blocklist changes after the rows are written, so intake let them through and bundling has
  // to reject them.
  configure({}, {"late_block"});
  // True here means that rows were dealt with, not that a bundle was made; a caller looping on the
  // result goes on to any rows that remain.
  EXPECT_TRUE(bundler_->bundleRawEvents());
  EXPECT_TRUE(log_.hasCode(23100));
  EXPECT_EQ(count("raw_events"), "0");
  EXPECT_EQ(count("raw_events_metadata"), "0");
  EXPECT_TRUE(queued().empty());
}

TEST_F(BundlerTest, RealtimeBeyondTheDailyCountIsQueuedAsNotRealtime) {
  // Starts today's realtime count at 9. The first event brings it to 10 and the second is turned
  // away, so the count stays at 10.
  database_->updateDailyCounts(ZIDDailyCounts(pipeline_->currentDay(), 0, 0, 0, 0, 9, 0), nullptr);
  for (int i = 0; i < 2; ++i) {
    auto made = event("rt", now() + i);
    made->setRealtime(true);
    pipeline_->handleEventOnWorkerQueue(made);
  }
  // Both rows are stored as realtime, which shows that the daily limit is applied at bundling and
  // not at intake.
  EXPECT_EQ(sql("SELECT SUM(is_realtime) FROM raw_events"), "2");
  ASSERT_TRUE(bundler_->bundleRawEvents());
  EXPECT_TRUE(log_.hasCode(23103));
  EXPECT_TRUE(log_.hasCode(23104));
  EXPECT_EQ(database_->dailyCounts(nullptr)->realtimeCount(), 10);
  EXPECT_EQ(sql("SELECT is_realtime FROM queue"), "1");  // the first event kept its mark
}

TEST_F(BundlerTest, EngagementAddsToLifetimeAndSessionPropertiesAndSessionStartResetsSession) {
  // Seeds the session total with 500 from before this bundle; the lifetime total _lte starts with
  // no stored value.
  database_->updateUserAttribute(ZIDUserAttribute::initWithOrigin("auto", "_se", ZIDValue::initWithInt64(500), now()),
                                 nullptr);
  write("_e", 1700000000, {{"_et", integer(100)}});
  write("_s", 1700000001);
  write("_e", 1700000002, {{"_et", integer(50)}});
  ASSERT_TRUE(bundler_->bundleRawEvents());
  EXPECT_EQ(database_->userAttributeWithName("_lte", nullptr)->value()->int64Value(), 150);
  // The result is 150, not 50 or 650. The _s in the bundle drops the stored 500, but the 100
  // logged ahead of it still counts along with the 50 after it.
  EXPECT_EQ(database_->userAttributeWithName("_se", nullptr)->value()->int64Value(), 150);
}

// Each bundle's audience evaluation is one pass: begun after the session-start evaluation and
// before the first event, ended by taking the results.
TEST_F(BundlerTest, EachBundleEvaluatesItsAudiencesInOnePass) {
  // Stores a property so that the pass has one to evaluate besides the events.
  database_->updateUserAttribute(
      ZIDUserAttribute::initWithOrigin("app", "tier", ZIDValue::initWithString(Value("gold")), now()), nullptr);
  write("_s", 1700000001);
  write("a", 1700000002);
  ASSERT_TRUE(bundler_->bundleRawEvents());
  write("b", 1700000003);
  ASSERT_TRUE(bundler_->bundleRawEvents());
  const auto& calls = context_.audienceCalls_;
  // Gives the position of the first exact match at or after from, or calls.size() when there is
  // none. "property" therefore does not match "property untimed".
  auto at = [&](const std::string& call, size_t from = 0) {
    return static_cast<size_t>(std::find(calls.begin() + static_cast<long>(from), calls.end(), call) - calls.begin());
  };
  size_t firstBegin = at("begin"), secondBegin = at("begin", firstBegin + 1);
  ASSERT_LT(secondBegin, calls.size()) << "one pass per bundle";
  EXPECT_LT(at("clear"), firstBegin);
  EXPECT_LT(at("property untimed"), firstBegin) << "the session start's evaluation comes first";
  EXPECT_LT(firstBegin, at("event _s"));
  // The search starts at firstBegin to find a property evaluated within the pass, which has to
  // follow the events.
  EXPECT_LT(at("event a"), at("property", firstBegin));
  EXPECT_LT(at("results"), secondBegin);
  EXPECT_LT(secondBegin, at("event b"));
  // Two results calls, one of them last, mean that both passes were closed.
  EXPECT_EQ(calls.back(), "results");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "results"), 2);
}

TEST_F(BundlerTest, ARowLargerThanABatchTravelsAloneAndIsNeverDeleted) {
  // "0" lies inside the setting's range: every row then makes its own bundle.
  for (const char* limit : {"200", "0"}) {
    SCOPED_TRACE(limit);
    configure({{"measurement.upload.max_batch_size", limit}});
    // Bundles from the previous limit would otherwise still be queued and break the count of two.
    sql("DELETE FROM queue");
    // The two values alone take 180 characters of the 200 allowed, before names and the rest of
    // the event are counted.
    write("huge", 1700000000, {{"p", text(std::string(90, 'x'))}, {"q", text(std::string(90, 'y'))}});
    write("small", 1700000001);
    // The oversized row is the oldest, so it is taken by itself in spite of the limit, and the
    // small row follows in the next call.
    ASSERT_TRUE(bundler_->bundleRawEvents());
    ASSERT_TRUE(bundler_->bundleRawEvents());
    EXPECT_FALSE(log_.hasCode(23097)) << "nothing was deleted";
    EXPECT_EQ(count("raw_events"), "0");
    auto bundles = queued();
    ASSERT_EQ(bundles.size(), 2u);
    EXPECT_EQ(names(*bundles[0].bundle), std::vector<std::string>{"huge"});
    EXPECT_EQ(names(*bundles[1].bundle), std::vector<std::string>{"small"});
  }
}

}  // namespace
