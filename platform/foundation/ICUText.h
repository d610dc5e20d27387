// Text to and from ICU's strings, for the stand-ins built over ICU (formatters, time zones, text).
#pragma once

#include <unicode/unistr.h>

#include <string>
#include <string_view>

namespace Text {

icu::UnicodeString toICU(std::string_view utf8);
std::string fromICU(const icu::UnicodeString& text);

}  // namespace Text
