// The shared implementation of the message classes: one owned record, described by its message's description.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/measurement/messages/NANOMessageBase.h"
#include "sdk/measurement/messages/ZMPBMessageDescriptor.h"

class ZMPBMessageObject : public NANOMessageBase {
 public:
  // Takes ownership of `record`, which must be a record of `message`.
  ZMPBMessageObject(const ZMPBMessageDescriptor& message, MessageInfo* record);
  ~ZMPBMessageObject() override;
  ZMPBMessageObject(const ZMPBMessageObject&) = delete;
  ZMPBMessageObject& operator=(const ZMPBMessageObject&) = delete;

  MessageInfo* messageInfo() const override { return record_; }
  const char* messageID() const override { return message_->name; }
  std::optional<Data> protoBuffer() const override;
  ZMPBInitMessageInfoFn initMessageInfoFn() const override { return message_->functions->initMessageInfo; }
  ZMPBDeallocMessageFieldFn deallocMessageFieldFn() const override { return message_->functions->deallocMessageField; }
  ZMPBCopyMessageInfoFn copyMessageInfoFn() const override { return message_->functions->copyMessageInfo; }

  const ZMPBMessageDescriptor* messageDescriptor() const override { return message_; }
  const ZMPBMessageDescriptor& descriptor() const { return *message_; }

  // A new record for an instance: empty for NULL, else a deep copy of `record` when it is a record
  // of `message` (compared by name); NULL when it is not or when memory runs out.
  static MessageInfo* makeRecord(const ZMPBMessageDescriptor& message, const MessageInfo* record);
  // A new record decoded from `length` bytes, or NULL when they do not decode.
  static MessageInfo* decodeRecord(const ZMPBMessageDescriptor& message, const uint8_t* bytes, size_t length);

 private:
  const ZMPBMessageDescriptor* message_;
  MessageInfo* record_;
};
