// Copies and validation of conditional user property records.
#include "sdk/measurement/model/conditional/ZIDConditionalUserProperty.h"

#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"
#include "sdk/measurement/model/values/ZIDEvent.h"
#include "sdk/measurement/model/values/ZIDValue.h"

namespace {

// Copies conditional user property records in depth and checks them against the rules for origin,
// name, value and intervals, stopping at the first failure. Both bounds are in seconds and apply
// to the trigger timeout and the time to live alike.
constexpr double kMinInterval = 0.001;
constexpr double kMaxInterval = 15552000;  // 180 days

std::shared_ptr<ZIDEvent> copied(const std::shared_ptr<ZIDEvent>& event) { return event ? event->copy() : nullptr; }

}  // namespace

std::shared_ptr<ZIDConditionalUserProperty> ZIDConditionalUserProperty::copy() const {
  // The copy constructor only shares the pointers, so value and events are replaced one by one
  // below; a new pointer field needs its own line here, or both records would share it.
  auto out = std::make_shared<ZIDConditionalUserProperty>(*this);
  out->value = value ? value->copy() : nullptr;
  out->triggeredEvent = copied(triggeredEvent);
  out->timedOutEvent = copied(timedOutEvent);
  out->expiredEvent = copied(expiredEvent);
  return out;
}

bool ZIDConditionalUserProperty::isValid() const {
  if (!ZIDDataTypeValidator::isValidConditionalUserPropertyOrigin(Value(origin)) ||
      !ZIDDataTypeValidator::isValidConditionalUserPropertyName(Value(name))) {
    return false;
  }
  if (value && !ZIDDataTypeValidator::isValidConditionalUserPropertyValue(ZIDValue::wrap(value))) return false;
  auto monitor = ZIDMonitor::sharedMonitor();
  // The bounds are inclusive: 0.001 and 15552000 pass. The default of 0 fails, so both intervals
  // must be set even when no trigger event is named.
  if (triggerTimeout < kMinInterval || triggerTimeout > kMaxInterval) {
    monitor->logWithLevel(2, 11000, "Invalid conditional user property trigger timeout", Value(triggerTimeout));
    return false;
  }
  if (timeToLive < kMinInterval || timeToLive > kMaxInterval) {
    monitor->logWithLevel(2, 11001, "Invalid conditional user property time to live", Value(timeToLive));
    return false;
  }
  return true;
}
