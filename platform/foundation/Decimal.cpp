// Exact decimal arithmetic on digit strings, rounded to 38 significant digits.
#include "platform/foundation/Decimal.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "platform/foundation/Text.h"

namespace {

// Does decimal arithmetic on strings of ASCII digits, most significant first, where the empty
// string stands for zero. The helpers work on bare magnitudes by the pencil-and-paper methods and
// know nothing of exponents. The Decimal methods line operands up, work out the sign and pass
// computed digits to make, which rounds, normalizes and range-checks them. Helpers that compare
// need operands without leading zeros, so the results of the arithmetic helpers are stripped
// before they are returned.
std::string stripLeading(std::string s) {
  size_t i = s.find_first_not_of('0');
  return i == std::string::npos ? std::string() : s.substr(i);
}

// Length decides first, which is right only without leading zeros: "9" is below "10" because it is
// shorter, though plain text order says the opposite.
int compareMagnitude(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string addMagnitude(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  // The loop runs on while a carry is left, so "99" plus "1" gains a third digit and gives "100".
  // Digits are collected lowest first and reversed at the end.
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; ++i) {
    int s = carry;
    if (i < a.size()) s += a[a.size() - 1 - i] - '0';
    if (i < b.size()) s += b[b.size() - 1 - i] - '0';
    out += static_cast<char>('0' + s % 10);
    carry = s / 10;
  }
  std::reverse(out.begin(), out.end());
  return stripLeading(out);
}

// a - b for a >= b.
std::string subtractMagnitude(const std::string& a, const std::string& b) {
  std::string out;
  // A borrow left after the top digit would be lost, so callers must compare first and pass the
  // larger operand as a.
  int borrow = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    int s = (a[a.size() - 1 - i] - '0') - borrow - (i < b.size() ? b[b.size() - 1 - i] - '0' : 0);
    borrow = s < 0;
    if (s < 0) s += 10;
    out += static_cast<char>('0' + s);
  }
  std::reverse(out.begin(), out.end());
  return stripLeading(out);
}

std::string multiplyMagnitude(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return {};
  // A product has at most as many digits as both factors together. Cell i + j + 1 gathers the raw
  // sums and cell 0 is left for the last carry: "99" times "99" gathers 0, 81, 162, 81, which the
  // carry pass turns into 9801.
  std::vector<int> acc(a.size() + b.size(), 0);
  for (size_t i = a.size(); i-- > 0;)
    for (size_t j = b.size(); j-- > 0;) acc[i + j + 1] += (a[i] - '0') * (b[j] - '0');
  for (size_t k = acc.size(); k-- > 1;) {
    acc[k - 1] += acc[k] / 10;
    acc[k] %= 10;
  }
  std::string out;
  for (int d : acc) out += static_cast<char>('0' + d);
  return stripLeading(out);
}

// Quotient and whether a remainder is left.
std::string divideMagnitude(const std::string& n, const std::string& d, bool& inexact) {
  // Long division: cur is below d before each digit is brought down, so count stays at 9 or less.
  // An empty d would never end the inner loop, so the caller must rule out zero.
  std::string q, cur;
  for (char c : n) {
    cur = stripLeading(cur + c);
    int count = 0;
    while (compareMagnitude(cur, d) >= 0) {
      cur = subtractMagnitude(cur, d);
      ++count;
    }
    q += static_cast<char>('0' + count);
  }
  inexact = !cur.empty();
  return stripLeading(q);
}

bool anyNonZero(const std::string& s, size_t from) { return s.find_first_not_of('0', from) != std::string::npos; }

// Drops the last `drop` digits of a magnitude (drop may exceed its length) with the mode.
std::string roundOff(const std::string& digits, size_t drop, bool negative, RoundingMode mode) {
  // The result counts units of the last kept place, so the caller has to raise the exponent by
  // drop. Rounding up can add a digit: "995" without its last digit becomes "100".
  if (drop == 0) return digits;
  std::string keep = drop >= digits.size() ? std::string() : digits.substr(0, digits.size() - drop);
  // The removed digits, with implicit leading zeros when more than all are dropped.
  std::string removed =
      drop > digits.size() ? std::string(drop - digits.size(), '0') + digits : digits.substr(digits.size() - drop);
  bool nonZero = anyNonZero(removed, 0);
  bool up = false;
  switch (mode) {
    // The first removed digit settles this mode. Dropping three digits of "99" removes "099",
    // which starts with 0 and so rounds to zero.
    case RoundingMode::Plain: up = removed[0] >= '5'; break;
    case RoundingMode::Bankers:
      // More than half goes up, an exact half only when the kept digit is odd: "25" gives "2",
      // "35" gives "4". With nothing kept, an exact half gives zero.
      if (removed[0] > '5' || (removed[0] == '5' && anyNonZero(removed, 1))) up = true;
      else if (removed[0] == '5') up = !keep.empty() && (keep.back() - '0') % 2 == 1;
      break;
    // Directed modes depend on the sign because only the magnitude is at hand: -1.1 rounded down
    // must grow to 2 before the sign is put back.
    case RoundingMode::Down: up = negative && nonZero; break;
    case RoundingMode::Up: up = !negative && nonZero; break;
  }
  return up ? addMagnitude(keep, "1") : stripLeading(keep);
}

}  // namespace

Decimal Decimal::notANumber() {
  Decimal d;
  d.nan_ = true;
  return d;
}

// Brings digits and exponent into stored form. Zero always comes back as a default Decimal, so it
// never carries a minus sign.
Decimal Decimal::make(std::string digits, long long exponent, bool negative) {
  digits = stripLeading(std::move(digits));
  if (digits.size() > static_cast<size_t>(kMaximumDigits)) {
    size_t drop = digits.size() - kMaximumDigits;
    digits = roundOff(digits, drop, negative, RoundingMode::Plain);
    exponent += static_cast<long long>(drop);
  }
  // This must follow the rounding, which can leave new zeros at the end. Each one moves into the
  // exponent, so 1000 is held as "1" with exponent 3.
  while (!digits.empty() && digits.back() == '0') {
    digits.pop_back();
    ++exponent;
  }
  if (digits.size() > static_cast<size_t>(kMaximumDigits)) return make(std::move(digits), exponent, negative);
  if (digits.empty()) return Decimal();
  if (exponent < kMinimumExponent) {
    long long drop = kMinimumExponent - exponent;
    // Digits below the smallest exponent are rounded away: 5e-129 becomes 1e-128 and 4e-129
    // becomes zero. At most 38 digits are left here, so a drop above 400 is zero anyway and needs
    // no padding string.
    digits = drop > 400 ? std::string() : roundOff(digits, static_cast<size_t>(drop), negative, RoundingMode::Plain);
    exponent = kMinimumExponent;
    if (digits.empty()) return Decimal();
    return make(std::move(digits), exponent, negative);
  }
  // An exponent that is too large can be worked off by appending zeros while there is room: 1e130
  // is held as "1000" with exponent 127. A single digit reaches 1e164 this way, and 1e165 is
  // not-a-number.
  while (exponent > kMaximumExponent && digits.size() < static_cast<size_t>(kMaximumDigits)) {
    digits += '0';
    --exponent;
  }
  if (exponent > kMaximumExponent) return notANumber();
  Decimal d;
  d.digits_ = std::move(digits);
  d.exponent_ = static_cast<int>(exponent);
  d.negative_ = negative;
  return d;
}

Decimal Decimal::decimalNumberWithMantissa(uint64_t mantissa, int exponent, bool isNegative) {
  return make(std::to_string(mantissa), exponent, isNegative);
}

Decimal Decimal::fromInteger(int64_t value) {
  // Negating as unsigned is defined even for INT64_MIN, whose magnitude does not fit in int64_t.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  return make(std::to_string(magnitude), 0, value < 0);
}

Decimal Decimal::fromUnsigned(uint64_t value) { return make(std::to_string(value), 0, false); }

Decimal Decimal::fromDouble(double value) {
  if (!std::isfinite(value)) return notANumber();
  char buf[64];
  // to_chars writes "." whatever the C locale, which matches the parser's default separator.
  // Doubles beyond the decimal range, such as 1e300, end as not-a-number in make.
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return decimalNumberWithString(std::string_view(buf, static_cast<size_t>(r.ptr - buf)));
}

Decimal Decimal::decimalNumberWithString(std::string_view text, std::string_view locale) {
  std::string separator = ".";
  if (!locale.empty()) {
    UErrorCode status = U_ZERO_ERROR;
    icu::DecimalFormatSymbols symbols(icu::Locale::createFromName(std::string(locale).c_str()), status);
    if (U_SUCCESS(status)) {
      std::string s;
      symbols.getConstSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol).toUTF8String(s);
      if (!s.empty()) separator = s;
    }
  }
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::string digits;
  long long exponent = 0;
  bool sawDigit = false;
  auto takeDigit = [&](char c, bool fraction) {
    sawDigit = true;
    // Leading zeros are not stored but still count after the separator: "0.05" gives digits "5"
    // and exponent -2.
    if (digits.empty() && c == '0') {
      if (fraction) --exponent;
      return;
    }
    if (digits.size() < static_cast<size_t>(kMaximumDigits)) {
      digits += c;
      if (fraction) --exponent;
    } else if (!fraction) {
      ++exponent;  // a digit past the 38th of the integer part still counts for magnitude
    }
  };
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') takeDigit(text[i++], false);
  if (text.substr(i, separator.size()) == separator) {
    size_t j = i + separator.size();
    // A separator needs a digit on at least one side: ".5" and "5." are read, a lone "." is not.
    if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      i = j;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') takeDigit(text[i++], true);
    } else if (sawDigit) {
      i = j;
    }
  }
  if (!sawDigit) return notANumber();
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    bool expNegative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) expNegative = text[j++] == '-';
    // An exponent mark without digits is ignored, so "5e+" reads as 5.
    if (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      long long e = 0;
      // The cap keeps a long run of exponent digits from overflowing.
      for (; j < text.size() && text[j] >= '0' && text[j] <= '9'; ++j) e = std::min(e * 10 + (text[j] - '0'), 100000LL);
      exponent += expNegative ? -e : e;
    }
  }
  return make(std::move(digits), exponent, negative);
}

std::string Decimal::stringValue() const {
  if (nan_) return "NaN";
  if (digits_.empty()) return "0";
  std::string out = negative_ ? "-" : "";
  if (exponent_ >= 0) {
    out += digits_;
    out.append(static_cast<size_t>(exponent_), '0');
    return out;
  }
  size_t fraction = static_cast<size_t>(-exponent_);
  // With no digits left of the point, zeros fill the gap: "5" with exponent -2 prints as 0.05.
  if (fraction >= digits_.size()) {
    out += "0.";
    out.append(fraction - digits_.size(), '0');
    out += digits_;
  } else {
    out += digits_.substr(0, digits_.size() - fraction);
    out += '.';
    out += digits_.substr(digits_.size() - fraction);
  }
  return out;
}

double Decimal::doubleValue() const {
  if (nan_) return std::nan("");
  if (digits_.empty()) return 0;
  // The text has no decimal point, so strtod reads it the same under any C locale.
  std::string text = (negative_ ? "-" : "") + digits_ + "e" + std::to_string(exponent_);
  return std::strtod(text.c_str(), nullptr);
}

int64_t Decimal::longLongValue() const {
  if (nan_ || digits_.empty()) return 0;
  // Cutting the fraction digits off truncates toward zero: "125" with exponent -2 leaves "1".
  std::string whole = exponent_ >= 0 ? digits_ + std::string(static_cast<size_t>(exponent_), '0')
                                     : (static_cast<size_t>(-exponent_) >= digits_.size()
                                            ? std::string()
                                            : digits_.substr(0, digits_.size() + exponent_));
  if (whole.empty()) return 0;
  // The range is checked on the text, so stoll never gets a number it would throw on. The
  // magnitude of INT64_MIN also lands here and gives the exact value.
  if (compareMagnitude(whole, "9223372036854775807") > 0) return negative_ ? INT64_MIN : INT64_MAX;
  int64_t v = std::stoll(whole);
  return negative_ ? -v : v;
}

Decimal Decimal::decimalNumberByAdding(const Decimal& other) const {
  if (nan_ || other.nan_) return notANumber();
  if (isZero()) return other;
  if (other.isZero()) return *this;
  // Both operands are padded to the smaller exponent: 1.5 + 2 becomes "15" plus "20" with exponent
  // -1, which is 3.5.
  int e = std::min(exponent_, other.exponent_);
  std::string a = digits_ + std::string(static_cast<size_t>(exponent_ - e), '0');
  std::string b = other.digits_ + std::string(static_cast<size_t>(other.exponent_ - e), '0');
  if (negative_ == other.negative_) return make(addMagnitude(a, b), e, negative_);
  // Unlike signs subtract the smaller magnitude from the larger, and the larger one gives the
  // sign.
  int c = compareMagnitude(a, b);
  if (c == 0) return Decimal();
  return c > 0 ? make(subtractMagnitude(a, b), e, negative_) : make(subtractMagnitude(b, a), e, other.negative_);
}

Decimal Decimal::decimalNumberBySubtracting(const Decimal& other) const {
  Decimal negated = other;
  // Zero keeps its sign flag unset, so isNegative stays false for it.
  if (!negated.isZero()) negated.negative_ = !negated.negative_;
  return decimalNumberByAdding(negated);
}

Decimal Decimal::decimalNumberByMultiplyingBy(const Decimal& other) const {
  if (nan_ || other.nan_) return notANumber();
  if (isZero() || other.isZero()) return Decimal();
  // The product is exact, up to 76 digits, and is rounded once in make.
  return make(multiplyMagnitude(digits_, other.digits_), static_cast<long long>(exponent_) + other.exponent_,
              negative_ != other.negative_);
}

Decimal Decimal::decimalNumberByDividingBy(const Decimal& other) const {
  if (nan_ || other.nan_ || other.isZero()) return notANumber();
  if (isZero()) return Decimal();
  // Enough quotient digits to round to 38, plus a sticky digit that marks an inexact rest.
  long long shift = std::max<long long>(0, kMaximumDigits + 2 + static_cast<long long>(other.digits_.size()) -
                                               static_cast<long long>(digits_.size()));
  bool inexact = false;
  std::string q = divideMagnitude(digits_ + std::string(static_cast<size_t>(shift), '0'), other.digits_, inexact);
  long long exponent = static_cast<long long>(exponent_) - other.exponent_ - shift;
  if (inexact) {
    // The added digit sits one place lower, so the exponent falls with it.
    q += '1';
    --exponent;
  }
  return make(std::move(q), exponent, negative_ != other.negative_);
}

Decimal Decimal::decimalNumberByMultiplyingByPowerOf10(int power) const {
  if (nan_) return notANumber();
  if (isZero()) return Decimal();
  return make(digits_, static_cast<long long>(exponent_) + power, negative_);
}

Decimal Decimal::decimalNumberByRoundingToScale(int scale, RoundingMode mode) const {
  // A number with no more fraction digits than scale is returned unchanged.
  if (nan_ || isZero() || -exponent_ <= scale) return *this;
  // For 1.235 at scale 2, one digit is dropped and "124" with exponent -2 remains. For 1250 at
  // scale -2, "125" with exponent 1 loses one digit and gives 1300.
  size_t drop = static_cast<size_t>(-static_cast<long long>(scale) - exponent_);
  std::string rounded = roundOff(digits_, drop, negative_, mode);
  return make(std::move(rounded), -static_cast<long long>(scale), negative_);
}

ComparisonResult Decimal::compare(const Decimal& other) const {
  if (nan_ || other.nan_) return nan_ == other.nan_ ? OrderedSame : (nan_ ? OrderedAscending : OrderedDescending);
  int signA = isZero() ? 0 : (negative_ ? -1 : 1), signB = other.isZero() ? 0 : (other.negative_ ? -1 : 1);
  if (signA != signB) return signA < signB ? OrderedAscending : OrderedDescending;
  if (signA == 0) return OrderedSame;
  // Same sign: compare magnitudes by order of magnitude first, then digit by digit.
  long long magA = static_cast<long long>(digits_.size()) + exponent_;
  long long magB = static_cast<long long>(other.digits_.size()) + other.exponent_;
  int c;
  if (magA != magB) {
    c = magA < magB ? -1 : 1;
  } else {
    // The leading digits have the same place value here, so padding on the right lines them up: 15
    // against 20 compares "15" with "20".
    size_t n = std::max(digits_.size(), other.digits_.size());
    std::string a = digits_ + std::string(n - digits_.size(), '0');
    std::string b = other.digits_ + std::string(n - other.digits_.size(), '0');
    c = a.compare(b);
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  // Of two negative numbers, the one with the larger magnitude is the smaller.
  if (signA < 0) c = -c;
  return c < 0 ? OrderedAscending : c > 0 ? OrderedDescending : OrderedSame;
}
