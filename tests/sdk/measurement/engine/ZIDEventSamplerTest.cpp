// Event sampling: kept and dropped occurrences, the first-of-day exemption, parameters and stored state.
#include "sdk/measurement/engine/pipeline/ZIDEventSampler.h"

#include <gtest/gtest.h>

#include "DatabaseTestSupport.h"
#include "EngineLogCapture.h"
#include "FakeMeasurementContext.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBEventParam.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"

namespace {

// Whole days in milliseconds put kNoon inside day 19675, which is the day number the stored state
// is checked against below.
constexpr int64_t kDay = 86400000;
constexpr int64_t kNoon = 19675LL * kDay + 43200000;  // 2023-11-14 12:00 UTC

// An empty name or a previousMillis of 0 leaves that field unset instead of writing an empty
// value, so tests can build an unnamed event or one with no earlier occurrence.
std::shared_ptr<ZMPBEvent> protoEvent(const std::string& name, int64_t millis, int64_t previousMillis = 0,
                                      std::map<std::string, int64_t> params = {}) {
  auto event = ZMPBEvent::initWithMessageInfo();
  if (!name.empty()) ZMPBSetString(event.get(), ZMPBEvent::name, name);
  ZMPBSetInt64(event.get(), ZMPBEvent::timestamp_millis, millis);
  if (previousMillis) ZMPBSetInt64(event.get(), ZMPBEvent::previous_timestamp_millis, previousMillis);
  std::vector<std::shared_ptr<ZMPBEventParam>> list;
  for (const auto& [key, value] : params) {
    auto param = ZMPBEventParam::initWithMessageInfo();
    ZMPBSetString(param.get(), ZMPBEventParam::name, key);
    ZMPBSetInt64(param.get(), ZMPBEventParam::int_value, value);
    list.push_back(param);
  }
  ZMPBSetMessageArray(event.get(), ZMPBEvent::params, list);
  return event;
}

// Reads parameters back as integers, so it suits only integer parameters. Repeated names collapse
// to the last one.
std::map<std::string, int64_t> paramsOf(const ZMPBEvent& event) {
  std::map<std::string, int64_t> out;
  auto params = ZMPBGetMessageArray<ZMPBEventParam>(&event, ZMPBEvent::params)
                    .value_or(std::vector<std::shared_ptr<ZMPBEventParam>>{});
  for (const auto& param : params)
    out[*ZMPBGetString(param.get(), ZMPBEventParam::name)] = ZMPBGetInt64(param.get(), ZMPBEventParam::int_value);
  return out;
}

// Runs the sampler against a real test database and a controllable roll. Three events are stored
// up front: "sampled" at rate 10, "flat" at rate 1 and "plain" with no rate. Tests change context_
// or rollWins_ after the sampler is built and expect the next call to follow the change.
class EventSamplerTest : public DatabaseTest {
 protected:
  void SetUp() override {
    // The base set-up has to run first, since database_ is handed to the context on the next line.
    DatabaseTest::SetUp();
    context_.database_ = database_;
    context_.settings_.samplingRates = {{"sampled", 10}, {"flat", 1}};
    for (const char* name : {"sampled", "flat", "plain"}) store(name);
  }
  void store(const std::string& name) {
    ASSERT_TRUE(database_->updateEventAggregates(ZIDEventAggregates::initWithName(name, 1, 1, 1, 1), nullptr));
  }
  std::shared_ptr<ZIDEventAggregates> stored(const std::string& name) {
    return database_->eventAggregatesWithName(name, nullptr);
  }
  std::vector<std::shared_ptr<ZMPBEvent>> sample(const std::vector<std::shared_ptr<ZMPBEvent>>& events) {
    Error error;
    auto kept = sampler_.sampleEvents(events, &error);
    // A failed call is reported here and then read as an empty list, so a test expecting no events
    // cannot pass on a database error.
    EXPECT_TRUE(kept) << error.description();
    return kept.value_or(std::vector<std::shared_ptr<ZMPBEvent>>{});
  }

  FakeMeasurementContext context_;
  bool rollWins_ = false;
  // The roll is read at call time: 0 wins and bound - 1 loses, so with a bound of 10 the losing
  // roll is 9. context_ and rollWins_ are declared earlier because the sampler is built from them.
  ZIDEventSampler sampler_{context_, [this](uint32_t bound) { return rollWins_ ? 0u : bound - 1; }};
  EngineLogCapture log_;
};

TEST_F(EventSamplerTest, RateOfOneIsNotSamplingAndEmptyNamesAreDropped) {
  auto flat = protoEvent("flat", kNoon);
  auto plain = protoEvent("plain", kNoon + 1000);
  auto kept = sample({flat, protoEvent("", kNoon), plain});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0], flat);
  EXPECT_TRUE(paramsOf(*flat).empty());
  EXPECT_TRUE(log_.hasCode(23154));
  EXPECT_TRUE(log_.hasCode(23155));
  // Events carry milliseconds but the aggregates hold seconds, so the stored value is 1699963201.
  EXPECT_DOUBLE_EQ(stored("plain")->lastBundledTimestamp(), (kNoon + 1000) / 1000.0);
  EXPECT_EQ(stored("plain")->lastBundledDay(), 19675);
}

TEST_F(EventSamplerTest, FirstOccurrenceOfTheDayIsKeptAndLaterLosersAreDropped) {
  // The previous occurrence was a day earlier and no bundled day is stored, so this event is kept
  // although the roll loses.
  auto first = protoEvent("sampled", kNoon, kNoon - kDay);
  auto second = protoEvent("sampled", kNoon + 1000, kNoon);
  auto complex = protoEvent("sampled", kNoon + 2000, kNoon, {{"_eid", 7}});
  auto kept = sample({first, second, complex});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], first);
  // The sampler adds its parameters to the event passed in, not to a copy. "_efs" marks the
  // exemption, beside the rate in "_sr".
  EXPECT_EQ(paramsOf(*first), (std::map<std::string, int64_t>{{"_sr", 10}, {"_efs", 1}}));
  auto state = stored("sampled");
  EXPECT_EQ(state->lastBundledDay(), 19675);
  EXPECT_EQ(state->lastSamplingRate(), 10);
  EXPECT_TRUE(state->lastExemptFromSampling());
  // The ID comes from an event that was itself dropped, so a drop still updates the stored state.
  EXPECT_EQ(state->lastSampledComplexEventID(), 7);

  // The next bundle on the same day: losers drop, a winner carries "_sr" and clears the complex ID.
  EXPECT_TRUE(sample({protoEvent("sampled", kNoon + 3000, kNoon)}).empty());
  EXPECT_EQ(stored("sampled")->lastSampledComplexEventID(), 7);
  rollWins_ = true;
  auto winner = protoEvent("sampled", kNoon + 4000, kNoon);
  ASSERT_EQ(sample({winner}).size(), 1u);
  // No "_efs" this time: day 19675 is already recorded, so the event was kept by its roll alone.
  EXPECT_EQ(paramsOf(*winner), (std::map<std::string, int64_t>{{"_sr", 10}}));
  EXPECT_EQ(stored("sampled")->lastSampledComplexEventID(), std::nullopt);
}

TEST_F(EventSamplerTest, PreviousTimestampStandsInForAnUnrecordedDay) {
  // No bundled day yet and the previous occurrence was today: the loser is dropped.
  EXPECT_TRUE(sample({protoEvent("sampled", kNoon, kNoon - 1000)}).empty());
}

TEST_F(EventSamplerTest, ExistingSamplingRateIsKept) {
  rollWins_ = true;
  // The configured rate is 10, so a result of 3 shows that the event's own "_sr" was not
  // overwritten.
  auto event = protoEvent("sampled", kNoon, 0, {{"_sr", 3}});
  ASSERT_EQ(sample({event}).size(), 1u);
  EXPECT_EQ(paramsOf(*event)["_sr"], 3);
  EXPECT_TRUE(log_.hasCode(23156));
}

TEST_F(EventSamplerTest, DisabledSamplingKeepsEverything) {
  context_.settings_.samplingEnabled = false;
  // With sampling on, this event would be dropped: the roll loses and the previous occurrence was
  // one second earlier on the same day.
  auto event = protoEvent("sampled", kNoon, kNoon - 1000);
  ASSERT_EQ(sample({event}).size(), 1u);
  EXPECT_TRUE(paramsOf(*event).empty());
}

TEST_F(EventSamplerTest, DatabaseFailureAnswersNothing) {
  context_.database_ = nullptr;
  Error error;
  // Calls the sampler directly because sample() would record the missing result as a failure. No
  // list at all, unlike an empty one, means the call failed.
  EXPECT_FALSE(sampler_.sampleEvents({protoEvent("sampled", kNoon)}, &error));
  EXPECT_EQ(error.code(), 2);
}

// The offset is in minutes and is added before the day is cut: -900 moves the boundary 15 hours
// later, so midnight + 15 h - 1 s becomes one second before midnight, day 19674. With +900,
// midnight - 15 h already counts as day 19675.
TEST(EventSamplingAccountDay, OffsetMovesTheDayBoundary) {
  const double midnight = 19675.0 * 86400;
  struct Case {
    double seconds;
    int32_t offset;
    int32_t day;
  } cases[] = {
      {midnight - 1, 0, 19674},
      {midnight, 0, 19675},
      {midnight + 15 * 3600 - 1, -900, 19674},  // before 15:00 UTC still the previous account day
      {midnight + 15 * 3600, -900, 19675},
      {midnight - 15 * 3600, 900, 19675},
  };
  for (const auto& c : cases) EXPECT_EQ(ZIDAccountDay(c.seconds, c.offset), c.day) << c.seconds << " " << c.offset;
}

}  // namespace
