// Regular expressions over ICU's RegexPattern and RegexMatcher.
#include "platform/foundation/RegularExpression.h"

#include <unicode/regex.h>

#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/Text.h"

struct RegularExpression::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

uint32_t icuFlags(RegularExpressionOptions options) {
  uint32_t flags = 0;
  if (options & NSRegularExpressionCaseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  if (options & NSRegularExpressionAllowCommentsAndWhitespace) flags |= UREGEX_COMMENTS;
  if (options & NSRegularExpressionIgnoreMetacharacters) flags |= UREGEX_LITERAL;
  if (options & NSRegularExpressionDotMatchesLineSeparators) flags |= UREGEX_DOTALL;
  if (options & NSRegularExpressionAnchorsMatchLines) flags |= UREGEX_MULTILINE;
  return flags;
}

UBool askProgress(const void* context, int32_t) {
  const auto* progress = static_cast<const std::function<bool()>*>(context);
  return (*progress)() ? true : false;
}

UBool askFindProgress(const void* context, int64_t position) {
  const auto* progress = static_cast<const std::function<bool(int64_t)>*>(context);
  return (*progress)(position) ? true : false;
}

}  // namespace

RegularExpression::RegularExpression(std::shared_ptr<const Compiled> compiled, std::string pattern,
                                     RegularExpressionOptions options, Limits limits)
    : compiled_(std::move(compiled)), pattern_(std::move(pattern)), options_(options), limits_(std::move(limits)) {}

std::shared_ptr<RegularExpression> RegularExpression::regularExpressionWithPattern(std::string_view pattern,
                                                                                   RegularExpressionOptions options,
                                                                                   Error* error) {
  return regularExpressionWithPattern(std::u16string_view(Text::toUTF16(pattern)), options, error);
}

std::shared_ptr<RegularExpression> RegularExpression::regularExpressionWithPattern(std::u16string_view pattern,
                                                                                   RegularExpressionOptions options,
                                                                                   Error* error) {
  icu::UnicodeString text(false, pattern.data(), static_cast<int32_t>(pattern.size()));
  UParseError parseError{};
  UErrorCode status = U_ZERO_ERROR;
  auto compiled = std::make_shared<Compiled>();
  compiled->pattern.reset(icu::RegexPattern::compile(text, icuFlags(options), parseError, status));
  std::string utf8 = Text::fromUTF16(pattern);
  if (U_FAILURE(status) || !compiled->pattern) {
    setError(error, Error(kCocoaErrorDomain, kFormattingError,
                          Value::Dictionary{{"NSInvalidValue", utf8},
                                            {kDebugDescriptionErrorKey, std::string(u_errorName(status))}}));
    return nullptr;
  }
  return std::make_shared<RegularExpression>(std::move(compiled), std::move(utf8), options, Limits{});
}

std::shared_ptr<RegularExpression> RegularExpression::withLimits(Limits limits) const {
  return std::make_shared<RegularExpression>(compiled_, pattern_, options_, std::move(limits));
}

std::vector<TextCheckingResult> RegularExpression::search(std::u16string_view text, bool all, bool* stopped) const {
  if (stopped) *stopped = false;
  std::vector<TextCheckingResult> results;
  // A read-only alias: the text is not copied.
  icu::UnicodeString subject(false, text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(subject, status));
  if (U_FAILURE(status) || !matcher) {
    if (stopped) *stopped = true;
    return results;
  }
  if (limits_.timeLimit > 0) matcher->setTimeLimit(limits_.timeLimit, status);
  if (limits_.stackLimit > 0) matcher->setStackLimit(limits_.stackLimit, status);
  if (limits_.progress) matcher->setMatchCallback(askProgress, &limits_.progress, status);
  if (limits_.findProgress) matcher->setFindProgressCallback(askFindProgress, &limits_.findProgress, status);
  while (U_SUCCESS(status) && matcher->find(status)) {
    TextCheckingResult result;
    int32_t groups = matcher->groupCount();
    for (int32_t group = 0; group <= groups; ++group) {
      int32_t start = matcher->start(group, status);
      int32_t end = matcher->end(group, status);
      if (U_FAILURE(status)) break;
      result.ranges.push_back(start < 0 ? Range{}
                                        : Range{static_cast<size_t>(start), static_cast<size_t>(end - start)});
    }
    if (U_FAILURE(status)) break;
    results.push_back(std::move(result));
    if (!all) break;
  }
  // Time, stack or the caller's progress check ran out in the middle of a match.
  if (U_FAILURE(status) && stopped) *stopped = true;
  return results;
}

std::optional<TextCheckingResult> RegularExpression::firstMatchInString(std::u16string_view text, bool* stopped) const {
  auto results = search(text, false, stopped);
  if (results.empty()) return std::nullopt;
  return std::move(results[0]);
}

std::optional<TextCheckingResult> RegularExpression::firstMatchInString(std::string_view text, bool* stopped) const {
  return firstMatchInString(std::u16string_view(Text::toUTF16(text)), stopped);
}

std::vector<TextCheckingResult> RegularExpression::matchesInString(std::u16string_view text, bool* stopped) const {
  return search(text, true, stopped);
}

std::vector<TextCheckingResult> RegularExpression::matchesInString(std::string_view text, bool* stopped) const {
  return matchesInString(std::u16string_view(Text::toUTF16(text)), stopped);
}
