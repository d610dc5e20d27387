// The template every message class is made from: construction from a record or from bytes, and its class value.
#pragma once

#include <memory>
#include <string>

#include "sdk/measurement/messages/ZMPBMessageClass.h"
#include "sdk/measurement/messages/ZMPBMessageObject.h"

template <class Derived, const ZMPBMessageDescriptor& kMessage> class ZMPBMessage : public ZMPBMessageObject {
 public:
  // Takes ownership of a record of this message; use the factories below.
  explicit ZMPBMessage(MessageInfo* record) : ZMPBMessageObject(kMessage, record) {}
  // A view of `record`, a record of this message inside `tree`; use messageClass().viewOfMessageInfo.
  ZMPBMessage(MessageInfo* record, ZMPBRecordTree* tree) : ZMPBMessageObject(kMessage, record, tree) {}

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

  static const ZMPBMessageClass& messageClass() {
    static const std::string name = std::string("ZMPB") + kMessage.name;
    static const ZMPBMessageClass value{
        name.c_str(),
        [](const MessageInfo* record) -> std::shared_ptr<NANOMessageBase> { return initWithMessageInfo(record); },
        [](MessageInfo* record, ZMPBRecordTree* tree) -> std::shared_ptr<NANOMessageBase> {
          if (!isRecordOf(kMessage, record)) return nullptr;
          return std::make_shared<Derived>(record, tree);
        }};
    return value;
  }
};
