// Sanitising of parameter dictionaries: refused names and values, error parameters, count limits,
// item arrays and the value/currency rule; the internal error event.
#include "sdk/measurement/model/validation/ZIDEventRules.h"

#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "platform/foundation/Text.h"
#include "sdk/measurement/model/validation/ZIDErrorCode.h"
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// The unit may be several bytes long: with a one-character unit the count is the length in code
// points, whatever its size in bytes.
std::string repeated(const std::string& unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// The plain form of a sanitised entry.
Value plain(const Value::Dictionary& parameters, const char* key) {
  // A missing key answers null, so a test can expect absence by comparing with Value().
  const Value* v = parameters.find(key);
  if (!v) return Value();
  auto inner = ZIDValue::fromObject(*v);
  return inner ? inner->value() : *v;
}

class ItemLimits : public ZIDRemoteConfigLimits {
 public:
  explicit ItemLimits(bool enabled) : enabled_(enabled) {}
  bool itemScopedCustomParameterEnabled() const override { return enabled_; }

 private:
  bool enabled_;
};

class ZIDEventRulesTest : public ::testing::Test {
 protected:
  // The limits are installed through a free function and outlive the fixture. Clearing them here,
  // even after a failed assertion, keeps one test's limits from the next.
  ~ZIDEventRulesTest() override { ZIDSetRemoteConfigLimits(nullptr); }
  ModelTestEnvironment env;

  // A null event name gives the rules a null value instead of a text. The last argument, false,
  // marks top-level parameters; an item's own dictionary is sanitised with true. Empty parameters
  // do not fit here, as they give no dictionary and would be recorded as a failure.
  Value::Dictionary sanitise(const Value::Dictionary& p, const char* event = "my_event", bool isPublic = true) {
    auto out = ZIDSanitizedEventParameters(p, event ? Value(event) : Value(), isPublic, false);
    EXPECT_TRUE(out.has_value());
    return out.value_or(Value::Dictionary{});
  }
};

// New numbers and text are stored plain, in the one form each type has (booleans and unsigned
// integers as 64-bit integers, unsigned ones past the signed range as doubles of the same value);
// a value handed over stays the same object; the error parameters
// and arrays stay wrapped. Every entry reads back through ZIDValueView with its type.
TEST_F(ZIDEventRulesTest, NewScalarsAreStoredPlainAndHandedOverValuesKept) {
  EXPECT_FALSE(ZIDSanitizedEventParameters({}, Value("e"), true, false).has_value());
  // This value goes in already wrapped and must come out as the same object: the check below
  // compares pointers, not contents.
  auto given = ZIDValue::initWithString(Value("given"));
  auto out = sanitise({{"bad name", Value("x")},
                       {"t", Value("a text longer than any small-string buffer")},
                       {"g", ZIDValue::wrap(given)},
                       {"long", Value(repeated("x", 101))},
                       {"r", Value(-2.5)},
                       {"f", Value(false)},
                       {"d", Value(true)},
                       {"u", Value(uint64_t(1) << 62)},
                       {"u63", Value(uint64_t(1) << 63)},
                       {"umax", Value(UINT64_MAX)},
                       {"i", Value(2)}});
  // "bad name" and "long" are gone. The first refusal sets "_err" and "_ev"; the 101 characters of
  // "long" add no "_el", because a later refusal does not change what the first recorded.
  EXPECT_EQ(out.keys(), (std::vector<std::string>{"t", "g", "r", "f", "d", "u", "u63", "umax", "i", "_err", "_ev"}));
  EXPECT_EQ(ZIDValue::fromObject(out["g"]), given);
  struct Case {
    const char* key;
    Value::Type stored;
    ZIDValueType type;
    Value value;
  };
  // 2^62 fits the signed range and stays an integer. 2^63 is one past the largest int64_t and
  // becomes a real, and so does UINT64_MAX, which as a double rounds to 2^64.
  for (const Case& c :
       {Case{"t", Value::Type::String, ZIDValueTypeString, Value("a text longer than any small-string buffer")},
        Case{"r", Value::Type::Real, ZIDValueTypeDouble, Value(-2.5)},
        Case{"f", Value::Type::Integer, ZIDValueTypeInt64, Value(0)},
        Case{"d", Value::Type::Integer, ZIDValueTypeInt64, Value(1)},
        Case{"u", Value::Type::Integer, ZIDValueTypeInt64, Value(int64_t(1) << 62)},
        Case{"u63", Value::Type::Real, ZIDValueTypeDouble, Value(9223372036854775808.0)},
        Case{"umax", Value::Type::Real, ZIDValueTypeDouble, Value(18446744073709551615.0)},
        Case{"i", Value::Type::Integer, ZIDValueTypeInt64, Value(2)}}) {
    SCOPED_TRACE(c.key);
    const Value& stored = out[c.key];
    EXPECT_EQ(stored.type(), c.stored);
    EXPECT_FALSE(stored.isUnsigned());
    auto view = ZIDValueView::of(stored);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->valueType(), c.type);
    EXPECT_EQ(view->value(), c.value);
    // A shared value made on request holds the same type and object.
    EXPECT_TRUE(view->retained()->isEqual(ZIDValue(c.type, c.value)));
  }
  for (const char* key : {"_err", "_ev"}) EXPECT_NE(ZIDValue::inObject(out[key]), nullptr) << key;
  EXPECT_EQ(ZIDValueView::of(out["_err"])->int64Value(), ZIDErrorCodeInvalidParameterName);
}

// Parameters the caller gives up sanitise as a copy of them does, whether they are kept as they are
// or entries are refused or converted.
TEST_F(ZIDEventRulesTest, GivenUpParametersSanitiseAsTheirCopy) {
  auto described = [](const std::optional<Value::Dictionary>& out) {
    std::string text;
    for (const auto& [key, value] : out.value_or(Value::Dictionary{}))
      text += key + "=" + ZIDValueView::of(value)->description() + ";";
    return text;
  };
  // In turn: nothing to change; a boolean to turn into an integer; a name starting with a digit
  // and a text one character over the limit of 100.
  const Value::Dictionary cases[] = {
      {{"a", Value("x")}, {"b", Value(2)}, {"c", Value(0.5)}},
      {{"a", Value("x")}, {"flag", Value(true)}},
      {{"a", Value("x")}, {"1bad", Value(2)}, {"c", Value(repeated("y", 101))}},
  };
  for (const auto& c : cases) {
    auto copied = ZIDSanitizedEventParameters(c, Value("my_event"), true, false);
    // The temporary can be taken over by the call, while the const c above has to be left
    // unchanged.
    auto given = ZIDSanitizedEventParameters(Value::Dictionary(c), Value("my_event"), true, false);
    EXPECT_EQ(described(given), described(copied));
    // Without this, two missing results would compare equal as empty texts.
    EXPECT_FALSE(described(copied).empty());
  }
}

TEST_F(ZIDEventRulesTest, RefusedEntriesAreDescribedOnce) {
  struct Case {
    const char* label;
    Value::Dictionary parameters;
    int64_t err;
    const char* ev;
    Value el;  // null: absent
  };
  const std::string longValue = repeated("v", 101);
  const std::string longName = repeated("n", 41);
  // Code 3 stands for a name of wrong form or length, 14 for a reserved prefix and 4 for a refused
  // value. "_el" appears when a length is at fault, as 41 or 101, and for a value that is not
  // UTF-8, where "ok\xff" counts 3. The split literals end the hex escape, which would otherwise
  // take the "a" of "ame" as another digit.
  std::vector<Case> cases = {
      {"reserved prefix", {{"zodevozo_x", Value(1)}}, 14, "zodevozo_x", Value()},
      {"digit first", {{"1abc", Value(1)}}, 3, "1abc", Value()},
      {"underscore first", {{"_abc", Value(1)}}, 3, "_abc", Value()},
      {"other reserved prefix", {{"za_x", Value(1)}}, 14, "za_x", Value()},
      {"space inside", {{"a b", Value(1)}}, 3, "a b", Value()},
      {"long name", {{longName, Value(1)}}, 3, nullptr, Value(41)},
      {"long value", {{"p", Value(longValue)}}, 4, "p", Value(101)},
      {"first error wins", {{"1abc", Value(1)}, {"zodevozo_x", Value(1)}}, 3, "1abc", Value()},
      // "_ev" shows each byte that is not UTF-8 as U+FFFD.
      {"name not UTF-8",
       {{"n\xff"
         "ame",
         Value(1)}},
       3,
       "n\xef\xbf\xbd"
       "ame",
       Value()},
      {"value not UTF-8", {{"p", Value("ok\xff")}}, 4, "p", Value(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto out = sanitise(c.parameters);
    EXPECT_EQ(plain(out, "_err"), Value(c.err));
    // A null ev marks the long name: its 41 characters are cut to 40 and "..." is added.
    if (c.ev) EXPECT_EQ(plain(out, "_ev"), Value(c.ev));
    else EXPECT_EQ(plain(out, "_ev"), Value(repeated("n", 40) + "..."));
    EXPECT_EQ(plain(out, "_el"), c.el);
    for (const auto& [key, value] : c.parameters) EXPECT_FALSE(out.contains(key)) << key;
  }
}

// Text that is not UTF-8 is refused in public and internal events alike, also when it comes
// wrapped as a measurement value; every other entry stays.
TEST_F(ZIDEventRulesTest, TextThatIsNotUTF8IsRefusedInEveryEvent) {
  for (bool isPublic : {true, false}) {
    for (bool wrapped : {false, true}) {
      SCOPED_TRACE(std::string(isPublic ? "public" : "internal") + (wrapped ? ", wrapped" : ""));
      // A wrapped value is otherwise kept as the same object, so its text has to be looked at
      // inside the wrapper.
      Value bad = wrapped ? ZIDValue::wrap(ZIDValue::initWithString(Value("b\xff"))) : Value("b\xff");
      auto out = sanitise({{"p", bad}, {"q", Value("fine")}}, isPublic ? "my_event" : "my_internal", isPublic);
      EXPECT_FALSE(out.contains("p"));
      EXPECT_EQ(plain(out, "q"), Value("fine"));
      EXPECT_EQ(plain(out, "_err"), Value(4));
      EXPECT_EQ(plain(out, "_ev"), Value("p"));
    }
  }
}

// Names at the limits of the rules pass as they are: the longest, letters beyond ASCII, and for an
// internal event the names a public one may not use.
TEST_F(ZIDEventRulesTest, NamesAtTheLimitsPass) {
  // 40 characters is the longest name that passes; 41 is refused in the cases above. The second
  // name has five letters in seven bytes.
  const std::string longest = repeated("n", 40);
  auto out = sanitise({{longest, Value(1)}, {"gr\u00f6\u00dfe", Value(2)}, {"x_9", Value(3)}});
  EXPECT_EQ(plain(out, longest.c_str()), Value(1));
  EXPECT_EQ(plain(out, "gr\u00f6\u00dfe"), Value(2));
  EXPECT_EQ(plain(out, "x_9"), Value(3));
  EXPECT_FALSE(out.contains("_err"));
  // An internal event may use a leading underscore, a reserved prefix or a leading digit. Not
  // every rule is lifted for it: "a-b" is still refused in one of the cases further down.
  auto internal = sanitise({{"_abc", Value(1)}, {"zodevozo_x", Value(2)}, {"9a", Value(3)}}, "_internal", false);
  EXPECT_EQ(plain(internal, "_abc"), Value(1));
  EXPECT_EQ(plain(internal, "zodevozo_x"), Value(2));
  EXPECT_EQ(plain(internal, "9a"), Value(3));
  EXPECT_FALSE(internal.contains("_err"));
}

TEST_F(ZIDEventRulesTest, UnsupportedValueTypeIsDroppedAndLogged) {
  auto out = sanitise({{"when", Value(Date(5))}, {"ok", Value("y")}});
  EXPECT_FALSE(out.contains("when"));
  EXPECT_TRUE(out.contains("ok"));
  EXPECT_TRUE(env.logged(18015));
}

TEST_F(ZIDEventRulesTest, ParameterLimitRemovesLastSortedPublicNames) {
  Value::Dictionary p;
  // Numbers below 10 get a leading zero so that sorting as text follows the number. Unpadded, "p9"
  // would sort after "p25" and be the one removed.
  for (int i = 0; i < 26; ++i) p.set("p" + std::string(i < 10 ? "0" : "") + std::to_string(i), Value(i));
  // "_internal" makes 27 entries, but it is not public and takes none of the 25 places, so just
  // "p25" is one too many.
  p.set("_internal", Value(1));
  auto out = sanitise(p, "my_event", false);
  EXPECT_FALSE(out.contains("p25"));
  EXPECT_TRUE(out.contains("p24"));
  EXPECT_TRUE(out.contains("_internal"));
  EXPECT_EQ(plain(out, "_err"), Value(5));
  EXPECT_FALSE(out.contains("_ev"));
  EXPECT_FALSE(out.contains("_el"));
  EXPECT_TRUE(env.logged(18017));
}

// The whole output in order, each entry as key=plain value (handed-over values marked "*"), and
// the monitor codes in order: kept entries stay where they were, refusals leave a gap and the
// error parameters not given as entries come last.
TEST_F(ZIDEventRulesTest, OutputOrderAndLogsFollowTheInput) {
  auto wrapped = [](Value v) { return ZIDValue::wrap(ZIDValue::valueFromObject(v)); };
  struct Case {
    const char* label;
    Value::Dictionary parameters;
    const char* event;
    bool isPublic;
    const char* expected;
    std::vector<int64_t> codes;
  };
  const std::string tooLong = repeated("y", 300);
  // In the second case the refused "x" records code 4, and the wrapped "_err" of 9 and "_el" of 7
  // yield to it but keep their places. In the third a plain "_err" of 5 wins over the code
  // recorded for "a-b". "_ev" was given in neither, so it is added last.
  std::vector<Case> cases = {
      {"refusals in between",
       {{"b", Value(1)}, {"1bad", Value(2)}, {"a", Value("x")}, {"zodevozo_q", Value(3)}, {"c", Value(Date(5))}},
       "my_event",
       true,
       "b=1 a=x _err=3 _ev=1bad",
       {13003, 13008, 35001, 18015}},
      {"handed-over error entries give way to a new error",
       {{"_el", wrapped(Value(7))}, {"x", Value(tooLong)}, {"_err", wrapped(Value(9))}, {"k", wrapped(Value(2))}},
       "_e",
       false,
       "_el=300 _err=4 k=2* _ev=x",
       {13000}},
      {"a given error code replaces the recorded one in place",
       {{"a-b", Value(1)}, {"_err", Value(5)}, {"z", Value(1.5)}},
       "my_event",
       false,
       "_err=5 z=1.5 _ev=a-b",
       {13002}},
      {"values handed over stay as they are",
       {{"z", wrapped(Value("s"))}, {"_o", wrapped(Value("app"))}, {"a", wrapped(Value(1))}},
       "my_event",
       false,
       "z=s* _o=app* a=1*",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Codes left from the case before would otherwise appear in this one's list.
    env.clearCalls();
    auto out = sanitise(c.parameters, c.event, c.isPublic);
    std::string described;
    for (const auto& [key, value] : out) {
      const Value* given = c.parameters.find(key);
      // Plain entries have no wrapped object, so fromObject gives null on both sides; the middle
      // test keeps two nulls from counting as the same object.
      bool same = given && ZIDValue::fromObject(*given) && ZIDValue::fromObject(*given) == ZIDValue::fromObject(value);
      described +=
          (described.empty() ? "" : " ") + key + "=" + plain(out, key.c_str()).stringValue() + (same ? "*" : "");
    }
    EXPECT_EQ(described, c.expected);
    EXPECT_EQ(env.codes(), c.codes);
  }
}

// The value length limit is read for every sanitising: a new limit takes effect at once.
TEST_F(ZIDEventRulesTest, ValueLengthLimitFollowsTheInstalledLimits) {
  class LengthLimits : public ZIDRemoteConfigLimits {
   public:
    explicit LengthLimits(int64_t length) : length_(length) {}
    int64_t maxPublicEventParameterValueLength() const override { return length_; }

   private:
    int64_t length_;
  };
  const std::string text = repeated("v", 150);
  // The text has 150 characters. The limit goes up, down and then to the exact length, so a limit
  // remembered from an earlier pass gives a wrong answer: after 200 allowed the text, 149 must
  // refuse it.
  for (int64_t limit : {100, 200, 149, 150}) {
    SCOPED_TRACE(limit);
    ZIDSetRemoteConfigLimits(std::make_shared<LengthLimits>(limit));
    auto out = sanitise({{"p", Value(text)}, {"q", Value(text)}});
    EXPECT_EQ(out.contains("p"), limit >= 150);
    EXPECT_EQ(out.contains("q"), limit >= 150);
    EXPECT_EQ(out.contains("_err"), limit < 150);
  }
}

// Text is measured in code points, not bytes: text of many bytes within the limit passes, and one
// more code point is refused, under the public limit (100) and under the internal one (256), which
// an event with an internal name keeps whether it is logged as public or internal.
TEST_F(ZIDEventRulesTest, TextValuesAreMeasuredInCodePoints) {
  const std::string accented = "\u00e9";  // two bytes, one code point
  struct Case {
    const char* label;
    const char* event;
    bool isPublic;
    std::string text;
    bool kept;
  };
  // Name and flag together choose the limit. "app_update" is refused at 101 characters when public
  // and at 257 when internal, while "my_internal" logged as internal keeps a text of 300.
  const std::vector<Case> cases = {
      {"public, 100 two-byte", "my_event", true, repeated(accented, 100), true},
      {"public, 101 two-byte", "my_event", true, repeated(accented, 101), false},
      {"public, 100 four-byte", "my_event", true, repeated("\U0001F600", 100), true},
      {"public, internal name, 101", "app_update", true, repeated("x", 101), false},
      {"internal name, 256 two-byte", "_e", false, repeated(accented, 256), true},
      {"internal name, 257 two-byte", "_e", false, repeated(accented, 257), false},
      {"public name with an internal one, 257", "app_update", false, repeated("x", 257), false},
      {"internal event, other name, 300", "my_internal", false, repeated(accented, 300), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto out = sanitise({{"p", Value(c.text)}, {"n", Value(7)}}, c.event, c.isPublic);
    EXPECT_EQ(plain(out, "n"), Value(7));
    EXPECT_EQ(plain(out, "p"), c.kept ? Value(c.text) : Value());
    EXPECT_EQ(plain(out, "_err"), c.kept ? Value() : Value(4));
    // "_el" counts code points too: 101 two-byte letters give 101, not 202.
    EXPECT_EQ(plain(out, "_el"), c.kept ? Value() : Value(static_cast<long long>(Text::codePointCount(c.text))));
  }
}

TEST_F(ZIDEventRulesTest, ItemsArrays) {
  Value::Array items;
  for (int i = 0; i < 250; ++i) items.push_back(Value::dictionary({{"item_id", Value(std::to_string(i))}}));
  auto out = sanitise({{"items", Value(items)}}, "purchase");
  auto array = ZIDValue::fromObject(out["items"]);
  ASSERT_TRUE(array && array->isArray());
  EXPECT_EQ(array->arrayValue().size(), 200u);
  EXPECT_EQ(plain(out, "_err"), Value(17));
  EXPECT_EQ(plain(out, "_ev"), Value("items"));

  // A non-dictionary element is dropped and named with its index.
  out = sanitise({{"items", Value::array({Value::dictionary({{"item_id", Value("a")}}),
                                          Value::dictionary({{"item_id", Value("b")}}), Value("bad")})}},
                 "purchase");
  EXPECT_EQ(ZIDValue::fromObject(out["items"])->arrayValue().size(), 2u);
  EXPECT_EQ(plain(out, "_err"), Value(4));
  // The index counts from 0 in the array as given, so the third element is items[2].
  EXPECT_EQ(plain(out, "_ev"), Value("items[2]"));

  struct Case {
    const char* label;
    const char* event;
    const char* param;
    int64_t err;
    const char* ev;
  };
  // Code 21 refuses an array in an event that does not take items and names the event; code 20
  // refuses an array under another parameter name and names that parameter. A missing event name
  // is shown as "(nil)".
  for (const Case& c : std::vector<Case>{{"not ecommerce", "my_event", "items", 21, "my_event"},
                                         {"not items", "purchase", "things", 20, "things"},
                                         {"no event", nullptr, "items", 21, "(nil)"}}) {
    SCOPED_TRACE(c.label);
    out = sanitise({{c.param, Value::array({Value::dictionary({{"item_id", Value("a")}})})}}, c.event);
    EXPECT_FALSE(out.contains(c.param));
    EXPECT_EQ(plain(out, "_err"), Value(c.err));
    EXPECT_EQ(plain(out, "_ev"), Value(c.ev));
  }
}

TEST_F(ZIDEventRulesTest, ItemCustomParameterLimit) {
  // item_id and price are standard item parameters and do not count as custom. The names c00 to
  // c29 make 30 custom ones, three more than the 27 that pass when they are enabled.
  Value::Dictionary item{{"item_id", Value("x")}, {"price", Value(2.5)}};
  for (int i = 0; i < 30; ++i) item.set("c" + std::string(i < 10 ? "0" : "") + std::to_string(i), Value(i));
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    ZIDSetRemoteConfigLimits(std::make_shared<ItemLimits>(enabled));
    auto out = ZIDSanitizedEventParameters(item, Value("purchase"), true, true);
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->contains("item_id"));
    EXPECT_TRUE(out->contains("price"));
    size_t custom = 0;
    for (const auto& [key, value] : *out) custom += key[0] == 'c';
    EXPECT_EQ(custom, enabled ? 27u : 0u);
    EXPECT_EQ(plain(*out, "_err"), Value(enabled ? 28 : 23));
  }
}

TEST_F(ZIDEventRulesTest, ErrorValueIsCutNotRefused) {
  // The "_ev" of an "_err" event is cut to 256 characters plus "..." and "_el" keeps the full
  // length of 300.
  auto out = sanitise({{"_err", Value(4)}, {"_ev", Value(repeated("x", 300))}}, "_err", false);
  EXPECT_EQ(plain(out, "_ev"), Value(repeated("x", 256) + "..."));
  EXPECT_EQ(plain(out, "_el"), Value(300));
  // A text already cut has 259 characters, over the limit. It has to pass unchanged and without
  // "_el", or sanitising again would cut it a second time and report 259 as its length.
  std::string cut = repeated("x", 256) + "...";
  out = sanitise({{"_err", Value(4)}, {"_ev", Value(cut)}}, "_err", false);
  EXPECT_EQ(plain(out, "_ev"), Value(cut));
  EXPECT_FALSE(out.contains("_el"));
}

TEST_F(ZIDEventRulesTest, ValueNeedsNumberAndCurrency) {
  struct Case {
    Value::Dictionary parameters;
    bool valid;
    int64_t err;
    const char* ev;
  };
  // Without "value" there is nothing to check, so empty parameters are valid. The text "9" is
  // refused with 18 although it looks like a number, and a number without currency gives 19.
  std::vector<Case> cases = {
      {{}, true, 0, nullptr},
      {{{"value", ZIDValue::wrap(ZIDValue::initWithDouble(9.99))},
        {"currency", ZIDValue::wrap(ZIDValue::initWithString(Value("EUR")))}},
       true,
       0,
       nullptr},
      {{{"value", ZIDValue::wrap(ZIDValue::initWithDouble(9.99))}}, false, 19, "currency"},
      {{{"value", ZIDValue::wrap(ZIDValue::initWithString(Value("9")))}}, false, 18, "value"},
  };
  for (auto& c : cases) {
    // Read before the call, because the call edits the dictionary: an invalid "value" is removed
    // and the error parameters are added.
    bool had = c.parameters.contains("value");
    EXPECT_EQ(ZIDValidateValueAndCurrency(c.parameters), c.valid);
    EXPECT_EQ(c.parameters.contains("value"), had && c.valid);
    if (c.err) {
      EXPECT_EQ(plain(c.parameters, "_err"), Value(c.err));
      EXPECT_EQ(plain(c.parameters, "_ev"), Value(c.ev));
    }
  }
}

TEST_F(ZIDEventRulesTest, ErrorEventsReachTheInternalLogger) {
  std::vector<Value::Dictionary> logged;
  // The logger refers to a local list, so it is taken out again before the list goes out of scope.
  ZIDSetInternalEventLogger([&](const std::string& origin, const std::string& name, const Value::Dictionary& p) {
    EXPECT_EQ(origin, "auto");
    EXPECT_EQ(name, "_err");
    logged.push_back(p);
  });
  // Code 0 means no error and reaches the logger in neither form.
  ZIDLogErrorEvent(0);
  ZIDLogErrorEventWithValue(0, Value("x"), 40, Value("x"));
  EXPECT_TRUE(logged.empty());
  ZIDLogErrorEvent(9);
  // The 37 characters of the value pass the limit of 24, so "_el" reports them. Further on, "p" is
  // within it and gets no "_el".
  ZIDLogErrorEventWithValue(7, Value("prop"), 24, Value(repeated("v", 37)));
  // The name of 45 characters is cut to 40 plus "...", and "_el" still reports the full 45.
  ZIDLogErrorEventWithValue(2, Value(repeated("e", 45)), 40, Value(repeated("e", 45)));
  ZIDLogErrorEventWithValue(6, Value("p"), 24, Value("p"));
  ZIDSetInternalEventLogger(nullptr);
  ASSERT_EQ(logged.size(), 4u);
  EXPECT_EQ(logged[0], (Value::Dictionary{{"_err", Value(9)}}));
  EXPECT_EQ(logged[1], (Value::Dictionary{{"_err", Value(7)}, {"_ev", Value("prop")}, {"_el", Value(37)}}));
  EXPECT_EQ(logged[2]["_ev"], Value(repeated("e", 40) + "..."));
  EXPECT_EQ(logged[2]["_el"], Value(45));
  EXPECT_FALSE(logged[3].contains("_el"));
}

TEST_F(ZIDEventRulesTest, Predicates) {
  EXPECT_TRUE(ZIDIsPublicName(Value("a")));
  EXPECT_FALSE(ZIDIsPublicName(Value("_a")));
  // Neither an empty text nor a number is a public name, and such input is answered with false and
  // a log entry.
  EXPECT_FALSE(ZIDIsPublicName(Value("")));
  EXPECT_FALSE(ZIDIsPublicName(Value(3)));
  EXPECT_TRUE(env.logged(18002));
  EXPECT_TRUE(env.logged(18003));
  EXPECT_TRUE(ZIDIsPurchaseEventName("_iap"));
  EXPECT_FALSE(ZIDIsPurchaseEventName("add_to_cart"));
  EXPECT_TRUE(ZIDIsItemParameterName("item_location_id"));
  Value::Dictionary screen{{"_sn", Value("a")}, {"x", Value(1)}};
  EXPECT_TRUE(ZIDHasScreenParameters(screen));
  EXPECT_EQ(ZIDScreenParameters(screen), (Value::Dictionary{{"_sn", Value("a")}}));
  EXPECT_EQ(ZIDErrorCodeNameMap().size(), 25u);
  EXPECT_EQ(ZIDErrorCodeNameMap().at(28), "ItemScopedCustomParameterLimitReached");
}

}  // namespace
