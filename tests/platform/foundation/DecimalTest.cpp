// Exact decimal numbers: text forms, arithmetic without binary error, rounding, limits.
#include "platform/foundation/Decimal.h"

#include <gtest/gtest.h>

namespace {
// A text that holds no number comes back as not-a-number rather than as an error, so a mistyped
// literal in a test shows up as "NaN".
Decimal D(const char* text) { return Decimal::decimalNumberWithString(text); }
}  // namespace

TEST(Decimal, ParsesAndPrintsCanonicalText) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"0", "0"},
      {"-0", "0"},
      {"1.50", "1.5"},
      {"+.5", "0.5"},
      {"-.001", "-0.001"},
      {"007", "7"},
      {"5.", "5"},
      {"1e3", "1000"},
      {"1.5E-2", "0.015"},
      {"  42abc", "42"},
      {"12.34.56", "12.34"},
      {"100", "100"},
      {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},
      // Digits past the 38th are dropped, so the text shows the loss.
      {"1234567890123456789012345678901234567890", "1234567890123456789012345678901234567800"},
      {"0.12345678901234567890123456789012345678901", "0.12345678901234567890123456789012345678"},
  };
  for (const auto& c : cases) EXPECT_EQ(D(c.in).stringValue(), c.out) << c.in;
  // Parsing stops at the first character that cannot continue the number, so "42abc" above gives
  // 42; these texts reach that point without a single digit, and "e5" has an exponent but nothing
  // to scale.
  for (const char* bad : {"", "abc", ".", "-", "e5", "NaN"}) EXPECT_TRUE(D(bad).isNaN()) << bad;
  EXPECT_EQ(Decimal::notANumber().stringValue(), "NaN");
  EXPECT_EQ(Decimal::decimalNumberWithString("1,5", "de_DE").stringValue(), "1.5");
  EXPECT_EQ(Decimal::decimalNumberWithString("1.5", "en_US").stringValue(), "1.5");
  // The double nearest 0.1 is slightly more than 0.1, so this holds only if the conversion takes
  // the short decimal form and not the exact binary value.
  EXPECT_EQ(Decimal::fromDouble(0.1).stringValue(), "0.1");
  EXPECT_EQ(Decimal::fromDouble(-72.5).stringValue(), "-72.5");
  EXPECT_TRUE(Decimal::fromDouble(1.0 / 0.0).isNaN());
  // The magnitude of INT64_MIN is one more than INT64_MAX, so negating it as a signed 64-bit
  // integer would overflow.
  EXPECT_EQ(Decimal::fromInteger(INT64_MIN).stringValue(), "-9223372036854775808");
  EXPECT_EQ(Decimal::fromUnsigned(UINT64_MAX).stringValue(), "18446744073709551615");
  EXPECT_EQ(Decimal::decimalNumberWithMantissa(15, -1, true).stringValue(), "-1.5");
  // The integer conversion cuts toward zero, unlike RoundingMode::Down, which takes -1.1 to -2.
  EXPECT_EQ(D("-12.9").longLongValue(), -12);
  EXPECT_DOUBLE_EQ(D("0.1").doubleValue(), 0.1);
}

TEST(Decimal, ArithmeticIsExact) {
  EXPECT_EQ(D("0.1").decimalNumberByAdding(D("0.2")).stringValue(), "0.3");
  EXPECT_EQ(D("1").decimalNumberBySubtracting(D("0.9")).stringValue(), "0.1");
  EXPECT_EQ(D("-5").decimalNumberByAdding(D("5")).stringValue(), "0");
  EXPECT_EQ(D("2.5").decimalNumberBySubtracting(D("7")).stringValue(), "-4.5");
  EXPECT_EQ(D("1.1").decimalNumberByMultiplyingBy(D("-1.1")).stringValue(), "-1.21");
  EXPECT_EQ(D("1").decimalNumberByDividingBy(D("8")).stringValue(), "0.125");
  // A quotient that does not end is rounded in its last kept digit, whereas parsing drops the
  // digits it has no room for.
  EXPECT_EQ(D("2").decimalNumberByDividingBy(D("3")).stringValue(), "0.66666666666666666666666666666666666667");
  // The operands lie 200 powers of ten apart, far beyond 38 digits, so the smaller one vanishes
  // and the sum is still a number.
  EXPECT_EQ(D("1e100").decimalNumberByAdding(D("1e-100")).stringValue(), D("1e100").stringValue());
  EXPECT_EQ(D("1.5").decimalNumberByMultiplyingByPowerOf10(2).stringValue(), "150");
  EXPECT_TRUE(D("1").decimalNumberByDividingBy(D("0")).isNaN());
  EXPECT_TRUE(D("1").decimalNumberByAdding(Decimal::notANumber()).isNaN());
  // Exponent limits: overflow is not-a-number, underflow is zero.
  EXPECT_TRUE(D("1e127").decimalNumberByMultiplyingBy(D("1e40")).isNaN());
  EXPECT_TRUE(D("1e-127").decimalNumberByMultiplyingBy(D("1e-40")).isZero());
  EXPECT_EQ(D("1e128").stringValue(), "1" + std::string(128, '0'));
}

TEST(Decimal, RoundingToAScale) {
  struct Case {
    const char* in;
    // Counts the digits kept after the point; a negative scale rounds before it, so 1234 at -2
    // gives 1200.
    int scale;
    // Plain takes a half away from zero, Bankers takes an exact half to the even neighbour (2.5 to
    // 2, but 2.51 to 3), and Down and Up go toward negative and positive infinity whatever the
    // sign.
    RoundingMode mode;
    const char* out;
  };
  const Case cases[] = {
      {"1.2345675", 6, RoundingMode::Plain, "1.234568"},
      {"-1.2345675", 6, RoundingMode::Plain, "-1.234568"},
      {"1.5", 0, RoundingMode::Plain, "2"},
      {"2.5", 0, RoundingMode::Bankers, "2"},
      {"3.5", 0, RoundingMode::Bankers, "4"},
      {"2.51", 0, RoundingMode::Bankers, "3"},
      {"-1.1", 0, RoundingMode::Down, "-2"},
      {"1.9", 0, RoundingMode::Down, "1"},
      {"-1.9", 0, RoundingMode::Up, "-1"},
      {"1.1", 0, RoundingMode::Up, "2"},
      {"0.0000004", 6, RoundingMode::Plain, "0"},
      {"0.0000005", 6, RoundingMode::Plain, "0.000001"},
      {"9.9999999", 6, RoundingMode::Plain, "10"},
      {"1234", -2, RoundingMode::Plain, "1200"},
      {"12.5", 6, RoundingMode::Plain, "12.5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(D(c.in).decimalNumberByRoundingToScale(c.scale, c.mode).stringValue(), c.out) << c.in;
}

TEST(Decimal, ComparesByValue) {
  EXPECT_EQ(D("1.50").compare(D("1.5")), OrderedSame);
  EXPECT_EQ(D("-2").compare(D("1")), OrderedAscending);
  EXPECT_EQ(D("-2").compare(D("-10")), OrderedDescending);
  // Digits alone would mislead here, 9 against 1; the exponents have to count too, as in 0.09
  // against 0.10.
  EXPECT_EQ(D("0.09").compare(D("0.1")), OrderedAscending);
  EXPECT_EQ(D("1e5").compare(D("99999.9")), OrderedDescending);
  EXPECT_EQ(D("0").compare(D("-0.0")), OrderedSame);
  EXPECT_TRUE(D("3") >= D("3.0"));
  EXPECT_TRUE(Decimal::notANumber() < D("-1e100"));
  // Unlike a floating-point NaN, not-a-number equals itself, and it sorts below the negative
  // number above, so ordering stays consistent when one is present.
  EXPECT_EQ(Decimal::notANumber().compare(Decimal::notANumber()), OrderedSame);
}
