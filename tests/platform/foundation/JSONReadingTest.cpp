// The JSON reader's strings and numbers: plain runs are passed over a word at a time, so every
// byte that ends a run is tried at every place in and around a word; numbers at the edges of their
// kinds; random strings read as another reader reads them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <random>
#include <string>

#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/JSONSerialization.h"

namespace {

std::optional<Value> readFragment(const std::string& text, Error* error = nullptr) {
  return JSONSerialization::JSONObjectWithString(text, JSONReadingFragmentsAllowed, error);
}

// A piece of string text as it stands in JSON, and what it reads as (nullopt: the string is refused).
struct Piece {
  std::string json;
  std::optional<std::string> decoded;
};

const Piece kPieces[] = {
    {"\\\"", "\""},
    {"\\\\", "\\"},
    {"\\/", "/"},
    {"\\b\\f\\n\\r\\t", "\b\f\n\r\t"},
    {"\\u00e9", "\u00e9"},
    {"\\u0000", std::string(1, '\0')},
    {"\\uD83D\\ude00", "\U0001F600"},
    {"\\u20AC", "\u20ac"},
    {"\xc3\xa9", "\xc3\xa9"},
    {"\xe2\x82\xac", "\xe2\x82\xac"},
    {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    {"\x7f", "\x7f"},
    {" ", " "},
    {"\xff", std::nullopt},              // never in UTF-8
    {"\xc3", std::nullopt},              // a character cut short
    {"\xc0\xaf", std::nullopt},          // an overlong form
    {"\xed\xa0\x80", std::nullopt},      // a surrogate encoded
    {"\xf4\x90\x80\x80", std::nullopt},  // past U+10FFFF
    {"\x80", std::nullopt},              // a continuation byte alone
    {"\x01", std::nullopt},              // control characters unescaped
    {"\x1f", std::nullopt},
    {"\n", std::nullopt},
    {std::string(1, '\0'), std::nullopt},
    {"\\x", std::nullopt},
    {"\\U00e9", std::nullopt},
    {"\\u12", std::nullopt},
    {"\\u12g4", std::nullopt},
    {"\\ud800", std::nullopt},  // a high surrogate alone, or before something else
    {"\\ud800\\u0041", std::nullopt},
    {"\\ud800\\ud800", std::nullopt},
    {"\\udc00", std::nullopt},  // a low surrogate alone
    {"\\", std::nullopt},       // escapes the closing quote
};

}  // namespace

// Each piece at every place of strings up to past two words long, as a value and as a key: the
// text around it passes as it is, and a piece that is not JSON refuses the text wherever it stands.
TEST(JSONReading, EveryPieceOfAStringReadsWhereverItStands) {
  for (const Piece& piece : kPieces) {
    for (size_t length : {0, 1, 6, 7, 8, 9, 15, 16, 17}) {
      for (size_t at = 0; at <= length; ++at) {
        const std::string before = std::string(at, 'a'), after = std::string(length - at, 'z');
        const std::string quoted = "\"" + before + piece.json + after + "\"";
        SCOPED_TRACE(quoted);
        Error error;
        auto value = readFragment(quoted, &error);
        auto keyed = JSONSerialization::JSONObjectWithString("{" + quoted + ":" + quoted + "}");
        auto listed = JSONSerialization::JSONObjectWithString("[1," + quoted + "]");
        if (!piece.decoded) {
          EXPECT_FALSE(value);
          EXPECT_EQ(error.code(), kPropertyListReadCorruptError);
          EXPECT_FALSE(keyed);
          EXPECT_FALSE(listed);
          continue;
        }
        const std::string expected = before + *piece.decoded + after;
        ASSERT_TRUE(value && keyed && listed);
        EXPECT_EQ(value->asString(), expected);
        ASSERT_EQ(keyed->asDictionary().size(), 1u);
        EXPECT_EQ(keyed->asDictionary().begin()->first, expected);
        EXPECT_EQ((*keyed)[expected].asString(), expected);
        EXPECT_EQ((*listed)[1].asString(), expected);
        // Cut anywhere before its closing quote, the string is refused.
        for (size_t cut = 1; cut < quoted.size(); ++cut) ASSERT_FALSE(readFragment(quoted.substr(0, cut))) << cut;
      }
    }
  }
}

// Random strings of pieces, escapes and characters of every length, read as nlohmann-json reads
// them: refused alike, or the same text.
TEST(JSONReading, RandomStringsReadAsAnotherReaderReadsThem) {
  std::mt19937 random(20261217);
  for (int round = 0; round < 3000; ++round) {
    std::string json = "[\"";
    for (int n = int(random() % 12); n > 0; --n) {
      if (random() % 3) json += kPieces[random() % std::size(kPieces)].json;
      else json += std::string(random() % 20, char('c' + random() % 20));
    }
    json += "\"]";
    SCOPED_TRACE(json);
    auto ours = JSONSerialization::JSONObjectWithString(json);
    auto reference = nlohmann::json::parse(json, nullptr, false);
    ASSERT_EQ(ours.has_value(), !reference.is_discarded());
    if (ours) { EXPECT_EQ((*ours)[0].asString(), reference[0].get<std::string>()); }
  }
}

TEST(JSONReading, NumbersAtTheEdgesOfTheirKinds) {
  enum Kind { kInteger, kUnsigned, kReal, kRefused };
  struct Case {
    const char* text;
    Kind kind;
    double value;
  };
  const Case cases[] = {
      {"0", kInteger, 0},
      {"-0", kInteger, 0},
      {"-0.0", kReal, -0.0},
      {"9223372036854775807", kInteger, 9223372036854775807.0},
      {"-9223372036854775808", kInteger, -9223372036854775808.0},
      {"9223372036854775808", kUnsigned, 9223372036854775808.0},
      {"18446744073709551615", kUnsigned, 18446744073709551615.0},
      {"18446744073709551616", kReal, 18446744073709551616.0},
      {"-9223372036854775809", kReal, -9223372036854775809.0},
      {"-99999999999999999999", kReal, -99999999999999999999.0},
      {"1E2", kReal, 100},
      {"1e+2", kReal, 100},
      {"-1.5e-2", kReal, -0.015},
      {"0.1", kReal, 0.1},
      {"1.7976931348623157e308", kReal, 1.7976931348623157e308},
      {"4.9e-324", kReal, 4.9e-324},
      {"1e-400", kReal, 0.0},
      {"-1e-400", kReal, -0.0},
      {"0.0000e99999999999999999999", kReal, 0.0},
      {"0.00001e-99999999999999999999", kReal, 0.0},
      {"1.7976931348623159e308", kRefused, 0},
      {"1e400", kRefused, 0},
      {"-1e400", kRefused, 0},
      {"0.001e99999999999999999999", kRefused, 0},
      {"-", kRefused, 0},
      {"+1", kRefused, 0},
      {".5", kRefused, 0},
      {"1.", kRefused, 0},
      {"1.e5", kRefused, 0},
      {"1e", kRefused, 0},
      {"1e+", kRefused, 0},
      {"01", kRefused, 0},
      {"-01", kRefused, 0},
      {"0x10", kRefused, 0},
      {"1 2", kRefused, 0},
  };
  std::string huge = "1" + std::string(400, '0');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    for (const std::string& text : {std::string(c.text), "[" + std::string(c.text) + "]"}) {
      auto value = readFragment(text);
      if (c.kind == kRefused) {
        EXPECT_FALSE(value);
        continue;
      }
      ASSERT_TRUE(value);
      const Value& number = value->isArray() ? (*value)[0] : *value;
      EXPECT_EQ(number.isInteger(), c.kind != kReal);
      EXPECT_EQ(number.isUnsigned(), c.kind == kUnsigned);
      EXPECT_EQ(number.isReal(), c.kind == kReal);
      EXPECT_EQ(number.doubleValue(), c.value);
      EXPECT_EQ(std::signbit(number.doubleValue()), std::signbit(c.value));
    }
  }
  EXPECT_EQ((*readFragment("-9223372036854775808")).integerValue(), INT64_MIN);
  EXPECT_EQ((*readFragment("18446744073709551615")).unsignedValue(), UINT64_MAX);
  EXPECT_FALSE(readFragment(huge));
  EXPECT_DOUBLE_EQ(readFragment(huge + "e-300")->doubleValue(), 1e100);
}
