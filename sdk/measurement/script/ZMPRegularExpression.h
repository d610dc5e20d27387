// The first match of a regular expression in a text, over the platform's regular-expression engine,
// with the engine's work bounded so that a downloaded pattern cannot stall the run.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Error.h"
#include "sdk/measurement/script/ZMPPatternReader.h"
#include "sdk/measurement/script/ZMPText.h"

class RegularExpression;

// The patterns a runtime's programs compiled most recently, so that a program that matches the
// same patterns on every event compiles each once.
class ZMPRegularExpressionCache {
 public:
  // A pattern with the engine's compiled form and the reading it was priced by.
  struct Entry {
    ZMPString pattern;
    std::shared_ptr<RegularExpression> compiled;
    ZMPPatternReading reading;
  };
  // The entry of that pattern, valid until the next insert; nullptr when there is none.
  const Entry* find(std::u16string_view pattern);
  void insert(std::u16string_view pattern, std::shared_ptr<RegularExpression> compiled,
              const ZMPPatternReading& reading);

 private:
  // Least recently used first.
  std::vector<Entry> entries_;
};

class ZMPRegularExpression {
 public:
  // The code-unit location and length of the first match of pattern (no options) in text; false
  // when there is none or on failure. An invalid pattern reports the engine's error (Cocoa
  // domain, code 2048); a match that uses up the run's allowance reports pixie code 18. The
  // pattern comes from the cache of the runtime evaluating on this thread when it is there.
  static bool firstMatch(std::u16string_view pattern, std::u16string_view text, size_t* location, size_t* length,
                         Error* error);
  // The work of compiling a pattern, in work units, known before it is compiled from its reading
  // (ZMPPatternReader.h): every code unit and the memory the engine fills for it; for each
  // quantifier and lookaround a pass over the whole pattern (the engine's compile grows with their
  // number times the pattern's length); far more for each character class and property, which the
  // engine builds into a set of code points (one closed over case may take milliseconds); and
  // each character name looked up.
  static int64_t compileWork(std::u16string_view pattern);
  // The work of trying pattern at one position of a subject of that length, at its worst, as the
  // first position is charged: more than a share of a run's budget refuses the match before it
  // starts.
  static int64_t positionWork(std::u16string_view pattern, size_t subjectLength);
};
