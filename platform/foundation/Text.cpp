// Text helpers: UTF conversions and offsets, percent-encoding, case mapping and comparison (ICU).
#include "platform/foundation/Text.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>

#include "platform/foundation/ASCIICollation.h"
#include "platform/foundation/ICUText.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/UTF8.h"

namespace Text {

namespace {

// Counts the UTF-16 units of one decoded character. kInvalid counts as 1 because toUTF16 writes a
// single U+FFFD for it, so lengths and offsets here agree with the text that toUTF16 makes.
size_t unitsOf(char32_t cp) { return cp >= 0x10000 && cp != UTF8::kInvalid ? 2 : 1; }

// The view is copied into a string because createFromName needs a terminated C string, which a
// view does not promise.
icu::Locale icuLocale(std::string_view identifier) {
  std::string id(identifier.empty() ? Locale::currentLocale().localeIdentifier() : std::string(identifier));
  return icu::Locale::createFromName(id.c_str());
}

// Reduces a comparison result of any size to the three values: std::u16string::compare promises
// only the sign.
ComparisonResult fromSign(int sign) { return sign < 0 ? OrderedAscending : sign > 0 ? OrderedDescending : OrderedSame; }

// Collators are costly to open; each thread keeps the ones it has used (compare is const but
// the cache itself is per thread, so no lock is needed).
const icu::Collator* collatorFor(std::string_view locale, icu::Collator::ECollationStrength strength, bool numeric) {
  thread_local std::unordered_map<std::string, std::unique_ptr<icu::Collator>> cache;
  std::string id = locale.empty() ? Locale::currentLocale().localeIdentifier() : std::string(locale);
  // The key holds everything that configures a collator, so no entry is changed after it is
  // stored. A numeric tertiary one for "fr" is kept as "fr|2|n".
  std::string key = id + '|' + std::to_string(static_cast<int>(strength)) + (numeric ? "|n" : "");
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.get();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale::createFromName(id.c_str()), status));
  // A failed creation is not cached: the next call tries again, and collate falls back to
  // comparing units.
  if (U_FAILURE(status) || !collator) return nullptr;
  collator->setStrength(strength);
  if (numeric) collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  // Emptied before the new entry goes in, so the pointer returned now is good. Pointers from
  // earlier calls on this thread may die here, so a caller must not keep one past its next call to
  // collatorFor.
  if (cache.size() > 64) cache.clear();
  return cache.emplace(key, std::move(collator)).first->second.get();
}

// Shared by the localized comparisons, which differ only in strength and numeric order. When ICU
// has no collator or reports an error, the literal order of compare stands in, so the caller still
// gets an answer.
ComparisonResult collate(std::string_view a, std::string_view b, std::string_view locale,
                         icu::Collator::ECollationStrength strength, bool numeric) {
  const icu::Collator* collator = collatorFor(locale, strength, numeric);
  if (!collator) return compare(a, b);
  UErrorCode status = U_ZERO_ERROR;
  UCollationResult r = collator->compare(toICU(a), toICU(b), status);
  if (U_FAILURE(status)) return compare(a, b);
  return fromSign(r);
}

// Whether every byte is below 0x80, read in words: a short text in two words that may overlap.
bool isASCII(std::string_view text) {
  const char* bytes = text.data();
  size_t size = text.size();
  // The word argument only gives the type to read. memcpy allows a read at any alignment, and the
  // cast cuts the mask to 0x80808080 for four-byte words.
  auto high = [bytes](size_t at, auto word) {
    std::memcpy(&word, bytes + at, sizeof(word));
    return (word & static_cast<decltype(word)>(0x8080808080808080ull)) != 0;
  };
  if (size >= 8) {
    for (size_t i = 0; i + 8 <= size; i += 8)
      if (high(i, uint64_t{})) return false;
    // The last word ends at the text's end and may overlap one already read. For 13 bytes the loop
    // reads 0 to 7 and this reads 5 to 12, so no byte is read outside the text.
    return !high(size - 8, uint64_t{});
  }
  // Four to seven bytes: for 6 bytes the two words cover 0 to 3 and 2 to 5.
  if (size >= 4) return !high(0, uint32_t{}) && !high(size - 4, uint32_t{});
  for (size_t i = 0; i < size; ++i)
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) return false;
  return true;
}

}  // namespace

// UnicodeString copies the units, so the local string may go when this returns. ICU's lengths are
// 32-bit signed, hence the cast.
icu::UnicodeString toICU(std::string_view utf8) {
  std::u16string units = toUTF16(utf8);
  return icu::UnicodeString(units.data(), static_cast<int32_t>(units.size()));
}

std::string fromICU(const icu::UnicodeString& text) {
  // ICU's buffer need not end in a zero, so the length goes with it. The view is used only during
  // this call, while text is alive.
  return fromUTF16(std::u16string_view(text.getBuffer(), static_cast<size_t>(text.length())));
}

std::u16string toUTF16(std::string_view utf8) {
  std::u16string out;
  // A character never has more UTF-16 units than UTF-8 bytes (four bytes make two units), so the
  // byte count is enough room.
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = UTF8::decode(utf8, i);
    if (cp == UTF8::kInvalid) cp = UTF8::kReplacement;
    if (cp >= 0x10000) {
      // Splits the 20 bits left after the subtraction into two halves of ten. U+1F600 leaves
      // 0xF600: the high half 0x3D gives D83D, the low half 0x200 gives DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string fromUTF16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    char32_t u = utf16[i];
    // Joins a pair only when a high half is directly followed by a low one. D83D DE00 gives
    // 0x10000 + 0xF400 + 0x200 = U+1F600, and the extra step of i passes the low half.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    }
    UTF8::append(out, u);  // a lone surrogate becomes U+FFFD
  }
  return out;
}

std::u32string toUTF32(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = UTF8::decode(utf8, i);
    out += cp == UTF8::kInvalid ? UTF8::kReplacement : cp;
  }
  return out;
}

std::string fromUTF32(std::u32string_view utf32) {
  std::string out;
  out.reserve(utf32.size());
  for (char32_t cp : utf32) UTF8::append(out, cp);
  return out;
}

bool isValidUTF8(std::string_view text) {
  // Most texts are ASCII: checked in words before any character is decoded.
  if (isASCII(text)) return true;
  // The loop has no step of its own: decode moves i past what it read, here and in the other loops
  // over UTF-8.
  for (size_t i = 0; i < text.size();)
    if (UTF8::decode(text, i) == UTF8::kInvalid) return false;
  return true;
}

std::string sanitizedUTF8(std::string_view text) {
  if (isValidUTF8(text)) return std::string(text);
  // Going through code points does the repair: toUTF32 puts U+FFFD for each malformed sequence,
  // and fromUTF32 writes the result as valid UTF-8.
  return fromUTF32(toUTF32(text));
}

size_t length(std::string_view utf8) {
  size_t n = 0;
  // Adds up units without building the UTF-16 text; malformed input counts as the U+FFFD it would
  // become.
  for (size_t i = 0; i < utf8.size();) n += unitsOf(UTF8::decode(utf8, i));
  return n;
}

size_t codePointCount(std::string_view utf8) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size(); ++n) UTF8::decode(utf8, i);
  return n;
}

size_t utf16OffsetFromUTF8(std::string_view utf8, size_t byteOffset) {
  size_t units = 0;
  // A character is counted whole once its first byte lies before byteOffset, so an offset inside a
  // character gives the units up to its end: byte 1 of "😀" gives 2.
  for (size_t i = 0; i < utf8.size() && i < byteOffset;) units += unitsOf(UTF8::decode(utf8, i));
  return units;
}

size_t utf8OffsetFromUTF16(std::string_view utf8, size_t utf16Offset) {
  size_t units = 0, i = 0;
  while (i < utf8.size()) {
    size_t next = i;
    size_t n = unitsOf(UTF8::decode(utf8, next));
    // Stops before a character that would pass the offset. In "a😀b", offset 2 falls inside the
    // pair and gives byte 1, while offset 3 gives byte 5.
    if (units + n > utf16Offset) break;
    units += n;
    i = next;
  }
  return i;
}

namespace {
// Byte offset of a UTF-16 offset; inside a surrogate pair it rounds down (start) or up (end).
size_t byteOffset(std::string_view utf8, size_t utf16Offset, bool roundUp) {
  size_t units = 0, i = 0;
  while (i < utf8.size() && units < utf16Offset) {
    size_t next = i;
    size_t n = unitsOf(UTF8::decode(utf8, next));
    // Rounding up skips this break, takes the whole pair, and the loop's condition then ends it.
    // For offset 2 in "a😀b", down gives byte 1 and up gives byte 5.
    if (units + n > utf16Offset && !roundUp) break;
    units += n;
    i = next;
  }
  return i;
}
}  // namespace

std::string substringWithRange(std::string_view utf8, Range range) {
  // The range of a failed search can be passed straight in and gives an empty text.
  if (range.location == kNotFound) return {};
  size_t start = byteOffset(utf8, range.location, false);
  // Guards the sum against wrapping round, so a huge length means "to the end". In "a😀b" the range
  // {2, 1} starts at byte 1 and ends at byte 5, which returns the whole "😀".
  size_t endUnits = range.length > SIZE_MAX - range.location ? SIZE_MAX : range.location + range.length;
  size_t end = byteOffset(utf8, endUnits, true);
  if (end <= start) return {};
  return std::string(utf8.substr(start, end - start));
}

std::string substringFromIndex(std::string_view utf8, size_t utf16Index) {
  // Rounds down just as substringToIndex does, so the two pieces cut at the same index always join
  // to the original text.
  return std::string(utf8.substr(byteOffset(utf8, utf16Index, false)));
}

std::string substringToIndex(std::string_view utf8, size_t utf16Index) {
  return std::string(utf8.substr(0, byteOffset(utf8, utf16Index, false)));
}

std::string truncatedToLength(std::string_view utf8, size_t maxLength) {
  // Rounding down is what keeps the limit: rounding up could return one unit more than maxLength.
  return std::string(utf8.substr(0, byteOffset(utf8, maxLength, false)));
}

std::string addingPercentEncoding(std::string_view utf8, const CharacterSet& allowed) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    size_t start = i;
    char32_t cp = UTF8::decode(utf8, i);
    // Membership is decided for the whole character, then its bytes are copied or escaped
    // together: a disallowed "é" becomes "%C3%A9". Malformed bytes are always escaped. A "%" is
    // escaped only if allowed leaves it out, which the caller must ensure if the text is to decode
    // back unchanged.
    if (cp != UTF8::kInvalid && allowed.characterIsMember(cp)) {
      out.append(utf8.substr(start, i - start));
      continue;
    }
    for (size_t k = start; k < i; ++k) {
      uint8_t b = static_cast<uint8_t>(utf8[k]);
      out += '%';
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

std::optional<std::string> removingPercentEncoding(std::string_view text) {
  std::optional<std::string> out = removingPercentEncodingOfBytes(text);
  // Validity can be judged only after decoding, since one character may span several escapes:
  // "%C3%A9" is "é", but "%C3" alone is refused.
  if (out && !isValidUTF8(*out)) return std::nullopt;
  return out;
}

std::optional<std::string> removingPercentEncodingOfBytes(std::string_view text) {
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%4" is refused here, before text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "%41" gives 4 * 16 + 1 = 65, "A". Moving i by 2 and the loop's own step pass all three
    // characters. A "+" is kept as it is, not turned into a space.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

ComparisonResult compare(std::string_view a, std::string_view b) {
  // Converted first because UTF-16 order is not byte order: U+1F600 begins with D83D and so sorts
  // before U+FF5E, though its UTF-8 bytes sort after.
  std::u16string ua = toUTF16(a), ub = toUTF16(b);
  int r = ua.compare(ub);
  return fromSign(r);
}

ComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b) {
  icu::UnicodeString ua = toICU(a), ub = toICU(b);
  // Folding does not depend on a locale, so the result is the same on every device.
  return fromSign(ua.caseCompare(ub, U_FOLD_CASE_DEFAULT));
}

ComparisonResult localizedCompare(std::string_view a, std::string_view b, std::string_view locale) {
  return collate(a, b, locale, icu::Collator::TERTIARY, false);
}

ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b, std::string_view locale) {
  // ASCII text in most locales is ordered as the root collation orders it, which needs no collator
  // (a start sorts a few such texts, and would otherwise load ICU's collation data for them).
  if (isASCII(a) && isASCII(b)) {
    // An empty locale means the device's, as it does in collatorFor. The shortcut must order texts
    // just as the collator below does, because one sort of mixed texts may use both.
    bool root = locale.empty() ? ASCIICollation::ordersAsRoot(Locale::currentLocale().localeIdentifier())
                               : ASCIICollation::ordersAsRoot(locale);
    if (root) return ASCIICollation::compareIgnoringCase(a, b);
  }
  // Secondary strength ignores case but still tells accents apart.
  return collate(a, b, locale, icu::Collator::SECONDARY, false);
}

ComparisonResult localizedStandardCompare(std::string_view a, std::string_view b, std::string_view locale) {
  return collate(a, b, locale, icu::Collator::TERTIARY, true);
}

namespace {

// Plain ASCII text maps case by case without ICU, in every locale but Turkish and Azerbaijani,
// whose dotted and dotless i change the mapping of 'i' and 'I'. nullopt when ICU must do it.
std::optional<std::string> asciiCaseMapped(std::string_view utf8, std::string_view locale, bool upper) {
  for (char c : utf8)
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
  // Keeps only the language, so "tr_TR", "tr-TR" and "tr" are treated alike. An empty locale gives
  // an empty language and takes the ASCII path.
  std::string language(locale.substr(0, locale.find_first_of("_-@")));
  // The cast to unsigned char matters: tolower is undefined for negative values other than EOF.
  for (char& c : language) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (language == "tr" || language == "az" || language == "tur" || language == "aze") return std::nullopt;
  std::string out(utf8);
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string uppercaseString(std::string_view utf8, std::string_view locale) {
  if (auto ascii = asciiCaseMapped(utf8, locale, true)) return *ascii;
  icu::UnicodeString s = toICU(utf8);
  s.toUpper(locale.empty() ? icu::Locale::getRoot() : icuLocale(locale));
  return fromICU(s);
}

std::string lowercaseString(std::string_view utf8, std::string_view locale) {
  if (auto ascii = asciiCaseMapped(utf8, locale, false)) return *ascii;
  icu::UnicodeString s = toICU(utf8);
  s.toLower(locale.empty() ? icu::Locale::getRoot() : icuLocale(locale));
  return fromICU(s);
}

std::string capitalizedString(std::string_view utf8, std::string_view locale) {
  icu::UnicodeString s = toICU(utf8);
  // With no break iterator given, ICU finds the words by the locale's own rules. Each word's first
  // letter is raised and the rest lowered: "hELLO wORLD" becomes "Hello World".
  s.toTitle(nullptr, locale.empty() ? icu::Locale::getRoot() : icuLocale(locale));
  return fromICU(s);
}

std::string trimmingCharactersInSet(std::string_view utf8, const CharacterSet& set) {
  size_t start = 0;
  while (start < utf8.size()) {
    size_t next = start;
    char32_t cp = UTF8::decode(utf8, next);
    if (cp == UTF8::kInvalid || !set.characterIsMember(cp)) break;
    start = next;
  }
  // The end is found by reading forward: each character outside the set moves it, so trailing
  // members are left behind. For "  a b " start is 2, "a" sets end to 3 and "b" to 5, giving "a
  // b". A text made only of members leaves end at start, so the result is empty.
  size_t end = start, i = start;
  while (i < utf8.size()) {
    char32_t cp = UTF8::decode(utf8, i);
    if (cp == UTF8::kInvalid || !set.characterIsMember(cp)) end = i;
  }
  return std::string(utf8.substr(start, end - start));
}

Range rangeOfString(std::string_view haystack, std::string_view needle, unsigned options) {
  std::u32string h = toUTF32(haystack), n = toUTF32(needle);
  // Besides settling the empty needle, this keeps the subtraction for last from wrapping below
  // zero.
  if (n.empty() || n.size() > h.size()) return {};
  bool fold = options & CaseInsensitiveSearch;
  // Folds one code point to one code point, so "ß" does not match "SS" here, although
  // caseInsensitiveCompare treats them as equal.
  auto same = [&](char32_t x, char32_t y) {
    return x == y || (fold && u_foldCase(static_cast<UChar32>(x), U_FOLD_CASE_DEFAULT) ==
                                  u_foldCase(static_cast<UChar32>(y), U_FOLD_CASE_DEFAULT));
  };
  auto matchesAt = [&](size_t pos) {
    for (size_t k = 0; k < n.size(); ++k)
      if (!same(h[pos + k], n[k])) return false;
    return true;
  };
  size_t last = h.size() - n.size();
  std::optional<size_t> hit;
  bool backwards = options & BackwardsSearch, anchored = options & AnchoredSearch;
  if (anchored) {
    size_t pos = backwards ? last : 0;
    if (matchesAt(pos)) hit = pos;
  } else if (backwards) {
    // Starting at last + 1 and lowering pos within the test tries last down to 0 without an
    // unsigned value going below zero.
    for (size_t pos = last + 1; pos-- > 0;)
      if (matchesAt(pos)) {
        hit = pos;
        break;
      }
  } else {
    for (size_t pos = 0; pos <= last; ++pos)
      if (matchesAt(pos)) {
        hit = pos;
        break;
      }
  }
  if (!hit) return {};
  // Matching counts code points but the result counts UTF-16 units. Finding "b" in "a😀b" hits
  // position 2, which becomes location 1 + 2 = 3 and length 1.
  auto units = [&](size_t from, size_t to) {
    size_t u = 0;
    for (size_t k = from; k < to; ++k) u += unitsOf(h[k]);
    return u;
  };
  return Range{units(0, *hit), units(*hit, *hit + n.size())};
}

}  // namespace Text
