// String values.
#include "sdk/measurement/script/ZMPStringValue.h"

#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPStringCommandEvaluator.h"

namespace {
// Texts from this length on are counted once when marked, however often they are shared.
const size_t kLongText = 256;
}  // namespace

ZMPString ZMPStringValue::stringValueOrError(Error*) const {
  // A copy is a new text: a run cannot copy megabytes on every one of its statements. Readers
  // that only look at the text read it in place (ZMPTextOf).
  ZMPObjectManager::chargeTextMade(value_.size());
  return value_;
}

double ZMPStringValue::doubleValueOrError(Error*) const { return ZMPDoubleFromString(value_); }

void ZMPStringValue::markInto(ZMPMarker& marker) {
  if (value_.size() < kLongText || marker.firstVisit(this))
    marker.noteBytes(ZMPObjectManager::bytesOfString(value_.size()));
}

ZMPValueRef ZMPStringValue::stringValueWithUTF8(std::string_view text) {
  return ZMPStringValueWith(ZMPStringFromUTF8(text));
}

ZMPValueRef ZMPStringValue::applyWithName(const ZMPString& name, const ZMPValueArray& arguments,
                                          const ZMPScopeRef& scope, Error* error) {
  // The method reads the text by reference: keep it alive while the arguments run, since they
  // may drop every other reference to this value.
  ZMPValueRef held = shared_from_this();
  return ZMPStringCommandEvaluator::sharedInstance().evaluateCommand(name, value_, arguments, scope, error);
}

bool ZMPStringValue::shallowEquals(const ZMPRuntimeValue& other,
                                   std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>&) const {
  ZMPObjectManager::chargeText(value_.size());
  return ZMPTextsEqual(static_cast<const ZMPStringValue&>(other).value_, value_);
}
