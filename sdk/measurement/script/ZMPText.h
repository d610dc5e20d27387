// Text helpers of the script runtime: script strings are UTF-16 code units, host strings UTF-8.
#pragma once

#include <string>
#include <string_view>

#include "sdk/measurement/script/ZMPStorage.h"

class Error;

// Long texts live in blocks the runtimes keep from event to event (ZMPStorage.h).
using ZMPString = std::basic_string<char16_t, std::char_traits<char16_t>, ZMPStorageAllocator<char16_t>>;
// Hashed as its code units, like every other form of the same text.
template <> struct std::hash<ZMPString> {
  size_t operator()(const ZMPString& text) const noexcept { return std::hash<std::u16string_view>()(text); }
};

// Ill-formed input never fails: bad UTF-8 sequences and lone surrogates become U+FFFD.
ZMPString ZMPStringFromUTF8(std::string_view utf8);
std::string ZMPUTF8FromString(std::u16string_view text);
// The same, charged before the work: a run that cannot pay fails with code 18 and converts nothing
// (an empty result).
ZMPString ZMPStringFromUTF8(std::string_view utf8, Error* error);
std::string ZMPUTF8FromString(std::u16string_view text, Error* error);

// -1, 0 or 1 by code units, compared at memory speed; the caller charges the shorter length.
int ZMPCompareText(std::u16string_view a, std::u16string_view b);
bool ZMPTextsEqual(std::u16string_view a, std::u16string_view b);

// White space and line breaks at both ends removed (the platform's white-space-and-newline set).
std::u16string_view ZMPTrimWhitespace(std::u16string_view text);

// Script number to text: "NaN", "Infinity", decimal form for 1e-6 <= |v| < 1e21, else
// scientific with "e+"/"e-"; shortest digits that read back as the same double, no grouping.
ZMPString ZMPStringFromDouble(double value);
// Script text to number: trimmed; empty is 0; "NaN", "Infinity", "-Infinity" exactly; otherwise
// one decimal floating-point number that must cover the whole text, else NaN.
double ZMPDoubleFromString(std::u16string_view text);
