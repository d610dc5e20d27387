// Measurement database: user properties, conditional user properties, audience filters and
// results, purchase and subscription fingerprints, and complex events.
#include <thread>

#include "DatabaseTestSupport.h"
#include "sdk/measurement/engine/database/ZIDAudienceFilters.h"
#include "sdk/measurement/messages/ZMPBEventFilter.h"
#include "sdk/measurement/messages/ZMPBPropertyFilter.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserProperty.h"
#include "sdk/measurement/model/conditional/ZIDConditionalUserPropertyController.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"

namespace {

using UserPropertiesTest = DatabaseTest;

// A rejected property shows up as a test failure carrying its name. The check is EXPECT rather
// than ASSERT because ASSERT returns from the function without a value, which a helper returning a
// pointer can't do. A null pointer would therefore still reach the caller.
std::shared_ptr<ZIDUserAttribute> attribute(const std::string& name, std::shared_ptr<ZIDValue> value,
                                            const std::string& origin = "app", double set = 1700000000) {
  auto made = ZIDUserAttribute::initWithOrigin(origin, name, std::move(value), set);
  EXPECT_TRUE(made) << name;
  return made;
}

// The same five is stored as an integer, a double and a string, so only the stored type can tell
// the three rows apart.
TEST_F(UserPropertiesTest, ValuesKeepTheirKinds) {
  Error error;
  ASSERT_TRUE(database_->updateUserAttribute(attribute("whole", ZIDValue::initWithInt64(5)), &error))
      << error.description();
  // The double has no fraction on purpose. A column that converted numbers would turn 5.0 into an
  // integer, and typeof would then report integer instead of real.
  ASSERT_TRUE(database_->updateUserAttribute(attribute("real", ZIDValue::initWithDouble(5.0)), &error));
  ASSERT_TRUE(database_->updateUserAttribute(attribute("word", ZIDValue::initWithString(Value("5"))), &error));
  EXPECT_EQ(sql("SELECT group_concat(name || ':' || typeof(value)) FROM user_attributes"),
            "whole:integer,real:real,word:text");
  EXPECT_TRUE(database_->userAttributeWithName("whole", &error)->value()->isInt64());
  EXPECT_TRUE(database_->userAttributeWithName("real", &error)->value()->isDouble());
  EXPECT_EQ(database_->userAttributeWithName("word", &error)->value()->stringValue(), "5");
  EXPECT_EQ(database_->userAttributeWithName("word", &error)->origin(), "app");
  EXPECT_FALSE(database_->userAttributeWithName("missing", &error));

  // The model refuses such a property; one made past its checks is refused by the store too.
  ZIDUserAttribute empty(ZIDUserAttribute::Token{}, "app", "empty", ZIDValue::initWithString(Value("")), 1);
  // This object was built with its constructor instead of initWithOrigin, so the store's own check
  // is what refuses the empty string.
  EXPECT_FALSE(database_->updateUserAttribute(empty, &error));
  EXPECT_EQ(error.code(), 1);
  EXPECT_EQ(error.localizedDescription(), "Received empty string value for user property");
  // An empty origin passes the model, since attribute() would otherwise have reported a failure.
  // The store refuses it, with a different code from the empty value above.
  EXPECT_FALSE(database_->updateUserAttribute(attribute("x", ZIDValue::initWithInt64(1), ""), &error));
  EXPECT_EQ(error.code(), 3);
}

TEST_F(UserPropertiesTest, CountsListsAndDeletes) {
  Error error;
  // These five names are stored with the origin "auto", and "tier" follows below with "app", so
  // counts by origin and counts by name give different totals for the same six rows.
  for (const char* name : {"_fot", "user_id", "zoderi_thing", "_ltv_USD", "plan"}) {
    ASSERT_TRUE(database_->updateUserAttribute(attribute(name, ZIDValue::initWithInt64(1), "auto"), &error)) << name;
  }
  ASSERT_TRUE(database_->updateUserAttribute(attribute("tier", ZIDValue::initWithInt64(1), "app"), &error));
  // Four is what remains of the six when the two names with a leading underscore are left out. The
  // public list further down is stricter and also drops user_id and zoderi_thing, which leaves
  // two.
  EXPECT_EQ(database_->publicUserAttributeCount(&error), 4);
  // The count by origin ignores how a name looks, so _fot and _ltv_USD are included here.
  EXPECT_EQ(database_->userAttributeCountForOrigin("auto", &error), 5);
  EXPECT_FALSE(database_->userAttributeCountForOrigin("", &error));
  EXPECT_EQ(database_->containsUserAttributeWithName("plan", &error), true);

  auto publicOnly = database_->userAttributesIncludingInternal(false, &error);
  ASSERT_TRUE(publicOnly);
  std::vector<std::string> names;
  for (const auto& a : *publicOnly) names.push_back(a->name());
  // The comparison is of whole vectors, so the order of the returned properties matters as well as
  // their names.
  EXPECT_EQ(names, (std::vector<std::string>{"plan", "tier"}));
  EXPECT_EQ(database_->userAttributesIncludingInternal(true, &error)->size(), 6u);

  ASSERT_TRUE(database_->deleteUserAttributeWithName("plan", &error));
  EXPECT_EQ(database_->containsUserAttributeWithName("plan", &error), false);
}

TEST_F(UserPropertiesTest, LifetimeValuesAreNewestFirstAndMatchTheirPrefixExactly) {
  Error error;
  // The last argument is the set time. USD gets 10 and EUR gets 20, so newest first puts EUR ahead
  // of USD although USD was written first.
  ASSERT_TRUE(database_->updateUserAttribute(attribute("_ltv_USD", ZIDValue::initWithDouble(1.5), "auto", 10), &error));
  ASSERT_TRUE(database_->updateUserAttribute(attribute("_ltv_EUR", ZIDValue::initWithDouble(2.5), "auto", 20), &error));
  // Names a LIKE pattern "_ltv_%" would also have matched.
  ASSERT_TRUE(database_->updateUserAttribute(attribute("altv_x", ZIDValue::initWithInt64(1), "app", 30), &error));
  // In LIKE an underscore stands for one arbitrary character and ASCII case is ignored, so the
  // pattern would accept both altv_x and _LTV_GBP. Their set times of 30 and 40 are the latest, so
  // a loose match would put them at the head of the list.
  ASSERT_TRUE(database_->updateUserAttribute(attribute("_LTV_GBP", ZIDValue::initWithInt64(1), "auto", 40), &error));
  auto values = database_->allLifetimeValueUserAttributes(&error);
  ASSERT_TRUE(values);
  // The size is asserted fatally because the next lines index the first two elements.
  ASSERT_EQ(values->size(), 2u);
  EXPECT_EQ((*values)[0]->name(), "_ltv_EUR");
  EXPECT_EQ((*values)[1]->name(), "_ltv_USD");
}

using ConditionalPropertiesTest = DatabaseTest;

// Builds an inactive property without events that waits for "purchase". It may be triggered for 60
// seconds after its creation time, and once triggered it lives for 100 seconds. The clock tests
// below depend on these two numbers, so changing them means changing the advances there.
std::shared_ptr<ZIDConditionalUserProperty> conditional(const std::string& name, const std::string& origin,
                                                        double created) {
  auto property = std::make_shared<ZIDConditionalUserProperty>();
  property->name = name;
  property->origin = origin;
  property->value = ZIDValue::initWithString(Value("gold"));
  property->creationTimestamp = created;
  property->triggerEventName = "purchase";
  property->triggerTimeout = 60;
  property->timeToLive = 100;
  return property;
}

TEST_F(ConditionalPropertiesTest, RoundTripWithEventsAndMissingOptionalColumns) {
  Error error;
  auto property = conditional("tier", "app", now());
  // The parameter is there to show that an event's contents survive storage, not just its name.
  // The timed-out event is left unset, so its column has to read back as a null event.
  property->triggeredEvent = event("_tr", now(), {{"n", integer(1)}});
  property->expiredEvent = event("_ex", now());
  ASSERT_TRUE(database_->updateConditionalUserProperty(property, &error)) << error.description();
  auto read = database_->conditionalUserPropertyWithName("tier", &error);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->origin, "app");
  EXPECT_EQ(read->value->stringValue(), "gold");
  EXPECT_EQ(read->triggerEventName, "purchase");
  EXPECT_EQ(read->timeToLive, 100);
  ASSERT_TRUE(read->triggeredEvent);
  EXPECT_EQ(read->triggeredEvent->name(), "_tr");
  EXPECT_EQ(ZIDValueView::of(read->triggeredEvent->parameters()["n"])->int64Value(), 1);
  EXPECT_FALSE(read->timedOutEvent);
  EXPECT_EQ(read->expiredEvent->name(), "_ex");

  // A replacement without events leaves their columns empty.
  property->triggeredEvent = nullptr;
  // The trigger name is emptied rather than removed, and the query below shows that an empty name
  // is stored as NULL.
  property->triggerEventName.clear();
  ASSERT_TRUE(database_->updateConditionalUserProperty(property, &error));
  // The query has no WHERE clause because writing "tier" again replaced its row instead of adding
  // one. The result 1|1|0 says that the trigger name and triggered event are gone, while the
  // expired event, which was not cleared, is still there.
  EXPECT_EQ(sql("SELECT trigger_event_name IS NULL, triggered_event IS NULL, expired_event IS NULL FROM "
                "conditional_properties"),
            "1|1|0");

  // A property without a value is refused before it becomes a row, and the message names the
  // missing value as the reason.
  auto noValue = conditional("x", "app", now());
  noValue->value = nullptr;
  EXPECT_FALSE(database_->updateConditionalUserProperty(noValue, &error));
  EXPECT_EQ(error.localizedDescription(),
            "Received conditional user property with nil value for getting dictionary representation");
  ASSERT_TRUE(database_->deleteConditionalUserPropertyWithName("tier", &error));
  EXPECT_FALSE(database_->conditionalUserPropertyWithName("tier", &error));
}

// Walks one property through its life by moving the test clock: waiting, timed out, then active
// and finally expired. The steps build on each other, because each advance adds to the earlier
// ones.
TEST_F(ConditionalPropertiesTest, TriggerTimeOutAndExpiryFollowTheClock) {
  Error error;
  double created = now();
  ASSERT_TRUE(database_->updateConditionalUserProperty(conditional("tier", "app", created), &error));
  // At 59 seconds the 60 second trigger timeout has not passed, so the property can still be
  // triggered, though only by its own event name.
  clock_.advance(59);
  EXPECT_EQ(database_->triggeredConditionalUserPropertiesWithEventName("purchase", &error)->size(), 1u);
  EXPECT_EQ(database_->triggeredConditionalUserPropertiesWithEventName("other", &error)->size(), 0u);
  EXPECT_EQ(database_->timedOutConditionalUserProperties(&error)->size(), 0u);
  // The total is now 61 seconds. The property moves from the triggerable list to the timed-out
  // list, so it isn't in both at once.
  clock_.advance(2);
  EXPECT_EQ(database_->triggeredConditionalUserPropertiesWithEventName("purchase", &error)->size(), 0u);
  EXPECT_EQ(database_->timedOutConditionalUserProperties(&error)->size(), 1u);
  // An empty event name makes the query fail with a null list, unlike an unknown name, which gives
  // an empty one.
  EXPECT_FALSE(database_->triggeredConditionalUserPropertiesWithEventName("", &error));

  // The replacement keeps the old creation time, already 61 seconds back. It is no longer listed
  // as timed out because it is active, so the trigger timeout applies only to properties still
  // waiting.
  auto active = conditional("tier", "app", created);
  active->active = true;
  active->triggeredTimestamp = now();
  ASSERT_TRUE(database_->updateConditionalUserProperty(active, &error));
  EXPECT_EQ(database_->timedOutConditionalUserProperties(&error)->size(), 0u);
  // Expiry counts from the triggered time, not from creation. At exactly 100 seconds the property
  // is still alive, and it expires one second later, so the comparison with the time to live is
  // strict.
  clock_.advance(100);
  EXPECT_EQ(database_->expiredConditionalUserProperties(&error)->size(), 0u);
  clock_.advance(1);
  EXPECT_EQ(database_->expiredConditionalUserProperties(&error)->size(), 1u);
}

TEST_F(ConditionalPropertiesTest, PrefixAndOriginQueriesMatchTheirTextsLiterally) {
  Error error;
  // The names and origins are chosen so that a wildcard reading gives different counts: abXone
  // differs from ab_one only where the underscore stands, and app differs from a_p in the same
  // way.
  for (const auto& [name, origin] : std::vector<std::pair<std::string, std::string>>{
           {"ab_one", "app"}, {"abXone", "app"}, {"ab_two", "auto"}, {"other", "a_p"}}) {
    ASSERT_TRUE(database_->updateConditionalUserProperty(conditional(name, origin, now()), &error));
  }
  // A missing prefix or origin and an empty one mean the same thing, no restriction, as the first
  // two cases show with a count of four.
  struct Case {
    std::optional<std::string> prefix;
    std::optional<std::string> origin;
    size_t count;
  };
  // With LIKE wildcards, "ab_" would find three rows instead of two, the origin "a_p" would find
  // three instead of one, and "%" would find four instead of none.
  for (const Case& c : std::vector<Case>{{std::nullopt, std::nullopt, 4},
                                         {"", "", 4},
                                         {"ab_", std::nullopt, 2},
                                         {"ab_", "app", 1},
                                         {std::nullopt, "a_p", 1},
                                         {"%", std::nullopt, 0}}) {
    auto found = database_->conditionalUserPropertiesWithPrefix(c.prefix, c.origin, &error);
    ASSERT_TRUE(found);
    // The dash stands for a missing text in the failure message, which keeps it distinct from an
    // empty one.
    EXPECT_EQ(found->size(), c.count) << c.prefix.value_or("-") << " " << c.origin.value_or("-");
  }
}

TEST_F(ConditionalPropertiesTest, UndecodableEventFailsTheListWhenErrorsAreAsked) {
  Error error;
  ASSERT_TRUE(database_->updateConditionalUserProperty(conditional("tier", "app", now()), &error));
  // The bytes are written with plain SQL, past the store's own encoding. One unreadable event
  // column is enough to fail the whole list; the row is neither skipped nor returned without its
  // event.
  sql("UPDATE conditional_properties SET expired_event = x'ffff'");
  EXPECT_FALSE(database_->conditionalUserPropertiesWithPrefix(std::nullopt, std::nullopt, &error));
  EXPECT_EQ(error.code(), 2);
}

using AudienceFiltersTest = DatabaseTest;

// Produces the serialized message that a filter row carries next to its columns. The flags set
// here can differ from those given to the filter itself, which lets a test see which of the two is
// read back. The buffer is dereferenced directly, so serialization must have succeeded.
Data eventFilterData(int32_t filterID, bool sessionScoped, bool dynamic) {
  auto message = ZMPBEventFilter::initWithMessageInfo();
  ZMPBSetInt32(message.get(), ZMPBEventFilter::filter_id, filterID);
  ZMPBSetBool(message.get(), ZMPBEventFilter::session_scoped, sessionScoped);
  ZMPBSetBool(message.get(), ZMPBEventFilter::dynamic, dynamic);
  return *message->protoBuffer();
}

// The message's filter ID is fixed at 1, whatever ID the filter is created with. A later test
// stores such data under filter ID 5 and gets 5 back, so the ID is not taken from the message.
Data propertyFilterData(bool sessionScoped) {
  auto message = ZMPBPropertyFilter::initWithMessageInfo();
  ZMPBSetInt32(message.get(), ZMPBPropertyFilter::filter_id, 1);
  ZMPBSetBool(message.get(), ZMPBPropertyFilter::session_scoped, sessionScoped);
  return *message->protoBuffer();
}

TEST_F(AudienceFiltersTest, FiltersAreReadByNameWithFlagsFromTheirMessages) {
  Error error;
  ASSERT_TRUE(database_->updateEventFilters(
      {ZIDEventFilter::initWithAudienceID(3, 1, "purchase", eventFilterData(1, true, true), true, false, false),
       ZIDEventFilter::initWithAudienceID(3, 2, "purchase", eventFilterData(2, false, false), true, false, false),
       ZIDEventFilter::initWithAudienceID(4, 1, "login", eventFilterData(1, false, false), false, false, false)},
      &error))
      << error.description();
  // The list is indexed below with filter 1 first and filter 2 second, so the checks depend on
  // that order.
  auto filters = database_->eventFiltersForEventName("purchase", &error);
  ASSERT_TRUE(filters);
  ASSERT_EQ(filters->size(), 2u);
  EXPECT_TRUE((*filters)[0]->isSessionScoped());
  // The filter was created with false for its last two flags, so a true value here can only come
  // from the message.
  EXPECT_TRUE((*filters)[0]->isDynamic());
  // The column says session scoped; the message does not, and the message wins.
  EXPECT_FALSE((*filters)[1]->isSessionScoped());

  // Same (audience, filter) with another event name replaces the row.
  ASSERT_TRUE(database_->updateEventFilters(
      {ZIDEventFilter::initWithAudienceID(4, 1, "logout", eventFilterData(1, false, false), false, false, false)},
      &error));
  // The event name is not part of the row's key. Storing audience 4, filter 1 under "logout"
  // therefore leaves nothing behind under "login".
  EXPECT_EQ(database_->eventFiltersForEventName("login", &error)->size(), 0u);
  EXPECT_EQ(database_->eventFiltersForEventName("logout", &error)->size(), 1u);

  // The filters read back earlier serve as the deletion list. Both belong to audience 3, so only
  // audience 4, filter 1 remains.
  ASSERT_TRUE(database_->deleteEventFilters({(*filters)[0], (*filters)[1]}, &error));
  EXPECT_EQ(sql("SELECT group_concat(audience_id || '/' || filter_id) FROM event_filters"), "4/1");

  // An empty list counts as an error, not as an update with nothing to do. The cases after it
  // cover an empty property name, empty message data and an empty event name in a lookup.
  EXPECT_FALSE(database_->updateEventFilters({}, &error));
  EXPECT_EQ(error.localizedDescription(), "Received empty event filters to update");
  EXPECT_FALSE(database_->updatePropertyFilters(
      {ZIDPropertyFilter::initWithAudienceID(1, 1, "", propertyFilterData(false), false, false, false)}, &error));
  EXPECT_EQ(error.localizedDescription(),
            "Received property filter with empty property name for getting dictionary representation");
  EXPECT_FALSE(database_->updateEventFilters(
      {ZIDEventFilter::initWithAudienceID(1, 1, "e", Data(), false, false, false)}, &error));
  EXPECT_EQ(error.localizedDescription(),
            "Received event filter with empty data for getting dictionary representation");
  EXPECT_FALSE(database_->eventFiltersForEventName("", &error));
}

// Audience 3 has filters in both tables, audience 8 only a session-scoped property filter, and
// audience 9 only one that is not session scoped.
TEST_F(AudienceFiltersTest, AudienceIDsAndSessionScopedFiltersSpanBothTables) {
  Error error;
  ASSERT_TRUE(database_->updateEventFilters(
      {ZIDEventFilter::initWithAudienceID(3, 1, "e", eventFilterData(1, true, false), true, false, false),
       ZIDEventFilter::initWithAudienceID(3, 2, "e", eventFilterData(2, true, false), true, false, false)},
      &error));
  ASSERT_TRUE(database_->updatePropertyFilters(
      {ZIDPropertyFilter::initWithAudienceID(3, 1, "p", propertyFilterData(true), true, false, false),
       ZIDPropertyFilter::initWithAudienceID(8, 5, "p", propertyFilterData(true), true, false, false),
       ZIDPropertyFilter::initWithAudienceID(9, 1, "p", propertyFilterData(false), false, false, false)},
      &error));
  // Audience 3 appears once although both tables hold it, and the IDs are in ascending order.
  // Audience 9 is listed too, since this query doesn't look at session scope.
  EXPECT_EQ(database_->allAudienceIDs(&error), (std::vector<int32_t>{3, 8, 9}));
  auto scoped = database_->allSessionScopedFilters(&error);
  ASSERT_TRUE(scoped);
  // Audience 3 gets 1 and 2 from its event filters and 1 again from its property filter, and the
  // repeated 1 is merged. Audience 9 has no entry because its filter is not session scoped.
  EXPECT_EQ(*scoped, (std::map<int32_t, std::vector<int32_t>>{{3, {1, 2}}, {8, {5}}}));
  EXPECT_EQ(database_->propertyFiltersForPropertyName("p", &error)->size(), 3u);
  ASSERT_TRUE(database_->deleteAllEventFilters(&error));
  ASSERT_TRUE(database_->deleteAllPropertyFilters(&error));
  // With both tables emptied the result is an empty list rather than a failure, so it can be
  // dereferenced.
  EXPECT_TRUE(database_->allAudienceIDs(&error)->empty());
}

TEST_F(AudienceFiltersTest, ResultsRoundTripAndAreDeletedByAudience) {
  Error error;
  ASSERT_TRUE(database_->updateFilterResults({ZIDFilterResult::initWithAudienceID(3, Data{1, 2}, Data()),
                                              ZIDFilterResult::initWithAudienceID(4, Data{3}, Data{4})},
                                             &error));
  // Empty previous results are stored as NULL. The read below turns that back into empty data, so
  // callers see no difference.
  EXPECT_EQ(sql("SELECT previous_results IS NULL FROM audience_filter_values WHERE audience_id = 3"), "1");
  auto result = database_->filterResultForAudienceID(3, &error);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->currentResults(), (Data{1, 2}));
  EXPECT_TRUE(result->previousResults().empty());
  EXPECT_FALSE(database_->filterResultForAudienceID(5, &error));
  auto all = database_->allFilterResults(&error);
  // The size is asserted before the lookups by audience ID below, because indexing a map with an
  // absent key would add an empty entry.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[4]->previousResults(), Data{4});

  // Here the current results are empty as well. Audience 3 was accepted with only its previous
  // results empty, so it is the current ones that must be present.
  EXPECT_FALSE(database_->updateFilterResults({ZIDFilterResult::initWithAudienceID(5, Data(), Data())}, &error));
  EXPECT_EQ(error.localizedDescription(),
            "Received filter result with empty data for getting dictionary representation");
  // The same result is passed twice to show that a repeated audience in the list does no harm.
  // Audience 4 keeps its row.
  ASSERT_TRUE(database_->deleteFilterResults({all[3], all[3]}, &error));
  EXPECT_EQ(sql("SELECT group_concat(audience_id) FROM audience_filter_values"), "4");
}

using PurchasesTest = DatabaseTest;

TEST_F(PurchasesTest, FingerprintsAreDeduplicatedAndTheNewestThousandKept) {
  Error error;
  // True means the fingerprint was new and has been stored, and false means it was already known.
  // An empty fingerprint also gives false.
  EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("fp-0", &error), true);
  EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("fp-0", &error), false);
  EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("", &error), false);
  // One thousand further fingerprints join fp-0, which makes 1001 and pushes out the oldest. The
  // loop stops at the first one not reported as new, and running it in a single transaction avoids
  // a separate commit for every insert.
  ASSERT_TRUE(database_->performTransaction([&] {
    for (int i = 1; i <= 1000; ++i) {
      if (database_->insertIfNotDuplicatePurchaseFingerprint("fp-" + std::to_string(i), nullptr) != true) return false;
    }
    return true;
  }));
  EXPECT_EQ(sql("SELECT count(*) FROM purchase_transactions"), "1000");
  EXPECT_EQ(sql("SELECT count(*) FROM purchase_transactions WHERE fingerprint = 'fp-0'"), "0");
  // Since fp-0 was trimmed, it is accepted as new again. Duplicates are recognised only among the
  // fingerprints still kept, and fp-1000 is one of those.
  EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("fp-0", &error), true);
  EXPECT_EQ(database_->insertIfNotDuplicatePurchaseFingerprint("fp-1000", &error), false);
}

TEST_F(PurchasesTest, SubscriptionsAreTrimmedOnlyOnRequest) {
  Error error;
  EXPECT_EQ(database_->insertIfNotDuplicateSubscriptionID("", &error), false);
  EXPECT_EQ(sql("SELECT count(*) FROM subscriptions"), "0");
  // This stores s0 to s998, one short of a thousand. The insert results are not checked here, but
  // the count of 1001 further down would be wrong if one had failed.
  ASSERT_TRUE(database_->performTransaction([&] {
    for (int i = 0; i < 999; ++i) database_->insertIfNotDuplicateSubscriptionID("s" + std::to_string(i), nullptr);
    return true;
  }));
  // Being under the limit gives a count of zero, not an error.
  EXPECT_EQ(database_->deleteSubscriptionsOverLimit(&error), 0);
  EXPECT_EQ(database_->insertIfNotDuplicateSubscriptionID("s998", &error), false);
  EXPECT_EQ(database_->insertIfNotDuplicateSubscriptionID("s999", &error), true);
  EXPECT_EQ(database_->insertIfNotDuplicateSubscriptionID("s1000", &error), true);
  // Unlike purchase fingerprints, inserting a subscription does not trim the table, so it stands
  // at 1001 until the explicit call removes one. The row removed is s0, the oldest.
  EXPECT_EQ(sql("SELECT count(*) FROM subscriptions"), "1001");
  EXPECT_EQ(database_->deleteSubscriptionsOverLimit(&error), 1);
  EXPECT_EQ(sql("SELECT count(*) FROM subscriptions WHERE subscription_id = 's0'"), "0");
}

TEST_F(PurchasesTest, ComplexEventsAreKeptOncePerID) {
  Error error;
  EXPECT_FALSE(database_->mainEventAndChildCountPairWithEventID(7, &error));
  ASSERT_TRUE(database_->updateComplexEventForAudienceEvaluationWithEventID(7, 3, event("_main", now()), &error));
  // Writing event ID 7 again replaces the row, so the child count read back is 2, the later value,
  // and not 3 or a sum.
  ASSERT_TRUE(database_->updateComplexEventForAudienceEvaluationWithEventID(7, 2, event("_main", now()), &error));
  EXPECT_EQ(sql("SELECT count(*) FROM main_event_params"), "1");
  auto pair = database_->mainEventAndChildCountPairWithEventID(7, &error);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->first->name(), "_main");
  EXPECT_EQ(pair->second, 2);
  EXPECT_FALSE(database_->updateComplexEventForAudienceEvaluationWithEventID(8, 1, nullptr, &error));
  EXPECT_EQ(error.localizedDescription(), "Received nil main event");
  ASSERT_TRUE(database_->deleteComplexEventForAudienceEvaluationWithEventID(7, &error));
  EXPECT_FALSE(database_->mainEventAndChildCountPairWithEventID(7, &error));
}

}  // namespace

namespace {

// The conditional-user-property controller over the real database.
class ControllerHost : public ZIDConditionalUserPropertyHost {
 public:
  explicit ControllerHost(std::shared_ptr<ZIDDatabase> database) : database_(std::move(database)) {}
  bool isEnabled() override { return true; }
  // There is no scheduler to hand out, because the test calls the controller's worker-queue method
  // itself.
  std::shared_ptr<ZIDScheduler> scheduler() override { return nullptr; }
  std::shared_ptr<ZIDConditionalUserPropertyDatabase> database() override { return database_; }
  // Both write methods append to the same vector, so a test sees which events were written but not
  // by which of the two routes.
  void writeEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) override { written.push_back(event); }
  void writeFilteredEventOnWorkerQueue(const std::shared_ptr<ZIDEvent>& event) override { written.push_back(event); }
  // Filled on the worker thread and read by the test after that thread is joined, so it needs no
  // lock.
  std::vector<std::shared_ptr<ZIDEvent>> written;

 private:
  std::shared_ptr<ZIDDatabase> database_;
};

TEST_F(ConditionalPropertiesTest, ControllerActivatesAndTimesOutPropertiesInTheDatabase) {
  Error error;
  auto host = std::make_shared<ControllerHost>(database_);
  // The controller is a shared instance that outlives this test, so the host set here has to be
  // taken away again further down.
  auto controller = ZIDConditionalUserPropertyController::sharedInstance();
  controller->setHost(host);
  // Runs the controller on a thread of its own and joins it before returning. The captured
  // references therefore stay valid, and the caller can treat the step as an ordinary synchronous
  // call.
  auto process = [&](const std::string& name) {
    std::optional<std::vector<std::shared_ptr<ZIDEvent>>> events;
    std::thread worker([&] { events = controller->processEventOnWorkerQueue(event(name, now())); });
    worker.join();
    return events;
  };
  // None stored: nothing to do, and nothing fails.
  EXPECT_EQ(database_->hasConditionalUserProperties(&error), false);
  auto none = process("purchase");
  // The result must hold a value even when it is empty, which separates having nothing to trigger
  // from a failure.
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  auto triggered = conditional("tier", "app", now());
  triggered->triggeredEvent = event("_tr", now());
  ASSERT_TRUE(database_->updateConditionalUserProperty(triggered, &error));
  // Created 61 seconds ago, one more than its timeout of 60. It waits for "purchase" just as
  // "tier" does, so the test also shows that a property past its timeout is not triggered by a
  // matching event.
  auto late = conditional("late", "app", now() - 61);
  late->timedOutEvent = event("_to", now());
  ASSERT_TRUE(database_->updateConditionalUserProperty(late, &error));
  EXPECT_EQ(database_->hasConditionalUserProperties(&error), true);

  auto events = process("purchase");
  // The host is removed before the fatal assertions that follow, since a failing one would leave
  // the test early and keep this host in the shared controller.
  controller->setHost({});
  ASSERT_TRUE(events);
  // Only the triggered event is returned to the caller. The timed-out event goes to the host
  // instead, as the last two checks show.
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->front()->name(), "_tr");
  auto stored = database_->conditionalUserPropertyWithName("tier", &error);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->active);
  // Exact equality works because the test clock is not advanced between processing and this check.
  EXPECT_EQ(stored->triggeredTimestamp, now());
  // Activation also writes the property's value as a user property of the same name, which is how
  // "gold" comes to be found here.
  EXPECT_EQ(database_->userAttributeWithName("tier", &error)->value()->stringValue(), "gold");
  // A timed-out property is deleted once it has been processed, so its event is not written again
  // for a later event.
  EXPECT_FALSE(database_->conditionalUserPropertyWithName("late", &error));
  ASSERT_EQ(host->written.size(), 1u);
  EXPECT_EQ(host->written.front()->name(), "_to");
}

}  // namespace
