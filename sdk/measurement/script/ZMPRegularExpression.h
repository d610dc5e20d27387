// The first match of a regular expression in a text, over the platform's regular-expression engine,
// with the engine's work bounded so that a downloaded pattern cannot stall the run.
#pragma once

#include <cstddef>

#include "platform/foundation/Error.h"
#include "sdk/measurement/script/ZMPText.h"

class ZMPRegularExpression {
 public:
  // The code-unit location and length of the first match of pattern (no options) in text; false
  // when there is none or on failure. An invalid pattern reports the engine's error (Cocoa
  // domain, code 2048); a match that uses up the run's allowance reports pixie code 18.
  static bool firstMatch(const ZMPString& pattern, const ZMPString& text, size_t* location, size_t* length,
                         Error* error);
};
