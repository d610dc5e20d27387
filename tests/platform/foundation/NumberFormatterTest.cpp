// Number formatting: styles, fraction digits, grouping, separators, currency, strict parsing.
#include "platform/foundation/NumberFormatter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {
// Setting a style brings back that style's own digits, so a test makes its overrides on the
// returned formatter, after this call. Each call returns a formatter of its own, so no override
// reaches another case.
NumberFormatter formatter(NumberFormatterStyle style, const char* locale = "en_US") {
  NumberFormatter f;
  f.setNumberStyle(style);
  f.setLocale(Locale(locale));
  return f;
}
}  // namespace

TEST(NumberFormatter, StylesAndLocales) {
  struct Case {
    NumberFormatterStyle style;
    const char* locale;
    // A Value, so that one table can pass reals, an int, a bool and an unsigned 64-bit number
    // through the same call.
    Value number;
    const char* text;
  };
  // 0.12345 loses its last two digits because the decimal style stops at three.
  // 18446744073709551615 is the largest uint64_t: it doesn't fit int64_t, and a double would round
  // it. Percent multiplies by 100 and keeps no fraction, so 0.256 becomes 25.6 and then 26.
  const Case cases[] = {
      {NumberFormatterStyle::None, "en_US", 1234.5, "1234"},  // half-even, no grouping
      {NumberFormatterStyle::None, "en_US", 1235.5, "1236"},
      {NumberFormatterStyle::Decimal, "en_US", 1234567.891, "1,234,567.891"},
      {NumberFormatterStyle::Decimal, "en_US", 72, "72"},
      {NumberFormatterStyle::Decimal, "en_US", 72.5, "72.5"},
      {NumberFormatterStyle::Decimal, "en_US", 0.12345, "0.123"},
      {NumberFormatterStyle::Decimal, "de_DE", 1234.5, "1.234,5"},
      {NumberFormatterStyle::Decimal, "fr_FR", 1234.5, "1\u202f234,5"},
      {NumberFormatterStyle::Decimal, "en_US", true, "1"},
      {NumberFormatterStyle::Decimal, "en_US", 18446744073709551615ull, "18,446,744,073,709,551,615"},
      {NumberFormatterStyle::Currency, "en_US", 1234.5, "$1,234.50"},
      {NumberFormatterStyle::Currency, "de_DE", 1234.5, "1.234,50\u00a0\u20ac"},
      {NumberFormatterStyle::Percent, "en_US", 0.256, "26%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formatter(c.style, c.locale).stringFromNumber(c.number), c.text)
        << c.locale << " " << c.number.description();
  // A string is not a number even when it reads as one: the result is empty text, with no
  // conversion.
  EXPECT_EQ(formatter(NumberFormatterStyle::Decimal).stringFromNumber(Value("12")), "");
}

TEST(NumberFormatter, DigitsGroupingAndOverrides) {
  auto f = formatter(NumberFormatterStyle::Decimal);
  f.setMinimumFractionDigits(2);
  f.setMaximumFractionDigits(4);
  f.setUsesGroupingSeparator(false);
  // The minimum of two pads 1234.5 with a zero.
  EXPECT_EQ(f.stringFromNumber(1234.5), "1234.50");
  // Cut to four digits, 1.234567 leaves 67 behind, so the last 5 rounds up to 6; with Down, below,
  // it stays 5.
  EXPECT_EQ(f.stringFromNumber(1.234567), "1.2346");
  f.setRoundingMode(NumberFormatterRoundingMode::Down);
  EXPECT_EQ(f.stringFromNumber(1.234567), "1.2345");
  // A style change brings back the style's own digits, as on the platform.
  f.setNumberStyle(NumberFormatterStyle::Decimal);
  EXPECT_EQ(f.maximumFractionDigits(), 3);
  EXPECT_TRUE(f.usesGroupingSeparator());

  auto usd = formatter(NumberFormatterStyle::Currency, "de_DE");
  usd.setCurrencyCode("USD");
  // The code changes only the symbol: the comma and the symbol's place at the end still come from
  // de_DE.
  EXPECT_EQ(usd.stringFromNumber(3.5), "3,50\u00a0$");
  auto dot = formatter(NumberFormatterStyle::Decimal, "de_DE");
  dot.setDecimalSeparator(".");
  dot.setGroupingSeparator(" ");
  EXPECT_EQ(dot.stringFromNumber(12345.25), "12 345.25");
  // These 23 significant digits are more than a double holds, so the text is right only if the
  // Decimal reaches it without passing through one.
  EXPECT_EQ(formatter(NumberFormatterStyle::Decimal)
                .stringFromDecimal(Decimal::decimalNumberWithString("12345678901234567890.125")),
            "12,345,678,901,234,567,890.125");
}

TEST(NumberFormatter, ParsingNeedsTheWholeText) {
  auto f = formatter(NumberFormatterStyle::Decimal, "de_DE");
  // The point is also de_DE's grouping separator, so "1.5" reads as one and a half only if the
  // override wins.
  f.setDecimalSeparator(".");
  auto half = f.numberFromString("1.5");
  ASSERT_TRUE(half);
  EXPECT_TRUE(half->isReal());
  EXPECT_DOUBLE_EQ(half->doubleValue(), 1.5);
  auto whole = formatter(NumberFormatterStyle::Decimal).numberFromString("1,234");
  ASSERT_TRUE(whole);
  EXPECT_TRUE(whole->isInteger());
  EXPECT_EQ(whole->integerValue(), 1234);
  // "1.5x" starts with a valid number and still fails, since text left over rejects the whole.
  for (const char* bad : {"", "abc", "1.5x", "--1"}) EXPECT_FALSE(f.numberFromString(bad)) << bad;
  auto exact = formatter(NumberFormatterStyle::Decimal).decimalFromString("0.1");
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->stringValue(), "0.1");
}

// A format is kept for the next formatter of the same settings on the same thread: a change of any
// setting, or another formatter between two uses, formats by the settings of the one asked.
TEST(NumberFormatter, EachFormatterFormatsByItsOwnSettings) {
  NumberFormatter decimal = formatter(NumberFormatterStyle::Decimal);
  NumberFormatter german = formatter(NumberFormatterStyle::Decimal, "de_DE");
  // The second round starts with formats already left behind by both formatters, for writing and
  // for parsing.
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(decimal.stringFromNumber(1234.5), "1,234.5");
    EXPECT_EQ(german.stringFromNumber(1234.5), "1.234,5");
    EXPECT_EQ(german.numberFromString("1.234,5"), Value(1234.5));
  }
  NumberFormatter changing = formatter(NumberFormatterStyle::Decimal);
  EXPECT_EQ(changing.stringFromNumber(1234.5), "1,234.5");
  changing.setUsesGroupingSeparator(false);
  EXPECT_EQ(changing.stringFromNumber(1234.5), "1234.5");
  changing.setMinimumFractionDigits(2);
  EXPECT_EQ(changing.stringFromNumber(1234.5), "1234.50");
  changing.setGroupingSeparator("'");
  changing.setUsesGroupingSeparator(true);
  EXPECT_EQ(changing.stringFromNumber(1234.5), "1'234.50");
  changing.setDecimalSeparator(",");
  EXPECT_EQ(changing.stringFromNumber(1234.5), "1'234,50");
  // Up moves away from zero: 1.001 at two digits becomes 1.01. The earlier maximum of three would
  // have kept it whole.
  changing.setRoundingMode(NumberFormatterRoundingMode::Up);
  changing.setMaximumFractionDigits(2);
  EXPECT_EQ(changing.stringFromNumber(1.001), "1,01");
  changing.setNumberStyle(NumberFormatterStyle::Currency);
  changing.setCurrencyCode("EUR");
  EXPECT_EQ(changing.stringFromNumber(2), "\u20ac2,00");  // the separators stay
  std::string onAnotherThread;
  // The join comes before the string is read, and german is used by one thread at a time.
  std::thread([&] { onAnotherThread = german.stringFromNumber(1234.5); }).join();
  EXPECT_EQ(onAnotherThread, "1.234,5");
  EXPECT_EQ(decimal.stringFromNumber(1234.5), "1,234.5");
}

// A whole number is written from the table of decimal styles where the settings are the style's
// own, and by ICU otherwise: either way the text is ICU's for the same number as a real, in
// locales with their own separators, groups and digits, and in names the table does not hold.
TEST(NumberFormatter, WholeNumbersAreTheirRealsText) {
  // es_ES groups only from five digits, so 1234 stays plain while 12345 is grouped; hi_IN groups
  // by two after the first three.
  for (const char* locale : {"en_US", "de_CH", "hi_IN", "ar_EG", "fa_IR", "es_ES", "en-US", "sr_Latn", "my"}) {
    for (int settings = 0; settings < 5; ++settings) {
      auto f = formatter(NumberFormatterStyle::Decimal, locale);
      if (settings == 1) f.setUsesGroupingSeparator(false);
      // Padding zeros are grouped too: in en_US, 7 becomes 000,000,007.
      if (settings == 2) f.setMinimumIntegerDigits(9);
      if (settings == 3) f.setMinimumFractionDigits(1);
      if (settings == 4) f.setGroupingSeparator("_");
      // The largest number here is below 2^53, so its conversion to double is exact and both texts
      // describe the same number.
      for (int64_t number : {int64_t{0}, int64_t{7}, int64_t{1234}, int64_t{12345}, int64_t{1234567890123}}) {
        const std::string real = f.stringFromNumber(Value(static_cast<double>(number)));
        EXPECT_EQ(f.stringFromNumber(Value(number)), real) << locale << " " << settings << " " << number;
        EXPECT_EQ(f.stringFromNumber(Value(static_cast<uint64_t>(number))), real) << locale << " " << settings;
      }
      // Negatives are checked apart from the loop, where the cast to uint64_t would wrap them to
      // huge numbers.
      EXPECT_EQ(f.stringFromNumber(Value(int64_t{-1234})), f.stringFromNumber(Value(-1234.0))) << locale;
    }
  }
}
