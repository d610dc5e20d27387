// Text helpers over UTF-8 strings with the platform's string semantics: lengths, indexes and
// ranges count UTF-16 units; encoding conversion, percent-encoding, case and comparison.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/ComparisonResult.h"
#include "platform/foundation/Range.h"

namespace Text {

// Conversions replace malformed input (bad UTF-8 bytes, lone surrogates, values above
// U+10FFFF) by U+FFFD, so that every result is well formed.
std::u16string toUTF16(std::string_view utf8);
std::string fromUTF16(std::u16string_view utf16);
std::u32string toUTF32(std::string_view utf8);
std::string fromUTF32(std::u32string_view utf32);
bool isValidUTF8(std::string_view text);
// The text with malformed sequences replaced, unchanged when already valid.
std::string sanitizedUTF8(std::string_view text);

// Length in UTF-16 units: "é" is 1, "😀" is 2, "e\u0301" is 2.
size_t length(std::string_view utf8);
// Number of code points.
size_t codePointCount(std::string_view utf8);
// Offset conversions; offsets past the end give the end. A UTF-16 offset inside a surrogate
// pair maps to the start of that character.
size_t utf16OffsetFromUTF8(std::string_view utf8, size_t byteOffset);
size_t utf8OffsetFromUTF16(std::string_view utf8, size_t utf16Offset);

// Substring by a UTF-16 range, clamped to the text. A boundary that falls inside a surrogate
// pair moves outward so that the character is kept whole.
std::string substringWithRange(std::string_view utf8, Range range);
std::string substringFromIndex(std::string_view utf8, size_t utf16Index);
std::string substringToIndex(std::string_view utf8, size_t utf16Index);
// At most maxLength UTF-16 units, never splitting a surrogate pair (the pair is dropped whole).
std::string truncatedToLength(std::string_view utf8, size_t maxLength);

// Every byte of a character outside allowed becomes "%XX" (upper-case hex) of its UTF-8 bytes.
std::string addingPercentEncoding(std::string_view utf8, const CharacterSet& allowed);
// nullopt when a "%" is not followed by two hex digits or the decoded bytes are not UTF-8.
std::optional<std::string> removingPercentEncoding(std::string_view text);
// The decoded bytes whatever they are (names that stood for any bytes); nullopt when a "%" is not
// followed by two hex digits.
std::optional<std::string> removingPercentEncodingOfBytes(std::string_view text);

// Literal comparison by UTF-16 units.
ComparisonResult compare(std::string_view a, std::string_view b);
// Comparison of the case-folded texts by UTF-16 units ("a" == "A", "ß" == "SS").
ComparisonResult caseInsensitiveCompare(std::string_view a, std::string_view b);
// Collation of the locale (empty = the device locale): "a" < "B" < "c", accents after base letters.
ComparisonResult localizedCompare(std::string_view a, std::string_view b, std::string_view locale = {});
ComparisonResult localizedCaseInsensitiveCompare(std::string_view a, std::string_view b, std::string_view locale = {});
// Finder-like order: digits compare as numbers ("file2" < "file10"), case and accents are secondary.
ComparisonResult localizedStandardCompare(std::string_view a, std::string_view b, std::string_view locale = {});

// Full Unicode case mapping ("straße" -> "STRASSE"); the locale matters for Turkish i and
// similar (empty = root rules, as the platform's non-localized methods).
std::string uppercaseString(std::string_view utf8, std::string_view locale = {});
std::string lowercaseString(std::string_view utf8, std::string_view locale = {});
std::string capitalizedString(std::string_view utf8, std::string_view locale = {});

std::string trimmingCharactersInSet(std::string_view utf8, const CharacterSet& set);

enum SearchOptions : unsigned {
  CaseInsensitiveSearch = 1,
  LiteralSearch = 2,
  BackwardsSearch = 4,
  AnchoredSearch = 8,
};
// UTF-16 range of the first (last with BackwardsSearch) occurrence of needle; anchored
// searches only look at the start (the end when backwards). kNotFound for an empty needle.
Range rangeOfString(std::string_view haystack, std::string_view needle, unsigned options = 0);

}  // namespace Text
