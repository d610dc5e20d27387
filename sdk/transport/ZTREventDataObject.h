// The protocol of an event's payload: it yields the bytes that are stored and uploaded.
#pragma once

#include <optional>

#include "platform/foundation/Data.h"

class ZTREventDataObject {
 public:
  virtual ~ZTREventDataObject() = default;
  // The payload's serialised bytes; nullopt when it cannot be serialised.
  virtual std::optional<Data> transportBytes() const = 0;
};
