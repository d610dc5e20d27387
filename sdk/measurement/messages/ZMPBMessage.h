// The template every message class is made from: construction from a record or from bytes, and its class value.
#pragma once

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "sdk/measurement/messages/ZMPBMessageClass.h"
#include "sdk/measurement/messages/ZMPBMessageObject.h"
#include "sdk/measurement/messages/ZMPBRecordTree.h"

// Views of many records of one tree, made together: one allocation for them all and one reference
// to the tree, which the views share. Each view behaves as any other: it takes a copy of its own
// record when it is changed. The block lives as long as any object handed out of it.
template <class T> class ZMPBViewBlock {
 public:
  ZMPBViewBlock(uint32_t capacity, ZMPBRecordTree* tree)
      : views_(std::allocator<T>().allocate(capacity)), capacity_(capacity), tree_(tree) {
    zmpbRetainRecordTree(tree);
  }
  ~ZMPBViewBlock() {
    for (uint32_t i = made_; i-- > 0;) views_[i].~T();
    std::allocator<T>().deallocate(views_, capacity_);
    zmpbReleaseRecordTree(tree_);
  }
  ZMPBViewBlock(const ZMPBViewBlock&) = delete;
  ZMPBViewBlock& operator=(const ZMPBViewBlock&) = delete;

  // A view of `record`, a record of T's message inside the tree; at most `capacity` of them.
  T* add(MessageInfo* record) { return new (views_ + made_++) T(record, tree_, ZMPBMessageObject::BorrowedTree{}); }

 private:
  T* views_;
  uint32_t capacity_;
  uint32_t made_ = 0;
  ZMPBRecordTree* tree_;
};

template <class Derived, const ZMPBMessageDescriptor& kMessage> class ZMPBMessage : public ZMPBMessageObject {
 public:
  // Takes ownership of a record of this message; use the factories below.
  explicit ZMPBMessage(MessageInfo* record) : ZMPBMessageObject(kMessage, record) {}
  // A view of `record`, a record of this message inside `tree`; use messageClass().viewOfMessageInfo.
  ZMPBMessage(MessageInfo* record, ZMPBRecordTree* tree) : ZMPBMessageObject(kMessage, record, tree) {}
  // A view in a block of views; see ZMPBViewBlock.
  ZMPBMessage(MessageInfo* record, ZMPBRecordTree* tree, BorrowedTree borrowed)
      : ZMPBMessageObject(kMessage, record, tree, borrowed) {}

  // An empty message for NULL; else a deep copy of `record`, or nullptr when `record` is a record
  // of another message. The caller keeps `record`.
  static std::shared_ptr<Derived> initWithMessageInfo(const MessageInfo* record = nullptr) {
    MessageInfo* own = makeRecord(kMessage, record);
    return own != nullptr ? std::make_shared<Derived>(own) : nullptr;
  }

  // The message decoded from an encoding (zero bytes give an empty message), or nullptr when the
  // bytes do not decode.
  static std::shared_ptr<Derived> initWithBuffer(const Data& data) {
    MessageInfo* own = decodeRecord(kMessage, data.data(), data.size());
    return own != nullptr ? std::make_shared<Derived>(own) : nullptr;
  }

  // Appends an object of this class for each element record of this message (others are skipped):
  // views made in one block when the elements lie in a tree, else copies.
  template <class Out>
  static void appendObjects(const ZMPBElementRecords& elements, std::vector<std::shared_ptr<Out>>& out) {
    out.reserve(out.size() + elements.count);
    std::shared_ptr<ZMPBViewBlock<Derived>> block;
    if (elements.tree != nullptr && elements.count > 0)
      block = std::make_shared<ZMPBViewBlock<Derived>>(elements.count, elements.tree);
    for (uint32_t i = 0; i < elements.count; ++i) {
      auto* record = static_cast<MessageInfo*>(elements.records[i]);
      if (!isRecordOf(kMessage, record)) continue;
      if (block != nullptr) {
        out.push_back(std::shared_ptr<Out>(block, block->add(record)));
      } else if (auto copy = initWithMessageInfo(record)) {
        out.push_back(std::move(copy));
      }
    }
  }

  static const ZMPBMessageClass& messageClass() {
    static const std::string name = std::string("ZMPB") + kMessage.name;
    static const ZMPBMessageClass value{
        name.c_str(),
        [](const MessageInfo* record) -> std::shared_ptr<NANOMessageBase> { return initWithMessageInfo(record); },
        [](MessageInfo* record, ZMPBRecordTree* tree) -> std::shared_ptr<NANOMessageBase> {
          if (!isRecordOf(kMessage, record)) return nullptr;
          return std::make_shared<Derived>(record, tree);
        },
        [](const ZMPBElementRecords& elements, std::vector<std::shared_ptr<NANOMessageBase>>& out) {
          appendObjects(elements, out);
        }};
    return value;
  }
};
