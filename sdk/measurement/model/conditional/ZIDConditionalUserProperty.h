// A user property that another SDK component asks to be set when a trigger event is logged and
// removed again after a time to live; dropped when the trigger does not come in time.
#pragma once

#include <memory>
#include <string>

class ZIDEvent;
class ZIDValue;

class ZIDConditionalUserProperty {
 public:
  std::string name;
  std::string origin;
  // Null in a request means removal.
  std::shared_ptr<ZIDValue> value;
  // Empty: the property is activated at once.
  std::string triggerEventName;
  double triggerTimeout = 0;
  double timeToLive = 0;
  std::shared_ptr<ZIDEvent> triggeredEvent;
  std::shared_ptr<ZIDEvent> timedOutEvent;
  // In a removal request: the clear event.
  std::shared_ptr<ZIDEvent> expiredEvent;
  double creationTimestamp = 0;
  bool active = false;
  double triggeredTimestamp = 0;

  bool isActive() const { return active; }
  // Value and events are copied with the record.
  std::shared_ptr<ZIDConditionalUserProperty> copy() const;
  // Origin, name, value and both intervals pass their rules (each refusal is logged).
  bool isValid() const;
};
