// Naming rules and value limits: reserved names and prefixes, lengths at and over the limits in
// code points, invalid characters, value types, currency codes, origins and array parameters.
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "ModelTestSupport.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/validation/ZIDNameTables.h"
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

using V = ZIDDataTypeValidator;
using Check = bool (*)(const Value&, ZIDValidationFailureCode*);

// Counts units, not bytes: repeat(kEmoji, 100) is 400 bytes but 100 code points, which is what the
// length limits count.
std::string repeat(const std::string& unit, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// Wraps the string in a measurement value, the form the parameter and user property value checks
// take. A bare Value("text") handed to the public parameter check is refused with code 5.
Value str(const std::string& s) { return ZIDValue::wrap(ZIDValue::initWithString(Value(s))); }

const std::string kEmoji = "\xF0\x9F\x98\x80";  // one code point, two UTF-16 units
const std::string kCombining = "e\xCC\x81";     // e + combining acute accent

// One call and its outcome. The result code and the logged code are separate because some refusals
// are silent: an empty user property value gives code 1 and logs nothing.
struct NameCase {
  const char* label;
  Check check;
  Value name;
  ZIDValidationFailureCode expected;
  int64_t loggedCode;  // 0: nothing logged
};

class ZIDDataTypeValidatorTest : public ::testing::Test {
 protected:
  ModelTestEnvironment env;
  // Runs each case against a cleared log and compares the return value, the failure code and the
  // logged codes. A case that should log but does not log exactly one code ends the whole run,
  // since ASSERT_EQ returns from this helper; the test that called it goes on.
  void run(const std::vector<NameCase>& cases) {
    for (const NameCase& c : cases) {
      env.clearCalls();
      // 99 is no expected code, so a check that leaves the code unwritten fails here, even for a
      // valid name where 0 is due.
      ZIDValidationFailureCode code = 99;
      bool valid = c.check(c.name, &code);
      SCOPED_TRACE(std::string(c.label) + " " + c.name.description());
      EXPECT_EQ(valid, c.expected == 0);
      EXPECT_EQ(code, c.expected);
      auto codes = env.codes();
      if (c.loggedCode) {
        ASSERT_EQ(codes.size(), 1u);
        EXPECT_EQ(codes[0], c.loggedCode);
      } else {
        EXPECT_TRUE(codes.empty());
      }
    }
  }
};

// Length is counted in code points: 40 astral letters pass though they take 160 bytes. Reserved
// names and reserved prefixes share result code 4 and differ only in the logged code, 13006 or
// 13007.
TEST_F(ZIDDataTypeValidatorTest, PublicEventNames) {
  Check check = &V::isValidPublicEventName;
  // A letter of another script may come first, a digit of another script may not. The Arabic-Indic
  // literal is split in two because "abc" are hex digits and would otherwise be read as part of
  // the \xA3 escape.
  const std::vector<NameCase> cases = {
      {"plain", check, Value("photo_processed"), 0, 0},
      {"40 code points", check, Value("a" + repeat("b", 39)), 0, 0},
      {"41 code points", check, Value("a" + repeat("b", 40)), 2, 13000},
      {"40 astral letters (80 UTF-16 units)", check, Value(repeat("\xF0\x90\x90\x80", 40)), 0, 0},
      {"41 astral letters", check, Value(repeat("\xF0\x90\x90\x80", 41)), 2, 13000},
      {"screen_view", check, Value("screen_view"), 0, 0},
      {"ad_impression", check, Value("ad_impression"), 0, 0},
      {"first_open", check, Value("first_open"), 4, 13006},
      {"session_start", check, Value("session_start"), 4, 13006},
      {"error", check, Value("error"), 4, 13006},
      {"zodevozo_ prefix", check, Value("zodevozo_x"), 4, 13007},
      {"zoderi_ prefix", check, Value("zoderi_x"), 4, 13007},
      {"za_ prefix", check, Value("za_x"), 4, 13007},
      {"digit first", check, Value("1abc"), 3, 13003},
      {"underscore first", check, Value("_abc"), 3, 13003},
      {"accented letter first", check, Value("\xC3\xA9t\xC3\xA9"), 0, 0},
      {"ASCII letter then accented", check, Value("a\xC3\xA9"), 0, 0},
      {"Arabic-Indic digit first", check,
       Value("\xD9\xA3"
             "abc"),
       3, 13003},
      {"hyphen", check, Value("a-b"), 3, 13002},
      {"combining mark", check, Value("caf" + kCombining), 3, 13002},
      {"emoji", check, Value("a" + kEmoji), 3, 13002},
      {"not UTF-8", check, Value("a\xff"), 3, 13002},
      {"overlong encoding", check, Value("a\xc0\xaf"), 3, 13002},
      {"empty", check, Value(""), 1, 13001},
      {"nil", check, Value(), 1, 13001},
      {"not a string", check, Value(5), 5, 13000},
  };
  run(cases);
  // The quick acceptance on the bytes accepts no name that the full check refuses.
  for (const NameCase& c : cases) {
    // The rule goes one way: when the quick check says no, nothing is asserted, because the full
    // check still decides. The isString test keeps the nil and number cases away from asString.
    if (c.name.isString() && V::isPlainValidPublicEventName(c.name.asString())) {
      EXPECT_EQ(c.expected, 0u) << c.label;
    }
  }
  // Without these, a quick check that refused everything would pass the loop above.
  for (const char* name : {"photo_processed", "screen_view", "ad_impression", "Z9_"}) {
    EXPECT_TRUE(V::isPlainValidPublicEventName(name)) << name;
  }
}

// Internal names drop the rule on the first character but keep the character set and the length
// limit. User property names stop at 24 where event and parameter names stop at 40, and each kind
// logs its own code for a reserved prefix: 13008 for parameters, 13010 for user properties.
TEST_F(ZIDDataTypeValidatorTest, InternalNamesAllowDigitsAndUnderscoresFirst) {
  run({
      {"internal event digit", &V::isValidInternalEventName, Value("1abc"), 0, 0},
      {"internal event underscore", &V::isValidInternalEventName, Value("_vs"), 0, 0},
      {"internal event hyphen", &V::isValidInternalEventName, Value("a-b"), 3, 13002},
      {"internal param 41", &V::isValidInternalEventParameterName, Value(repeat("p", 41)), 2, 13000},
      {"public param reserved prefix", &V::isValidPublicEventParameterName, Value("zodevozo_screen"), 4, 13008},
      {"public param digit", &V::isValidPublicEventParameterName, Value("9lives"), 3, 13003},
      {"public param 40", &V::isValidPublicEventParameterName, Value(repeat("p", 40)), 0, 0},
      {"user property 24", &V::isValidPublicUserAttributeName, Value(repeat("u", 24)), 0, 0},
      {"user property 25", &V::isValidPublicUserAttributeName, Value(repeat("u", 25)), 2, 13000},
      {"user property reserved", &V::isValidPublicUserAttributeName, Value("user_id"), 4, 13009},
      {"user property reserved 2", &V::isValidPublicUserAttributeName, Value("first_open_time"), 4, 13009},
      {"user property prefix", &V::isValidPublicUserAttributeName, Value("za_x"), 4, 13010},
      {"internal user property", &V::isValidInternalUserAttributeName, Value("_id"), 0, 0},
      {"conditional name 25", &V::isValidConditionalUserPropertyName, Value(repeat("c", 25)), 2, 13000},
      {"conditional origin", &V::isValidConditionalUserPropertyOrigin, Value("app"), 0, 0},
  });
}

// The limits are 100 code points for public parameters, 256 for internal ones and 36 for user
// properties. An empty string is a valid parameter value, but as a user property it is refused
// silently, and as a screen or conditional value it is refused with 13001.
TEST_F(ZIDDataTypeValidatorTest, Values) {
  // These checks take further optional arguments, so their addresses do not fit Check. A lambda
  // without captures converts to the plain function pointer and lets the defaults fill in.
  Check publicValue = [](const Value& v, V::Code* c) { return V::isValidPublicEventParameterValue(v, c); };
  Check internalValue = [](const Value& v, V::Code* c) { return V::isValidInternalEventParameterValue(v, c); };
  Check userValue = [](const Value& v, V::Code* c) { return V::isValidPublicUserAttributeValue(v, c); };
  // The screen check works the other way round from the rest: it wants the bare string and refuses
  // a wrapped one with code 5. The malformed texts cover stray bytes, a lead byte without its
  // continuation ("\xc3(") and an overlong form.
  run({
      {"empty string parameter", publicValue, str(""), 0, 0},
      {"empty string internal parameter", internalValue, str(""), 0, 0},
      {"100 code points", publicValue, str(repeat(kEmoji, 100)), 0, 0},
      {"101 code points", publicValue, str(repeat("v", 101)), 2, 13000},
      {"256 internal", internalValue, str(repeat("v", 256)), 0, 0},
      {"257 internal", internalValue, str(repeat("v", 257)), 2, 13000},
      {"integer", publicValue, ZIDValue::wrap(ZIDValue::initWithInt64(5)), 0, 0},
      {"plain string, not a value", publicValue, Value("text"), 5, 13005},
      {"nil value", publicValue, Value(), 1, 13004},
      {"empty user property", userValue, str(""), 1, 0},
      {"36 user property", userValue, str(repeat("u", 36)), 0, 0},
      {"37 user property", userValue, str(repeat("u", 37)), 2, 13000},
      {"screen value empty", &V::isValidScreenParameterValue, Value(""), 1, 13001},
      {"screen value as measurement value", &V::isValidScreenParameterValue, str("Home"), 5, 13000},
      {"conditional value empty", &V::isValidConditionalUserPropertyValue, str(""), 1, 13001},
      {"parameter value not UTF-8", publicValue, str("ok\xff\xfe"), 3, 13000},
      {"internal value not UTF-8", internalValue, str("\xc3("), 3, 13000},
      {"user property not UTF-8", userValue, str("\xc0\xaf"), 3, 13000},
  });
}

// Three internal properties may hold 256 code points. Others, such as "_fot", keep the limit of
// 36, so 37 is refused as too long.
TEST_F(ZIDDataTypeValidatorTest, LongUserPropertyValuesForIdentifiers) {
  for (const char* name : {"_id", "_zbraid", "_psmvalue"}) {
    EXPECT_TRUE(V::isValidInternalUserAttributeValue(str(repeat("x", 256)), name)) << name;
    EXPECT_FALSE(V::isValidInternalUserAttributeValue(str(repeat("x", 257)), name)) << name;
  }
  ZIDValidationFailureCode code = 0;
  EXPECT_FALSE(V::isValidInternalUserAttributeValue(str(repeat("x", 37)), "_fot", &code));
  EXPECT_EQ(code, 2u);
}

TEST_F(ZIDDataTypeValidatorTest, RemoteLimitsApplyAtTheNextCheck) {
  // Overrides a single limit, so the others keep their base values.
  struct Wide : ZIDRemoteConfigLimits {
    int64_t maxPublicEventParameterValueLength() const override { return 500; }
  };
  // 300 lies between the usual limit of 100 and the 500 of Wide, so the same value changes its
  // verdict with the limits in force.
  EXPECT_FALSE(V::isValidPublicEventParameterValue(str(repeat("v", 300))));
  ZIDSetRemoteConfigLimits(std::make_shared<Wide>());
  EXPECT_TRUE(V::isValidPublicEventParameterValue(str(repeat("v", 300))));
  // Passing null brings the usual limits back, so the value of 300 is refused again by the next
  // check.
  ZIDSetRemoteConfigLimits(nullptr);
  EXPECT_FALSE(V::isValidPublicEventParameterValue(str(repeat("v", 300))));
}

// A number written as text is not numeric. A currency code is three ASCII letters in either case;
// a number such as 840 counts as a bad code (9), while nil counts as missing (1) and logs 13004.
TEST_F(ZIDDataTypeValidatorTest, NumbersAndCurrencies) {
  Check numeric = &V::isValidNumericValue;
  Check currency = &V::isValidCurrencyCode;
  run({
      {"integer", numeric, ZIDValue::wrap(ZIDValue::initWithInt64(3)), 0, 0},
      {"double", numeric, ZIDValue::wrap(ZIDValue::initWithDouble(9.99)), 0, 0},
      {"string", numeric, str("9.99"), 8, 13011},
      {"upper", currency, str("USD"), 0, 0},
      {"lower", currency, str("eur"), 0, 0},
      {"digit", currency, str("US1"), 9, 13012},
      {"four", currency, str("USDX"), 9, 13012},
      {"two", currency, str("US"), 9, 13012},
      {"number", currency, ZIDValue::wrap(ZIDValue::initWithInt64(840)), 9, 13012},
      {"nil", currency, Value(), 1, 13004},
  });
}

// A forwarded origin must end in "+ztm", and what stands before it must be a valid name. With the
// suffix alone that name is empty and 13001 is logged, whereas a wholly empty origin or one
// without the suffix is refused silently.
TEST_F(ZIDDataTypeValidatorTest, Origins) {
  Check forwarded = &V::isValidForwardedEventOrigin;
  run({
      {"forwarded", forwarded, Value("fcm+ztm"), 0, 0},
      {"not forwarded", forwarded, Value("fcm"), 6, 0},
      {"suffix alone", forwarded, Value("+ztm"), 1, 13001},
      {"empty", forwarded, Value(""), 1, 0},
      {"bad name before suffix", forwarded, Value("a-b+ztm"), 3, 13002},
      {"internal origin", &V::isValidInternalEventOrigin, Value("fcm"), 0, 0},
      {"33 long origin", &V::isValidInternalEventOrigin, Value(repeat("o", 33)), 2, 13000},
  });
}

// An array parameter needs an ecommerce event, the parameter name "items", at most 200 entries and
// no nesting. Each refused row breaks just one of these rules, so the table does not fix which
// code wins when several are broken.
TEST_F(ZIDDataTypeValidatorTest, ArrayParameters) {
  struct Row {
    Value event;
    std::string param;
    uint64_t count;
    bool nested;
    ZIDValidationFailureCode expected;
  } rows[] = {
      {Value("purchase"), "items", 200, false, 0},
      {Value("purchase"), "items", 201, false, 12},
      {Value("view_search_results"), "items", 1, false, 0},
      {Value("photo_processed"), "items", 1, false, 10},
      {Value(), "items", 1, false, 10},
      {Value("purchase"), "products", 1, false, 11},
      {Value("purchase"), "items", 1, true, 13},
  };
  for (const Row& row : rows) {
    env.clearCalls();
    ZIDValidationFailureCode code = 99;
    EXPECT_EQ(V::isValidArrayParamForEvent(row.event, row.param, row.count, row.nested, &code), row.expected == 0);
    EXPECT_EQ(code, row.expected) << row.event.description() << " " << row.param;
    // Every refusal logs the same 13013, so only the failure code tells the reasons apart.
    if (row.expected) { EXPECT_EQ(env.codes(), std::vector<int64_t>{13013}); }
  }
  // An entry of the array must be a dictionary; a bare string gives code 14.
  EXPECT_TRUE(V::isValidArrayParamItem(Value::dictionary({{"item_id", "a"}})));
  ZIDValidationFailureCode code = 0;
  EXPECT_FALSE(V::isValidArrayParamItem(Value("item"), &code));
  EXPECT_EQ(code, 14u);
}

// The text is built from the kind of datum and the limit that applied, so changing a limit or a
// display name changes these messages. The name warning is logged at level 0, the value warning at
// level 3.
TEST_F(ZIDDataTypeValidatorTest, MessagesNameTheDatum) {
  V::isValidPublicUserAttributeName(Value(repeat("u", 25)));
  auto calls = env.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message, "User property name is too long. The maximum supported length is 24");
  EXPECT_EQ(calls[0].level, 0);
  env.clearCalls();
  V::isValidPublicEventParameterValue(str(repeat("v", 101)));
  calls = env.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].message, "Event parameter value is too long. The maximum supported length is 100");
  EXPECT_EQ(calls[0].level, 3);
  // Kind 42 falls back to the general word "Object", and the suffix is appended as given.
  EXPECT_EQ(ZIDDataTypeDisplayName(static_cast<ZIDDataTypeKind>(42), " x"), "Object x");
}

// Each check must refuse its value and log one warning. With debug mode off, the contexts hold the
// parameter name, if there is one, and the length in place of the text.
TEST_F(ZIDDataTypeValidatorTest, ValueWarningsShowTheValueOnlyInDebugMode) {
  // 28 characters plus 100 make 128, the length expected in the quiet contexts. Doubled with one
  // more letter it is 257, just over the internal limit of 256.
  const std::string secret = "mail-of-the-user@example.com" + repeat("z", 100);
  struct Case {
    const char* label;
    std::function<bool()> check;
    std::vector<Value> quietContexts;  // debug logging off
  };
  const Case cases[] = {
      {"event parameter",
       [&] { return V::isValidPublicEventParameterValue(str(secret), nullptr, "email"); },
       {Value("email"), Value(128)}},
      {"internal parameter",
       [&] { return V::isValidInternalEventParameterValue(str(secret + secret + "z"), nullptr, "_e"); },
       {Value("_e"), Value(257)}},
      {"user property",
       [&] { return V::isValidPublicUserAttributeValue(str(secret), nullptr, "contact"); },
       {Value("contact"), Value(128)}},
      {"internal user property",
       [&] { return V::isValidInternalUserAttributeValue(str(secret), "_fot"); },
       {Value("_fot"), Value(128)}},
      {"screen name", [&] { return V::isValidScreenParameterValue(Value(secret)); }, {Value(128)}},
  };
  // The monitor is shared, so the debug flag set in the loop outlasts each case and has to be
  // switched off afterwards.
  auto monitor = ZIDMonitor::sharedMonitor();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    for (bool debug : {false, true}) {
      monitor->setDebugModeEnabled(debug);
      env.clearCalls();
      EXPECT_FALSE(c.check());
      auto calls = env.calls();
      ASSERT_EQ(calls.size(), 1u);
      if (debug) {
        ASSERT_EQ(calls[0].contexts.size(), 1u);
        EXPECT_NE(calls[0].contexts[0].description().find("mail-of-the-user"), std::string::npos);
      } else {
        // Comparing the whole list, not searching it, also proves that no extra context carries
        // the text.
        EXPECT_EQ(calls[0].contexts, c.quietContexts);
      }
    }
  }
  monitor->setDebugModeEnabled(false);
  // A name that is too long is the datum the warning is about: it stays.
  env.clearCalls();
  V::isValidPublicEventParameterName(Value(repeat("p", 41)));
  ASSERT_EQ(env.calls().size(), 1u);
  EXPECT_EQ(env.calls()[0].contexts, std::vector<Value>{Value(repeat("p", 41))});
}

// The plain-name check reads four bytes at a time, the last four over bytes it has read: every
// byte value at every position of names of each length up to 24 (short names, whole groups of
// four and a last group that overlaps) must be judged as the byte rule judges it.
TEST(ZIDDataTypeValidatorPlainNameTest, EveryByteAtEveryPositionAsTheByteRule) {
  auto plainByte = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (size_t length = 1; length <= 24; ++length) {
    for (size_t position = 0; position < length; ++position) {
      for (int byte = 0; byte < 256; ++byte) {
        // The filler 'k' is a plain byte, so the verdict hangs on the one replaced byte alone.
        // Byte 0 is tried too: it must be refused as a character, not taken as the end of the
        // name.
        std::string name(length, 'k');
        name[position] = static_cast<char>(byte);
        // ASSERT stops at the first mismatch; the loops try 76,800 names, and a broken check could
        // otherwise report thousands of failures.
        ASSERT_EQ(ZIDDataTypeValidator::isPlainName(name, 40), plainByte(static_cast<unsigned char>(byte)))
            << "length " << length << " position " << position << " byte " << byte;
      }
    }
  }
  // An empty name is refused, and the limit is inclusive: 40 passes, 41 does not.
  EXPECT_FALSE(ZIDDataTypeValidator::isPlainName("", 40));
  EXPECT_TRUE(ZIDDataTypeValidator::isPlainName(std::string(40, 'a'), 40));
  EXPECT_FALSE(ZIDDataTypeValidator::isPlainName(std::string(41, 'a'), 40));
  // A name that is part of a longer text: the bytes past its end are not read as its own.
  const std::string text = "abc!defghijk";
  // "abc" is followed by '!' and "defghijk" is preceded by it, so reading beyond either end of the
  // view would turn the answer to false. The nine-byte view "abc!defgh" does contain it and is
  // refused.
  EXPECT_TRUE(ZIDDataTypeValidator::isPlainName(std::string_view(text).substr(0, 3), 40));
  EXPECT_TRUE(ZIDDataTypeValidator::isPlainName(std::string_view(text).substr(4, 8), 40));
  EXPECT_FALSE(ZIDDataTypeValidator::isPlainName(std::string_view(text).substr(0, 9), 40));
}

// The sizes are pinned, so adding or removing an entry in these tables means changing the numbers
// here as well.
TEST(ZIDNameTablesTest, Tables) {
  EXPECT_EQ(ZIDPublicToInternalEventNameMap().size(), 32u);
  EXPECT_EQ(ZIDPublicToInternalParameterNameMap().size(), 54u);
  EXPECT_EQ(ZIDReservedUserPropertyNameMap().size(), 10u);
  EXPECT_EQ(ZIDInternalToPublicEventNameMap().at("_vs"), "screen_view");
  // The reverse map can yield a name with a reserved prefix, which the public event name check
  // would refuse from a caller.
  EXPECT_EQ(ZIDInternalToPublicEventNameMap().at("_cmp"), "za_campaign");
  EXPECT_TRUE(ZIDIsEcommerceEventName("view_search_results"));
  EXPECT_FALSE(ZIDIsEcommerceEventName("screen_view"));
  // The quick look-up of the public names with internal ones answers as the map does.
  for (const auto& [name, internal] : ZIDPublicToInternalEventNameMap()) {
    EXPECT_TRUE(ZIDIsPublicEventNameWithInternalName(name)) << name;
    // Near misses made from each entry: its first letter cut off, an underscore added, and its
    // internal name. A new entry that equals another one without its first letter would break this
    // line.
    EXPECT_FALSE(ZIDIsPublicEventNameWithInternalName(name.substr(1))) << name;
    EXPECT_FALSE(ZIDIsPublicEventNameWithInternalName(name + "_")) << name;
    EXPECT_FALSE(ZIDIsPublicEventNameWithInternalName(internal)) << internal;
  }
  // Covers the empty name, one letter too few, a wrong last letter at the same length, a different
  // case and a long name.
  for (const char* other : {"", "screen_vie", "screen_viex", "Screen_view", "session_start_with_rollout_and_more"})
    EXPECT_FALSE(ZIDIsPublicEventNameWithInternalName(other)) << other;
}

}  // namespace
