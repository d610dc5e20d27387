// Regular expressions (the platform's NSRegularExpression) over ICU's engine, whose pattern
// syntax the platform's own class uses. Every regular expression of the tree goes through here.
//
//   Error error;
//   auto re = RegularExpression::regularExpressionWithPattern("^_ltv_[A-Z]{3}$", 0, &error);
//   if (re && re->firstMatchInString(name)) ...
//   for (const auto& match : re->matchesInString(text)) Text::substringWithRange(text, match.rangeAtIndex(1));
//
// Locations and lengths count UTF-16 units, as the platform's ranges do. A compiled expression is
// immutable and may be shared between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/Range.h"

using RegularExpressionOptions = uint32_t;
inline constexpr RegularExpressionOptions NSRegularExpressionCaseInsensitive = 1 << 0;
inline constexpr RegularExpressionOptions NSRegularExpressionAllowCommentsAndWhitespace = 1 << 1;
inline constexpr RegularExpressionOptions NSRegularExpressionIgnoreMetacharacters = 1 << 2;
inline constexpr RegularExpressionOptions NSRegularExpressionDotMatchesLineSeparators = 1 << 3;
inline constexpr RegularExpressionOptions NSRegularExpressionAnchorsMatchLines = 1 << 4;

// The platform's code for a pattern that does not compile (Cocoa domain).
inline constexpr int64_t kFormattingError = 2048;

// One match: the whole match and each capture group ({kNotFound, 0} for a group that took no part).
struct TextCheckingResult {
  std::vector<Range> ranges;
  Range range() const { return ranges.empty() ? Range{} : ranges[0]; }
  size_t numberOfRanges() const { return ranges.size(); }
  Range rangeAtIndex(size_t index) const { return index < ranges.size() ? ranges[index] : Range{}; }
};

class RegularExpression {
 public:
  // nullptr when the pattern does not compile, with the platform's error (Cocoa domain,
  // kFormattingError; the engine's reason under kDebugDescriptionErrorKey).
  static std::shared_ptr<RegularExpression>
  regularExpressionWithPattern(std::string_view pattern, RegularExpressionOptions options, Error* error = nullptr);
  static std::shared_ptr<RegularExpression>
  regularExpressionWithPattern(std::u16string_view pattern, RegularExpressionOptions options, Error* error = nullptr);

  // Bounds on the engine's work in each match, for patterns that come from outside. timeLimit
  // counts the engine's ticks of about ten thousand steps (0: none); stackLimit is the bytes of
  // backtracking state (0: the engine's default); progress is asked at every tick and stops the
  // match by answering false; findProgress is asked, with the position, whenever a search moves on
  // to try a match at a further position (which the ticks do not count), and stops it likewise. A
  // match stopped by any of them reports *stopped = true.
  struct Limits {
    int32_t timeLimit = 0;
    int32_t stackLimit = 0;
    std::function<bool()> progress;
    std::function<bool(int64_t position)> findProgress = nullptr;
  };
  std::shared_ptr<RegularExpression> withLimits(Limits limits) const;

  const std::string& pattern() const { return pattern_; }
  RegularExpressionOptions options() const { return options_; }
  // The capture groups of the pattern, numbered and named, as the engine counted them.
  size_t numberOfCaptureGroups() const;
  // The code points of the set the engine builds for a property, named as a pattern names it
  // between the braces of \p{...} (L, Script=Greek, IsL, InBasicLatin) or in a POSIX class
  // [:alpha:] (alpha), before any negation or closing over case; nullopt for a name the engine's
  // sets do not know under it (the engine may still know it: a Java property name, say).
  static std::optional<size_t> codePointsOfProperty(std::u16string_view name);

  std::optional<TextCheckingResult> firstMatchInString(std::string_view text, bool* stopped = nullptr) const;
  std::optional<TextCheckingResult> firstMatchInString(std::u16string_view text, bool* stopped = nullptr) const;
  std::vector<TextCheckingResult> matchesInString(std::string_view text, bool* stopped = nullptr) const;
  std::vector<TextCheckingResult> matchesInString(std::u16string_view text, bool* stopped = nullptr) const;
  size_t numberOfMatchesInString(std::string_view text) const { return matchesInString(text).size(); }
  // Lets go of the matcher a search keeps for the next one (with the backtracking stack it grew), for
  // an owner that keeps many patterns and searches few of them often.
  void releaseKeptMatcher() const;

  struct Compiled;
  RegularExpression(std::shared_ptr<const Compiled> compiled, std::string pattern, RegularExpressionOptions options,
                    Limits limits);

 private:
  std::vector<TextCheckingResult> search(std::u16string_view text, bool all, bool* stopped) const;

  std::shared_ptr<const Compiled> compiled_;
  std::string pattern_;
  RegularExpressionOptions options_;
  Limits limits_;
};
