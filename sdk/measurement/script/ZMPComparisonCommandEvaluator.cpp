// The comparison commands: loose and strict equality and the four orderings.
#include "sdk/measurement/script/ZMPComparisonCommandEvaluator.h"

#include <algorithm>

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPStringValue.h"

namespace {

// 0 for undefined and null, 1 for numbers and booleans, 2 for strings, 3 for everything else.
int typeRank(const ZMPRuntimeValue& value) {
  switch (value.kind()) {
    case ZMPValueKind::Undefined:
    case ZMPValueKind::Null: return 0;
    case ZMPValueKind::Number:
    case ZMPValueKind::Boolean: return 1;
    case ZMPValueKind::String: return 2;
    default: return 3;
  }
}

// The operand of lower rank picks the comparison: a number against a string compares by number, a
// string against an array by text. Null against 0 has ranks 0 and 1, so it is false without a
// conversion.
bool looseEquals(const ZMPRuntimeValue& a, const ZMPRuntimeValue& b, Error* error) {
  const ZMPRuntimeValue* x = &a;
  const ZMPRuntimeValue* y = &b;
  // After the swap x has the lower rank, so the switch needs no mirrored cases. It also means that
  // the lower-ranked operand is converted first.
  if (typeRank(*y) < typeRank(*x)) std::swap(x, y);
  switch (typeRank(*x)) {
    case 0: return typeRank(*y) == 0;
    case 1: return ZMPNumbersEqual(*x, *y, error);
    case 2: return ZMPStringsEqual(*x, *y, error);
    default: return x == y;
  }
}

// -1, 0 or 1; objects and strings by code units, everything else by number (NaN gives 1).
int compareValues(const ZMPRuntimeValue& p, const ZMPRuntimeValue& q, Error* error) {
  // Both sides must qualify for a text comparison. The strings "10" and "9" give -1, because the
  // code unit of 1 sorts before that of 9; a string against a number goes by number below.
  if (ZMPIsObjectOrString(p) && ZMPIsObjectOrString(q)) {
    ZMPTextOf x(p, error);
    if (ZMPHasError(error)) return 1;
    ZMPTextOf y(q, error);
    if (ZMPHasError(error)) return 1;
    ZMPObjectManager::chargeText(std::min(x.size(), y.size()));
    return ZMPCompareText(x.view(), y.view());
  }
  double x = p.doubleValueOrError(error);
  if (ZMPHasError(error)) return 1;
  double y = q.doubleValueOrError(error);
  if (ZMPHasError(error)) return 1;
  if (x == y) return 0;
  // With NaN both tests are false and the result is 1, which the ordering handlers read as false.
  return x < y ? -1 : 1;
}

// A failed comparison still returns a placeholder, which notEqual and strictNotEqual even turn
// into true. It is dropped here, so no handler returns a boolean while an error is pending.
ZMPValueRef booleanResult(bool value, Error* error) {
  if (ZMPHasError(error)) return ZMPUndefined();
  return ZMPBoolean(value);
}

ZMPValueRef equal(ZMPArguments a, const ZMPScopeRef&, Error* error) {
  bool result = looseEquals(*a[0], *a[1], error);
  return booleanResult(result, error);
}

ZMPValueRef notEqual(ZMPArguments a, const ZMPScopeRef&, Error* error) {
  bool result = !looseEquals(*a[0], *a[1], error);
  return booleanResult(result, error);
}

ZMPValueRef strictEqual(ZMPArguments a, const ZMPScopeRef&, Error* error) {
  bool result = ZMPStrictEquals(*a[0], *a[1], error);
  return booleanResult(result, error);
}

ZMPValueRef strictNotEqual(ZMPArguments a, const ZMPScopeRef&, Error* error) {
  bool result = !ZMPStrictEquals(*a[0], *a[1], error);
  return booleanResult(result, error);
}

ZMPValueRef less(ZMPArguments a, const ZMPScopeRef&, Error* error) {
  int order = compareValues(*a[0], *a[1], error);
  return booleanResult(order == -1, error);
}

ZMPValueRef lessOrEqual(ZMPArguments a, const ZMPScopeRef&, Error* error) {
  int order = compareValues(*a[0], *a[1], error);
  return booleanResult(order <= 0, error);
}

// The operands are swapped instead of testing for order 1, because 1 also stands for NaN and for a
// failed conversion. For 5 > 3 the call compares 3 with 5 and gets -1. The swap also converts the
// right operand first.
ZMPValueRef greater(ZMPArguments a, const ZMPScopeRef&, Error* error) {
  int order = compareValues(*a[1], *a[0], error);
  return booleanResult(order == -1, error);
}

ZMPValueRef greaterOrEqual(ZMPArguments a, const ZMPScopeRef&, Error* error) {
  int order = compareValues(*a[1], *a[0], error);
  return booleanResult(order <= 0, error);
}

}  // namespace

// The handlers index a[0] and a[1] unchecked and rely on the count of two passed to the base class
// here.
ZMPComparisonCommandEvaluator::ZMPComparisonCommandEvaluator() : ZMPCommandEvaluator(true, 2) {
  handlers_[u"12"] = equal;
  handlers_[u"18"] = greater;
  handlers_[u"19"] = greaterOrEqual;
  handlers_[u"20"] = strictEqual;
  handlers_[u"21"] = strictNotEqual;
  handlers_[u"23"] = less;
  handlers_[u"24"] = lessOrEqual;
  handlers_[u"29"] = notEqual;
}
