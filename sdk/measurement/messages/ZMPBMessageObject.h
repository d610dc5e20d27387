// The shared implementation of the message classes: one record, described by its message's description,
// owned or read where it lies inside a tree shared with other objects.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "sdk/measurement/messages/NANOMessageBase.h"
#include "sdk/measurement/messages/ZMPBMessageDescriptor.h"

class ZMPBMessageObject : public NANOMessageBase {
 public:
  // Takes ownership of `record`, which must be the root record of `message`.
  ZMPBMessageObject(const ZMPBMessageDescriptor& message, MessageInfo* record);
  // A view: reads `record`, a record of `message` inside `tree` (retained here), where it lies.
  ZMPBMessageObject(const ZMPBMessageDescriptor& message, MessageInfo* record, ZMPBRecordTree* tree);
  // A view made in a block of views (ZMPBViewBlock), which holds the reference to `tree` for all of
  // them: the view itself takes none, so that making many costs no reference count each.
  struct BorrowedTree {};
  ZMPBMessageObject(const ZMPBMessageDescriptor& message, MessageInfo* record, ZMPBRecordTree* tree, BorrowedTree);
  ~ZMPBMessageObject() override;
  ZMPBMessageObject(const ZMPBMessageObject&) = delete;
  ZMPBMessageObject& operator=(const ZMPBMessageObject&) = delete;

  MessageInfo* messageInfo() const override { return record_; }
  // A view, or an object whose tree other objects still read, first takes a deep copy of its own,
  // so that a change is never seen through another object.
  MessageInfo* mutableMessageInfo() override;
  // The tree is made at the first view handed out, so that objects nobody reads into cost nothing more.
  ZMPBRecordTree* recordTree() const override;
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
  // Whether `record` is a record of `message` (compared by name).
  static bool isRecordOf(const ZMPBMessageDescriptor& message, const MessageInfo* record);

 private:
  const ZMPBMessageDescriptor* message_;
  MessageInfo* record_;
  // NULL while the object alone owns `record_`; else the tree `record_` lies in, one reference held.
  mutable std::atomic<ZMPBRecordTree*> tree_{nullptr};
  // The tree of a view made in a block while the view reads it: `tree_` then holds no reference.
  ZMPBRecordTree* borrowed_ = nullptr;
};
