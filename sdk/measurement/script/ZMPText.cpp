// Text conversions of script values: UTF-8 to UTF-16 and back, and numbers to and from text.
#include "sdk/measurement/script/ZMPText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/foundation/Text.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"

// Conversions are charged to the run evaluating on this thread (if any) by the units they read.
ZMPString ZMPStringFromUTF8(std::string_view utf8) {
  ZMPObjectManager::charge(utf8.size(), kZMPWorkPerCodeUnitConverted);
  return ZMPString(std::u16string_view(Text::toUTF16(utf8)));
}

std::string ZMPUTF8FromString(std::u16string_view text) {
  ZMPObjectManager::charge(text.size(), kZMPWorkPerCodeUnitConverted);
  return Text::fromUTF16(text);
}

// Long texts are converted a chunk at a time, with a look at the run's CPU clock between chunks.
// A chunk ends where a character starts (before a byte that continues no sequence, or between
// the two halves of a surrogate pair never), so that the pieces convert as the whole would.
ZMPString ZMPStringFromUTF8(std::string_view utf8, Error* error) {
  if (!ZMPObjectManager::charge(utf8.size(), kZMPWorkPerCodeUnitConverted, error)) return {};
  // One block of the final size at most (a byte makes at most one code unit): growing it by
  // doubling would touch twice the fresh memory.
  ZMPString out;
  out.reserve(utf8.size());
  while (utf8.size() > kZMPCodeUnitsPerChunk) {
    size_t end = kZMPCodeUnitsPerChunk;
    // A sequence is at most four bytes: a fourth continuation byte in a row continues nothing.
    for (int back = 0; back < 3 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80; ++back) --end;
    if ((static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) end = kZMPCodeUnitsPerChunk;
    out += Text::toUTF16(utf8.substr(0, end));
    utf8.remove_prefix(end);
    if (!ZMPObjectManager::checkTime(error)) return {};
  }
  out += Text::toUTF16(utf8);
  return out;
}

std::string ZMPUTF8FromString(std::u16string_view text, Error* error) {
  if (!ZMPObjectManager::charge(text.size(), kZMPWorkPerCodeUnitConverted, error)) return {};
  std::string out;
  out.reserve(text.size());
  while (text.size() > kZMPCodeUnitsPerChunk) {
    size_t end = kZMPCodeUnitsPerChunk;
    if (text[end - 1] >= 0xD800 && text[end - 1] <= 0xDBFF) --end;
    out += Text::fromUTF16(text.substr(0, end));
    text.remove_prefix(end);
    if (!ZMPObjectManager::checkTime(error)) return {};
  }
  out += Text::fromUTF16(text);
  return out;
}

namespace {

bool isWhitespaceOrNewline(char16_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

int ZMPCompareText(std::u16string_view a, std::u16string_view b) {
  // Blocks that compare equal as bytes are skipped at memory speed; the first block that differs
  // is compared unit by unit (byte order is not code-unit order).
  constexpr size_t kBlock = 64;
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock * sizeof(char16_t)) == 0) i += kBlock;
  for (; i < n; ++i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool ZMPTextsEqual(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

std::u16string_view ZMPTrimWhitespace(std::u16string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isWhitespaceOrNewline(text[b])) ++b;
  while (e > b && isWhitespaceOrNewline(text[e - 1])) --e;
  return text.substr(b, e - b);
}

ZMPString ZMPStringFromDouble(double value) {
  ZMPObjectManager::chargeWork(kZMPWorkPerNumberFormatted);
  if (std::isnan(value)) return u"NaN";
  if (std::isinf(value)) return value > 0 ? u"Infinity" : u"-Infinity";
  if (value == 0) return u"0";
  // Shortest round-trip digits in scientific form give the digits and the decimal exponent; all
  // in fixed buffers, since numbers are formatted often.
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(value), std::chars_format::scientific);
  char digits[24];
  size_t count = 0;
  const char* p = sci;
  for (; p < res.ptr && *p != 'e'; ++p)
    if (*p != '.' && count < sizeof digits) digits[count++] = *p;
  int exponent = 0;
  if (p < res.ptr) std::from_chars(p + (p[1] == '+' ? 2 : 1), res.ptr, exponent);
  while (count > 1 && digits[count - 1] == '0') --count;
  char out[64];
  size_t n = 0;
  auto put = [&](char c) { out[n++] = c; };
  auto putDigits = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) put(digits[i]);
  };
  if (value < 0) put('-');
  double magnitude = std::fabs(value);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    int pointPos = exponent + 1;  // digits before the decimal point
    if (pointPos <= 0) {
      put('0');
      put('.');
      for (int i = 0; i < -pointPos; ++i) put('0');
      putDigits(0, count);
    } else if (static_cast<size_t>(pointPos) >= count) {
      putDigits(0, count);
      for (size_t i = count; i < static_cast<size_t>(pointPos); ++i) put('0');
    } else {
      putDigits(0, static_cast<size_t>(pointPos));
      put('.');
      putDigits(static_cast<size_t>(pointPos), count);
    }
  } else {
    put(digits[0]);
    if (count > 1) {
      put('.');
      putDigits(1, count);
    }
    put('e');
    put(exponent < 0 ? '-' : '+');
    char exponentText[8];
    auto written = std::to_chars(exponentText, exponentText + sizeof exponentText, exponent < 0 ? -exponent : exponent);
    for (const char* e = exponentText; e < written.ptr; ++e) put(*e);
  }
  return ZMPString(out, out + n);
}

namespace {

// Numbers written with more characters than this are read from their leading significant digits.
constexpr size_t kLongNumberText = 1024;
// Significant digits kept of a long number. A double lies halfway between two others, or is
// itself, at no more than 767 significant decimal digits: digits past that many only tell whether
// the number lies above such a point, and a single nonzero digit after the first 800 tells it as
// well as the rest, so the number rounds as the whole text would.
constexpr size_t kSignificantDigits = 800;
// A decimal exponent past this magnitude is infinity or zero whatever the digits before it.
constexpr int64_t kExponentBound = 100'000'000;

// The text of a long number as at most kSignificantDigits + 1 digits and an exponent: `mantissa`
// its digits without the point (fractionDigits of them after it), `exponent` its exponent's text
// (sign and digits, or empty).
std::string shortenedNumber(std::u16string_view mantissa, size_t fractionDigits, std::u16string_view exponent) {
  std::string digits;
  digits.reserve(kSignificantDigits + 1);
  size_t first = 0;
  while (first < mantissa.size() && (mantissa[first] == u'0' || mantissa[first] == u'.')) ++first;
  size_t dropped = 0;
  bool nonzeroDropped = false;
  for (size_t k = first; k < mantissa.size(); ++k) {
    const char16_t c = mantissa[k];
    if (c == u'.') continue;
    if (digits.size() < kSignificantDigits) {
      digits.push_back(static_cast<char>(c));
    } else {
      ++dropped;
      nonzeroDropped = nonzeroDropped || c != u'0';
    }
  }
  if (digits.empty()) return "0";
  int64_t power = 0;
  size_t k = 0;
  const bool negativeExponent = !exponent.empty() && exponent[0] == u'-';
  if (!exponent.empty() && (exponent[0] == u'-' || exponent[0] == u'+')) k = 1;
  for (; k < exponent.size(); ++k) power = std::min<int64_t>(power * 10 + (exponent[k] - u'0'), kExponentBound * 10);
  if (negativeExponent) power = -power;
  power += static_cast<int64_t>(dropped) - static_cast<int64_t>(fractionDigits);
  if (nonzeroDropped) {
    digits.push_back('1');
    --power;
  }
  power = std::clamp(power, -kExponentBound, kExponentBound);
  digits.push_back('e');
  digits += std::to_string(power);
  return digits;
}

}  // namespace

double ZMPDoubleFromString(std::u16string_view text) {
  ZMPObjectManager::chargeWork(kZMPWorkPerNumberRead + ZMPObjectManager::priced(text.size(), kZMPWorkPerDigit));
  std::u16string_view t = ZMPTrimWhitespace(text);
  if (t.empty()) return 0;
  if (t == u"NaN") return std::numeric_limits<double>::quiet_NaN();
  if (t == u"Infinity") return std::numeric_limits<double>::infinity();
  if (t == u"-Infinity") return -std::numeric_limits<double>::infinity();
  // Grammar: [+-]? (digits [. digits?] | . digits) ([eE] [+-]? digits)?, covering the whole text.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto digit = [&](size_t k) { return k < t.size() && t[k] >= u'0' && t[k] <= u'9'; };
  size_t i = 0;
  bool negative = false;
  if (t[i] == u'+' || t[i] == u'-') {
    negative = t[i] == u'-';
    ++i;
  }
  size_t start = i;
  size_t mantissaDigits = 0, fractionDigits = 0;
  while (digit(i)) {
    ++i;
    ++mantissaDigits;
  }
  if (i < t.size() && t[i] == u'.') {
    ++i;
    while (digit(i)) {
      ++i;
      ++mantissaDigits;
      ++fractionDigits;
    }
  }
  if (mantissaDigits == 0) return nan;
  const size_t mantissaEnd = i;
  if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == u'+' || t[j] == u'-')) ++j;
    if (!digit(j)) return nan;
    while (digit(j)) ++j;
    i = j;
  }
  if (i != t.size()) return nan;
  // Only ASCII digits, signs, points and exponent markers remain. A long text is read from its
  // leading digits, so that reading it costs no more than a short one beyond the scan above.
  std::string s;
  if (t.size() - start <= kLongNumberText) {
    s.assign(t.begin() + static_cast<ptrdiff_t>(start), t.end());
  } else {
    const std::u16string_view exponent = mantissaEnd < t.size() ? t.substr(mantissaEnd + 1) : std::u16string_view();
    s = shortenedNumber(t.substr(start, mantissaEnd - start), fractionDigits, exponent);
  }
  double result = 0;
  auto res = std::from_chars(s.data(), s.data() + s.size(), result, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Overflow gives infinity, underflow zero (or the nearest subnormal), as the platform
    // scanner does; strtod tells the two apart.
    result = std::strtod(s.c_str(), nullptr);
  } else if (res.ec != std::errc() || res.ptr != s.data() + s.size()) {
    return nan;
  }
  return negative ? -result : result;
}
