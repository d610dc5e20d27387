// Case mapping of script texts, a piece at a time, with a look at the run's CPU clock between
// pieces.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPText.h"

class Error;

// The text in upper or lower case in a locale ("" is the root locale), exactly as one mapping of
// the whole text gives it. A long text is mapped in pieces of about pieceLength code units, cut
// where no mapping rule looks across the cut (a final sigma, a dot above after I, a Greek accent
// under the Greek rules); the few rules that look at a neighbouring letter see a stand-in letter
// of the same kind at the cut. Mapping that lengthens a piece is charged again at its slow path.
// Nothing and the error (code 18) when the run runs out of budget or time, or the text would pass
// the longest string; nothing without an error when the mapping itself fails.
std::optional<ZMPString> ZMPMapCase(std::u16string_view text, bool upper, const char* locale, Error* error,
                                    size_t pieceLength = kZMPCodeUnitsPerMappedPiece);
