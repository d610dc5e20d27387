// The protocol of a producer's event transformer: it may change an event or drop it.
#pragma once

#include <memory>

class ZTREvent;

class ZTREventTransformer {
 public:
  virtual ~ZTREventTransformer() = default;
  // Whether the object implements transformZTREvent (objects that do not make the send fail).
  virtual bool respondsToTransformZTREvent() const { return true; }
  // The event to store in place of event; nullptr drops it.
  virtual std::shared_ptr<ZTREvent> transformZTREvent(std::shared_ptr<ZTREvent> event) { return event; }
};
