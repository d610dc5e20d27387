// The protocol every message class implements: its record, its name, its encoding and its per-message functions.
#pragma once

#include <optional>

#include "platform/foundation/Data.h"
#include "sdk/measurement/messages/MessageInfo.h"

class NANOMessageBase {
 public:
  virtual ~NANOMessageBase() = default;

  // The instance's own record (not a copy).
  virtual MessageInfo* messageInfo() const = 0;
  // The message name, for example "MeasurementBatch".
  virtual const char* messageID() const = 0;
  // The encoding, or nullopt when encoding fails.
  virtual std::optional<Data> protoBuffer() const = 0;

  virtual ZMPBInitMessageInfoFn initMessageInfoFn() const = 0;
  virtual ZMPBDeallocMessageFieldFn deallocMessageFieldFn() const = 0;
  virtual ZMPBCopyMessageInfoFn copyMessageInfoFn() const = 0;
};
