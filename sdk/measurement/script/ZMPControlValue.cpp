// Control values.
#include "sdk/measurement/script/ZMPControlValue.h"

#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPReleaseQueue.h"

// Creates and compares the values that signal break, continue and return. Break and continue carry
// no data, so one shared instance of each serves every use, while each return is a new object
// whose size is reported as an allocation. Null data is replaced by undefined on construction, so
// comparing and marking find a real value.
ZMPControlValue::ZMPControlValue(ZMPString type, ZMPValueRef data)
    : ZMPRuntimeValue(ZMPValueKind::Control), type_(std::move(type)), data_(data ? std::move(data) : ZMPUndefined()) {}

ZMPControlValue::~ZMPControlValue() { ZMPReleaseQueue::release(std::move(data_)); }

const ZMPValueRef& ZMPControlValue::breakValue() {
  static const ZMPValueRef instance = std::make_shared<ZMPControlValue>(u"break", nullptr);
  return instance;
}

const ZMPValueRef& ZMPControlValue::continueValue() {
  static const ZMPValueRef instance = std::make_shared<ZMPControlValue>(u"continue", nullptr);
  return instance;
}

ZMPValueRef ZMPControlValue::returnValueWithData(ZMPValueRef data) {
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfObject(sizeof(ZMPControlValue)));
  return ZMPMakeShared<ZMPControlValue>(u"return", std::move(data));
}

bool ZMPControlValue::shallowEquals(
    const ZMPRuntimeValue& other, std::vector<std::pair<const ZMPRuntimeValue*, const ZMPRuntimeValue*>>& parts) const {
  // The cast is unchecked, so the caller must already know that other is a control value.
  const auto& o = static_cast<const ZMPControlValue&>(other);
  if (o.type_ != type_) return false;
  // The data pair is queued for the caller instead of being compared here, so nested values do not
  // deepen the call stack.
  parts.emplace_back(data_.get(), o.data_.get());
  return true;
}
