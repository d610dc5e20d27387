// The string method table: searches, parts, case mapping, splitting, replacing and matching.
#include "sdk/measurement/script/ZMPStringCommandEvaluator.h"

#include <unicode/normalizer2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/foundation/Locale.h"
#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPRegularExpression.h"

namespace {

constexpr size_t kNoPosition = static_cast<size_t>(-1);

// A search step costs a few times a copied code unit: searches are charged at this many code
// units per code unit scanned.
constexpr size_t kSearchUnitsPerUnit = 4;

// Occurrences of a pattern in a text, in linear time whatever the two texts hold (a naive search
// of a long text for a long, nearly matching pattern would take quadratic time). The work is
// charged to the run.
class Finder {
 public:
  explicit Finder(const ZMPString& pattern) : pattern_(pattern), failure_(pattern.size(), 0) {
    ZMPObjectManager::chargeCodeUnits(pattern.size() * kSearchUnitsPerUnit);
    for (size_t i = 1, k = 0; i < pattern.size(); ++i) {
      while (k > 0 && pattern[i] != pattern[k]) k = failure_[k - 1];
      if (pattern[i] == pattern[k]) ++k;
      failure_[i] = k;
    }
  }

  // Start of the first occurrence that begins at or after from and ends by end, or kNoPosition.
  size_t find(std::u16string_view text, size_t from, size_t end) const {
    return search(text, from, end, false, [](size_t, size_t) { return true; });
  }

  // Start of the first (or last) occurrence between from and end that accept(start, end) takes.
  template <class Accept>
  size_t search(std::u16string_view text, size_t from, size_t end, bool last, Accept accept) const {
    const size_t m = pattern_.size();
    if (m == 0 || end > text.size() || from >= end) return kNoPosition;
    size_t found = kNoPosition, i = from;
    for (size_t k = 0; i < end; ++i) {
      while (k > 0 && text[i] != pattern_[k]) k = failure_[k - 1];
      if (text[i] == pattern_[k]) ++k;
      if (k < m) continue;
      k = failure_[k - 1];
      if (!accept(i + 1 - m, i + 1)) continue;
      found = i + 1 - m;
      if (!last) break;
    }
    // The part scanned (a search that finds early reads little of a long text).
    ZMPObjectManager::chargeCodeUnits((i - from) * kSearchUnitsPerUnit);
    return found;
  }

 private:
  const ZMPString& pattern_;
  std::vector<size_t> failure_;
};

// A text in canonical decomposition, with the position in the original text of every place
// where a match may begin or end: the boundaries between canonical segments (a base character
// with its combining marks). Searching the decomposition and keeping only matches between two
// such boundaries finds exactly the canonically equivalent occurrences: "café" holds
// "e\u0301" at 3, and "e" alone is no match inside "é".
class Decomposition {
 public:
  static constexpr size_t kInside = static_cast<size_t>(-1);

  explicit Decomposition(std::u16string_view original) : original_(original) {
    UErrorCode status = U_ZERO_ERROR;
    nfd_ = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) nfd_ = nullptr;
    ZMPObjectManager::chargeCodeUnits(original.size() * kSearchUnitsPerUnit);
    icu::UnicodeString view(false, original.data(), static_cast<int32_t>(original.size()));
    UErrorCode check = U_ZERO_ERROR;
    // Text already in decomposed form (all of ASCII, most text) is searched where it lies.
    if (!nfd_ || (nfd_->isNormalized(view, check) && U_SUCCESS(check))) return;
    const int32_t n = static_cast<int32_t>(original.size());
    text_.reserve(original.size() * 2);
    origin_.reserve(original.size() * 2 + 1);
    int32_t i = 0;
    while (i < n) {
      // Decomposing one segment costs about one evaluation.
      ZMPObjectManager::chargeInstructions(1, nullptr);
      int32_t j = segmentEnd(i);
      origin_.resize(text_.size(), kInsideSegment);
      origin_.push_back(static_cast<uint32_t>(i));
      int32_t k = i;
      UChar32 c;
      U16_NEXT(original.data(), k, n, c);
      if (k == j) {
        // One code point: its decomposition, or itself.
        if (nfd_->getDecomposition(c, scratch_)) {
          text_.append(reinterpret_cast<const char16_t*>(scratch_.getBuffer()), static_cast<size_t>(scratch_.length()));
        } else {
          text_.append(original.substr(static_cast<size_t>(i), static_cast<size_t>(j - i)));
        }
      } else {
        icu::UnicodeString segment(false, original.data() + i, j - i);
        UErrorCode segmentStatus = U_ZERO_ERROR;
        icu::UnicodeString normal = nfd_->normalize(segment, segmentStatus);
        if (U_FAILURE(segmentStatus)) normal = segment;
        text_.append(reinterpret_cast<const char16_t*>(normal.getBuffer()), static_cast<size_t>(normal.length()));
      }
      i = j;
    }
    origin_.resize(text_.size(), kInsideSegment);
    origin_.push_back(static_cast<uint32_t>(n));
    decomposed_ = true;
  }

  std::u16string_view text() const { return decomposed_ ? std::u16string_view(text_) : original_; }
  // The original position of decomposed position p, or kInside.
  size_t origin(size_t p) const {
    if (decomposed_) return origin_[p] == kInsideSegment ? kInside : origin_[p];
    if (p == 0 || p == original_.size() || !nfd_) return p;
    if (U16_IS_TRAIL(original_[p]) && U16_IS_LEAD(original_[p - 1])) return kInside;
    int32_t k = static_cast<int32_t>(p);
    UChar32 c;
    U16_NEXT(original_.data(), k, static_cast<int32_t>(original_.size()), c);
    return nfd_->hasBoundaryBefore(c) ? p : kInside;
  }

 private:
  static constexpr uint32_t kInsideSegment = UINT32_MAX;

  // The end of the canonical segment that starts at i: a code point and every following one that
  // normalization ties to it.
  int32_t segmentEnd(int32_t i) const {
    const int32_t n = static_cast<int32_t>(original_.size());
    UChar32 c;
    U16_NEXT(original_.data(), i, n, c);
    while (i < n) {
      int32_t k = i;
      U16_NEXT(original_.data(), k, n, c);
      if (nfd_->hasBoundaryBefore(c)) break;
      i = k;
    }
    return i;
  }

  std::u16string_view original_;
  const icu::Normalizer2* nfd_ = nullptr;
  bool decomposed_ = false;
  icu::UnicodeString scratch_;
  ZMPString text_;
  std::vector<uint32_t> origin_;
};

ZMPString canonicalDecomposition(const ZMPString& text) { return ZMPString(Decomposition(text).text()); }

// The original range of the first (or last) canonically equivalent occurrence of search in text,
// searching only text; false when there is none. An empty search finds nothing.
bool findCanonical(std::u16string_view text, const ZMPString& search, bool last, size_t* location, size_t* length) {
  if (search.empty() || text.empty()) return false;
  Decomposition haystack(text);
  const ZMPString needle = canonicalDecomposition(search);
  const std::u16string_view decomposed = haystack.text();
  size_t start = Finder(needle).search(decomposed, 0, decomposed.size(), last, [&](size_t s, size_t e) {
    return haystack.origin(s) != Decomposition::kInside && haystack.origin(e) != Decomposition::kInside;
  });
  if (start == kNoPosition) return false;
  *location = haystack.origin(start);
  *length = haystack.origin(start + needle.size()) - *location;
  return true;
}

ZMPValueRef stringResult(ZMPString text, Error* error) {
  if (!ZMPCheckStringLength(text.size(), error)) return ZMPUndefined();
  return ZMPStringValueWith(std::move(text));
}

ZMPValueRef numberResult(size_t location) {
  return ZMPNumber(location == kNoPosition ? -1.0 : static_cast<double>(location));
}

// The string conversion of argument index, or of undefined ("undefined") when it is absent.
bool textArgument(const ZMPValueArray& arguments, size_t index, ZMPString* out, Error* error) {
  if (index >= arguments.size()) {
    *out = u"undefined";
    return true;
  }
  *out = arguments[index]->stringValueOrError(error);
  return !ZMPHasError(error);
}

size_t clampPosition(double position, size_t length) {
  return static_cast<size_t>(std::clamp(position, 0.0, static_cast<double>(length)));
}

ZMPValueRef charAt(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 1, error)) return ZMPUndefined();
  double p = 0;
  if (!ZMPIntegerArgument(arguments, 0, 0, &p, error)) return ZMPUndefined();
  if (p < 0 || p >= static_cast<double>(receiver.size())) return ZMPStringValueWith(ZMPString());
  return ZMPStringValueWith(ZMPString(1, receiver[static_cast<size_t>(p)]));
}

ZMPValueRef stringConcat(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  ZMPString text = receiver;
  for (const auto& argument : arguments) {
    ZMPString part = argument->stringValueOrError(error);
    if (ZMPHasError(error)) return ZMPUndefined();
    if (!ZMPCheckStringLength(text.size() + part.size(), error)) return ZMPUndefined();
    text += part;
  }
  return ZMPStringValueWith(std::move(text));
}

ZMPValueRef stringHasOwnProperty(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&,
                                 Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 1, error)) return ZMPUndefined();
  ZMPString name = arguments[0]->stringValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  if (name == u"length") return ZMPBoolean(true);
  double d = arguments[0]->doubleValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPBoolean(d >= 0 && d == std::round(d) && d < static_cast<double>(receiver.size()));
}

ZMPValueRef stringIndexOf(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  ZMPString search;
  if (!textArgument(arguments, 0, &search, error)) return ZMPUndefined();
  double position = 0;
  if (!ZMPIntegerArgument(arguments, 1, 0, &position, error)) return ZMPUndefined();
  size_t start = clampPosition(position, receiver.size());
  size_t location = 0, length = 0;
  if (!findCanonical(std::u16string_view(receiver).substr(start), search, false, &location, &length))
    return numberResult(kNoPosition);
  return numberResult(start + location);
}

ZMPValueRef stringLastIndexOf(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&,
                              Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  ZMPString search;
  if (!textArgument(arguments, 0, &search, error)) return ZMPUndefined();
  double position = INFINITY;
  if (arguments.size() > 1) {
    double d = arguments[1]->doubleValueOrError(error);
    if (ZMPHasError(error)) return ZMPUndefined();
    if (!std::isnan(d)) position = ZMPToInteger(d);
  }
  size_t start = clampPosition(position, receiver.size());
  size_t end = std::min(start + search.size(), receiver.size());
  size_t location = 0, length = 0;
  if (!findCanonical(std::u16string_view(receiver).substr(0, end), search, true, &location, &length))
    return numberResult(kNoPosition);
  return numberResult(location);
}

ZMPValueRef match(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 1, error)) return ZMPUndefined();
  ZMPString pattern;
  if (!arguments.empty()) {
    pattern = arguments[0]->stringValueOrError(error);
    if (ZMPHasError(error)) return ZMPUndefined();
  }
  if (pattern.empty()) return ZMPObjectManager::arrayValueWithArray({ZMPStringValueWith(ZMPString())}, scope);
  size_t location = 0, length = 0;
  if (!ZMPRegularExpression::firstMatch(pattern, receiver, &location, &length, error)) {
    if (ZMPHasError(error)) return ZMPUndefined();
    return ZMPNull();
  }
  return ZMPObjectManager::arrayValueWithArray({ZMPStringValueWith(receiver.substr(location, length))}, scope);
}

ZMPValueRef replace(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  ZMPString search;
  if (!textArgument(arguments, 0, &search, error)) return ZMPUndefined();
  size_t location = 0, length = 0;
  if (!search.empty() && !findCanonical(receiver, search, false, &location, &length))
    return ZMPStringValueWith(receiver);
  ZMPString replacement = u"undefined";
  if (arguments.size() == 2) {
    if (arguments[1]->kind() == ZMPValueKind::Function) {
      ZMPValueRef result =
          static_cast<ZMPFunctionValue&>(*arguments[1])
              .invokeWithArguments(
                  {ZMPStringValueWith(search), ZMPNumber(static_cast<double>(location)), ZMPStringValueWith(receiver)},
                  scope, error);
      if (ZMPHasError(error)) return ZMPUndefined();
      replacement = result->stringValueOrError(error);
    } else {
      replacement = arguments[1]->stringValueOrError(error);
    }
    if (ZMPHasError(error)) return ZMPUndefined();
  }
  if (!ZMPCheckStringLength(receiver.size() - length + replacement.size(), error)) return ZMPUndefined();
  ZMPString text = receiver;
  text.replace(location, length, replacement);
  return ZMPStringValueWith(std::move(text));
}

ZMPValueRef search(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 1, error)) return ZMPUndefined();
  ZMPString pattern;
  if (!textArgument(arguments, 0, &pattern, error)) return ZMPUndefined();
  if (pattern.empty()) return ZMPNumber(0);
  size_t location = 0, length = 0;
  bool found = ZMPRegularExpression::firstMatch(pattern, receiver, &location, &length, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return numberResult(found ? location : kNoPosition);
}

// A position counted from the end when negative, then clamped to the text.
size_t stringPosition(double position, size_t length) {
  double n = static_cast<double>(length);
  return static_cast<size_t>(position < 0 ? std::max(position + n, 0.0) : std::min(position, n));
}

ZMPValueRef stringSlice(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  double a = 0, b = 0;
  if (!ZMPIntegerArgument(arguments, 0, 0, &a, error)) return ZMPUndefined();
  if (!ZMPIntegerArgument(arguments, 1, static_cast<double>(receiver.size()), &b, error)) return ZMPUndefined();
  size_t from = stringPosition(a, receiver.size()), to = stringPosition(b, receiver.size());
  return ZMPStringValueWith(receiver.substr(from, to > from ? to - from : 0));
}

ZMPValueRef split(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  if (receiver.empty() || arguments.empty())
    return ZMPObjectManager::arrayValueWithArray({ZMPStringValueWith(receiver)}, scope);
  ZMPString separator = arguments[0]->stringValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  size_t limit = kNoPosition;
  if (arguments.size() == 2) {
    double d = arguments[1]->doubleValueOrError(error);
    if (ZMPHasError(error)) return ZMPUndefined();
    limit = static_cast<uint32_t>(ZMPToUint32(d));
  }
  ZMPValueArray pieces;
  // Each piece is a new value: more pieces than an array may hold fail before they are made.
  auto add = [&](size_t from, size_t to) {
    if (pieces.size() >= kZMPMaximumArrayLength) {
      ZMPSetError(error, kZMPErrorBudgetExhausted);
      return false;
    }
    // Many pieces are many new values: stop as soon as they use up the run's budget or memory.
    if (pieces.size() % 1024 == 0 && !ZMPObjectManager::chargeElements(1024, error)) return false;
    pieces.push_back(ZMPStringValueWith(receiver.substr(from, to - from)));
    return true;
  };
  if (separator.empty()) {
    for (size_t i = 0; i < receiver.size() && pieces.size() < limit; ++i)
      if (!add(i, i + 1)) return ZMPUndefined();
  } else {
    Finder finder(separator);
    size_t from = 0;
    while (pieces.size() < limit) {
      size_t found = finder.find(receiver, from, receiver.size());
      if (!add(from, found == kNoPosition ? receiver.size() : found)) return ZMPUndefined();
      if (found == kNoPosition) break;
      from = found + separator.size();
    }
  }
  return ZMPObjectManager::arrayValueWithArray(std::move(pieces), scope);
}

ZMPValueRef substring(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  double s = 0, e = 0;
  if (!ZMPIntegerArgument(arguments, 0, 0, &s, error)) return ZMPUndefined();
  if (!ZMPIntegerArgument(arguments, 1, static_cast<double>(receiver.size()), &e, error)) return ZMPUndefined();
  size_t from = clampPosition(s, receiver.size()), to = clampPosition(e, receiver.size());
  if (from > to) std::swap(from, to);
  return ZMPStringValueWith(receiver.substr(from, to - from));
}

// Case mapping over ICU; locale "" is the root locale, independent of the device.
ZMPValueRef mapCase(const ZMPString& receiver, const ZMPValueArray& arguments, Error* error, bool upper,
                    const char* locale) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return ZMPUndefined();
  if (receiver.empty()) return ZMPStringValueWith(ZMPString());
  auto convert = upper ? u_strToUpper : u_strToLower;
  // Mapping may lengthen a text (ß becomes SS): retry once with the length asked for.
  ZMPString out(receiver.size(), u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = convert(out.data(), static_cast<int32_t>(out.size()), receiver.data(),
                        static_cast<int32_t>(receiver.size()), locale, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      if (!ZMPCheckStringLength(static_cast<size_t>(n), error)) return ZMPUndefined();
      out.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) break;
    out.resize(static_cast<size_t>(n));
    return stringResult(std::move(out), error);
  }
  return ZMPStringValueWith(receiver);
}

ZMPValueRef toLowerCase(const ZMPString& r, const ZMPValueArray& a, const ZMPScopeRef&, Error* e) {
  return mapCase(r, a, e, false, "");
}
ZMPValueRef toUpperCase(const ZMPString& r, const ZMPValueArray& a, const ZMPScopeRef&, Error* e) {
  return mapCase(r, a, e, true, "");
}
ZMPValueRef toLocaleLowerCase(const ZMPString& r, const ZMPValueArray& a, const ZMPScopeRef&, Error* e) {
  return mapCase(r, a, e, false, Locale::currentLocale().localeIdentifier().c_str());
}
ZMPValueRef toLocaleUpperCase(const ZMPString& r, const ZMPValueArray& a, const ZMPScopeRef&, Error* e) {
  return mapCase(r, a, e, true, Locale::currentLocale().localeIdentifier().c_str());
}

ZMPValueRef stringToString(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&,
                           Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return ZMPUndefined();
  return ZMPStringValueWith(receiver);
}

ZMPValueRef trim(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return ZMPUndefined();
  return ZMPStringValueWith(ZMPString(ZMPTrimWhitespace(receiver)));
}

}  // namespace

ZMPStringCommandEvaluator& ZMPStringCommandEvaluator::sharedInstance() {
  static ZMPStringCommandEvaluator* instance = new ZMPStringCommandEvaluator();
  return *instance;
}

ZMPStringCommandEvaluator::ZMPStringCommandEvaluator() {
  handlers_[u"charAt"] = charAt;
  handlers_[u"concat"] = stringConcat;
  handlers_[u"hasOwnProperty"] = stringHasOwnProperty;
  handlers_[u"indexOf"] = stringIndexOf;
  handlers_[u"lastIndexOf"] = stringLastIndexOf;
  handlers_[u"match"] = match;
  handlers_[u"replace"] = replace;
  handlers_[u"search"] = search;
  handlers_[u"slice"] = stringSlice;
  handlers_[u"split"] = split;
  handlers_[u"substring"] = substring;
  handlers_[u"toLocaleLowerCase"] = toLocaleLowerCase;
  handlers_[u"toLocaleUpperCase"] = toLocaleUpperCase;
  handlers_[u"toLowerCase"] = toLowerCase;
  handlers_[u"toString"] = stringToString;
  handlers_[u"toUpperCase"] = toUpperCase;
  handlers_[u"trim"] = trim;
}

ZMPValueRef ZMPStringCommandEvaluator::evaluateCommand(const ZMPString& name, const ZMPString& receiver,
                                                       const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                                                       Error* error) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    ZMPSetError(error, kZMPErrorUnknownMethod);
    return ZMPUndefined();
  }
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  // Every method may scan or copy the whole text: calling methods of a long text in a loop uses up
  // the run's budget.
  if (!ZMPObjectManager::chargeCodeUnits(receiver.size(), error)) return ZMPUndefined();
  return it->second(receiver, values, scope, error);
}
