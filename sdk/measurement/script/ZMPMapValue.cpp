// Map values.
#include "sdk/measurement/script/ZMPMapValue.h"

#include <limits>

// Reads a map as NaN without setting an error, and compares two maps one level deep, leaving
// nested values as pairs for the caller.
double ZMPMapValue::doubleValueOrError(Error*) const { return std::numeric_limits<double>::quiet_NaN(); }

bool ZMPMapValue::shallowEquals(const ZMPRuntimeValue& other,
                                std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>& parts) const {
  const auto& o = static_cast<const ZMPMapValue&>(other);
  // With equal counts a one-way search is enough: {a, b} against {a, c} fails on b.
  if (o.propertyMap_.count() != propertyMap_.count()) return false;
  bool same = true;
  propertyMap_.forEachBinding([&](const ZMPString& name, const ZMPValueRef& value) {
    if (!same) return;
    const ZMPValueRef* theirs = o.propertyMap_.findValue(name);
    if (!theirs) {
      same = false;
      return;
    }
    parts.emplace_back(value.get(), theirs->get());
  });
  return same;
}
