// Audience filters: number, string, parameter, event and property filters, and the definition check.
#include "sdk/measurement/reporters/audiences/ZIDAudienceFilterMatching.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBAudience.h"
#include "sdk/measurement/messages/ZMPBEventFilter.h"
#include "sdk/measurement/messages/ZMPBFilter.h"
#include "sdk/measurement/messages/ZMPBNumberFilter.h"
#include "sdk/measurement/messages/ZMPBPropertyFilter.h"
#include "sdk/measurement/messages/ZMPBStringFilter.h"
#include "sdk/measurement/model/values/ZIDEventAggregates.h"
#include "sdk/measurement/model/values/ZIDUserAttribute.h"
#include "sdk/measurement/model/values/ZIDValue.h"
#include "tests/sdk/measurement/reporters/ReportersTestSupport.h"

namespace {

// Exercises audience matching from the smallest part upward: number and string filters, then
// parameter values, events and user properties, and last the check of a whole audience definition.
// The builder functions turn plain arguments into filter messages and leave a field unset when its
// argument is null, so a case can present an incomplete definition. Answers have three states:
// match, mismatch, and an empty answer when no verdict can be given. Where a refusal matters, the
// test also looks for the log code recorded by the fixture's environment, because the empty answer
// alone does not tell one reason from another.
const ZIDFilterAnswer YES = true, NO = false, NIL = std::nullopt;

// Operands are passed as text, so the decimal digits reach the filter unrounded. The cases below
// fix the meaning of the types: 1 is less than, 2 greater than, 3 equal, and 4 a range that uses
// minimum and maximum in place of value.
std::shared_ptr<ZMPBNumberFilter> numberFilter(int32_t type, const char* value, const char* minimum = nullptr,
                                               const char* maximum = nullptr) {
  auto f = ZMPBNumberFilter::initWithMessageInfo();
  ZMPBSetInt32(f.get(), ZMPBNumberFilter::comparison_type, type);
  if (value) ZMPBSetString(f.get(), ZMPBNumberFilter::comparison_value, value);
  if (minimum) ZMPBSetString(f.get(), ZMPBNumberFilter::min_comparison_value, minimum);
  if (maximum) ZMPBSetString(f.get(), ZMPBNumberFilter::max_comparison_value, maximum);
  return f;
}

// Judging by the cases below, type 1 searches with a regular expression, 2 tests the start, 3 the
// end, 4 any position, 5 the whole text and 6 membership of the list. Only type 6 is given a list
// here, and it needs no expression.
std::shared_ptr<ZMPBStringFilter> stringFilter(int32_t type, const char* expression, bool caseSensitive,
                                               std::vector<std::string> list = {}) {
  auto f = ZMPBStringFilter::initWithMessageInfo();
  ZMPBSetInt32(f.get(), ZMPBStringFilter::match_type, type);
  if (expression) ZMPBSetString(f.get(), ZMPBStringFilter::expression, expression);
  ZMPBSetBool(f.get(), ZMPBStringFilter::case_sensitive, caseSensitive);
  // An empty list leaves the field unset, which is how the type 6 case without a list is built.
  if (!list.empty()) {
    Value::Array values;
    for (auto& s : list) values.push_back(Value(s));
    ZMPBSetArray(f.get(), ZMPBStringFilter::expression_list, values);
  }
  return f;
}

// The number and string parts are independent, so a test can build a filter with one, with neither
// or with both. The last two are definitions that the evaluator or the audience check must refuse.
std::shared_ptr<ZMPBFilter> valueFilter(const std::shared_ptr<ZMPBNumberFilter>& number,
                                        const std::shared_ptr<ZMPBStringFilter>& string, const char* name = nullptr,
                                        bool complement = false) {
  auto f = ZMPBFilter::initWithMessageInfo();
  if (number) ZMPBSetMessage(f.get(), ZMPBFilter::number_filter, number.get());
  if (string) ZMPBSetMessage(f.get(), ZMPBFilter::string_filter, string.get());
  if (name) ZMPBSetString(f.get(), ZMPBFilter::param_name, name);
  if (complement) ZMPBSetBool(f.get(), ZMPBFilter::complement, true);
  return f;
}

// The count filter is separate from the parameter filters: it is compared with how often the event
// occurred, not with a value the event carries. The session flag is written only when true, so
// otherwise the field keeps its default.
std::shared_ptr<ZMPBEventFilter> eventFilter(int32_t id, const char* name,
                                             std::vector<std::shared_ptr<ZMPBFilter>> parameters = {},
                                             std::shared_ptr<ZMPBNumberFilter> count = nullptr, bool session = false) {
  auto f = ZMPBEventFilter::initWithMessageInfo();
  ZMPBSetInt32(f.get(), ZMPBEventFilter::filter_id, id);
  if (name) ZMPBSetString(f.get(), ZMPBEventFilter::event_name, name);
  if (!parameters.empty()) ZMPBSetMessageArray(f.get(), ZMPBEventFilter::filters, parameters);
  if (count) ZMPBSetMessage(f.get(), ZMPBEventFilter::event_count_filter, count.get());
  if (session) ZMPBSetBool(f.get(), ZMPBEventFilter::session_scoped, true);
  return f;
}

// A null filter gives a property filter that names a property but has nothing to compare it with,
// which both the evaluator and the definition check must refuse.
std::shared_ptr<ZMPBPropertyFilter> propertyFilter(int32_t id, const char* name, std::shared_ptr<ZMPBFilter> filter) {
  auto f = ZMPBPropertyFilter::initWithMessageInfo();
  ZMPBSetInt32(f.get(), ZMPBPropertyFilter::filter_id, id);
  if (name) ZMPBSetString(f.get(), ZMPBPropertyFilter::property_name, name);
  if (filter) ZMPBSetMessage(f.get(), ZMPBPropertyFilter::filter, filter.get());
  return f;
}

class ZIDAudienceFilterMatchingTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so this environment is constructed afresh.
  // Within one test the recorded codes add up until they are cleared, so several refusals can be
  // checked together afterwards.
  ReportersTestEnvironment env_;
};

TEST_F(ZIDAudienceFilterMatchingTest, NumberComparisons) {
  // The double nearest to 0.1 is slightly above the decimal 0.1, yet it must count as equal. The
  // next line takes the neighbouring double, about 1.4e-17 higher, which must not, so any
  // tolerance has to be smaller than one step of a double.
  EXPECT_EQ(ZIDEvaluateDoubleNumberFilter(numberFilter(3, "0.1").get(), 0.1), YES);
  EXPECT_EQ(ZIDEvaluateDoubleNumberFilter(numberFilter(3, "0.1").get(), std::nextafter(0.1, 1.0)), NO);
  // A leading plus sign is accepted in the operand: "+2" is read as 2, and 1.5 is less than that.
  EXPECT_EQ(ZIDEvaluateDoubleNumberFilter(numberFilter(1, "+2").get(), 1.5), YES);
  // Greater than is strict, so a value equal to the operand is a mismatch.
  EXPECT_EQ(ZIDEvaluateDoubleNumberFilter(numberFilter(2, "2").get(), 2.0), NO);
  // Both ends belong to the range: 1 and 5 match as well as 3. The filter is a temporary that
  // lives until the end of the full expression, so the raw pointer stays valid during the call.
  for (int64_t v : {1, 3, 5}) EXPECT_EQ(ZIDEvaluateInt64NumberFilter(numberFilter(4, nullptr, "1", "5").get(), v), YES);
  EXPECT_EQ(ZIDEvaluateInt64NumberFilter(numberFilter(4, nullptr, "1", "5").get(), 6), NO);
  EXPECT_EQ(ZIDEvaluateDoubleNumberFilter(numberFilter(4, nullptr, "1", "5").get(), 5.0), YES);
  // Exact decimals: no rounding of large integers.
  EXPECT_EQ(ZIDEvaluateInt64NumberFilter(numberFilter(3, "9007199254740993").get(), 9007199254740993), YES);
  // 9007199254740993 is 2^53 + 1, which a double cannot hold and rounds to 9007199254740992. A
  // comparison made through double would therefore answer YES here.
  EXPECT_EQ(ZIDEvaluateInt64NumberFilter(numberFilter(3, "9007199254740993").get(), 9007199254740992), NO);
  // Refused definitions.
  EXPECT_EQ(ZIDEvaluateInt64NumberFilter(numberFilter(0, "1").get(), 1), NIL);
  EXPECT_EQ(ZIDEvaluateInt64NumberFilter(numberFilter(5, "1").get(), 1), NIL);
  // Text that is no number must give an empty answer. Were "abc" read as 0, the test 1 < 0 would
  // give an ordinary mismatch and hide the bad definition.
  EXPECT_EQ(ZIDEvaluateInt64NumberFilter(numberFilter(1, "abc").get(), 1), NIL);
  // A range with only one bound is refused rather than treated as open ended.
  EXPECT_EQ(ZIDEvaluateInt64NumberFilter(numberFilter(4, nullptr, "1", nullptr).get(), 1), NIL);
  // The four refusals above leave their codes in the same log, so they are checked in one go; the
  // streamed code tells which one was absent.
  for (int64_t code : {8007, 8011, 8008, 8010}) EXPECT_TRUE(env_.logged(code)) << code;
  // A message with no field set is not a valid number filter, and this is reported under a code of
  // its own.
  EXPECT_FALSE(ZIDIsValidNumberFilter(ZMPBNumberFilter::initWithMessageInfo().get()));
  EXPECT_TRUE(env_.logged(8006));
}

TEST_F(ZIDAudienceFilterMatchingTest, StringComparisons) {
  struct Case {
    int32_t type;
    const char* expression;
    bool caseSensitive;
    const char* value;
    ZIDFilterAnswer answer;
  };
  // The rows come in pairs that differ in one respect. "b" is found inside "abc" but "^b$" is not,
  // so a pattern is searched for anywhere unless it anchors itself. "É" matches the é in "caféx",
  // so ignoring case must reach beyond ASCII. Type 5 rejects "ab" against "abc" because it needs
  // the whole text, and type 7 gives NO even for identical text.
  const Case cases[] = {
      {2, "ab", false, "ABc", YES},  {2, "ab", true, "ABc", NO},  {1, "b", true, "abc", YES},
      {1, "B", false, "abc", YES},   {1, "B", true, "abc", NO},   {1, "^b$", false, "abc", NO},
      {3, "BC", false, "abc", YES},  {3, "BC", true, "abc", NO},  {3, "abcd", false, "abc", NO},
      {4, "É", false, "caféx", YES}, {4, "x", true, "abc", NO},   {5, "ABC", false, "abc", YES},
      {5, "ABC", true, "abc", NO},   {5, "ab", false, "abc", NO}, {7, "abc", true, "abc", NO},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZIDEvaluateStringFilter(stringFilter(c.type, c.expression, c.caseSensitive).get(), std::string(c.value)),
              c.answer)
        << c.type << " " << c.expression << " " << c.value;
  }
  // "abc" equals the list entry "ABC" once case is ignored; the next line repeats the comparison
  // with case respected and finds no entry.
  EXPECT_EQ(ZIDEvaluateStringFilter(stringFilter(6, nullptr, false, {"x", "ABC"}).get(), std::string("abc")), YES);
  EXPECT_EQ(ZIDEvaluateStringFilter(stringFilter(6, nullptr, true, {"x", "ABC"}).get(), std::string("abc")), NO);
  // Type 7 is a valid definition although its table row does not match, which is why that row
  // expects NO and not an empty answer.
  EXPECT_TRUE(ZIDIsValidStringFilter(stringFilter(7, "abc", true).get()));

  // An unclosed group is no valid pattern, so the filter is refused instead of counting as a
  // mismatch.
  EXPECT_EQ(ZIDEvaluateStringFilter(stringFilter(1, "(", true).get(), std::string("abc")), NIL);
  EXPECT_TRUE(env_.logged(9004));
  EXPECT_EQ(ZIDEvaluateStringFilter(stringFilter(6, nullptr, true).get(), std::string("abc")), NIL);
  EXPECT_TRUE(env_.logged(9003));
  EXPECT_EQ(ZIDEvaluateStringFilter(stringFilter(2, nullptr, true).get(), std::string("abc")), NIL);
  EXPECT_TRUE(env_.logged(9002));
  // An absent value differs from an empty text: "" would simply fail to start with "a", while no
  // value at all gives an empty answer and a log entry.
  EXPECT_EQ(ZIDEvaluateStringFilter(stringFilter(2, "a", true).get(), std::nullopt), NIL);
  EXPECT_TRUE(env_.logged(9005));
  // A pattern that backtracks without end is cut off, not left to run.
  std::string subject(64, 'a');
  // The $ demands the end before the b, so this pattern cannot match, but 64 letters can be
  // divided among the nested groups in 2^63 ways. The answer must be NO, not empty, when the
  // search is given up.
  EXPECT_EQ(ZIDEvaluateStringFilter(stringFilter(1, "(a+)+$b", true).get(), subject + "c"), NO);
}

TEST_F(ZIDAudienceFilterMatchingTest, ParameterValuesAndComplement) {
  auto greater40 = valueFilter(numberFilter(2, "40"), nullptr);
  // Text that reads as a number is converted first, so "42" is compared as 42 > 40.
  EXPECT_EQ(ZIDEvaluateParameterValue(greater40.get(), ZIDValue::initWithString(Value("42")).get()), YES);
  EXPECT_EQ(ZIDEvaluateParameterValue(greater40.get(), ZIDValue::initWithString(Value("x")).get()), NIL);
  EXPECT_TRUE(env_.logged(7001));
  // Infinity has no decimal form to compare, so it is refused even though it would be greater than
  // 40 as a double.
  EXPECT_EQ(ZIDEvaluateParameterValue(greater40.get(), ZIDValue::initWithDouble(INFINITY).get()), NIL);
  EXPECT_TRUE(env_.logged(7002));
  // There is no conversion the other way: an integer given to a string filter is refused, not
  // turned into the text "1".
  EXPECT_EQ(ZIDEvaluateParameterValue(valueFilter(nullptr, stringFilter(5, "a", true)).get(),
                                      ZIDValue::initWithInt64(1).get()),
            NIL);
  EXPECT_TRUE(env_.logged(7003));
  EXPECT_EQ(ZIDEvaluateParameterValue(valueFilter(nullptr, nullptr).get(), ZIDValue::initWithInt64(1).get()), NIL);
  EXPECT_TRUE(env_.logged(7000));

  // With the complement set, 3 > 40 is false and becomes YES.
  auto notGreater = valueFilter(numberFilter(2, "40"), nullptr, nullptr, true);
  EXPECT_EQ(ZIDEvaluateParameterValue(notGreater.get(), ZIDValue::initWithInt64(3).get()), YES);
  // The complement turns round only a real verdict. An unreadable value keeps its empty answer;
  // otherwise bad input would count as a match.
  EXPECT_EQ(ZIDEvaluateParameterValue(notGreater.get(), ZIDValue::initWithString(Value("x")).get()), NIL);
}

TEST_F(ZIDAudienceFilterMatchingTest, EventFilters) {
  auto numeric = eventFilter(0, "purchase", {valueFilter(numberFilter(2, "40"), nullptr, "amount")});
  ZIDEventParameters stringAmount{{"amount", ZIDValue::initWithString(Value("42"))}};
  // The same text "42" passed the parameter test above, but inside an event filter a text
  // parameter is refused for a number filter. The integer 42 below is accepted.
  EXPECT_EQ(ZIDEvaluateEventFilter(numeric.get(), "purchase", stringAmount, nullptr), NIL);
  EXPECT_TRUE(env_.logged(7010));
  ZIDEventParameters intAmount{{"amount", ZIDValue::initWithInt64(42)}};
  EXPECT_EQ(ZIDEvaluateEventFilter(numeric.get(), "purchase", intAmount, nullptr), YES);
  // An event that lacks the filtered parameter gives no verdict, rather than a mismatch.
  EXPECT_EQ(ZIDEvaluateEventFilter(numeric.get(), "purchase", {}, nullptr), NIL);
  EXPECT_TRUE(env_.logged(7009));
  EXPECT_EQ(ZIDEvaluateEventFilter(numeric.get(), "other", intAmount, nullptr), NIL);
  EXPECT_TRUE(env_.logged(7006));
  // With no parameter filters and no count filter the name alone decides, and the null aggregates
  // do no harm because no count is needed.
  EXPECT_EQ(ZIDEvaluateEventFilter(eventFilter(0, "e").get(), "e", {}, nullptr), YES);

  // The count filter reads the session count when session scoped, else the lifetime count.
  auto aggregates = ZIDEventAggregates::initWithName("e", 10, 0, 2, 0);
  // The filter says greater than 4, which for whole counts is the same as at least 5.
  auto atLeast5 = numberFilter(2, "4");
  // The aggregates hold a lifetime count of 10 and a session count of 2, so 10 > 4 matches here
  // and 2 > 4 fails on the next line.
  EXPECT_EQ(ZIDEvaluateEventFilter(eventFilter(0, "e", {}, atLeast5).get(), "e", {}, aggregates.get()), YES);
  EXPECT_EQ(ZIDEvaluateEventFilter(eventFilter(0, "e", {}, atLeast5, true).get(), "e", {}, aggregates.get()), NO);
  auto foreign = ZIDEventAggregates::initWithName("f", 10, 0, 2, 0);
  // Aggregates kept for another event name must not be counted, even though their numbers would
  // satisfy the filter.
  EXPECT_EQ(ZIDEvaluateEventFilter(eventFilter(0, "e", {}, atLeast5).get(), "e", {}, foreign.get()), NIL);
  EXPECT_TRUE(env_.logged(7007));
}

TEST_F(ZIDAudienceFilterMatchingTest, PropertyFilters) {
  auto greater40 = propertyFilter(1, "level", valueFilter(numberFilter(2, "40"), nullptr));
  auto level = ZIDUserAttribute::initWithOrigin("app", "level", ZIDValue::initWithString(Value("42")), 0);
  // A user property given as text is converted to a number, unlike a text parameter in an event
  // filter.
  EXPECT_EQ(ZIDEvaluatePropertyFilter(greater40.get(), level.get()), YES);
  auto other = ZIDUserAttribute::initWithOrigin("app", "rank", ZIDValue::initWithInt64(42), 0);
  // The value 42 would pass, but the attribute's name is "rank" and not "level", so the filter
  // gives no verdict.
  EXPECT_EQ(ZIDEvaluatePropertyFilter(greater40.get(), other.get()), NIL);
  EXPECT_TRUE(env_.logged(7013));
  EXPECT_EQ(ZIDEvaluatePropertyFilter(propertyFilter(1, "level", nullptr).get(), level.get()), NIL);
  EXPECT_TRUE(env_.logged(7014));
  EXPECT_EQ(ZIDEvaluatePropertyFilter(greater40.get(), nullptr), NIL);
  EXPECT_TRUE(env_.logged(7012));
}

TEST_F(ZIDAudienceFilterMatchingTest, AudienceDefinitions) {
  // An absent ID and empty lists are left unset in the message, which lets the table below present
  // an audience without an ID or without filters.
  auto audience = [](std::optional<int32_t> id, std::vector<std::shared_ptr<ZMPBEventFilter>> events,
                     std::vector<std::shared_ptr<ZMPBPropertyFilter>> properties) {
    auto a = ZMPBAudience::initWithMessageInfo();
    if (id) ZMPBSetInt32(a.get(), ZMPBAudience::audience_id, *id);
    if (!events.empty()) ZMPBSetMessageArray(a.get(), ZMPBAudience::event_filters, events);
    if (!properties.empty()) ZMPBSetMessageArray(a.get(), ZMPBAudience::property_filters, properties);
    return a;
  };
  // Passes the definition check with a parameter filter and an event count filter both present, so
  // a row that uses it fails only for the reason it names.
  auto goodEvent = [](int32_t id) {
    return eventFilter(id, "e", {valueFilter(nullptr, stringFilter(5, "x", true), "p")}, numberFilter(2, "1"));
  };
  auto goodProperty = [](int32_t id) { return propertyFilter(id, "p", valueFilter(numberFilter(3, "1"), nullptr)); };
  ZIDAudienceLimits limits;
  struct Case {
    const char* name;
    std::shared_ptr<ZMPBAudience> audience;
    int64_t code;  // 0: valid
    const char* description;
  };
  // A count filter that asks for floating-point matching must be refused, since events are counted
  // in whole numbers.
  auto floatCount = numberFilter(2, "1");
  ZMPBSetBool(floatCount.get(), ZMPBNumberFilter::match_as_float, true);
  // The IDs run from 0 to 10, and 10 is itself out of range as a later row shows. Since the "too
  // many" row expects the count error, the number of filters has to be checked before their IDs.
  std::vector<std::shared_ptr<ZMPBEventFilter>> eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(goodEvent(i));
  // Code 9 is expected for faults of the audience itself, 10 for an event filter and 11 for a
  // property filter. The "shared id" row shows that both kinds draw on one set of IDs: the event
  // filter takes 3, so the property filter with 3 is the duplicate.
  const Case cases[] = {
      {"valid", audience(1, {goodEvent(0)}, {goodProperty(1)}), 0, ""},
      {"no id", audience(std::nullopt, {goodEvent(0)}, {}), 9, "Missing audience ID"},
      {"negative id", audience(-1, {goodEvent(0)}, {}), 9, "Audience ID is negative"},
      {"accepted id", audience(7, {goodEvent(0)}, {}), 9, "Duplicate audience ID"},
      // The wire form cannot tell a missing list from an empty one.
      {"no filters", audience(1, {}, {}), 9, "Audience filter count out of range"},
      {"too many", audience(1, eleven, {}), 9, "Audience filter count out of range"},
      {"shared id", audience(1, {goodEvent(3)}, {goodProperty(3)}), 11, "Duplicate property filter ID"},
      {"id out of range", audience(1, {goodEvent(10)}, {}), 10, "Event filter ID is out of range"},
      {"no event name", audience(1, {eventFilter(0, nullptr)}, {}), 10, "Event filter missing event name"},
      {"float count", audience(1, {eventFilter(0, "e", {}, floatCount)}, {}), 10,
       "Event filter has float event count filter"},
      {"both value filters",
       audience(1, {eventFilter(0, "e", {valueFilter(numberFilter(3, "1"), stringFilter(5, "x", true), "p")})}, {}), 10,
       "Event filter must have exactly one of number or string filter"},
      {"bad regex", audience(1, {eventFilter(0, "e", {valueFilter(nullptr, stringFilter(1, "(", true), "p")})}, {}), 10,
       "Event filter has invalid string filter"},
      {"no property filter", audience(1, {}, {propertyFilter(0, "p", nullptr)}), 11, "Property filter has no filter"},
  };
  for (const auto& c : cases) {
    // A new error for each row, so that a row cannot pass on the code left by the one before.
    Error error;
    // The set {7} holds the IDs already accepted, and only the "accepted id" row uses 7.
    bool valid = ZIDValidateAudience(c.audience.get(), {7}, limits, &error);
    EXPECT_EQ(valid, c.code == 0) << c.name;
    if (c.code != 0) {
      EXPECT_EQ(error.code(), c.code) << c.name;
      EXPECT_EQ(error.localizedDescription(), c.description) << c.name;
    }
  }
}

}  // namespace
