// Values, events, aggregates, user attributes and raw event data: creation checks, flags,
// default and screen parameters, counters.
#include "sdk/measurement/model/values/ZIDEvent.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "ModelTestSupport.h"
#include "sdk/measurement/model/validation/ZIDEventRules.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/model/values/ZIDRawEventData.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Reads wrapped and plain entries alike, so expectations need not know how an entry is stored. A
// missing key gives null, which lets a test compare with Value() for absence.
Value plainValue(const Value::Dictionary& parameters, const char* key) {
  const Value* v = parameters.find(key);
  if (!v) return Value();
  auto inner = ZIDValue::fromObject(*v);
  return inner ? inner->value() : *v;
}

class ZIDEventTest : public ::testing::Test {
 protected:
  ModelTestEnvironment env;
  // Not public, so that internal parameters such as "_c" are kept.
  std::shared_ptr<ZIDEvent> make(const Value::Dictionary& p = {}, bool isPublic = false) {
    return ZIDEvent::initWithOrigin("app", isPublic, "my_event", 100, 50, p);
  }
};

TEST_F(ZIDEventTest, ValuesFromObjects) {
  EXPECT_EQ(ZIDValue::valueFromObject(Value(true))->valueType(), ZIDValueTypeInt64);
  EXPECT_EQ(ZIDValue::valueFromObject(Value(true))->int64Value(), 1);
  EXPECT_EQ(ZIDValue::valueFromObject(Value(1.5))->valueType(), ZIDValueTypeDouble);
  // An array is refused and logged unless the second argument allows it.
  EXPECT_EQ(ZIDValue::valueFromObject(Value::array({})), nullptr);
  EXPECT_TRUE(env.logged(35001));
  EXPECT_TRUE(ZIDValue::valueFromObject(Value::array({}), true)->isArray());
  // The type is part of equality: the integer 1 and the real 1.0 differ.
  EXPECT_FALSE(ZIDValue::initWithInt64(1)->isEqual(*ZIDValue::initWithDouble(1.0)));
  EXPECT_TRUE(ZIDValue::initWithInt64(1)->isEqual(*ZIDValue::initWithInt64(1)));
}

TEST_F(ZIDEventTest, CreationChecksOriginAndName) {
  struct Case {
    const char* origin;
    const char* name;
    bool isPublic;
    bool created;
  };
  // In the long origins each digit is the last digit of its position, so the first has 32
  // characters, the longest accepted, and the second 33. "+ztm" is accepted after an origin but
  // not on its own. "_internal" needs an event that is not public, while "screen_view" and
  // "ad_impression" may be public though "first_open" may not.
  for (const Case& c : std::vector<Case>{{"app", "my_event", true, true},
                                         {"tool+ztm", "my_event", true, true},
                                         {"+ztm", "my_event", true, false},
                                         {"bad origin", "my_event", true, false},
                                         {"app", "_internal", false, true},
                                         {"app", "_internal", true, false},
                                         {"app", "first_open", true, false},
                                         {"app", "", false, false},
                                         {"", "my_event", true, false},
                                         {"o2345678901234567890123456789012", "my_event", true, true},
                                         {"o23456789012345678901234567890123", "my_event", true, false},
                                         {"app", "screen_view", true, true},
                                         {"app", "ad_impression", true, true},
                                         {"app", "za_event", true, false},
                                         {"app", "\xC3\xA9t\xC3\xA9", true, true},
                                         {"app", "a-b", true, false}}) {
    SCOPED_TRACE(std::string(c.origin) + " " + c.name);
    // Parameters given up (as the engine logs) and kept by the caller answer alike.
    const Value::Dictionary kept;
    for (auto event : {ZIDEvent::initWithOrigin(c.origin, c.isPublic, c.name, 1, 0, Value::Dictionary()),
                       ZIDEvent::initWithOrigin(c.origin, c.isPublic, c.name, 1, 0, kept)}) {
      EXPECT_EQ(event != nullptr, c.created);
      if (event) { EXPECT_EQ(plainValue(event->parameters(), "_o"), Value(c.origin)); }
    }
  }
}

TEST_F(ZIDEventTest, OriginParameterOverwrittenAndPreviousAfterCurrentLogged) {
  // The previous time of 10 lies after the current 5. That is logged but does not stop the event
  // from being created.
  auto event = ZIDEvent::initWithOrigin("app", false, "e", 5, 10, {{"_o", Value("other")}, {"k", Value("v")}});
  ASSERT_TRUE(event);
  EXPECT_EQ(plainValue(event->parameters(), "_o"), Value("app"));
  EXPECT_EQ(plainValue(event->parameters(), "k"), Value("v"));
  EXPECT_TRUE(env.logged(16002));
}

TEST_F(ZIDEventTest, ConversionNeedsValidValue) {
  // Parameters with "value" are checked when the event is created: the missing currency removes
  // "value" and records 19, and "_c" goes with it.
  auto event = make({{"_c", Value(1)}, {"value", Value(3)}});
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->isConversion());  // value without currency: "_c" dropped
  EXPECT_FALSE(event->parameters().contains("value"));
  EXPECT_EQ(plainValue(event->parameters(), "_err"), Value(19));

  event = make({{"value", Value(3)}, {"currency", Value("USD")}});
  event->setConversion(true);
  EXPECT_TRUE(event->isConversion());
  // Taking the flag from a conversion leaves code 10 in "_err"; setting it again removes that
  // error.
  event->setConversion(false);
  EXPECT_FALSE(event->isConversion());
  EXPECT_EQ(plainValue(event->parameters(), "_err"), Value(10));
  event->setConversion(true);
  EXPECT_FALSE(event->parameters().contains("_err"));

  // An event that never was a conversion has no flag to lose, so no error is recorded.
  event = make();
  event->setConversion(false);
  EXPECT_FALSE(event->parameters().contains("_err"));
}

// Listeners are handed duplicates: sanitising an event's parameters again changes nothing, so the
// duplicate is the event that a sanitised copy would be.
TEST_F(ZIDEventTest, DuplicateIsTheSanitisedCopy) {
  // 600 characters is over both the public limit of 100 and the internal one of 256.
  const std::string longText(600, 'x');
  // The 3 is not a dictionary, so sanitising has something to drop from the array, and a second
  // pass must leave the result as it is.
  Value::Array items{Value::Dictionary{{"item_id", Value("a")}, {"price", Value(2.5)}}, Value(3)};
  struct Case {
    const char* name;
    bool isPublic;
    Value::Dictionary parameters;
  };
  for (const Case& c : std::vector<Case>{
           {"level_up", true, {{"n", Value(1)}, {"t", Value("v")}, {"r", Value(0.5)}}},
           {"level_up", true, {{"long", Value(longText)}, {"1bad", Value(2)}, {"_hidden", Value(3)}}},
           {"add_to_cart", true, {{"items", Value(items)}, {"currency", Value("USD")}, {"value", Value(9)}}},
           {"_internal", false, {{"_c", Value(1)}, {"value", Value(3)}, {"_ev", Value(longText)}}},
           {"purchase", true, {{"value", Value(3)}, {"currency", Value("EUR")}}}}) {
    SCOPED_TRACE(c.name);
    auto event = ZIDEvent::initWithOrigin("app", c.isPublic, c.name, 100, 50, c.parameters);
    ASSERT_TRUE(event);
    // Marked after creation, so that a "_c" set later also has to come through the copy's
    // sanitising.
    if (std::string(c.name) == "purchase") event->setConversion(true);
    auto copy = event->copy();
    auto duplicate = event->duplicate();
    ASSERT_TRUE(copy);
    EXPECT_NE(duplicate.get(), event.get());
    // The same values; the copy wraps a new "_o" value, so objects are compared by what they hold.
    auto plain = [](const Value::Dictionary& parameters) {
      Value::Dictionary out;
      for (const auto& [key, value] : parameters) out.set(key, plainValue(parameters, key.c_str()));
      return out;
    };
    EXPECT_EQ(plain(duplicate->parameters()), plain(copy->parameters()));
    EXPECT_EQ(duplicate->parameters().keys(), copy->parameters().keys());
    EXPECT_EQ(duplicate->origin(), copy->origin());
    EXPECT_EQ(duplicate->name(), copy->name());
    EXPECT_EQ(duplicate->timestamp(), copy->timestamp());
    EXPECT_EQ(duplicate->previousTimestamp(), copy->previousTimestamp());
    // The duplicate is the listeners' own: marking the event later leaves it as it was.
    event->setRealtime(true);
    EXPECT_FALSE(duplicate->isRealtime());
  }
}

// An event and its duplicate share their parameters until one of them changes: each change, made
// on either side, leaves the other as it was.
TEST_F(ZIDEventTest, ADuplicateAndItsEventChangeApart) {
  // Each change names the key it adds, so one loop can look for that key on the changed side and
  // for its absence on the other.
  struct Change {
    const char* name;
    std::function<void(ZIDEvent&)> apply;
    const char* key;
  };
  const std::vector<Change> changes = {
      {"realtime", [](ZIDEvent& e) { e.setRealtime(true); }, "_r"},
      {"debug", [](ZIDEvent& e) { e.setDebug(true); }, "_dbg"},
      {"conversion", [](ZIDEvent& e) { e.setConversion(true); }, "_c"},
      {"defaults",
       [](ZIDEvent& e) {
         e.applyParameters({{"added", Value(1)}});
       },
       "added"},
      {"screen",
       [](ZIDEvent& e) {
         e.addScreenParameters({{"_si", Value(7)}});
       },
       "_si"},
  };
  for (const Change& change : changes) {
    for (bool onDuplicate : {false, true}) {
      SCOPED_TRACE(std::string(change.name) + (onDuplicate ? " on the duplicate" : " on the event"));
      // Setting the conversion flag needs a "value" with its currency, so both are given here; a
      // lone "value" would have been removed.
      auto event = make({{"value", Value(2.5)}, {"currency", Value("EUR")}});
      ASSERT_TRUE(event);
      auto duplicate = event->duplicate();
      // The same change is made once on each side, since either may be the one that first writes
      // to the shared parameters.
      ZIDEvent& changed = onDuplicate ? *duplicate : *event;
      const ZIDEvent& kept = onDuplicate ? *event : *duplicate;
      change.apply(changed);
      EXPECT_TRUE(changed.parameters().contains(change.key));
      EXPECT_FALSE(kept.parameters().contains(change.key));
      EXPECT_EQ(kept.parameters().size(), 3u);  // "value", "currency" and "_o"
    }
  }
  // Turning a flag off that the shared parameters hold takes it from one side only.
  auto event = make();
  event->setRealtime(true);
  // The flag is set before duplicating, so both sides hold "_r" when one of them drops it.
  auto duplicate = event->duplicate();
  event->setRealtime(false);
  EXPECT_FALSE(event->isRealtime());
  EXPECT_TRUE(duplicate->isRealtime());
}

TEST_F(ZIDEventTest, RealtimeAndDebugFlags) {
  auto event = make();
  EXPECT_FALSE(event->isRealtime());
  event->setRealtime(true);
  event->setDebug(true);
  EXPECT_TRUE(event->isRealtime());
  EXPECT_TRUE(event->isDebug());
  event->setDebug(false);
  EXPECT_FALSE(event->parameters().contains("_dbg"));
  // Set as a plain number or handed over as a value, a flag reads the same.
  for (const Value& on : {Value(1), ZIDValue::wrap(ZIDValue::initWithInt64(1))}) {
    // All three flags go in at once. The event is not public, which is what keeps names starting
    // with "_".
    auto given = ZIDEvent::initWithOrigin("app", false, "_x", 1, 0, {{"_r", on}, {"_dbg", on}, {"_c", on}});
    EXPECT_TRUE(given->isRealtime() && given->isDebug() && given->isConversion());
  }
  // A flag that is not a number reads as off and is logged instead of being taken as set.
  auto odd = ZIDEvent::initWithOrigin("app", false, "_x", 1, 0, {{"_r", Value("yes")}});
  EXPECT_FALSE(odd->isRealtime());
  EXPECT_TRUE(env.logged(16006));
  // An event made without flags reads those of parameters handed to a duplicate of it, and those
  // set later on it or on its duplicate.
  auto flagged = ZIDEvent::initWithOrigin("app", false, "_x", 1, 0, {{"_r", Value(1)}, {"_dbg", Value(1)}});
  auto plain = make({{"a", Value(1)}});
  // plain was made without flags, so an answer remembered from its creation would be false here;
  // the flags have to be read from the parameters handed in.
  auto handed = plain->duplicateWithParameters(flagged->sharedParameters());
  EXPECT_TRUE(handed->isRealtime() && handed->isDebug());
  auto marked = plain->duplicate();
  marked->setConversion(true);
  marked->setDebug(true);
  EXPECT_TRUE(marked->isConversion() && marked->isDebug());
  EXPECT_FALSE(plain->isConversion() || plain->isDebug() || plain->isRealtime());
  // An origin given among the parameters is replaced, not doubled.
  auto withOrigin = ZIDEvent::initWithOrigin("app", false, "_x", 1, 0, {{"_o", Value("other")}});
  EXPECT_EQ(withOrigin->parameters().size(), 1u);
  EXPECT_EQ(plainValue(withOrigin->parameters(), "_o"), Value("app"));
}

TEST_F(ZIDEventTest, DefaultParametersNeverOverrideTheEvent) {
  auto event = make({{"a", Value("own")}}, true);
  // The event's own "a" wins over the default, "b" is added, and "1bad" is refused for its name as
  // a parameter of the event would be.
  event->applyParameters({{"a", Value("default")}, {"b", Value(2)}, {"1bad", Value(3)}});
  EXPECT_EQ(plainValue(event->parameters(), "a"), Value("own"));
  EXPECT_EQ(plainValue(event->parameters(), "b"), Value(2));
  EXPECT_FALSE(event->parameters().contains("1bad"));
}

TEST_F(ZIDEventTest, ScreenParameters) {
  auto event = make();
  EXPECT_FALSE(event->addScreenParameters({{"_sc", Value("C")}}));  // no "_si"
  EXPECT_FALSE(event->addScreenParameters({{"_si", Value("x")}}));  // "_si" not a number
  // An empty "_sc" refuses the set although its "_si" is valid.
  EXPECT_FALSE(event->addScreenParameters({{"_si", Value(1)}, {"_sc", Value("")}}));
  EXPECT_TRUE(env.logged(16003));
  EXPECT_TRUE(event->addScreenParameters({{"_si", Value(7)}, {"_sc", Value("C")}, {"_sn", Value("N")}}));
  EXPECT_EQ(plainValue(event->parameters(), "_si"), Value(7));
  EXPECT_EQ(plainValue(event->parameters(), "_sn"), Value("N"));

  // An event that already names its screen keeps it: the offered parameters are refused, and "_si"
  // stays absent.
  auto named = make({{"_sn", Value("screen")}});
  EXPECT_FALSE(named->addScreenParameters({{"_si", Value(5)}}));
  EXPECT_FALSE(named->parameters().contains("_si"));

  // Events logged as screens come and go each carry the screen shown when they were logged, and
  // an invalid screen is refused, and reported, at every event that is given it.
  const Value::Dictionary first{{"_si", Value(7)}, {"_sc", Value("C")}, {"_sn", Value("N")}};
  const Value::Dictionary second{{"_si", Value(8)}, {"_sc", Value("D")}};
  // The name of 200 characters is what makes this screen invalid; its "_si" is a number like the
  // others.
  const Value::Dictionary invalid{{"_si", Value(9)}, {"_sn", Value(std::string(200, 'n'))}};
  // The order repeats one screen, leaves it and comes back to it, so an answer kept from an
  // earlier screen would show. The invalid one comes twice because it must be reported at the
  // second event as well.
  const Value::Dictionary* shown[] = {&first, &first, &second, &first, &invalid, &invalid, &second};
  for (const auto* screen : shown) {
    // Cleared for each event, so that 16004 can only stem from the event just made.
    env.clearCalls();
    auto logged = make({{"a", Value(1)}});
    bool valid = screen != &invalid;
    EXPECT_EQ(logged->addScreenParameters(*screen), valid);
    EXPECT_EQ(env.logged(16004), !valid);
    EXPECT_EQ(plainValue(logged->parameters(), "_si"), valid ? (*screen)["_si"] : Value());
    EXPECT_EQ(plainValue(logged->parameters(), "_sc"), valid ? (*screen)["_sc"] : Value());
    // The second screen has no "_sn"; after the first one, which has "N", nothing of that may be
    // left.
    EXPECT_EQ(plainValue(logged->parameters(), "_sn"), valid ? (*screen)["_sn"] : Value());
  }
}

// The caller's one pass over the parameters answers as the size estimate, the screen check and the
// search for collections each would.
TEST(ZIDParametersScan, AnswersAsEachCheckWould) {
  struct Case {
    Value::Dictionary parameters;
    bool screen;
    bool objectsOrCollections;
  };
  // Near misses such as "_sx", "_s" and "xsn" are not screen names. Bytes, dates and null count as
  // plain values, while a list, a map or an object sets the other flag, also when a screen name
  // stands beside it.
  const Case cases[] = {
      {{}, false, false},
      {{{"count", Value(3)}, {"text", Value("a longer text than fifteen bytes")}, {"real", Value(2.5)}}, false, false},
      {{{"_sx", Value(1)}, {"_s", Value(1)}, {"xsn", Value(1)}}, false, false},
      {{{"a", Value(1)}, {"_si", Value(4)}}, true, false},
      {{{"_sc", Value("Class")}}, true, false},
      {{{"bytes", Value(Data(40, 1))}, {"date", Value(Date(5))}, {"none", Value()}}, false, false},
      {{{"list", Value::array({1, "two", Value::array({3})})}}, false, true},
      {{{"map", Value::dictionary({{"k", "v"}, {"n", 1}})}, {"_sn", Value("N")}}, true, true},
      {{{"object", Value::object(std::make_shared<int>(1))}}, false, true},
  };
  for (const Case& c : cases) {
    // The scan's size estimate is held against the one worked out from the dictionary, and its
    // screen flag against both the expected answer and the separate check.
    const ZIDParametersScan scan = ZIDScanParameters(c.parameters);
    EXPECT_EQ(ZIDEstimatedEventSize("name", scan), ZIDEstimatedEventSize("name", c.parameters));
    EXPECT_EQ(scan.screenParameters, c.screen);
    EXPECT_EQ(scan.screenParameters, ZIDHasScreenParameters(c.parameters));
    EXPECT_EQ(scan.objectsOrCollections, c.objectsOrCollections);
  }
}

TEST_F(ZIDEventTest, CopiesKeepIdentityAndSanitiseAgain) {
  auto event = make({{"a", Value(1)}});
  auto copy = event->copyWithPreviousTimestamp(42);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->name(), "my_event");
  EXPECT_EQ(copy->timestamp(), 100);
  EXPECT_EQ(copy->previousTimestamp(), 42);
  EXPECT_EQ(plainValue(copy->parameters(), "a"), Value(1));
  // The new parameters replace the old ones instead of joining them, so "a" is gone; "_o" is there
  // again with the event's origin.
  auto other = event->copyWithParameters({{"b", Value("x")}});
  EXPECT_FALSE(other->parameters().contains("a"));
  EXPECT_EQ(plainValue(other->parameters(), "_o"), Value("app"));
}

TEST_F(ZIDEventTest, AggregatesWrapAtTheMaximum) {
  EXPECT_EQ(ZIDEventAggregates::initWithName("e", -1, 0, 0, 0), nullptr);
  EXPECT_TRUE(env.logged(17000));
  EXPECT_EQ(ZIDEventAggregates::initWithName("bad name", 0, 0, 0, 0), nullptr);
  // The lifetime and session counts start at the maximum and the bundle count at 1, so two of the
  // three increments wrap.
  auto aggregates = ZIDEventAggregates::initWithName("e", INT32_MAX, 1, INT32_MAX, 3);
  ASSERT_TRUE(aggregates);
  EXPECT_EQ(aggregates->lastSamplingRate(), 1);
  EXPECT_FALSE(aggregates->lastSampledComplexEventID());
  aggregates->incrementLifetimeCount();
  aggregates->incrementCurrentBundleCount();
  aggregates->incrementCurrentSessionCount();
  // INT32_MAX plus one does not fit a signed 32-bit integer, so the count goes back to 0. Each
  // wrap has its own code: 17001 for lifetime, 17003 for session, and no 17002 since the bundle
  // count just went from 1 to 2.
  EXPECT_EQ(aggregates->lifetimeCount(), 0);
  EXPECT_EQ(aggregates->currentBundleCount(), 2);
  EXPECT_EQ(aggregates->currentSessionCount(), 0);
  EXPECT_TRUE(env.logged(17001));
  EXPECT_FALSE(env.logged(17002));
  EXPECT_TRUE(env.logged(17003));
}

TEST_F(ZIDEventTest, UserAttributesAndRawEvents) {
  auto value = ZIDValue::initWithString(Value("v"));
  // An empty origin is accepted for an internal name such as "_id".
  auto attribute = ZIDUserAttribute::initWithOrigin("", "_id", value, 9);
  ASSERT_TRUE(attribute);
  EXPECT_FALSE(attribute->isPublic());
  EXPECT_TRUE(ZIDUserAttribute::initWithOrigin("app", "color", value, 9)->isPublic());
  EXPECT_EQ(ZIDUserAttribute::initWithOrigin("app", "bad name", value, 9), nullptr);
  // A missing value and an empty text are both refused, so neither can end up in an attribute.
  EXPECT_EQ(ZIDUserAttribute::initWithOrigin("app", "color", nullptr, 9), nullptr);
  EXPECT_EQ(ZIDUserAttribute::initWithOrigin("app", "color", ZIDValue::initWithString(Value("")), 9), nullptr);

  EXPECT_EQ(ZIDRawEventData::initWithRawEvent(nullptr, 1, 2), nullptr);
  EXPECT_TRUE(env.logged(28000));
  // The row number must not be negative, while the fingerprint may be, as the -4 below shows.
  EXPECT_EQ(ZIDRawEventData::initWithRawEvent(make(), -1, 2), nullptr);
  EXPECT_TRUE(env.logged(28001));
  auto raw = ZIDRawEventData::initWithRawEvent(make(), 3, -4);
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->rowID(), 3);
  EXPECT_EQ(raw->metadataFingerprint(), -4);
}

}  // namespace
