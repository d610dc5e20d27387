// JSON reading and writing: kinds kept, order kept, options, and errors instead of crashes.
#include "platform/foundation/JSONSerialization.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <random>

#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/JSONReading.h"
#include "platform/foundation/JSONWriting.h"

namespace {
Value parse(const std::string& text, unsigned options = 0, Error* error = nullptr) {
  auto v = JSONSerialization::JSONObjectWithString(text, options, error);
  return v ? *v : Value("<failed>");
}
std::string write(const Value& v, unsigned options = 0, Error* error = nullptr) {
  return JSONSerialization::stringWithJSONObject(v, options, error).value_or("<failed>");
}
}  // namespace

TEST(JSONSerialization, NumbersKeepTheirKind) {
  Value v = parse(R"([72, 72.5, 72.0, -3, true, false, null, 18446744073709551615, 1e21, 1E2])");
  EXPECT_TRUE(v[0].isInteger());
  EXPECT_TRUE(v[1].isReal());
  EXPECT_TRUE(v[2].isReal());
  EXPECT_EQ(v[3].integerValue(), -3);
  EXPECT_TRUE(v[4].isBool());
  EXPECT_TRUE(v[5].isBool());
  EXPECT_TRUE(v[6].isNull());
  EXPECT_TRUE(v[7].isUnsigned());
  EXPECT_EQ(v[7].unsignedValue(), 18446744073709551615ull);
  EXPECT_TRUE(v[8].isReal());
  EXPECT_DOUBLE_EQ(v[9].doubleValue(), 100);
  EXPECT_EQ(write(v), "[72,72.5,72,-3,true,false,null,18446744073709551615,1e+21,100]");
  // The longest integers, formatted in place at the very end of the buffer as it grows.
  const std::string extremes = "[-9223372036854775808,9223372036854775807,18446744073709551615,0,-1]";
  for (size_t before = 0; before < 40; ++before) {
    std::string out(before, '.');
    out.shrink_to_fit();
    ASSERT_TRUE(JSONAppendValue(out, parse(extremes)));
    EXPECT_EQ(out, std::string(before, '.') + extremes);
  }
}

TEST(JSONSerialization, RoundTripsEveryKindAndKeepsKeyOrder) {
  Value v = Value::dictionary({{"z", 1},
                               {"a", Value::array({"x", 2.25, false, Value()})},
                               {"m", Value::dictionary({{"nested", "caf\u00e9 \U0001F600"}})},
                               {"e", Value::dictionary()},
                               {"s", "quote\" back\\ slash/ tab\t nul\x01"}});
  std::string text = write(v);
  EXPECT_EQ(text, "{\"z\":1,\"a\":[\"x\",2.25,false,null],\"m\":{\"nested\":\"caf\u00e9 \U0001F600\"},\"e\":{},"
                  "\"s\":\"quote\\\" back\\\\ slash\\/ tab\\t nul\\u0001\"}");
  Value back = parse(text);
  EXPECT_EQ(back, v);
  EXPECT_EQ(back.asDictionary().keys(), (std::vector<std::string>{"z", "a", "m", "e", "s"}));
  EXPECT_EQ(parse(R"({"k":"\u00e9\ud83d\ude00"})")["k"].asString(), "\u00e9\U0001F600");
}

TEST(JSONSerialization, WritingOptions) {
  Value v = Value::dictionary({{"b", Value::array({1, 2})}, {"a", "x/y"}, {"c", Value::array()}});
  EXPECT_EQ(write(v, JSONWritingSortedKeys), R"({"a":"x\/y","b":[1,2],"c":[]})");
  EXPECT_EQ(write(v, JSONWritingSortedKeys | JSONWritingWithoutEscapingSlashes), R"({"a":"x/y","b":[1,2],"c":[]})");
  EXPECT_EQ(write(v, JSONWritingPrettyPrinted),
            "{\n  \"b\" : [\n    1,\n    2\n  ],\n  \"a\" : \"x\\/y\",\n  \"c\" : [\n\n  ]\n}");
  EXPECT_EQ(write(Value(5), JSONWritingFragmentsAllowed), "5");
  EXPECT_EQ(write(Value("s"), JSONWritingFragmentsAllowed), "\"s\"");
}

TEST(JSONSerialization, MalformedInputGivesReadError) {
  const char* bad[] = {"",      "{",          "[1,]",          "{\"a\" 1}",  "{1:2}",
                       "[01]",  "[1e400]",    "[\"\\ud800\"]", "[\"\xff\"]", "nul",
                       "[1] x", "{\"a\":1,}", "[NaN]",         "[Infinity]", "\"unterminated"};
  for (const char* text : bad) {
    Error error;
    EXPECT_FALSE(JSONSerialization::JSONObjectWithString(text, JSONReadingFragmentsAllowed, &error)) << text;
    EXPECT_EQ(error.domain(), kCocoaErrorDomain);
    EXPECT_EQ(error.code(), kPropertyListReadCorruptError) << text;
  }
  Error error;
  EXPECT_FALSE(JSONSerialization::JSONObjectWithString("42", 0, &error));
  EXPECT_EQ(error.code(), 3840);
  EXPECT_EQ(parse("42", JSONReadingFragmentsAllowed), Value(42));
  EXPECT_EQ(parse("\xEF\xBB\xBF[1]"), Value::array({1}));
  // Deep nesting is refused, not recursed into.
  std::string deep(100000, '[');
  EXPECT_FALSE(JSONSerialization::JSONObjectWithString(deep + std::string(100000, ']'), 0, &error));
  EXPECT_EQ(error.code(), 3840);
  std::string ok(500, '[');
  EXPECT_TRUE(JSONSerialization::JSONObjectWithString(ok + std::string(500, ']')));
}

// Many keys are read in linear time (the text below took minutes when each key was looked up by
// a scan), every key stays reachable, and the first place of a repeated key is kept.
TEST(JSONSerialization, ReadsManyKeysAndNestedContainersWhole) {
  constexpr int kKeys = 100000;
  std::string text = "{\"first\":[1,{\"x\":[[],{}]},\"s\"],";
  for (int i = 0; i < kKeys; ++i) text += "\"key" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"first\":[2,[3,[4]]]}";
  auto value = JSONSerialization::JSONObjectWithString(text);
  ASSERT_TRUE(value);
  const auto& dictionary = value->asDictionary();
  ASSERT_EQ(dictionary.size(), size_t(kKeys + 1));
  EXPECT_EQ(dictionary.begin()->first, "first");
  EXPECT_EQ((*value)["first"], Value::array({2, Value::array({3, Value::array({4})})}));
  for (int i = 0; i < kKeys; ++i) ASSERT_EQ((*value)["key" + std::to_string(i)].integerValue(), i) << i;
  EXPECT_EQ(parse(R"([1,{"a":[{},[]],"b":{"c":{"d":[true]}}},[[null]],"e"])"),
            Value::array({1,
                          Value::dictionary(
                              {{"a", Value::array({Value::dictionary(), Value::array()})},
                               {"b", Value::dictionary({{"c", Value::dictionary({{"d", Value::array({true})}})}})}}),
                          Value::array({Value::array({Value()})}), "e"}));
}

namespace {

// nlohmann-json's insertion-ordered document as our value: a repeated key keeps its first place
// and takes the last value there too.
Value fromReference(const nlohmann::ordered_json& json) {
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::object: {
      Value::Dictionary dictionary;
      for (const auto& [key, item] : json.items()) dictionary.set(key, fromReference(item));
      return Value(std::move(dictionary));
    }
    case nlohmann::ordered_json::value_t::array: {
      Value::Array array;
      for (const auto& item : json) array.push_back(fromReference(item));
      return Value(std::move(array));
    }
    case nlohmann::ordered_json::value_t::string: return Value(json.get<std::string>());
    case nlohmann::ordered_json::value_t::boolean: return Value(json.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer: return Value(json.get<int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned: return Value(json.get<uint64_t>());
    case nlohmann::ordered_json::value_t::number_float: return Value(json.get<double>());
    default: return Value();
  }
}

// A random document: containers of every size around the dictionary's index threshold and its
// growth steps, nested, with keys drawn from a small set so that some repeat.
std::string randomDocument(std::mt19937& random, int depth) {
  int kind = std::uniform_int_distribution<int>(0, depth > 2 ? 2 : 4)(random);
  switch (kind) {
    case 0: return std::to_string(std::uniform_int_distribution<int64_t>(-1000, 1000)(random));
    case 1: return "\"s" + std::to_string(random() % 100) + "\"";
    case 2: return random() % 2 ? "true" : "null";
    default: {
      bool object = kind == 4;
      size_t count = std::uniform_int_distribution<size_t>(0, random() % 8 ? 12 : 300)(random);
      std::string text = object ? "{" : "[";
      for (size_t i = 0; i < count; ++i) {
        if (i) text += ",";
        if (object) text += "\"k" + std::to_string(random() % (count + 3)) + "\":";
        text += randomDocument(random, depth + 1);
      }
      return text + (object ? "}" : "]");
    }
  }
}

void expectNoSpareRoom(const Value& value) {
  if (value.isArray()) {
    EXPECT_EQ(value.asArray().capacity(), value.asArray().size());
    for (const auto& item : value.asArray()) expectNoSpareRoom(item);
  }
  for (const auto& [key, item] : value.asDictionary()) expectNoSpareRoom(item);
}

}  // namespace

// Random documents read as nlohmann-json reads them: the same values, the same key order, a
// repeated key in its first place with its last value; every array is made at its size.
TEST(JSONSerialization, ReadsRandomDocumentsAsAnotherReaderDoes) {
  std::mt19937 random(20261214);
  for (int round = 0; round < 300; ++round) {
    std::string text = "[" + randomDocument(random, 0) + "]";
    SCOPED_TRACE(text.substr(0, 200));
    auto ours = JSONSerialization::JSONObjectWithString(text);
    ASSERT_TRUE(ours);
    Value reference = fromReference(nlohmann::ordered_json::parse(text));
    ASSERT_EQ(*ours, reference);
    // Equality ignores the order of keys; the order is checked on its own.
    ASSERT_EQ(ours->description(), reference.description());
    expectNoSpareRoom(*ours);
  }
}

// An answer is refused, with an error that says why, once it holds more values than its budget or
// its reader gives up; within the budget it reads whole.
TEST(JSONSerialization, ReadingLimitsRefuseOrAbandonWithAnError) {
  auto arrayOf = [](size_t count) {
    std::string text = "[";
    for (size_t i = 0; i < count; ++i) text += i ? ",0" : "0";
    return text + "]";
  };
  JSONSerialization::ReadingLimits limits;
  limits.maximumElements = 10;  // the array and its values
  EXPECT_TRUE(JSONSerialization::JSONObjectWithString(arrayOf(9), 0, limits));
  EXPECT_TRUE(JSONSerialization::JSONObjectWithString(R"({"a":{"b":[1,2]},"c":3,"d":[4,5]})", 0, limits));
  Error error;
  EXPECT_FALSE(JSONSerialization::JSONObjectWithString(arrayOf(10), 0, limits, &error));
  EXPECT_EQ(error.code(), kPropertyListReadCorruptError);
  EXPECT_NE(error.description().find("more than 10 values"), std::string::npos) << error.description();
  limits.maximumElements = SIZE_MAX;
  limits.maximumDepth = 3;
  EXPECT_TRUE(JSONSerialization::JSONObjectWithString("[[[1]]]", 0, limits));
  EXPECT_FALSE(JSONSerialization::JSONObjectWithString("[[[[1]]]]", 0, limits, &error));

  limits = {};
  int asked = 0;
  limits.shouldStop = [&asked] { return ++asked == 3; };
  EXPECT_FALSE(JSONSerialization::JSONObjectWithString(arrayOf(100000), 0, limits, &error));
  EXPECT_EQ(asked, 3);
  EXPECT_NE(error.description().find("abandoned"), std::string::npos) << error.description();

  // The budget of an answer: one value per 4 bytes, and one per 8 bytes of the cap at most.
  EXPECT_EQ(JSONSerialization::limitsForAnswer(4000000, 16 << 20).maximumElements, 1004096u);
  EXPECT_EQ(JSONSerialization::limitsForAnswer(16 << 20, 16 << 20).maximumElements, size_t(2) << 20);
  EXPECT_EQ(JSONSerialization::limitsForAnswer(10, 16 << 20).maximumElements, 4098u);
  std::string zeros = arrayOf(1 << 20);  // 2 MiB of one million values
  EXPECT_FALSE(
      JSONSerialization::JSONObjectWithString(zeros, 0, JSONSerialization::limitsForAnswer(zeros.size(), 16 << 20)));
}

// A read without limits of its own holds to the default budget of the text's size: many values in
// few bytes, deep nesting, long strings and keys are refused with an error that says which; the
// unbounded choice, named, reads what the default refuses.
TEST(JSONSerialization, EveryReadHoldsToTheBudgetOfItsSize) {
  std::string zeros = "[0";
  for (int i = 1; i < 600000; ++i) zeros += ",0";
  zeros += "]";
  struct Case {
    std::string text;
    ReadingLimits limits;
    const char* says;
  };
  ReadingLimits shortStrings, fewBytes;
  shortStrings.maximumStringLength = 8;
  fewBytes.maximumBytes = 10;
  const Case cases[] = {
      {zeros, {}, "more than 304096 values"},
      {std::string(100000, '[') + std::string(100000, ']'), {}, "nested"},
      {R"({"a":"123456789"})", shortStrings, "a string of 9 bytes"},
      {R"({"123456789":1})", shortStrings, "a string of 9 bytes"},
      {R"({"a":[1,2,3,4,5]})", fewBytes, "17 bytes long"},
  };
  for (const auto& c : cases) {
    Error error;
    bool own = c.limits.maximumStringLength != ReadingLimits::kDefaultMaximumStringLength ||
               c.limits.maximumBytes != ReadingLimits::kDefaultMaximumBytes;
    auto read = own ? JSONSerialization::JSONObjectWithString(c.text, 0, c.limits, &error)
                    : JSONSerialization::JSONObjectWithString(c.text, 0, &error);
    EXPECT_FALSE(read) << c.says;
    EXPECT_EQ(error.code(), kPropertyListReadCorruptError);
    EXPECT_NE(error.description().find(c.says), std::string::npos) << error.description();
  }
  auto whole = JSONSerialization::JSONObjectWithString(zeros, 0, ReadingLimits::unbounded());
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->count(), 600000u);
  // Within its budget a text reads as before.
  EXPECT_TRUE(JSONSerialization::JSONObjectWithData(DataUtil::fromString(R"({"a":[1,2,3],"b":"text"})")));
}

TEST(JSONSerialization, UnwritableValuesGiveWriteError) {
  const Value bad[] = {
      Value::array({Date(0)}),
      Value::array({Data{1, 2}}),
      Value::array({std::nan("")}),
      Value::array({1.0 / 0.0}),
      Value::array({Value::object(std::make_shared<int>(3))}),
      Value::array({"\xff"}),
      Value(3),
      Value("top"),
  };
  for (const auto& v : bad) {
    Error error;
    EXPECT_FALSE(JSONSerialization::dataWithJSONObject(v, 0, &error)) << v.description();
    EXPECT_EQ(error.domain(), kCocoaErrorDomain);
    EXPECT_EQ(error.code(), kPropertyListWriteInvalidError);
    EXPECT_FALSE(JSONSerialization::isValidJSONObject(v));
  }
  EXPECT_TRUE(JSONSerialization::isValidJSONObject(Value::dictionary({{"a", Value::array({1, "b", Value()})}})));
}

namespace {

// A string's JSON as the writer made it one character at a time before it appended runs: the
// output the run-appending writer must keep.
std::string quotedOneByOne(const std::string& s, bool escapeSlash) {
  static const char* hex = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '/': out += escapeSlash ? "\\/" : "/"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

}  // namespace

TEST(JSONSerialization, AppendedTextIsTheCharacterByCharacterText) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += char(c);
  const std::string cases[] = {
      "",
      "plain",
      std::string("nul\0inside", 10),
      controls,
      "\x7f del and \xc2\x80 C1",
      "quote\" back\\ slash/ //",
      "\"\\/\"",
      "caf\u00e9 \u2028 \U0001F600\U0010FFFF",
      "ends with escape\n",
      std::string(5000, 'k') + "/" + std::string(5000, 'v'),
  };
  for (unsigned options : {0u, unsigned(JSONWritingWithoutEscapingSlashes)}) {
    const bool escapeSlash = options == 0;
    for (const std::string& text : cases) {
      std::string out = "kept:";
      ASSERT_TRUE(JSONAppendString(out, text, options));
      EXPECT_EQ(out, "kept:" + quotedOneByOne(text, escapeSlash)) << text;
      // As a key, as a value, nested: the same quoting everywhere.
      Value::Dictionary dictionary{{text, Value(text)}, {"n", Value::array({Value(text), Value(-7)})}};
      std::string expected = "{" + quotedOneByOne(text, escapeSlash) + ":" + quotedOneByOne(text, escapeSlash) +
                             ",\"n\":[" + quotedOneByOne(text, escapeSlash) + ",-7]}";
      EXPECT_EQ(JSONSerialization::stringWithJSONObject(Value(dictionary), options), expected);
      std::string appended = "$A$:";
      ASSERT_TRUE(JSONAppendDictionary(appended, dictionary, options));
      EXPECT_EQ(appended, "$A$:" + expected);
    }
  }
}

// Plain text is found several bytes at a time: a byte that needs escaping, or begins a longer
// character, is found at every place in and across those runs, and its neighbours in the byte order
// pass as they are.
TEST(JSONSerialization, EveryByteThatNeedsEscapingIsFoundWhereverItStands) {
  const std::string specials[] = {
      "\"", "\\", "/", std::string(1, '\0'), "\x1f", "\n", "\xc3\xa9", "\xe2\x82\xac", " ", "!", "#", "\x7f", ".",
      "0",  "[",  "]"};
  for (unsigned options : {0u, unsigned(JSONWritingWithoutEscapingSlashes)}) {
    const bool escapeSlash = options == 0;
    for (const std::string& special : specials) {
      // Short texts too, which are looked at in halves or byte by byte.
      for (size_t length : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 18}) {
        for (size_t at = 0; at < length; ++at) {
          const std::string text = std::string(at, 'a') + special + std::string(length - 1 - at, 'b');
          std::string out;
          ASSERT_TRUE(JSONAppendString(out, text, options));
          EXPECT_EQ(out, quotedOneByOne(text, escapeSlash)) << at;
        }
      }
    }
  }
}

TEST(JSONSerialization, AppendingMatchesTheWholeWriterOnRandomValuesAndLeavesTheBufferOnFailure) {
  std::mt19937 random(20261215);
  auto randomText = [&] {
    // Bytes from every class: ASCII, escapes, controls, and whole UTF-8 sequences up to four bytes.
    static const char* pieces[] = {"a",    "Z",    "/", "\\",       "\"",           "\n",
                                   "\x01", "\x1f", " ", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                   "\x7f", "0",    "{", "}"};
    std::string text;
    for (int n = random() % 24; n > 0; --n) text += pieces[random() % 16];
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    Value::Dictionary dictionary;
    for (int k = random() % 6; k > 0; --k) {
      switch (random() % 4) {
        case 0: dictionary.set(randomText(), Value(randomText())); break;
        case 1: dictionary.set(randomText(), Value(int64_t(random()) - (int64_t(1) << 31))); break;
        case 2: dictionary.set(randomText(), Value(uint64_t(random()) << 32)); break;
        default: dictionary.set(randomText(), Value::array({Value(randomText()), Value(true), Value()})); break;
      }
    }
    for (unsigned options : {0u, unsigned(JSONWritingSortedKeys), unsigned(JSONWritingPrettyPrinted),
                             unsigned(JSONWritingWithoutEscapingSlashes)}) {
      std::string out = "x";
      ASSERT_TRUE(JSONAppendDictionary(out, dictionary, options));
      EXPECT_EQ(out, "x" + *JSONSerialization::stringWithJSONObject(Value(dictionary), options));
      // The text reads back as the same dictionary.
      EXPECT_EQ(JSONSerialization::JSONObjectWithString(out.substr(1)), Value(dictionary));
    }
  }
  // A value that cannot be written leaves what the buffer held, and says why.
  // (A text is checked from its first byte that is not plain ASCII, wherever that is.)
  for (const Value& bad : {Value("\xff"), Value("plain ASCII then a cut \xc3"), Value("a/b\n\xed\xa0\x80"),
                           Value(Date(0)), Value(std::nan(""))}) {
    std::string out = "before";
    std::string failure;
    EXPECT_FALSE(JSONAppendDictionary(out, Value::Dictionary{{"fine", Value(1)}, {"bad", bad}}, 0, &failure));
    EXPECT_EQ(out, "before");
    EXPECT_FALSE(failure.empty());
  }
  std::string out = "before";
  EXPECT_FALSE(JSONAppendString(out, "\xc3"));
  EXPECT_EQ(out, "before");
}

// Punctuation written as it is around keys and values that the writer writes makes the text of
// the dictionary that holds them, in every form, after what the buffer held; a member that cannot
// be written says why, and the caller cuts the text back.
TEST(JSONSerialization, AnObjectWrittenPieceByPieceIsItsDictionarysText) {
  const Value::Dictionary full{{"n", Value(-12)},
                               {"text/\"q\"", Value("caf\u00e9\n")},
                               {"list", Value::array({Value(true), Value(), Value(0.25)})},
                               {"nested", Value::dictionary({{"x", Value(std::string(3000, 'x'))}})}};
  for (const Value::Dictionary& dictionary : {full, Value::Dictionary{}}) {
    for (unsigned options : {0u, unsigned(JSONWritingWithoutEscapingSlashes)}) {
      std::string room = "kept:";  // every byte is room: the writer grows it
      JSONWriter writer(room, room.size(), options);
      writer.raw('{');
      bool first = true;
      for (const auto& [key, value] : dictionary) {
        if (!first) writer.raw(',');
        first = false;
        ASSERT_TRUE(writer.string(key, ":") && writer.value(value, 1));
      }
      writer.raw('}');
      EXPECT_EQ(writer.text(), "kept:" + *JSONSerialization::stringWithJSONObject(Value(dictionary), options));
    }
  }
  std::string room(4, ' ');
  JSONWriter writer(room, 0);
  writer.raw("[1,");
  EXPECT_FALSE(writer.value(Value(std::nan(""))));
  EXPECT_FALSE(writer.failure().empty());
  EXPECT_FALSE(writer.string("\xc3"));
  EXPECT_EQ(writer.text(), "[1,");  // a text that is not UTF-8 writes nothing
  // Scalars nested deeper than the writer goes fail as containers there do.
  EXPECT_FALSE(writer.value(Value(1), JSONSerialization::kMaximumDepth + 1));
  EXPECT_TRUE(writer.value(Value(1), JSONSerialization::kMaximumDepth));
}

namespace {

// A value made of the events of a read, as the reader would build it (a repeated key in its first
// place with its last value).
class EventsToValue final : public JSONEvents {
 public:
  std::optional<Value> result;

  void open(bool dictionary) override {
    frames_.push_back({dictionary ? Value(Value::Dictionary()) : Value(Value::Array()), {}});
  }
  void close() override {
    Value done = std::move(frames_.back().container);
    frames_.pop_back();
    place(std::move(done));
  }
  void key(std::string_view key) override { frames_.back().key = std::string(key); }
  void string(std::string_view text) override { place(Value(std::string(text))); }
  void scalar(const Value& value) override { place(value); }

 private:
  struct Frame {
    Value container;
    std::string key;
  };
  void place(Value value) {
    if (frames_.empty()) {
      result = std::move(value);
    } else if (frames_.back().container.isArray()) {
      frames_.back().container.mutableArray().push_back(std::move(value));
    } else {
      frames_.back().container.mutableDictionary().set(frames_.back().key, std::move(value));
    }
  }
  std::vector<Frame> frames_;
};

std::optional<Value> readByEvents(std::string_view text, const ReadingLimits& limits, std::string* failure = nullptr) {
  EventsToValue events;
  std::string why;
  bool read = JSONReadEvents(text, limits, events, why);
  if (failure) *failure = why;
  // A refused text may have had whole values handed over before its fault ("[1] x").
  EXPECT_TRUE(!read || events.result.has_value()) << text.substr(0, 100);
  return read ? events.result : std::nullopt;
}

}  // namespace

// The events of a read are the values the reader builds of the same text, each once and in the
// text's order; a text the reader refuses is refused by both for the same reason, budget included.
TEST(JSONSerialization, EventsOfAReadAreTheValuesItBuilds) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 300; ++round) {
    std::string text = "[" + randomDocument(random, 0) + "]";
    SCOPED_TRACE(text.substr(0, 200));
    std::string failure;
    auto built = JSONReadValue(text, ReadingLimits(), failure);
    ASSERT_TRUE(built) << failure;
    auto byEvents = readByEvents(text, ReadingLimits());
    ASSERT_TRUE(byEvents);
    ASSERT_EQ(*byEvents, *built);
    ASSERT_EQ(byEvents->description(), built->description());
  }
  const char* repeated = R"({"a":1,"b":[true,null,"x\u00e9"],"a":{"c":2.5}})";
  std::string repeatedFailure;
  auto repeatedValue = JSONReadValue(repeated, ReadingLimits(), repeatedFailure);
  ASSERT_TRUE(repeatedValue);
  auto repeatedByEvents = readByEvents(repeated, ReadingLimits());
  ASSERT_TRUE(repeatedByEvents);
  EXPECT_EQ(repeatedByEvents->description(), repeatedValue->description());

  const char* bad[] = {"",      "{",          "[1,]",          "{\"a\" 1}",  "{1:2}",
                       "[01]",  "[1e400]",    "[\"\\ud800\"]", "[\"\xff\"]", "nul",
                       "[1] x", "{\"a\":1,}", "[NaN]",         "[Infinity]", "\"unterminated"};
  for (const char* text : bad) {
    std::string valueFailure, eventsFailure;
    EXPECT_FALSE(JSONReadValue(text, ReadingLimits(), valueFailure)) << text;
    EXPECT_FALSE(readByEvents(text, ReadingLimits(), &eventsFailure)) << text;
    EXPECT_EQ(eventsFailure, valueFailure) << text;
  }
  ReadingLimits few, shallow, shortStrings, fewBytes;
  few.maximumElements = 10;
  shallow.maximumDepth = 3;
  shortStrings.maximumStringLength = 8;
  fewBytes.maximumBytes = 10;
  const std::pair<const char*, const ReadingLimits*> limited[] = {
      {"[0,0,0,0,0,0,0,0,0]", &few},
      {"[0,0,0,0,0,0,0,0,0,0]", &few},
      {"[[[1]]]", &shallow},
      {"[[[[1]]]]", &shallow},
      {R"({"a":"12345678"})", &shortStrings},
      {R"({"a":"123456789"})", &shortStrings},
      {R"({"123456789":1})", &shortStrings},
      {"[1,2]", &fewBytes},
      {R"({"a":[1,2,3,4,5]})", &fewBytes},
  };
  for (const auto& [text, limits] : limited) {
    std::string valueFailure, eventsFailure;
    auto built = JSONReadValue(text, *limits, valueFailure);
    auto byEvents = readByEvents(text, *limits, &eventsFailure);
    EXPECT_EQ(byEvents, built) << text;
    EXPECT_EQ(eventsFailure, valueFailure) << text;
  }
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  std::string valueFailure, eventsFailure;
  EXPECT_FALSE(JSONReadValue(deep, ReadingLimits(), valueFailure));
  EXPECT_FALSE(readByEvents(deep, ReadingLimits(), &eventsFailure));
  EXPECT_EQ(eventsFailure, valueFailure);
}
