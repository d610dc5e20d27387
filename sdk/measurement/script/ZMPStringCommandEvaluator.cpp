// The string method table: searches, parts, case mapping, splitting, replacing and matching.
#include "sdk/measurement/script/ZMPStringCommandEvaluator.h"

#include <unicode/ustring.h>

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

constexpr size_t kNotFound = static_cast<size_t>(-1);

// A search step costs several times a copied code unit: searches are charged at this many bytes
// per code unit scanned.
constexpr size_t kSearchBytesPerUnit = 8;

// Occurrences of a pattern in a text, in linear time whatever the two texts hold (a naive search
// of a long text for a long, nearly matching pattern would take quadratic time). The work is
// charged to the run.
class Finder {
 public:
  explicit Finder(const ZMPString& pattern) : pattern_(pattern), failure_(pattern.size(), 0) {
    ZMPObjectManager::noteAllocation(pattern.size() * kSearchBytesPerUnit);
    for (size_t i = 1, k = 0; i < pattern.size(); ++i) {
      while (k > 0 && pattern[i] != pattern[k]) k = failure_[k - 1];
      if (pattern[i] == pattern[k]) ++k;
      failure_[i] = k;
    }
  }

  // Start of the first occurrence that begins at or after from and ends by end, or kNotFound.
  size_t find(const ZMPString& text, size_t from, size_t end) const {
    const size_t m = pattern_.size();
    if (m == 0 || end > text.size() || from >= end) return kNotFound;
    ZMPObjectManager::noteAllocation((end - from) * kSearchBytesPerUnit);
    for (size_t i = from, k = 0; i < end; ++i) {
      while (k > 0 && text[i] != pattern_[k]) k = failure_[k - 1];
      if (text[i] == pattern_[k]) ++k;
      if (k == m) return i + 1 - m;
    }
    return kNotFound;
  }

  // Start of the last occurrence that ends by end, or kNotFound.
  size_t findLast(const ZMPString& text, size_t end) const {
    const size_t m = pattern_.size();
    if (m == 0) return kNotFound;
    ZMPObjectManager::noteAllocation(end * kSearchBytesPerUnit);
    size_t last = kNotFound;
    for (size_t i = 0, k = 0; i < end; ++i) {
      while (k > 0 && text[i] != pattern_[k]) k = failure_[k - 1];
      if (text[i] == pattern_[k]) ++k;
      if (k == m) {
        last = i + 1 - m;
        k = failure_[k - 1];
      }
    }
    return last;
  }

 private:
  const ZMPString& pattern_;
  std::vector<size_t> failure_;
};

ZMPValueRef stringResult(ZMPString text, Error* error) {
  if (!ZMPCheckStringLength(text.size(), error)) return ZMPUndefined();
  return ZMPStringValueWith(std::move(text));
}

ZMPValueRef numberResult(size_t location) {
  return ZMPNumber(location == kNotFound ? -1.0 : static_cast<double>(location));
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

ZMPValueRef concat(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  ZMPString text = receiver;
  for (const auto& argument : arguments) {
    ZMPString part = argument->stringValueOrError(error);
    if (ZMPHasError(error)) return ZMPUndefined();
    if (!ZMPCheckStringLength(text.size() + part.size(), error)) return ZMPUndefined();
    text += part;
  }
  return ZMPStringValueWith(std::move(text));
}

ZMPValueRef hasOwnProperty(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&,
                           Error* error) {
  if (!ZMPCheckArgumentCount(arguments, 1, error)) return ZMPUndefined();
  ZMPString name = arguments[0]->stringValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  if (name == u"length") return ZMPBoolean(true);
  double d = arguments[0]->doubleValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPBoolean(d >= 0 && d == std::round(d) && d < static_cast<double>(receiver.size()));
}

ZMPValueRef indexOf(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  ZMPString search;
  if (!textArgument(arguments, 0, &search, error)) return ZMPUndefined();
  double position = 0;
  if (!ZMPIntegerArgument(arguments, 1, 0, &position, error)) return ZMPUndefined();
  size_t start = clampPosition(position, receiver.size());
  return numberResult(Finder(search).find(receiver, start, receiver.size()));
}

ZMPValueRef lastIndexOf(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&,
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
  return numberResult(Finder(search).findLast(receiver, end));
}

ZMPValueRef match(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                  Error* error) {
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

ZMPValueRef replace(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                    Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  ZMPString search;
  if (!textArgument(arguments, 0, &search, error)) return ZMPUndefined();
  size_t location = 0;
  if (!search.empty()) {
    location = Finder(search).find(receiver, 0, receiver.size());
    if (location == kNotFound) return ZMPStringValueWith(receiver);
  }
  ZMPString replacement = u"undefined";
  if (arguments.size() == 2) {
    if (arguments[1]->kind() == ZMPValueKind::Function) {
      ZMPValueRef result = static_cast<ZMPFunctionValue&>(*arguments[1])
                               .invokeWithArguments({ZMPStringValueWith(search), ZMPNumber(static_cast<double>(location)),
                                                     ZMPStringValueWith(receiver)},
                                                    scope, error);
      if (ZMPHasError(error)) return ZMPUndefined();
      replacement = result->stringValueOrError(error);
    } else {
      replacement = arguments[1]->stringValueOrError(error);
    }
    if (ZMPHasError(error)) return ZMPUndefined();
  }
  if (!ZMPCheckStringLength(receiver.size() - search.size() + replacement.size(), error)) return ZMPUndefined();
  ZMPString text = receiver;
  text.replace(location, search.size(), replacement);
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
  return numberResult(found ? location : kNotFound);
}

// A position counted from the end when negative, then clamped to the text.
size_t relativePosition(double position, size_t length) {
  double n = static_cast<double>(length);
  return static_cast<size_t>(position < 0 ? std::max(position + n, 0.0) : std::min(position, n));
}

ZMPValueRef slice(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  double a = 0, b = 0;
  if (!ZMPIntegerArgument(arguments, 0, 0, &a, error)) return ZMPUndefined();
  if (!ZMPIntegerArgument(arguments, 1, static_cast<double>(receiver.size()), &b, error)) return ZMPUndefined();
  size_t from = relativePosition(a, receiver.size()), to = relativePosition(b, receiver.size());
  return ZMPStringValueWith(receiver.substr(from, to > from ? to - from : 0));
}

ZMPValueRef split(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef& scope,
                  Error* error) {
  if (!ZMPCheckMaximumArgumentCount(arguments, 2, error)) return ZMPUndefined();
  if (receiver.empty() || arguments.empty())
    return ZMPObjectManager::arrayValueWithArray({ZMPStringValueWith(receiver)}, scope);
  ZMPString separator = arguments[0]->stringValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  size_t limit = kNotFound;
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
      if (!add(from, found == kNotFound ? receiver.size() : found)) return ZMPUndefined();
      if (found == kNotFound) break;
      from = found + separator.size();
    }
  }
  return ZMPObjectManager::arrayValueWithArray(std::move(pieces), scope);
}

ZMPValueRef substring(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&,
                      Error* error) {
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

ZMPValueRef toString(const ZMPString& receiver, const ZMPValueArray& arguments, const ZMPScopeRef&, Error* error) {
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
  handlers_[u"concat"] = concat;
  handlers_[u"hasOwnProperty"] = hasOwnProperty;
  handlers_[u"indexOf"] = indexOf;
  handlers_[u"lastIndexOf"] = lastIndexOf;
  handlers_[u"match"] = match;
  handlers_[u"replace"] = replace;
  handlers_[u"search"] = search;
  handlers_[u"slice"] = slice;
  handlers_[u"split"] = split;
  handlers_[u"substring"] = substring;
  handlers_[u"toLocaleLowerCase"] = toLocaleLowerCase;
  handlers_[u"toLocaleUpperCase"] = toLocaleUpperCase;
  handlers_[u"toLowerCase"] = toLowerCase;
  handlers_[u"toString"] = toString;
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
  // Every method may scan or copy the whole text: charge that work to the run, so that calling
  // methods of a long text in a loop uses up the run's allowance.
  ZMPObjectManager::noteAllocation(receiver.size() * sizeof(char16_t));
  return it->second(receiver, values, scope, error);
}
