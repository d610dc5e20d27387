// Number values.
#include "sdk/measurement/script/ZMPNumberValue.h"

#include <cmath>

#include "sdk/measurement/script/ZMPObjectManager.h"

// Compares numbers by value, with NaN matching NaN and 0 matching -0, and reports their size to
// the mark pass.
bool ZMPNumberValue::shallowEquals(const ZMPRuntimeValue& other,
                                   std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>&) const {
  double v = static_cast<const ZMPNumberValue&>(other).value_;
  return v == value_ || (std::isnan(v) && std::isnan(value_));
}

// Keeps no mark, so a number visited twice in a pass is counted twice.
void ZMPNumberValue::markInto(ZMPMarker& marker) { marker.noteBytes(ZMPObjectManager::bytesOfNumber()); }
