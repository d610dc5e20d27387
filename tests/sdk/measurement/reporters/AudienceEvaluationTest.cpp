// Audience evaluation: replacing the definitions, evaluating events and user properties into the
// per-audience filter bits, and clearing session-scoped filters.
#include "sdk/measurement/messages/ZMPBUserAttribute.h"
#include "tests/sdk/measurement/reporters/AudienceTestSupport.h"

namespace {

// Adds readers for the stored filter definitions. They ask the database directly instead of going
// through the store, so they still work while the store is told to fail.
class AudienceEvaluationTest : public AudienceTest {
 protected:
  std::vector<std::shared_ptr<ZIDEventFilter>> eventRows(const std::string& name) {
    Error error;
    // A failed query and a name without filters both come back as an empty list, so tests that
    // expect rows check the size as well.
    return database_->eventFiltersForEventName(name, &error).value_or(std::vector<std::shared_ptr<ZIDEventFilter>>{});
  }
  std::vector<std::shared_ptr<ZIDPropertyFilter>> propertyRows(const std::string& name) {
    Error error;
    return database_->propertyFiltersForPropertyName(name, &error)
        .value_or(std::vector<std::shared_ptr<ZIDPropertyFilter>>{});
  }
};

TEST_F(AudienceEvaluationTest, DefinitionsAreReplacedWithInternalNamesAndInvalidAudiencesSkipped) {
  ASSERT_TRUE(audience_->updateAudiences({audience(1, {eventFilter(0, "old_event")})}));
  ASSERT_EQ(eventRows("old_event").size(), 1u);

  auto invalid = audience(2, {eventFilter(99, "bad")});  // filter ID beyond the per-audience maximum
  auto valid = audience(3, {eventFilter(0, "ad_click", {stringValueFilter("x", "ad_unit_id")}, {.dynamic = true})},
                        {propertyFilter(1, "user_id", "u", {.session = true})});
  // One call replaces the whole set: the filter for old_event goes although nothing mentions it.
  // The invalid audience is logged and left out, and the call still succeeds for the valid one.
  ASSERT_TRUE(audience_->updateAudiences({invalid, valid}));
  EXPECT_TRUE(env_.logged(6009));
  EXPECT_TRUE(eventRows("old_event").empty());
  EXPECT_TRUE(eventRows("bad").empty());

  // Public names are stored in their internal form, here ad_click as _ac, so a lookup has to use
  // the internal name.
  auto events = eventRows("_ac");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]->audienceID(), 3);
  EXPECT_TRUE(events[0]->isDynamic());
  EXPECT_FALSE(events[0]->isSessionScoped());
  // Decoding the stored bytes shows that the renaming also reached the serialized filter, down to
  // its parameter name (ad_unit_id to _ai), and not just the row's own name.
  auto decoded = ZMPBEventFilter::initWithBuffer(events[0]->data());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(ZMPBGetString(decoded.get(), ZMPBEventFilter::event_name), "_ac");
  auto parameters = ZMPBGetMessageArray<ZMPBFilter>(decoded.get(), ZMPBEventFilter::filters);
  ASSERT_TRUE(parameters && parameters->size() == 1);
  EXPECT_EQ(ZMPBGetString((*parameters)[0].get(), ZMPBFilter::param_name), "_ai");

  auto properties = propertyRows("_id");
  ASSERT_EQ(properties.size(), 1u);
  EXPECT_TRUE(properties[0]->isSessionScoped());
}

TEST_F(AudienceEvaluationTest, TooManyAudiencesLeaveEverythingAsItWas) {
  ASSERT_TRUE(audience_->updateAudiences({audience(1, {eventFilter(0, "kept")})}));
  // Two audiences against a limit of 1. The whole update is passed over with a log entry, not cut
  // down to fit, and the call still answers true.
  settings_->audiences = 1;
  EXPECT_TRUE(audience_->updateAudiences({audience(2, {eventFilter(0, "a")}), audience(3, {eventFilter(0, "b")})}));
  EXPECT_TRUE(env_.logged(6008));
  EXPECT_EQ(eventRows("kept").size(), 1u);
  EXPECT_TRUE(eventRows("a").empty());
}

TEST_F(AudienceEvaluationTest, FailedReplacementAnswersNoAndKeepsTheStoredDefinitions) {
  ASSERT_TRUE(audience_->updateAudiences({audience(1, {eventFilter(0, "kept")})}));
  struct Case {
    const char* operation;
    int64_t code;
  };
  // The two failures hit different stages, reading the stored results and deleting the old event
  // filters. Either way the old definition must survive and no part of the new one may appear.
  for (const Case& c : {Case{"allFilterResults", 6015}, Case{"deleteAllEventFilters", 6010}}) {
    SCOPED_TRACE(c.operation);
    store_->failing = {c.operation};
    EXPECT_FALSE(audience_->updateAudiences({audience(2, {eventFilter(0, "new")})}));
    EXPECT_TRUE(env_.logged(c.code));
    store_->failing.clear();
    EXPECT_EQ(eventRows("kept").size(), 1u);
    EXPECT_TRUE(eventRows("new").empty());
  }
}

TEST_F(AudienceEvaluationTest, StaleResultsGoOnlyWhenOverTheLimitAndOnlyForAudiencesNoLongerNamed) {
  ASSERT_TRUE(audience_->updateAudiences({audience(1, {eventFilter(0, "e")}), audience(2, {eventFilter(0, "e")})}));
  // A status word of 1 and a result word of 1 mean that filter 0 was evaluated and was true.
  storeResult(1, {1}, {1});
  storeResult(2, {1}, {1});
  storeResult(7, {1}, {1});  // an audience no definition names any more
  storeResult(8, {1}, {1});  // named by the new configuration only

  ASSERT_TRUE(audience_->updateAudiences({audience(8, {eventFilter(0, "e")})}));
  EXPECT_TRUE(stored(7)) << "under the limit nothing is deleted";

  // Four results are stored and the limit is now 2, so the clean-up runs. The definitions before
  // this update name audience 8 and the new ones name 9, so the results of 1 and 7 are stale.
  settings_->results = 2;
  ASSERT_TRUE(audience_->updateAudiences({audience(9, {eventFilter(0, "e")})}));
  EXPECT_TRUE(env_.logged(6016));
  EXPECT_FALSE(stored(7));
  EXPECT_TRUE(stored(8)) << "still named by the definitions stored before the replacement";
  EXPECT_FALSE(stored(1));
}

TEST_F(AudienceEvaluationTest, EventFilterStaysTrueAndSecondFilterSeesTheFirstFiltersBits) {
  ASSERT_TRUE(
      audience_->updateAudiences({audience(5, {eventFilter(0, "purchase", {stringValueFilter("gold", "p")}),
                                               eventFilter(3, "purchase", {stringValueFilter("silver", "p")})})}));
  // Both filters are evaluated, which sets status bits 0 and 3 (0b1001), but only "gold" matches,
  // which sets result bit 0. Both bits land in one word, so the second filter has to build on the
  // first one's update or bit 0 would be lost.
  ASSERT_TRUE(logEvent("purchase", 100, nullptr, "gold"));
  EXPECT_EQ(words(5, ZMPBResultData::status), std::vector<uint64_t>{0b1001});
  EXPECT_EQ(words(5, ZMPBResultData::results), std::vector<uint64_t>{0b0001});

  ASSERT_TRUE(logEvent("purchase", 200, nullptr, "silver"));
  EXPECT_TRUE(holds(5, 0)) << "a later event does not turn an event filter off";
  EXPECT_TRUE(holds(5, 3));
  // An event that no filter names is a success with nothing to do.
  EXPECT_TRUE(logEvent("unrelated", 300));
}

TEST_F(AudienceEvaluationTest, PropertyFiltersFollowTheirKind) {
  ASSERT_TRUE(audience_->updateAudiences(
      {audience(4, {},
                {propertyFilter(0, "tier", "gold"), propertyFilter(1, "tier", "gold", {.dynamic = true}),
                 propertyFilter(2, "tier", "gold", {.dynamic = true, .session = true})})}));
  ASSERT_TRUE(audience_->evaluateFiltersForUserProperty(*property("tier", "gold", 10), nullptr, 10));
  EXPECT_TRUE(holds(4, 0) && holds(4, 1) && holds(4, 2));

  ASSERT_TRUE(audience_->evaluateFiltersForUserProperty(*property("tier", "tin", 20), nullptr, 20));
  EXPECT_TRUE(holds(4, 0)) << "a plain property filter keeps its first true answer";
  EXPECT_FALSE(holds(4, 1)) << "a dynamic filter follows the property back to false";
  EXPECT_TRUE(holds(4, 2)) << "a session-scoped one waits for the session start";
  auto data = record(stored(4)->currentResults());
  // The plain filter has no timestamp. Both dynamic ones keep 10, the time of the match: the
  // evaluation at 20 turned filter 1 off without moving its time.
  EXPECT_EQ(dynamicTimes(data.get()), (std::map<int32_t, int64_t>{{1, 10}, {2, 10}}));
}

TEST_F(AudienceEvaluationTest, NanoUserPropertyIsReadFromItsMessage) {
  ASSERT_TRUE(audience_->updateAudiences({audience(4, {}, {propertyFilter(0, "tier", "gold", {.dynamic = true})})}));
  auto message = ZMPBUserAttribute::initWithMessageInfo();
  ZMPBSetString(message.get(), ZMPBUserAttribute::name, "tier");
  ZMPBSetString(message.get(), ZMPBUserAttribute::string_value, "gold");
  ZMPBSetInt64(message.get(), ZMPBUserAttribute::set_timestamp_millis, 42500);
  // No time is passed in, so it is taken from the message: 42500 ms is 42.5 s, stored as the whole
  // number 42.
  ASSERT_TRUE(audience_->evaluateFiltersForNanoUserProperty(message.get(), nullptr, std::nullopt));
  EXPECT_TRUE(holds(4, 0));
  EXPECT_EQ(dynamicTimes(record(stored(4)->currentResults()).get())[0], 42) << "the last-set time, in seconds";

  // A property without a value, or with text that is not UTF-8, is passed over: logged, the
  // evaluation goes on and the audience keeps its result.
  auto empty = ZMPBUserAttribute::initWithMessageInfo();
  ZMPBSetString(empty.get(), ZMPBUserAttribute::name, "tier");
  auto notText = ZMPBUserAttribute::initWithMessageInfo();
  ZMPBSetString(notText.get(), ZMPBUserAttribute::name, "tier");
  ZMPBSetString(notText.get(), ZMPBUserAttribute::string_value, "go\xffld");
  for (const auto& unreadable : {empty, notText}) {
    // Clears the log on each pass, so the 6039 entry of the first message cannot stand in for the
    // second.
    env_.clearCalls();
    EXPECT_TRUE(audience_->evaluateFiltersForNanoUserProperty(unreadable.get(), nullptr, 5.0));
    EXPECT_TRUE(env_.logged(6039));
    EXPECT_TRUE(holds(4, 0));
  }
}

TEST_F(AudienceEvaluationTest, CorruptFilterRowIsSkippedAndTheOthersStillCount) {
  Error error;
  // Written straight to the database, because the normal update encodes proper filters and could
  // not produce a row with undecodable bytes.
  ASSERT_TRUE(database_->updateEventFilters(
      {ZIDEventFilter::initWithAudienceID(1, 0, "e", Data{0xFF, 0xFF, 0xFF}, false, false, false),
       ZIDEventFilter::initWithAudienceID(1, 1, "e", eventFilter(1, "e")->protoBuffer().value(), false, false, false)},
      &error))
      << error.description();
  ASSERT_TRUE(logEvent("e", 1));
  EXPECT_TRUE(env_.logged(6035));
  EXPECT_TRUE(holds(1, 1));
  // Bit 0 stays clear in the status word too: a filter that cannot be decoded counts as not
  // evaluated, not as false.
  EXPECT_EQ(words(1, ZMPBResultData::status), std::vector<uint64_t>{0b10});
}

TEST_F(AudienceEvaluationTest, StoreFailuresAnswerNoAndKeepTheStoredResults) {
  ASSERT_TRUE(audience_->updateAudiences({audience(1, {eventFilter(0, "e"), eventFilter(1, "f")})}));
  // Gives the audience a stored result first, so there is something that a failed evaluation could
  // damage.
  ASSERT_TRUE(logEvent("f", 1));
  const Data before = stored(1)->currentResults();
  struct Case {
    const char* operation;
    int64_t code;
  };
  // The failures follow the course of an evaluation: loading the filters, loading the earlier
  // result, saving the new one. A save would set filter 0's bit, so unchanged bytes prove that
  // nothing was written.
  for (const Case& c : {Case{"eventFilters", 6000}, Case{"filterResult", 6001}, Case{"updateFilterResults", 6003}}) {
    SCOPED_TRACE(c.operation);
    store_->failing = {c.operation};
    env_.clearCalls();
    EXPECT_FALSE(logEvent("e", 2));
    EXPECT_TRUE(env_.logged(c.code));
    store_->failing.clear();
    EXPECT_EQ(stored(1)->currentResults(), before);
  }
}

TEST_F(AudienceEvaluationTest, SavingSeveralAudiencesIsAllOrNothing) {
  storeResult(1, {1}, {0});
  const Data before = stored(1)->currentResults();
  // This change is valid and comes first in the list. Once the second entry is refused it must be
  // undone, which the comparison with the earlier bytes checks.
  auto changed = ZIDAudience::updatedFilterResultWithFilterID(0, 1, stored(1).get(), true, nullptr);
  auto refused = ZIDFilterResult::initWithAudienceID(2, Data{}, Data{});  // the database refuses empty data
  ZIDAudienceDatabaseStore store(database_);
  Error error;
  EXPECT_FALSE(store.updateFilterResults({changed, refused}, &error));
  EXPECT_FALSE(error.domain().empty());
  EXPECT_EQ(stored(1)->currentResults(), before);
}

TEST_F(AudienceEvaluationTest, ResultWordsGrowTogetherAndBitsReadBothArrays) {
  storeResult(1, {0b1}, {0b1});
  // Filter 64 falls in word 1, bit 0 (64 / 64 = 1, remainder 0). It is recorded as false, yet the
  // result words must grow along with the status words to keep the two arrays the same length.
  auto grown = ZIDAudience::updatedFilterResultWithFilterID(64, 1, stored(1).get(), false, nullptr);
  auto data = record(grown->currentResults());
  EXPECT_EQ(ZIDResultWords(data.get(), ZMPBResultData::status), (std::vector<uint64_t>{1, 1}));
  EXPECT_EQ(ZIDResultWords(data.get(), ZMPBResultData::results), (std::vector<uint64_t>{1, 0}));
  EXPECT_TRUE(ZIDAudience::isFilterResult(grown.get(), 0));
  EXPECT_FALSE(ZIDAudience::isFilterResult(grown.get(), 64)) << "evaluated but false";
  EXPECT_FALSE(ZIDAudience::isFilterResult(grown.get(), 200)) << "beyond the words";

  // Without an earlier result the update starts from nothing. Bit 63 is the sign bit of a signed
  // 64-bit number.
  auto top = ZIDAudience::updatedFilterResultWithFilterID(63, 1, nullptr, true, nullptr);
  EXPECT_TRUE(ZIDAudience::isFilterResult(top.get(), 63)) << "bit 63 survives the unsigned round trip";

  // A record with result bit 0 set but no status words: a result without its status counts as
  // false and is logged.
  auto noStatus = ZMPBResultData::initWithMessageInfo();
  ZIDSetResultWords(noStatus.get(), ZMPBResultData::results, {1});
  auto missing = ZIDFilterResult::initWithAudienceID(9, ZIDEncodeResultData(noStatus.get()), Data{});
  EXPECT_FALSE(ZIDAudience::isFilterResult(missing.get(), 0));
  EXPECT_TRUE(env_.logged(6023));
  EXPECT_FALSE(ZIDAudience::isFilterResult(nullptr, 0));
}

TEST_F(AudienceEvaluationTest, SessionStartClearsSessionScopedFilters) {
  ASSERT_TRUE(audience_->updateAudiences(
      {audience(1, {eventFilter(0, "e", {}, {.session = true})}),
       audience(2, {eventFilter(0, "e", {}, {.session = true}), eventFilter(1, "e", {}, {.dynamic = true})})}));
  ZIDAudienceTimestampsCache cache;
  ASSERT_TRUE(logEvent("e", 50, &cache));
  const Data before = stored(2)->currentResults();
  // The session-scoped filter gets a timestamp as well, although it is not flagged dynamic;
  // clearing has to remove that entry along with the bit.
  EXPECT_EQ(dynamicTimes(record(before).get()), (std::map<int32_t, int64_t>{{0, 50}, {1, 50}}));

  ASSERT_TRUE(audience_->clearEvaluationResultsForSessionScopedFilters());
  EXPECT_FALSE(stored(1)) << "only session-scoped filters were evaluated";
  auto result = stored(2);
  ASSERT_TRUE(result);
  // The state from before the clearing is kept as the previous results, while the current ones
  // lose filter 0 and its time.
  EXPECT_EQ(result->previousResults(), before);
  auto data = record(result->currentResults());
  EXPECT_EQ(ZIDResultWords(data.get(), ZMPBResultData::status), std::vector<uint64_t>{0b10});
  EXPECT_EQ(dynamicTimes(data.get()), (std::map<int32_t, int64_t>{{1, 50}}));

  store_->failing = {"allFilterResults"};
  EXPECT_FALSE(audience_->clearEvaluationResultsForSessionScopedFilters());
  EXPECT_TRUE(env_.logged(6041));
}

TEST_F(AudienceEvaluationTest, SessionClearingStopsAtTheFirstStoreFailure) {
  ASSERT_TRUE(
      audience_->updateAudiences({audience(1, {eventFilter(0, "e", {}, {.session = true})}),
                                  audience(2, {eventFilter(0, "e", {}, {.session = true}), eventFilter(1, "e")})}));
  ASSERT_TRUE(logEvent("e", 50));
  // Audience 1 needs a deletion and audience 2 an update, so failing one operation at a time picks
  // the audience at which the clearing stops.
  store_->failing = {"deleteFilterResults"};
  EXPECT_FALSE(audience_->clearEvaluationResultsForSessionScopedFilters());
  EXPECT_TRUE(env_.logged(6042));
  EXPECT_TRUE(stored(1));

  store_->failing = {"updateFilterResults"};
  env_.clearCalls();
  // Audience 1 goes first (the map is ordered), so its deletion lands before audience 2 fails.
  EXPECT_FALSE(audience_->clearEvaluationResultsForSessionScopedFilters());
  EXPECT_TRUE(env_.logged(6043));
  // Clearing is not all-or-nothing across audiences: the deletion for audience 1 stays in force
  // although the call answers false.
  EXPECT_FALSE(stored(1));
  EXPECT_TRUE(holds(2, 0));
}

}  // namespace
