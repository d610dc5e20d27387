// Regular expressions over ICU's RegexPattern and RegexMatcher.
#include "platform/foundation/RegularExpression.h"

#include <unicode/regex.h>
#include <unicode/uniset.h>

#include <atomic>
#include <mutex>

#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/Text.h"

struct RegularExpression::Compiled {
  std::unique_ptr<icu::RegexPattern> pattern;
  // The matcher of the last search, kept for the next one with the backtracking stack it grew: a
  // matcher made for every search grows its stack afresh, in memory the process may have handed
  // back to the system meanwhile, and a deep match then pays a page fault for every 4 KiB of it
  // inside one step of the engine (tens of microseconds each on a loaded virtual machine).
  mutable std::mutex mutex;
  mutable std::unique_ptr<icu::RegexMatcher> spare;
  // The engine's own stack limit, read from the first matcher, for searches that set none.
  mutable std::atomic<int32_t> defaultStackLimit{0};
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

size_t RegularExpression::numberOfCaptureGroups() const {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(compiled_->pattern->matcher(status));
  return U_SUCCESS(status) && matcher ? static_cast<size_t>(matcher->groupCount()) : 0;
}

namespace {

std::optional<size_t> codePointsOfPropertyNamed(std::u16string_view name) {
  icu::UnicodeString pattern(u"[\\p{");
  pattern.append(icu::UnicodeString(false, name.data(), static_cast<int32_t>(name.size())));
  pattern.append(u"}]", 2);
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeSet set(pattern, status);
  if (U_FAILURE(status)) return std::nullopt;
  return static_cast<size_t>(set.size());
}

}  // namespace

std::optional<size_t> RegularExpression::codePointsOfProperty(std::u16string_view name) {
  // A name that holds the set's own syntax would read as more than one property.
  for (char16_t c : name) {
    if (c == u'[' || c == u']' || c == u'{' || c == u'}' || c == u'\\' || c == u'$' || c == u'&') return std::nullopt;
  }
  if (auto size = codePointsOfPropertyNamed(name)) return size;
  // The engine's own forms besides the sets': In before a block's name, Is before a property's.
  if (name.size() > 2 && name.substr(0, 2) == u"In") {
    std::u16string block = u"Block=";
    block += name.substr(2);
    return codePointsOfPropertyNamed(block);
  }
  if (name.size() > 2 && name.substr(0, 2) == u"Is") return codePointsOfPropertyNamed(name.substr(2));
  return std::nullopt;
}

void RegularExpression::releaseKeptMatcher() const {
  std::unique_ptr<icu::RegexMatcher> released;
  std::lock_guard<std::mutex> lock(compiled_->mutex);
  released = std::move(compiled_->spare);
}

std::vector<TextCheckingResult> RegularExpression::search(std::u16string_view text, bool all, bool* stopped) const {
  if (stopped) *stopped = false;
  std::vector<TextCheckingResult> results;
  // A read-only alias: the text is not copied.
  icu::UnicodeString subject(false, text.data(), static_cast<int32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher;
  {
    std::lock_guard<std::mutex> lock(compiled_->mutex);
    matcher = std::move(compiled_->spare);
  }
  if (matcher) {
    matcher->reset(subject);
  } else {
    matcher.reset(compiled_->pattern->matcher(subject, status));
    if (matcher) compiled_->defaultStackLimit = matcher->getStackLimit();
  }
  if (U_FAILURE(status) || !matcher) {
    if (stopped) *stopped = true;
    return results;
  }
  // Every bound is set, so that a kept matcher carries none of the last search's.
  matcher->setTimeLimit(limits_.timeLimit > 0 ? limits_.timeLimit : 0, status);
  matcher->setStackLimit(limits_.stackLimit > 0 ? limits_.stackLimit : compiled_->defaultStackLimit.load(), status);
  matcher->setMatchCallback(limits_.progress ? askProgress : nullptr, limits_.progress ? &limits_.progress : nullptr,
                            status);
  matcher->setFindProgressCallback(limits_.findProgress ? askFindProgress : nullptr,
                                   limits_.findProgress ? &limits_.findProgress : nullptr, status);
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
  // Kept unless the engine ran out of memory (a matcher may keep that failure); it must not keep
  // the subject, which goes away with the caller.
  if (status != U_MEMORY_ALLOCATION_ERROR) {
    static const icu::UnicodeString empty;
    matcher->reset(empty);
    std::lock_guard<std::mutex> lock(compiled_->mutex);
    if (!compiled_->spare) compiled_->spare = std::move(matcher);
  }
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
