// Base value behaviour, the shared scalars and the iterative structural comparison.
#include "sdk/measurement/script/ZMPRuntimeValue.h"

#include <cmath>
#include <limits>
#include <set>

#include "sdk/measurement/script/ZMPBooleanValue.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPNullValue.h"
#include "sdk/measurement/script/ZMPNumberValue.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPStringValue.h"
#include "sdk/measurement/script/ZMPUndefinedValue.h"

// Supplies what a value falls back on when its class overrides nothing: each conversion sets its
// own error code and returns a placeholder, and a method call knows only toString, which goes
// through the virtual string conversion. Equality takes pairs of values from a work list, where
// shallowEquals judges one pair and appends the pairs of its parts. The functions at the end share
// instances for undefined, null and booleans, but note an allocation and make a new object for a
// number or string.
ZMPString ZMPRuntimeValue::stringValueOrError(Error* error) const {
  ZMPSetError(error, kZMPErrorNoStringConversion);
  return ZMPString();
}

double ZMPRuntimeValue::doubleValueOrError(Error* error) const {
  ZMPSetError(error, kZMPErrorNoNumberConversion);
  return std::numeric_limits<double>::quiet_NaN();
}

bool ZMPRuntimeValue::booleanValueOrError(Error* error) const {
  ZMPSetError(error, kZMPErrorNoBooleanConversion);
  return false;
}

ZMPValueRef ZMPRuntimeValue::applyWithName(const ZMPString& name, const ZMPValueArray&, const ZMPScopeRef&,
                                           Error* error) {
  return applyBaseMethod(name, error);
}

ZMPValueRef ZMPRuntimeValue::applyBaseMethod(const ZMPString& name, Error* error) {
  if (name == u"toString") {
    // The conversion reports into a local error because the caller's may already hold an earlier
    // one, which would look like a failure of this call. The copy below keeps that earlier error.
    Error local;
    ZMPString text = stringValueOrError(&local);
    if (ZMPHasError(&local)) {
      if (error && !ZMPHasError(error)) *error = local;
      return ZMPUndefined();
    }
    return ZMPStringValueWith(std::move(text));
  }
  ZMPSetError(error, kZMPErrorUnknownMethod);
  return ZMPUndefined();
}

bool ZMPRuntimeValue::shallowEquals(const ZMPRuntimeValue& other,
                                    std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>&) const {
  return this == &other;
}

bool ZMPRuntimeValue::isEqualToRuntimeValue(const ZMPRuntimeValue& other) const {
  using Pair = std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>;
  std::vector<Pair> work{{this, &other}};
  // Pairs of containers already being compared: meeting one again (a cycle, or a shared part)
  // adds nothing, so self-referencing values compare without end.
  std::set<Pair> assumed;
  size_t visits = 0;
  while (!work.empty()) {
    Pair pair = work.back();
    work.pop_back();
    const ZMPRuntimeValue* a = pair.first;
    const ZMPRuntimeValue* b = pair.second;
    if (a == b) continue;
    // Kinds must match before shallowEquals runs, since an override may cast the other value to
    // its own class unchecked.
    if (!a || !b || a->kind() != b->kind()) return false;
    switch (a->kind()) {
      case ZMPValueKind::Map:
      case ZMPValueKind::Array:
      case ZMPValueKind::Control:
      case ZMPValueKind::Statement:
        // Skipping a pair met before is sound because one mismatch anywhere makes the whole answer
        // false. With a = [a] and b = [b], the pair (a, b) returns once, is skipped, and the list
        // runs empty.
        if (!assumed.insert(pair).second) continue;
        break;
      default: break;
    }
    // Past the limit the answer is false even though no difference was found.
    if (++visits > kZMPMaximumConversionNodes) return false;
    ZMPObjectManager::chargeElements(1);
    if (!a->shallowEquals(*b, work)) return false;
  }
  return true;
}

void ZMPRuntimeValue::mark() {
  ZMPMarker marker(ZMPObjectManager::nextMarkPass());
  marker.push(this);
  marker.drain();
}

const ZMPValueRef& ZMPUndefined() { return ZMPUndefinedValue::sharedInstance(); }
const ZMPValueRef& ZMPNull() { return ZMPNullValue::sharedInstance(); }
const ZMPValueRef& ZMPBoolean(bool value) { return ZMPBooleanValue::booleanValueWithBool(value); }
ZMPValueRef ZMPNumber(double value) {
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfNumber());
  return ZMPMakeShared<ZMPNumberValue>(value);
}
ZMPValueRef ZMPStringValueWith(ZMPString text) {
  // The size is read before the next line moves the text away.
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfString(text.size()));
  return ZMPMakeShared<ZMPStringValue>(std::move(text));
}
