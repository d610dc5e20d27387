// ASCII text collated without ICU for the locales whose collation orders ASCII as the root one does.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/foundation/ComparisonResult.h"

// In ICU's root collation every ASCII character is either completely ignorable or has one primary
// weight, which upper and lower case letters share, with the common secondary weight; no ASCII
// text forms a contraction. So two ASCII texts compare at secondary strength as the sequences
// of their characters' primary ranks, which needs none of ICU's collation data (loading it is most
// of the cost of a first comparison). A test holds the ranks and the languages equal to ICU's.
namespace ASCIICollation {

// The rank of each ASCII character's primary weight among theirs in the root collation, 1 being
// the lowest; 0 for the completely ignorable characters (the controls but TAB, LF, VT, FF, CR).
extern const std::array<uint8_t, 128> kRootRanks;

// The languages, in order, of which every locale ICU has (no variant, no keywords) collates ASCII
// text at secondary strength as the root collation does.
std::span<const std::string_view> rootOrderLanguages();

// Whether the locale identifier names such a locale: a listed language, then at most a script (four
// letters) and a region (two letters or three digits), separated by '_' or '-'. Anything more (a
// variant such as en_US_POSIX, keywords after '@', extensions) may choose another collation and is
// left to ICU, as is every locale when the ICU built with is not the one the list was made from.
bool ordersAsRoot(std::string_view locale);

// The root collation's order at secondary strength (case ignored) of two texts that are all ASCII.
ComparisonResult compareIgnoringCase(std::string_view a, std::string_view b);

}  // namespace ASCIICollation
