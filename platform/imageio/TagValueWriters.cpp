// The writers of property values as tag values: the conversions from property values to exiv2 values
// (Exif, IPTC, the XMP artwork description), and the check that every value fits its tag.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exiv2/exiv2.hpp>
#include <numeric>
#include <string>
#include <vector>

#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/MetadataTables.h"

namespace ImageMetadata {
namespace detail {

// Converts property values to exiv2 values and tests beforehand whether they fit. The writers cast
// integers without a range check, so they count on propertiesFit having refused what a tag cannot
// hold; both sides turn decimals into fractions with rationalFor and so agree on what can be
// written. Scalars and arrays share one path: a single value becomes an array of one, while an
// empty array stays empty and leads to no tag in the integer, byte and rational cases. The writers
// append to the exiv2 containers and do not look for an entry already there.
Value::Array asArray(const Value& value) {
  if (value.isArray()) return value.asArray();
  return Value::Array{value};
}

// The sign is dropped before the conversion because the target is unsigned: -33.5 is stored as
// 67/2. On failure nothing is appended to v.
bool addRational(Exiv2::URationalValue& v, double d) {
  int64_t num = 0, den = 1;
  if (!rationalFor(std::fabs(d), false, num, den)) return false;
  v.value_.emplace_back(static_cast<uint32_t>(num), static_cast<uint32_t>(den));
  return true;
}

// Keeps the sign in the numerator, so -0.5 becomes -1/2.
bool addSignedRational(Exiv2::RationalValue& v, double d) {
  int64_t num = 0, den = 1;
  if (!rationalFor(d, true, num, den)) return false;
  v.value_.emplace_back(static_cast<int32_t>(num), static_cast<int32_t>(den));
  return true;
}

// Reads "H:M:S(.f)" into three numbers.
bool parseClock(const std::string& text, double out[3]) {
  double h = 0, m = 0, s = 0;
  // All three numbers must be present, and out stays untouched otherwise. The seconds may carry a
  // fraction: "12:30:45.5" gives 12, 30 and 45.5.
  if (std::sscanf(text.c_str(), "%lf:%lf:%lf", &h, &m, &s) != 3) return false;
  out[0] = h;
  out[1] = m;
  out[2] = s;
  return true;
}

// Builds the exiv2 value type that the tag's kind calls for and adds it under the tag's key. exiv2
// clones the value on add, which is why a local can be passed by address. A value that cannot be
// converted leaves the tag out without any report.
void writeExifValue(Exiv2::ExifData& exif, const ExifTag& tag, const Value& value) {
  Exiv2::ExifKey key(tag.exivKey);
  switch (tag.kind) {
    case Kind::Ascii: {
      Exiv2::AsciiValue v;
      v.read(value.stringValue());
      exif.add(key, &v);
      return;
    }
    case Kind::Comment: {
      std::string text = value.stringValue();
      Exiv2::CommentValue v;
      // exiv2 reads the "charset=" prefix as the encoding marker of the comment, not as part of
      // its text.
      v.read(std::string(isAscii(text) ? "charset=Ascii " : "charset=Unicode ") + text);
      exif.add(key, &v);
      return;
    }
    case Kind::Short:
    case Kind::ShortArray: {
      Exiv2::UShortValue v;
      // The cast keeps the low 16 bits, so an unchecked 65536 would be stored as 0.
      for (const auto& item : asArray(value)) v.value_.push_back(static_cast<uint16_t>(item.integerValue()));
      if (!v.value_.empty()) exif.add(key, &v);
      return;
    }
    case Kind::Long: {
      Exiv2::ULongValue v;
      for (const auto& item : asArray(value)) v.value_.push_back(static_cast<uint32_t>(item.integerValue()));
      if (!v.value_.empty()) exif.add(key, &v);
      return;
    }
    case Kind::Byte:
    case Kind::ByteArray:
    case Kind::Undefined1:
    case Kind::UndefBytes: {
      std::vector<Exiv2::byte> bytes;
      for (const auto& item : asArray(value)) bytes.push_back(static_cast<Exiv2::byte>(item.integerValue()));
      if (bytes.empty()) return;
      // Both families carry the same raw bytes; just the type recorded in the file differs.
      bool undefined = tag.kind == Kind::Undefined1 || tag.kind == Kind::UndefBytes;
      Exiv2::DataValue v(undefined ? Exiv2::undefined : Exiv2::unsignedByte);
      v.read(bytes.data(), static_cast<long>(bytes.size()));
      exif.add(key, &v);
      return;
    }
    case Kind::Rational:
    case Kind::RationalArray: {
      Exiv2::URationalValue v;
      // One item without a fraction drops the whole tag, since a shortened array would shift the
      // meaning of the items after it.
      for (const auto& item : asArray(value))
        if (!addRational(v, item.doubleValue())) return;
      if (!v.value_.empty()) exif.add(key, &v);
      return;
    }
    case Kind::SRational: {
      Exiv2::RationalValue v;
      if (addSignedRational(v, value.doubleValue())) exif.add(key, &v);
      return;
    }
    case Kind::Version: {
      // [2, 3, 1] -> "0231"
      Value::Array parts = asArray(value);
      std::string text;
      if (value.isString() && value.asString().size() == 4) {
        text = value.asString();
      } else if (!parts.empty()) {
        char buffer[8];
        // The remainders bound the length: even negative parts give at most "-99-9-9", seven
        // characters and the terminator. Absent parts count as 0, so [2, 3] gives "0230".
        std::snprintf(buffer, sizeof buffer, "%02d%d%d", int(parts[0].integerValue() % 100),
                      parts.size() > 1 ? int(parts[1].integerValue() % 10) : 0,
                      parts.size() > 2 ? int(parts[2].integerValue() % 10) : 0);
        text = buffer;
      }
      // Stops an empty array, and negative parts that made the text longer than four characters.
      if (text.size() != 4) return;
      Exiv2::DataValue v(Exiv2::undefined);
      v.read(reinterpret_cast<const Exiv2::byte*>(text.data()), 4);
      exif.add(key, &v);
      return;
    }
    case Kind::GpsCoord: {
      // Whole degrees as one exact rational: every reader sums degrees, minutes and seconds.
      Exiv2::URationalValue v;
      // The tag holds the magnitude alone, so the side of the equator or meridian is not recorded
      // here. 151.2 is stored as 756/5, 0/1, 0/1.
      if (!addRational(v, std::fabs(value.doubleValue()))) return;
      v.value_.emplace_back(0, 1);
      v.value_.emplace_back(0, 1);
      exif.add(key, &v);
      return;
    }
    case Kind::GpsTime: {
      double parts[3];
      if (value.isArray()) {
        const auto& a = value.asArray();
        // A short array is filled with zeros: [12, 30] means 12:30:00.
        for (int i = 0; i < 3; ++i) parts[i] = i < int(a.size()) ? a[i].doubleValue() : 0;
      } else if (!parseClock(value.stringValue(), parts)) {
        return;
      }
      Exiv2::URationalValue v;
      for (double part : parts)
        if (!addRational(v, part)) return;
      exif.add(key, &v);
      return;
    }
  }
}

// Gives null both for an absent key and for a value of another type, so callers need one test. The
// pointer refers into properties and must not outlive it.
const Value::Dictionary* subDictionary(const Value::Dictionary& properties, const char* key) {
  const Value* v = properties.find(key);
  return v && v->isDictionary() ? &v->asDictionary() : nullptr;
}

// Separators are ignored, so "2024-05-17", "2024:05:17" and "20240517" read alike, while a date
// followed by a time has too many digits and is refused. The outputs are meaningful on true alone,
// as they are set before the range check.
bool parseIptcDate(const std::string& text, int& y, int& m, int& d) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  if (digits.size() != 8) return false;
  y = std::stoi(digits.substr(0, 4));
  m = std::stoi(digits.substr(4, 2));
  d = std::stoi(digits.substr(6, 2));
  return m >= 1 && m <= 12 && d >= 1 && d <= 31;
}

bool parseIptcTime(const std::string& text, int& h, int& m, int& s, int& tzh, int& tzm) {
  std::string digits;
  int sign = 1;
  size_t i = 0;
  // Stops just behind the sixth digit, which leaves i where the search for a zone begins.
  for (; i < text.size() && digits.size() < 6; ++i)
    if (text[i] >= '0' && text[i] <= '9') digits += text[i];
  if (digits.size() != 6) return false;
  h = std::stoi(digits.substr(0, 2));
  m = std::stoi(digits.substr(2, 2));
  s = std::stoi(digits.substr(4, 2));
  tzh = tzm = 0;
  // Whatever stands before the sign is skipped, such as a fraction of a second. The sign applies
  // to hours and minutes alike: "12:30:45-05:30" gives a zone of -5 and -30. A zone without
  // exactly four digits counts as zero offset.
  for (; i < text.size(); ++i) {
    if (text[i] == '+' || text[i] == '-') {
      sign = text[i] == '-' ? -1 : 1;
      std::string zone;
      for (size_t k = i + 1; k < text.size(); ++k)
        if (text[k] >= '0' && text[k] <= '9') zone += text[k];
      if (zone.size() == 4) {
        tzh = sign * std::stoi(zone.substr(0, 2));
        tzm = sign * std::stoi(zone.substr(2, 2));
      }
      break;
    }
  }
  // A second of 60 is let through as a leap second.
  return h < 24 && m < 60 && s < 61;
}

void writeIptcValue(Exiv2::IptcData& iptc, const IptcTag& tag, const Value& value) {
  Exiv2::IptcKey key(tag.exivKey);
  // Each array item becomes an entry of its own, as repeated fields like keywords need. A date or
  // time that cannot be read skips that item and the rest go on.
  for (const auto& item : asArray(value)) {
    std::string text = item.stringValue();
    if (tag.kind == IptcKind::Date) {
      int y, m, d;
      if (!parseIptcDate(text, y, m, d)) continue;
      Exiv2::DateValue v(y, m, d);
      iptc.add(key, &v);
    } else if (tag.kind == IptcKind::Time) {
      int h, m, s, tzh, tzm;
      if (!parseIptcTime(text, h, m, s, tzh, tzm)) continue;
      Exiv2::TimeValue v(h, m, s, tzh, tzm);
      iptc.add(key, &v);
    } else {
      Exiv2::StringValue v(text);
      iptc.add(key, &v);
    }
  }
}

void writeArtwork(Exiv2::XmpData& xmp, const std::string& description) {
  Exiv2::XmpTextValue bag;
  bag.setXmpArrayType(Exiv2::XmpValue::xaBag);
  // The array is added ahead of the field that lies inside its item, in the probe below as well.
  xmp.add(Exiv2::XmpKey(kArtworkBag), &bag);
  Exiv2::LangAltValue text;
  text.value_["x-default"] = description;
  // The namespace prefix that works depends on what exiv2 has registered. Each candidate is
  // encoded in a throwaway probe first, so a refused prefix does not get into xmp, where it would
  // make the encoding of the real packet fail. The first that encodes wins.
  for (const char* prefix : {"iptcExt:", "Iptc4xmpExt:"}) {
    Exiv2::XmpData probe;
    probe.add(Exiv2::XmpKey(kArtworkBag), &bag);
    Exiv2::XmpKey key(std::string(kArtworkItem) + prefix + kArtworkField);
    probe.add(key, &text);
    std::string packet;
    if (Exiv2::XmpParser::encode(packet, probe) != 0) continue;
    xmp.add(key, &text);
    break;
  }
}

}  // namespace detail

// Goes through the tag table, not through the properties, so a key the table lacks is not judged.
// It stops at the first value that does not fit and names it in problem.
bool propertiesFit(const Value::Dictionary& properties, const Value::Dictionary* baseline, std::string* problem) {
  // A value as the source held it is written back as it was, whatever its tag's type.
  auto unchanged = [baseline](const char* dictionary, const char* key, const Value& value) {
    // A null dictionary stands for the top level. Numbers are also compared as doubles, so that an
    // integer 2 and a 2.0 count as the same value.
    if (!baseline) return false;
    const Value::Dictionary* old = dictionary ? detail::subDictionary(*baseline, dictionary) : baseline;
    const Value* was = old ? old->find(key) : nullptr;
    return was && (*was == value || (was->isNumber() && value.isNumber() && was->doubleValue() == value.doubleValue()));
  };
  auto number = [](const Value& v, double& out) {
    if (v.isNumber()) {
      out = v.doubleValue();
      return std::isfinite(out);
    }
    if (!v.isString()) return false;
    const std::string& text = v.asString();
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The whole string has to be a number: "2.5" passes, while "2.5mm", an empty string and "inf"
    // do not.
    return !text.empty() && end && *end == '\0' && std::isfinite(out);
  };
  auto integerIn = [&](const Value& v, double low, double high) {
    double d = 0;
    // Whole numbers pass even when held as doubles, so 3.0 fits and 3.5 does not; both bounds are
    // included.
    return number(v, d) && std::trunc(d) == d && d >= low && d <= high;
  };
  auto fits = [&](const Value& item, detail::Kind kind) {
    double d = 0;
    int64_t num = 0, den = 1;
    switch (kind) {
      case detail::Kind::Short:
      case detail::Kind::ShortArray: return integerIn(item, 0, 65535);
      case detail::Kind::Long: return integerIn(item, 0, 4294967295.0);
      case detail::Kind::Byte:
      case detail::Kind::ByteArray:
      case detail::Kind::Undefined1:
      case detail::Kind::UndefBytes: return integerIn(item, 0, 255);
      case detail::Kind::Rational:
      case detail::Kind::RationalArray: return number(item, d) && rationalFor(d, false, num, den);
      case detail::Kind::SRational: return number(item, d) && rationalFor(d, true, num, den);
      case detail::Kind::GpsCoord: return number(item, d) && std::fabs(d) <= 180;
      default: return true;  // text, versions and times are written as they read
    }
  };
  for (size_t i = 0; i < detail::kExifTagCount; ++i) {
    const detail::ExifTag& tag = detail::kExifTags[i];
    const Value::Dictionary* dict = detail::subDictionary(properties, tag.dictionary);
    const Value* value = dict ? dict->find(tag.key) : nullptr;
    if (!value || value->isNull() || value->isDictionary() || unchanged(tag.dictionary, tag.key, *value)) continue;
    // Array kinds are judged item by item: for a Short tag, [1, 70000] fails at 70000.
    for (const auto& item : detail::asArray(*value)) {
      if (fits(item, tag.kind)) continue;
      detail::fail(problem,
                   std::string(tag.dictionary) + " " + tag.key + " does not fit its tag: " + item.stringValue());
      return false;
    }
  }
  const Value* orientation = properties.find(kCGImagePropertyOrientation);
  if (orientation && !orientation->isNull() && !unchanged(nullptr, kCGImagePropertyOrientation, *orientation) &&
      !fits(*orientation, detail::Kind::Short)) {
    detail::fail(problem, "Orientation does not fit its tag: " + orientation->stringValue());
    return false;
  }
  return true;
}

// Finds a 32-bit fraction in two ways: exactly from the decimal text when that is short enough,
// otherwise by continued fractions. The outputs are written on success alone.
bool rationalFor(double value, bool isSigned, int64_t& numerator, int64_t& denominator) {
  if (!std::isfinite(value)) return false;
  // The signed limit is symmetric, so negating the numerator at the end stays in range.
  const int64_t maxNum = isSigned ? INT32_MAX : UINT32_MAX;
  const int64_t maxDen = isSigned ? INT32_MAX : UINT32_MAX;
  bool negative = value < 0;
  if (negative && !isSigned) return false;
  double magnitude = std::fabs(value);
  if (magnitude > double(maxNum)) return false;
  // The shortest decimal text of the value, read as an exact fraction.
  std::string text = formatNumber(magnitude);
  if (text.find_first_of("eE") == std::string::npos) {
    size_t dot = text.find('.');
    std::string digits = dot == std::string::npos ? text : text.substr(0, dot) + text.substr(dot + 1);
    size_t decimals = dot == std::string::npos ? 0 : text.size() - dot - 1;
    // Nine decimals keep the denominator at 1000000000 or less, within either limit, and 18 digits
    // cannot overflow the 64-bit parse. For 2.8 the digits "28" over 10 reduce to 14/5.
    if (decimals <= 9 && digits.size() <= 18) {
      int64_t num = std::stoll(digits), den = 1;
      for (size_t i = 0; i < decimals; ++i) den *= 10;
      int64_t g = std::gcd(num, den);
      if (g > 1) {
        num /= g;
        den /= g;
      }
      // 12345678.901 would need the numerator 12345678901, which is too large, so it goes on to
      // the approximation.
      if (num <= maxNum && den <= maxDen) {
        numerator = negative ? -num : num;
        denominator = den;
        return true;
      }
    }
  }
  // Otherwise the best continued-fraction approximation within range.
  int64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
  // p1/q1 is the latest approximation and p0/q0 the one before. 0.333333333333 has too many
  // decimals for the exact way: the steps give 0/1, then 1/3, and the next term, about 3.3e11,
  // exceeds the limit and ends the loop.
  double x = magnitude;
  for (int i = 0; i < 64; ++i) {
    double a = std::floor(x);
    if (a > double(maxNum)) break;
    int64_t ai = static_cast<int64_t>(a);
    int64_t p2 = ai * p1 + p0, q2 = ai * q1 + q0;
    if (p2 > maxNum || q2 > maxDen) break;
    p0 = p1;
    q0 = q1;
    p1 = p2;
    q1 = q2;
    double frac = x - a;
    // A remainder this close to zero is rounding noise, and its reciprocal would bring in a huge,
    // meaningless term.
    if (frac < 1e-12 || double(p1) / double(q1) == magnitude) break;
    x = 1.0 / frac;
  }
  if (q1 == 0) return false;
  numerator = negative ? -p1 : p1;
  denominator = q1;
  return true;
}

}  // namespace ImageMetadata
