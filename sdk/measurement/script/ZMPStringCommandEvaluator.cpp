// The string method table: searches, parts, case mapping, splitting, replacing and matching.
#include "sdk/measurement/script/ZMPStringCommandEvaluator.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Locale.h"
#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPCaseMapping.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPRegularExpression.h"
#include "sdk/measurement/script/ZMPStringValue.h"

namespace {

constexpr size_t kNoPosition = static_cast<size_t>(-1);

// Occurrences of a pattern in a text, in linear time whatever the two texts hold (a naive search
// of a long text for a long, nearly matching pattern would take quadratic time). The work is
// charged to the run. A search stopped by the run's clock finds nothing and sets the error.
class Finder {
 public:
  Finder(std::u16string_view pattern, Error* error) : pattern_(pattern), failure_(pattern.size(), 0), error_(error) {
    ZMPObjectManager::noteAllocation(pattern.size() * sizeof(size_t));
    ZMPObjectManager::charge(pattern.size(), kZMPWorkPerCodeUnitScanned);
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
    size_t found = kNoPosition, i = from, mark = from + kZMPCodeUnitsPerChunk;
    for (size_t k = 0; i < end; ++i) {
      // A long text is read in chunks with a look at the run's clock between them: a run out of
      // time stops here, finding nothing, and fails at its next count.
      if (i == mark) {
        if (!ZMPObjectManager::checkTime(error_)) {
          found = kNoPosition;
          break;
        }
        mark += kZMPCodeUnitsPerChunk;
      }
      while (k > 0 && text[i] != pattern_[k]) k = failure_[k - 1];
      if (text[i] == pattern_[k]) ++k;
      if (k < m) continue;
      k = failure_[k - 1];
      if (!accept(i + 1 - m, i + 1)) continue;
      found = i + 1 - m;
      if (!last) break;
    }
    // The part scanned (a search that finds early reads little of a long text).
    ZMPObjectManager::charge(i - from, kZMPWorkPerCodeUnitScanned);
    return found;
  }

 private:
  std::u16string_view pattern_;
  std::vector<size_t> failure_;
  Error* error_;
};

// A text in canonical decomposition, with the position in the original text of every place
// where a match may begin or end: the boundaries between canonical segments (a base character
// with its combining marks). Searching the decomposition and keeping only matches between two
// such boundaries finds exactly the canonically equivalent occurrences: "café" holds
// "e\u0301" at 3, and "e" alone is no match inside "é".
//
// Each code point is decomposed on its own and every run of combining marks is then put in
// canonical order by a stable sort on the marks' combining classes, so that the work stays in
// proportion to the text however long a run of marks is (reordering a run by exchanging
// neighbours would take time quadratic in its length).
class Decomposition {
 public:
  static constexpr size_t kInside = static_cast<size_t>(-1);

  Decomposition(std::u16string_view original, Error* error) : original_(original) {
    UErrorCode status = U_ZERO_ERROR;
    nfd_ = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status)) nfd_ = nullptr;
    // Checking the form reads every code unit once.
    if (!ZMPObjectManager::charge(original.size(), kZMPWorkPerCodeUnitChecked, error)) return;
    icu::UnicodeString view(false, original.data(), static_cast<int32_t>(original.size()));
    UErrorCode check = U_ZERO_ERROR;
    // Text already in decomposed form (all of ASCII, most text) is searched where it lies.
    if (!nfd_ || (nfd_->isNormalized(view, check) && U_SUCCESS(check))) return;
    // Each code unit becomes at most a few, with a position each; stop before the work when the
    // run cannot pay for it.
    ZMPObjectManager::noteAllocation(original.size() * 2 * (sizeof(char16_t) + sizeof(uint32_t)));
    if (!ZMPObjectManager::charge(original.size(), kZMPWorkPerCodeUnitDecomposed, error)) return;
    text_.reserve(original.size() * 2);
    origin_.reserve(original.size() * 2 + 1);
    const int32_t n = static_cast<int32_t>(original.size());
    for (int32_t i = 0; i < n;) {
      int32_t j = segmentEnd(i);
      origin_.resize(text_.size(), kInsideSegment);
      origin_.push_back(static_cast<uint32_t>(i));
      appendSegment(i, j);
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

  // The canonical decomposition of original_[from, to): every code point decomposed on its own,
  // then the marks put in canonical order (a single code point's decomposition already is).
  void appendSegment(int32_t from, int32_t to) {
    const size_t start = text_.size();
    bool single = true;
    for (int32_t k = from; k < to;) {
      UChar32 c;
      U16_NEXT(original_.data(), k, to, c);
      single = single && k == to;
      // Below U+00C0 nothing decomposes.
      if (c < 0xC0) {
        text_.push_back(static_cast<char16_t>(c));
      } else if (nfd_->getDecomposition(c, scratch_)) {
        text_.append(reinterpret_cast<const char16_t*>(scratch_.getBuffer()), static_cast<size_t>(scratch_.length()));
      } else {
        appendCodePoint(text_, c);
      }
    }
    if (!single) orderMarks(start);
  }

  static void appendCodePoint(ZMPString& target, UChar32 c) {
    if (U_IS_BMP(c)) {
      target.push_back(static_cast<char16_t>(c));
    } else {
      target.push_back(static_cast<char16_t>(U16_LEAD(c)));
      target.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }

  // Sorts every run of marks (combining class above 0) from start on by class, keeping the order
  // of marks of equal class: canonical order. A run already in order (nearly always) is left.
  void orderMarks(size_t start) {
    const int32_t n = static_cast<int32_t>(text_.size());
    int32_t i = static_cast<int32_t>(start);
    while (i < n) {
      int32_t runStart = i;
      points_.clear();
      bool ordered = true;
      while (i < n) {
        int32_t k = i;
        UChar32 c;
        U16_NEXT(text_.data(), k, n, c);
        uint8_t combiningClass = u_getCombiningClass(c);
        if (combiningClass == 0) break;
        if (!points_.empty() && points_.back().combiningClass > combiningClass) ordered = false;
        points_.push_back({c, combiningClass});
        i = k;
      }
      if (!ordered) {
        // A counting sort on the class: stable, and linear however long the run.
        size_t counts[257] = {};
        for (const Point& point : points_) ++counts[point.combiningClass + 1];
        for (size_t k = 1; k < 257; ++k) counts[k] += counts[k - 1];
        sorted_.resize(points_.size());
        for (const Point& point : points_) sorted_[counts[point.combiningClass]++] = point;
        ZMPString units;
        for (const Point& point : sorted_) appendCodePoint(units, point.c);
        text_.replace(static_cast<size_t>(runStart), units.size(), units);
      }
      if (i == runStart) U16_FWD_1(text_.data(), i, n);
    }
  }

  struct Point {
    UChar32 c;
    uint8_t combiningClass;
  };

  std::u16string_view original_;
  const icu::Normalizer2* nfd_ = nullptr;
  bool decomposed_ = false;
  icu::UnicodeString scratch_;
  std::vector<Point> points_;
  std::vector<Point> sorted_;
  ZMPString text_;
  std::vector<uint32_t> origin_;
};

// The original range of the first (or last) canonically equivalent occurrence of search in text,
// searching only text; false when there is none, or when the run's budget stops the search (the
// error is then set). An empty search finds nothing.
bool findCanonical(std::u16string_view text, std::u16string_view search, bool last, size_t* location, size_t* length,
                   Error* error) {
  if (search.empty() || text.empty()) return false;
  Decomposition haystack(text, error);
  if (ZMPHasError(error)) return false;
  Decomposition pattern(search, error);
  if (ZMPHasError(error)) return false;
  const std::u16string_view needle = pattern.text();
  const std::u16string_view decomposed = haystack.text();
  size_t start = Finder(needle, error).search(decomposed, 0, decomposed.size(), last, [&](size_t s, size_t e) {
    return haystack.origin(s) != Decomposition::kInside && haystack.origin(e) != Decomposition::kInside;
  });
  if (start == kNoPosition || ZMPHasError(error)) return false;
  *location = haystack.origin(start);
  *length = haystack.origin(start + needle.size()) - *location;
  return true;
}

// A new string value of the text made: its code units are charged first, so that a run that
// cannot pay for the text stops before it is made (its memory is tallied with the value).
bool chargeMade(size_t length, Error* error) {
  if (!ZMPCheckStringLength(length, error)) return false;
  return ZMPObjectManager::charge(length, kZMPWorkPerCodeUnitMade, error);
}

// A new string value of a copy of text, already paid for: a long text is copied in chunks that
// read the run's clock.
ZMPValueRef copiedString(std::u16string_view text, Error* error) {
  if (text.size() <= kZMPCodeUnitsPerChunk) return ZMPStringValueWith(ZMPString(text));
  ZMPString copy;
  copy.reserve(text.size());
  if (!ZMPAppendText(copy, text, error)) return ZMPUndefined();
  return ZMPStringValueWith(std::move(copy));
}

ZMPValueRef madeString(std::u16string_view text, Error* error) {
  if (!chargeMade(text.size(), error)) return ZMPUndefined();
  return copiedString(text, error);
}

ZMPValueRef numberResult(size_t location) {
  return ZMPNumber(location == kNoPosition ? -1.0 : static_cast<double>(location));
}

// The string conversion of argument index, or of undefined ("undefined") when it is absent; read
// in place when the argument is a string.
class TextArgument {
 public:
  TextArgument(const ZMPValueArray& arguments, size_t index, Error* error) {
    if (index < arguments.size()) text_.emplace(*arguments[index], error);
  }
  std::u16string_view view() const { return text_ ? text_->view() : std::u16string_view(u"undefined"); }

 private:
  std::optional<ZMPTextOf> text_;
};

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
  std::vector<std::unique_ptr<ZMPTextOf>> parts;
  size_t length = receiver.size();
  for (const auto& argument : arguments) {
    parts.push_back(std::make_unique<ZMPTextOf>(*argument, error));
    if (ZMPHasError(error)) return ZMPUndefined();
    length += parts.back()->size();
    if (!ZMPCheckStringLength(length, error)) return ZMPUndefined();
  }
  if (!chargeMade(length, error)) return ZMPUndefined();
  ZMPString text;
  text.reserve(length);
  if (!ZMPAppendText(text, receiver, error)) return ZMPUndefined();
  for (const auto& part : parts)
    if (!ZMPAppendText(text, part->view(), error)) return ZMPUndefined();
  return ZMPStringValueWith(std::move(text));
}

ZMPValueRef stringHasOwnProperty(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&,
                                 Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 1, error)) return ZMPUndefined();
  ZMPTextOf name(*arguments[0], error);
  if (ZMPHasError(error)) return ZMPUndefined();
  if (name.view() == u"length") return ZMPBoolean(true);
  double d = arguments[0]->doubleValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPBoolean(d >= 0 && d == std::round(d) && d < static_cast<double>(receiver.size()));
}

ZMPValueRef stringIndexOf(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  TextArgument search(arguments, 0, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  double position = 0;
  if (!ZMPIntegerArgument(arguments, 1, 0, &position, error)) return ZMPUndefined();
  size_t start = clampPosition(position, receiver.size());
  size_t location = 0, length = 0;
  bool found =
      findCanonical(std::u16string_view(receiver).substr(start), search.view(), false, &location, &length, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return numberResult(found ? start + location : kNoPosition);
}

ZMPValueRef stringLastIndexOf(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&,
                              Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  TextArgument search(arguments, 0, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  double position = INFINITY;
  if (arguments.size() > 1) {
    double d = arguments[1]->doubleValueOrError(error);
    if (ZMPHasError(error)) return ZMPUndefined();
    if (!std::isnan(d)) position = ZMPToInteger(d);
  }
  size_t start = clampPosition(position, receiver.size());
  size_t end = std::min(start + search.view().size(), receiver.size());
  size_t location = 0, length = 0;
  bool found =
      findCanonical(std::u16string_view(receiver).substr(0, end), search.view(), true, &location, &length, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return numberResult(found ? location : kNoPosition);
}

ZMPValueRef match(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 1, error)) return ZMPUndefined();
  if (arguments.empty()) return ZMPObjectManager::arrayValueWithArray({ZMPStringValueWith(ZMPString())}, scope);
  ZMPTextOf pattern(*arguments[0], error);
  if (ZMPHasError(error)) return ZMPUndefined();
  if (pattern.size() == 0) return ZMPObjectManager::arrayValueWithArray({ZMPStringValueWith(ZMPString())}, scope);
  size_t location = 0, length = 0;
  if (!ZMPRegularExpression::firstMatch(pattern.view(), receiver, &location, &length, error)) {
    if (ZMPHasError(error)) return ZMPUndefined();
    return ZMPNull();
  }
  ZMPValueRef matched = madeString(std::u16string_view(receiver).substr(location, length), error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPObjectManager::arrayValueWithArray({std::move(matched)}, scope);
}

ZMPValueRef replace(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  TextArgument search(arguments, 0, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  size_t location = 0, length = 0;
  if (!search.view().empty() && !findCanonical(receiver, search.view(), false, &location, &length, error)) {
    if (ZMPHasError(error)) return ZMPUndefined();
    return madeString(receiver, error);
  }
  ZMPValueRef replacementValue = ZMPStringValueWith(u"undefined");
  if (arguments.size() == 2) {
    replacementValue = arguments[1];
    if (arguments[1]->kind() == ZMPValueKind::Function) {
      replacementValue =
          static_cast<ZMPFunctionValue&>(*arguments[1])
              .invokeWithArguments({madeString(search.view(), error), ZMPNumber(static_cast<double>(location)),
                                    madeString(receiver, error)},
                                   scope, error);
      if (ZMPHasError(error)) return ZMPUndefined();
    }
  }
  ZMPTextOf replacement(*replacementValue, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  const size_t total = receiver.size() - length + replacement.size();
  if (!chargeMade(total, error)) return ZMPUndefined();
  ZMPString text;
  text.reserve(total);
  const std::u16string_view whole(receiver);
  if (!ZMPAppendText(text, whole.substr(0, location), error) || !ZMPAppendText(text, replacement.view(), error) ||
      !ZMPAppendText(text, whole.substr(location + length), error))
    return ZMPUndefined();
  return ZMPStringValueWith(std::move(text));
}

ZMPValueRef search(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 1, error)) return ZMPUndefined();
  TextArgument pattern(arguments, 0, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  if (pattern.view().empty()) return ZMPNumber(0);
  size_t location = 0, length = 0;
  bool found = ZMPRegularExpression::firstMatch(pattern.view(), receiver, &location, &length, error);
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
  return madeString(std::u16string_view(receiver).substr(from, to > from ? to - from : 0), error);
}

ZMPValueRef split(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  if (receiver.empty() || arguments.empty())
    return ZMPObjectManager::arrayValueWithArray({madeString(receiver, error)}, scope);
  ZMPTextOf separator(*arguments[0], error);
  if (ZMPHasError(error)) return ZMPUndefined();
  size_t limit = kNoPosition;
  if (arguments.size() == 2) {
    double d = arguments[1]->doubleValueOrError(error);
    if (ZMPHasError(error)) return ZMPUndefined();
    limit = static_cast<uint32_t>(ZMPToUint32(d));
  }
  // The pieces are counted first, by a search that makes nothing, and paid for at once: a split
  // into more pieces than an array may hold, or than the run can pay for, fails before the first
  // piece is made (making a quarter of a million values, and dropping them again, takes far longer
  // than the search). A piece costs its text, its slot, its share of the list's growth and of
  // releasing every piece with the array, and its own allocation (noted as it is made). A burst of
  // values takes its memory fresh from the system, a page fault for every few dozen values: a
  // piece's value is priced as fresh memory (a hundred thousand pieces took over twenty
  // milliseconds on a loaded machine, twice their price without it), and the pieces are made a
  // chunk at a time under the run's clock.
  const std::u16string_view text(receiver);
  Finder finder(separator.view(), error);
  size_t count = 0;
  if (separator.size() == 0) {
    count = std::min(text.size(), limit);
  } else if (limit > 0) {
    size_t next = 0;
    finder.search(text, 0, text.size(), false, [&](size_t start, size_t end) {
      if (start < next) return false;
      ++count;
      next = end;
      return count + 1 >= limit || count >= kZMPMaximumArrayLength;
    });
    if (ZMPHasError(error)) return ZMPUndefined();
    count = std::min(count + 1, limit);
  }
  if (count > kZMPMaximumArrayLength) {
    ZMPSetError(error, kZMPErrorBudgetExhausted);
    return ZMPUndefined();
  }
  const int64_t perPiece =
      kZMPWorkPerElement + kZMPWorkPerAllocation +
      ZMPObjectManager::priced(ZMPObjectManager::bytesOfString(0), kZMPWorkPerFreshByte - kZMPWorkPerAllocatedByte);
  if (!ZMPCheckStringLength(text.size(), error) ||
      !ZMPObjectManager::chargeWork(ZMPObjectManager::priced(count, perPiece) +
                                        ZMPObjectManager::priced(text.size(), kZMPWorkPerCodeUnitMade),
                                    error))
    return ZMPUndefined();
  ZMPValueArray pieces;
  pieces.reserve(count);
  // Made a chunk at a time, with a look at the run's clock between chunks (a thousand values in
  // fresh memory take about a millisecond on a busy machine).
  constexpr size_t kPiecesPerChunk = 1024;
  auto add = [&](size_t from, size_t to) {
    ZMPValueRef piece = copiedString(text.substr(from, to - from), error);
    if (ZMPHasError(error)) return false;
    pieces.push_back(std::move(piece));
    return pieces.size() % kPiecesPerChunk != 0 || ZMPObjectManager::checkTime(error);
  };
  if (separator.size() == 0) {
    for (size_t i = 0; i < count; ++i)
      if (!add(i, i + 1)) return ZMPUndefined();
  } else {
    size_t from = 0;
    while (pieces.size() < count) {
      size_t found = finder.find(text, from, text.size());
      if (ZMPHasError(error) || !add(from, found == kNoPosition ? text.size() : found)) return ZMPUndefined();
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
  return madeString(std::u16string_view(receiver).substr(from, to - from), error);
}

// Case mapping over ICU; locale "" is the root locale, independent of the device. Each code unit
// read and each one written is charged; a long text is mapped in pieces that read the clock.
ZMPValueRef mapCase(const ZMPString& receiver, const ZMPValueArray& arguments, Error* error, bool upper,
                    const char* locale) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return ZMPUndefined();
  if (receiver.empty()) return ZMPStringValueWith(ZMPString());
  if (!ZMPObjectManager::charge(receiver.size() * 2, kZMPWorkPerCodeUnitMapped, error)) return ZMPUndefined();
  std::optional<ZMPString> out = ZMPMapCase(receiver, upper, locale, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  if (!out) return madeString(receiver, error);
  if (!chargeMade(out->size(), error)) return ZMPUndefined();
  return ZMPStringValueWith(std::move(*out));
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
  return madeString(receiver, error);
}

ZMPValueRef trim(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 0, error)) return ZMPUndefined();
  std::u16string_view trimmed = ZMPTrimWhitespace(receiver);
  // The white space removed was read one unit at a time.
  if (!ZMPObjectManager::charge(receiver.size() - trimmed.size() + 1, kZMPWorkPerCodeUnitScanned, error))
    return ZMPUndefined();
  return madeString(trimmed, error);
}

}  // namespace

ZMPString ZMPStringCommandEvaluator::canonicalDecomposition(std::u16string_view text) {
  return ZMPString(Decomposition(text, nullptr).text());
}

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
  // Each method charges the run for what it reads and makes.
  return it->second(receiver, values, scope, error);
}
