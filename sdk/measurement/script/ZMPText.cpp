// Text conversions of script values: UTF-8 to UTF-16 and back, and numbers to and from text.
#include "sdk/measurement/script/ZMPText.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <limits>

#include "platform/foundation/Text.h"

ZMPString ZMPStringFromUTF8(std::string_view utf8) { return Text::toUTF16(utf8); }

std::string ZMPUTF8FromString(std::u16string_view text) { return Text::fromUTF16(text); }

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

ZMPString ascii(std::string_view s) { return ZMPString(s.begin(), s.end()); }

}  // namespace

std::u16string_view ZMPTrimWhitespace(std::u16string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && isWhitespaceOrNewline(text[b])) ++b;
  while (e > b && isWhitespaceOrNewline(text[e - 1])) --e;
  return text.substr(b, e - b);
}

ZMPString ZMPStringFromDouble(double value) {
  if (std::isnan(value)) return u"NaN";
  if (std::isinf(value)) return value > 0 ? u"Infinity" : u"-Infinity";
  if (value == 0) return u"0";
  // Shortest round-trip digits in scientific form give the digits and the decimal exponent.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  size_t ePos = sci.find('e');
  std::string mantissa = sci.substr(0, ePos);
  int exponent = std::atoi(sci.c_str() + ePos + 1);
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  std::string out = value < 0 ? "-" : "";
  double magnitude = std::fabs(value);
  if (magnitude >= 1e-6 && magnitude < 1e21) {
    int pointPos = exponent + 1;  // digits before the decimal point
    if (pointPos <= 0) {
      out += "0.";
      out.append(static_cast<size_t>(-pointPos), '0');
      out += digits;
    } else if (static_cast<size_t>(pointPos) >= digits.size()) {
      out += digits;
      out.append(static_cast<size_t>(pointPos) - digits.size(), '0');
    } else {
      out += digits.substr(0, static_cast<size_t>(pointPos));
      out += ".";
      out += digits.substr(static_cast<size_t>(pointPos));
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += ".";
      out += digits.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
  return ascii(out);
}

double ZMPDoubleFromString(std::u16string_view text) {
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
  size_t mantissaDigits = 0;
  while (digit(i)) {
    ++i;
    ++mantissaDigits;
  }
  if (i < t.size() && t[i] == u'.') {
    ++i;
    while (digit(i)) {
      ++i;
      ++mantissaDigits;
    }
  }
  if (mantissaDigits == 0) return nan;
  if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
    size_t j = i + 1;
    if (j < t.size() && (t[j] == u'+' || t[j] == u'-')) ++j;
    if (!digit(j)) return nan;
    while (digit(j)) ++j;
    i = j;
  }
  if (i != t.size()) return nan;
  // Only ASCII digits, signs, points and exponent markers remain.
  std::string s(t.begin() + static_cast<ptrdiff_t>(start), t.end());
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
