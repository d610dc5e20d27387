// Property-based method dispatch and the collection hooks of maps and functions.
#include "sdk/measurement/script/ZMPObjectValue.h"

#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPStringValue.h"

// An own property that ZMPCallOwnProperty can call wins, so a script can replace hasOwnProperty on
// one object.
ZMPValueRef ZMPObjectValue::applyWithName(const ZMPString& name, const ZMPValueArray& arguments,
                                          const ZMPScopeRef& scope, Error* error) {
  ZMPValueRef result;
  if (ZMPCallOwnProperty(propertyMap_, name, arguments, scope, error, &result)) return result;
  if (name == u"hasOwnProperty") {
    ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
    // Both checks come before values[0] is read: evaluation may have failed, and the count check
    // vouches for the index.
    if (ZMPHasError(error) || !ZMPCheckArgumentCount(values, 1, error)) return ZMPUndefined();
    ZMPTextOf propertyName(*values[0], error);
    if (ZMPHasError(error)) return ZMPUndefined();
    return ZMPBoolean(propertyMap_.hasName(propertyName.view()));
  }
  return applyBaseMethod(name, error);
}

// The pass is stamped before references are pushed, so a cycle leading back here stops and the
// bytes are noted once per pass.
void ZMPObjectValue::markInto(ZMPMarker& marker) {
  if (markPass_ == marker.pass()) return;
  markPass_ = marker.pass();
  mark_ = true;
  // Names are priced at length 8 whatever their real length.
  marker.noteBytes(ZMPObjectManager::bytesOfMap() + propertyMap_.count() * ZMPObjectManager::bytesOfProperty(8));
  propertyMap_.pushValues(marker);
  pushReferences(marker);
}

// Needs a mark pass before each sweep: a second sweep without one would empty live objects.
// Emptying breaks reference cycles that would otherwise keep unreachable objects alive.
void ZMPObjectValue::sweep() {
  if (mark_) {
    mark_ = false;
    return;
  }
  dropContents();
}
