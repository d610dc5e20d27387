// The protocol every message class implements: its record, its name, its encoding and its per-message functions.
#pragma once

#include <optional>

#include "platform/foundation/Data.h"
#include "sdk/measurement/messages/MessageInfo.h"

struct ZMPBMessageDescriptor;
struct ZMPBRecordTree;

class NANOMessageBase {
 public:
  virtual ~NANOMessageBase() = default;

  // The description of the message when the object carries one, so that the accessors need not
  // look it up by the record's name for every field.
  virtual const ZMPBMessageDescriptor* messageDescriptor() const { return nullptr; }

  // The instance's own record (not a copy), to read. It may be shared with other objects (see
  // recordTree): whoever changes it goes through mutableMessageInfo.
  virtual MessageInfo* messageInfo() const = 0;
  // The record to change: the instance's own, made unshared first when other objects read it.
  virtual MessageInfo* mutableMessageInfo() { return messageInfo(); }
  // The tree the record belongs to when other objects may share it (elements and submessages
  // handed out as views of it keep it alive); nullptr when the object cannot share its record, in
  // which case the accessors hand out copies.
  virtual ZMPBRecordTree* recordTree() const { return nullptr; }
  // The message name, for example "MeasurementBatch".
  virtual const char* messageID() const = 0;
  // The encoding, or nullopt when encoding fails.
  virtual std::optional<Data> protoBuffer() const = 0;

  virtual ZMPBInitMessageInfoFn initMessageInfoFn() const = 0;
  virtual ZMPBDeallocMessageFieldFn deallocMessageFieldFn() const = 0;
  virtual ZMPBCopyMessageInfoFn copyMessageInfoFn() const = 0;
};
