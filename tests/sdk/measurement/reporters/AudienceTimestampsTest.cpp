// Audience timestamps caches and the audience results that go into an upload bundle.
#include "sdk/measurement/messages/ZMPBAudienceLeafFilterResult.h"
#include "sdk/measurement/messages/ZMPBNumberFilter.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/reporters/audiences/ZIDAudienceBundlingPass.h"
#include "tests/sdk/measurement/reporters/AudienceTestSupport.h"
#include "tests/sdk/transport/ProtocDecode.h"

namespace {

using Leaves = std::vector<std::shared_ptr<ZMPBAudienceLeafFilterResult>>;

// Feeds evaluation times into the timestamp caches, first directly and then through the audience
// engine, and reads the times back per filter from the result records. The bundling tests build on
// that: logged events update a stored record for each audience, and bundling turns the records
// into leaf messages and rolls each current record over into the previous one. Every successful
// bundling therefore changes what the next one reports, so the order of events and bundle calls
// inside a test is part of what it checks.
class AudienceTimestampsTest : public AudienceTest {
 protected:
  // The flags go in by position as session, dynamic, sequence, so this order has to follow the
  // fields of ZIDAudienceFilter. All three are plain booleans, and a swap would still compile.
  static ZIDAudienceFilter filter(int32_t audienceID, int32_t filterID, Flags flags, bool isEvent = true) {
    return {audienceID, filterID, flags.session, flags.dynamic, flags.sequence, isEvent};
  }
  // A failed call is recorded as a test failure but still yields an empty list, which is why
  // callers assert the size before they index into it.
  Leaves bundle() {
    std::optional<Leaves> leaves;
    EXPECT_TRUE(audience_->resultsForBundling(&leaves));
    return leaves.value_or(Leaves{});
  }
  // The slot is the field's index in the message, not its number on the wire: the current record
  // is slot 1 here but prints as field 2 in the decoder test.
  static std::shared_ptr<ZMPBResultData> part(const ZMPBAudienceLeafFilterResult* leaf, int32_t slot) {
    return ZMPBGetMessage<ZMPBResultData>(leaf, slot);
  }
};

TEST_F(AudienceTimestampsTest, SequenceTimesKeepOnePerWholeSecond) {
  ZIDSequenceTimestampsCache cache(1);
  cache.addEventFilterTimestamp(10.2, 0);
  // Falls in the same whole second as 10.2, so the cache drops it and keeps the first time; 11.0
  // below opens a new second and is appended.
  cache.addEventFilterTimestamp(10.7, 0);
  EXPECT_EQ(cache.sequenceTimestampsForFilterID(0), std::vector<double>{10.2});
  cache.addEventFilterTimestamp(11.0, 0);
  EXPECT_EQ(cache.sequenceTimestampsForFilterID(0), (std::vector<double>{10.2, 11.0}));

  cache.addEventFilterTimestamp(5.0, 0);  // earlier than the last: logged, still kept
  EXPECT_TRUE(env_.logged(42000));
  cache.setUserPropertyTimestamp(3.0, 2);
  // User property times replace one another instead of piling up: 1.0 is earlier than 3.0, which
  // is logged, yet it becomes the only time of filter 2.
  cache.setUserPropertyTimestamp(1.0, 2);
  EXPECT_TRUE(env_.logged(42001));
  EXPECT_EQ(cache.sequenceTimestampsForFilterID(2), std::vector<double>{1.0});
  // A filter without times answers with an empty optional, not with an empty list.
  EXPECT_FALSE(cache.sequenceTimestampsForFilterID(7));

  auto messages = cache.sequenceFilterResultTimestamps();
  ASSERT_EQ(messages.size(), 2u);
  auto data = ZMPBResultData::initWithMessageInfo();
  ZMPBSetMessageArray(data.get(), ZMPBResultData::sequence_filter_timestamps, messages);
  // The messages carry whole seconds in ascending order, so 10.2 reads back as 10 and the late 5
  // comes first.
  EXPECT_EQ(sequenceTimes(data.get()), (std::map<int32_t, std::vector<int64_t>>{{0, {5, 10, 11}}, {2, {1}}}));
  EXPECT_FALSE(ZIDSequenceTimestampsCache::initWithAudienceID(std::nullopt));
}

TEST_F(AudienceTimestampsTest, DynamicTimesMoveOnlyForward) {
  ZIDAudienceTimestampsCache cache;
  // Even without a stored result, loading gives audience 3 an empty sequence cache; the last two
  // checks contrast it with audience 8, which was never loaded.
  cache.populateCachedTimestamps(nullptr, 3);
  cache.addEvaluationTimestamp(20, filter(3, 4, {.dynamic = true}));
  // Session filters record a dynamic time as well, so filter 1 shows up with 30 in the result
  // below.
  cache.addEvaluationTimestamp(30, filter(3, 1, {.session = true}));
  cache.addEvaluationTimestamp(25, filter(3, 4, {.dynamic = true}));
  // Forgets earlier messages, so that code 6037 can only come from the repeated 25.
  env_.clearCalls();
  cache.addEvaluationTimestamp(25, filter(3, 4, {.dynamic = true}));
  EXPECT_TRUE(env_.logged(6037)) << "an equal time is not later";
  cache.addEvaluationTimestamp(99, filter(3, 5, {}));  // plain filters record nothing

  auto data = ZMPBResultData::initWithMessageInfo();
  ZMPBSetMessageArray(data.get(), ZMPBResultData::dynamic_filter_timestamps, cache.dynamicTimestampsForAudienceID(3));
  // Filter 4 went from 20 to 25 and ignored the second 25; filter 5 has no entry at all.
  EXPECT_EQ(dynamicTimes(data.get()), (std::map<int32_t, int64_t>{{1, 30}, {4, 25}}));
  EXPECT_TRUE(cache.dynamicTimestampsForAudienceID(8).empty());
  EXPECT_TRUE(cache.sequenceTimestampsForAudienceID(3));
  EXPECT_FALSE(cache.sequenceTimestampsForAudienceID(8)) << "an audience never loaded has no sequence cache";
}

TEST_F(AudienceTimestampsTest, LoadingAnAudienceKeepsStoredTimesAndOnlyTheLastOfEachSequence) {
  auto stored = ZMPBResultData::initWithMessageInfo();
  ZIDSetResultWords(stored.get(), ZMPBResultData::status, {1});
  ZIDSetResultWords(stored.get(), ZMPBResultData::results, {1});
  auto dynamic = ZMPBDynamicFilterResultTimestamp::initWithMessageInfo();
  // Slot 0 holds the filter ID and slot 1 its time, so this entry says that filter 2 was last
  // evaluated at 40.
  ZMPBSetInt32(dynamic.get(), 0, 2);
  ZMPBSetInt64(dynamic.get(), 1, 40);
  ZMPBSetMessageArray(stored.get(), ZMPBResultData::dynamic_filter_timestamps, std::vector{dynamic});
  auto sequence = ZMPBSequenceFilterResultTimestamp::initWithMessageInfo();
  ZMPBSetInt32(sequence.get(), 0, 6);
  // Three stored times for filter 6, of which loading keeps only the last, 9.
  ZMPBSetArray(sequence.get(), 1, Value::Array{Value(7), Value(8), Value(9)});
  ZMPBSetMessageArray(stored.get(), ZMPBResultData::sequence_filter_timestamps, std::vector{sequence});
  auto result = ZIDFilterResult::initWithAudienceID(1, ZIDEncodeResultData(stored.get()), Data{});

  ZIDAudienceTimestampsCache cache;
  cache.populateCachedTimestamps(result.get(), 1);
  cache.addEvaluationTimestamp(12, filter(1, 6, {.sequence = true}));
  cache.populateCachedTimestamps(nullptr, 1);  // loaded once per cache: this changes nothing
  // Only filter 0 is updated, yet the new record takes the times of the whole audience from the
  // cache: filter 2 keeps its stored 40, and filter 6 has the loaded 9 followed by the 12 added
  // above.
  auto updated = ZIDAudience::updatedFilterResultWithFilterID(0, 1, result.get(), true, &cache);
  auto data = record(updated->currentResults());
  EXPECT_EQ(dynamicTimes(data.get()), (std::map<int32_t, int64_t>{{2, 40}}));
  EXPECT_EQ(sequenceTimes(data.get()), (std::map<int32_t, std::vector<int64_t>>{{6, {9, 12}}}));
}

TEST_F(AudienceTimestampsTest, BundlesCarryNewChangedAndUnchangedAudiences) {
  ASSERT_TRUE(
      audience_->updateAudiences({audience(1, {eventFilter(0, "e"), eventFilter(1, "f", {}, {.dynamic = true})})}));
  // Matches filter 0 only, which sets bit 0 of the status word; filter 1 waits for "f".
  ASSERT_TRUE(logEvent("e", 10));
  storeResult(2, {0}, {0});  // evaluated nothing: left out

  Leaves first = bundle();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(env_.logged(6021));
  EXPECT_EQ(ZMPBGetInt32(first[0].get(), ZMPBAudienceLeafFilterResult::audience_id), 1);
  EXPECT_TRUE(ZMPBGetBool(first[0].get(), ZMPBAudienceLeafFilterResult::new_audience));
  EXPECT_FALSE(ZMPBHasField(first[0].get(), ZMPBAudienceLeafFilterResult::previous_data));
  EXPECT_EQ(stored(1)->previousResults(), stored(1)->currentResults()) << "current rolled over into previous";

  // Nothing was logged since the first bundle, so current equals previous. The audience is still
  // sent, but neither marked as new nor accompanied by its previous record.
  Leaves unchanged = bundle();
  ASSERT_EQ(unchanged.size(), 1u);
  EXPECT_FALSE(ZMPBGetBool(unchanged[0].get(), ZMPBAudienceLeafFilterResult::new_audience));
  EXPECT_FALSE(ZMPBHasField(unchanged[0].get(), ZMPBAudienceLeafFilterResult::previous_data));

  // Matches filter 1, so the current record now differs from the one rolled over by the last
  // bundle and both are sent.
  ASSERT_TRUE(logEvent("f", 20));
  Leaves changed = bundle();
  ASSERT_EQ(changed.size(), 1u);
  auto previous = part(changed[0].get(), ZMPBAudienceLeafFilterResult::previous_data);
  auto current = part(changed[0].get(), ZMPBAudienceLeafFilterResult::current_data);
  ASSERT_TRUE(previous && current);
  EXPECT_EQ(ZIDResultWords(previous.get(), ZMPBResultData::status), std::vector<uint64_t>{0b01});
  // Status bits add up across events: bit 0 from "e" is kept and bit 1 from "f" joins it, giving
  // 0b11 against the previous 0b01.
  EXPECT_EQ(ZIDResultWords(current.get(), ZMPBResultData::status), std::vector<uint64_t>{0b11});
  EXPECT_EQ(dynamicTimes(current.get()), (std::map<int32_t, int64_t>{{1, 20}}));
}

TEST_F(AudienceTimestampsTest, BundleMessageReadsBackWithAnIndependentDecoder) {
  // With neither an earlier result nor a cache, the record holds just this filter's bit: 1 << 63
  // is 9223372036854775808, printed once for each of the two word lists.
  auto top = ZIDAudience::updatedFilterResultWithFilterID(63, 7, nullptr, true, nullptr);
  ASSERT_TRUE(database_->updateFilterResults({top}, nullptr));
  Leaves leaves = bundle();
  ASSERT_EQ(leaves.size(), 1u);
  // Audience ID, current record (filter 63 is the top bit of word 0), and "new audience".
  EXPECT_EQ(protocDecodeRaw(leaves[0]->protoBuffer().value_or(Data{})),
            "1: 7\n2 {\n  1: 9223372036854775808\n  2: 9223372036854775808\n}\n4: 1\n");
}

TEST_F(AudienceTimestampsTest, UnchangedAudienceSendsOnlyTheLastTimeOfItsFirstSequence) {
  ASSERT_TRUE(audience_->updateAudiences({audience(1, {eventFilter(0, "e", {}, {.sequence = true})})}));
  // Both events share this cache, so 10 and 20 gather in it and the first bundle carries the two
  // times.
  ZIDAudienceTimestampsCache cache;
  ASSERT_TRUE(logEvent("e", 10, &cache));
  ASSERT_TRUE(logEvent("e", 20, &cache));
  Leaves first = bundle();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(sequenceTimes(part(first[0].get(), 1).get()), (std::map<int32_t, std::vector<int64_t>>{{0, {10, 20}}}));

  // With no event in between, the audience counts as unchanged and its sequence shrinks from {10,
  // 20} to {20}.
  Leaves again = bundle();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(sequenceTimes(part(again[0].get(), 1).get()), (std::map<int32_t, std::vector<int64_t>>{{0, {20}}}));
  // The shortened sequence is written back too, so the stored record and the sent one agree.
  EXPECT_EQ(sequenceTimes(record(stored(1)->currentResults()).get()),
            (std::map<int32_t, std::vector<int64_t>>{{0, {20}}}));
}

TEST_F(AudienceTimestampsTest, FailedBundlingAnswersNoWithoutResultsAndStoresNothing) {
  storeResult(1, {1}, {1});
  const Data before = stored(1)->currentResults();
  // One round fails the read of the stored results, the other the write of the rolled-over ones.
  for (const char* operation : {"allFilterResults", "updateFilterResults"}) {
    SCOPED_TRACE(operation);
    store_->failing = {operation};
    // Starts out holding a list, so the check below proves that a failure empties the optional
    // instead of leaving it as it was.
    std::optional<Leaves> leaves = Leaves{};
    EXPECT_FALSE(audience_->resultsForBundling(&leaves));
    EXPECT_FALSE(leaves.has_value());
    store_->failing.clear();
    // The rollover must not be half done: previous stays empty and current keeps its bytes, so a
    // later attempt starts from the same state.
    EXPECT_TRUE(stored(1)->previousResults().empty());
    EXPECT_EQ(stored(1)->currentResults(), before);
  }
  EXPECT_TRUE(env_.logged(6019));
  EXPECT_TRUE(env_.logged(6022));
}

TEST_F(AudienceTimestampsTest, BundlingPassSharesOneCacheUntilTheResultsAreTaken) {
  auto counted = eventFilter(1, "e", {}, {.dynamic = true});
  auto count = ZMPBNumberFilter::initWithMessageInfo();
  ZMPBSetInt32(count.get(), ZMPBNumberFilter::comparison_type, 2);  // more than
  ZMPBSetString(count.get(), ZMPBNumberFilter::comparison_value, "2");
  ZMPBSetMessage(counted.get(), ZMPBEventFilter::event_count_filter, count.get());
  ASSERT_TRUE(audience_->updateAudiences({audience(1, {eventFilter(0, "e", {}, {.sequence = true}), counted},
                                                   {propertyFilter(2, "tier", "gold", {.dynamic = true})})}));
  Error error;
  // The stored counters begin with 3, which is more than the 2 that filter 1 asks for, so its
  // count condition holds.
  ASSERT_TRUE(database_->updateEventAggregates(ZIDEventAggregates::initWithName("e", 3, 1, 1, 0), &error));

  ZIDAudienceBundlingPass pass(audience_);
  // Both times reach the one cache of the pass: filter 0 collects 100 and 200 as a sequence, while
  // filter 1 keeps only the later 200.
  for (double time : {100.0, 200.0}) {
    ASSERT_TRUE(pass.evaluateFiltersForEvent(ZIDEvent::initWithOrigin("app", false, "e", time, 0, {})));
  }
  auto tier = ZMPBUserAttribute::initWithMessageInfo();
  ZMPBSetString(tier.get(), ZMPBUserAttribute::name, "tier");
  ZMPBSetString(tier.get(), ZMPBUserAttribute::string_value, "gold");
  ZMPBSetInt64(tier.get(), ZMPBUserAttribute::set_timestamp_millis, 5000);
  // The time recorded for filter 2 is the 300 passed here, not the set time of 5000 ms inside the
  // attribute.
  ASSERT_TRUE(pass.evaluateFiltersForUserProperty(*tier, true, 300));
  auto leaves = pass.audienceResultsForBundling();
  ASSERT_TRUE(leaves && leaves->size() == 1);
  auto current = part((*leaves)[0].get(), ZMPBAudienceLeafFilterResult::current_data);
  EXPECT_EQ(sequenceTimes(current.get()), (std::map<int32_t, std::vector<int64_t>>{{0, {100, 200}}}));
  EXPECT_EQ(dynamicTimes(current.get()), (std::map<int32_t, int64_t>{{1, 200}, {2, 300}}))
      << "the count filter read the stored counters";

  // The next pass starts from the stored record: only the last time of the sequence is carried on.
  ASSERT_TRUE(pass.evaluateFiltersForEvent(ZIDEvent::initWithOrigin("app", false, "e", 400, 0, {})));
  EXPECT_EQ(sequenceTimes(record(stored(1)->currentResults()).get()),
            (std::map<int32_t, std::vector<int64_t>>{{0, {200, 400}}}));

  // When the results cannot be read, the pass answers with an empty optional, which callers must
  // tell apart from an empty list.
  store_->failing = {"allFilterResults"};
  EXPECT_FALSE(pass.audienceResultsForBundling());
}

}  // namespace
