// Record ownership, construction from records and bytes, and encoding for every message class.
#include "sdk/measurement/messages/ZMPBMessageObject.h"

#include <cstdlib>
#include <cstring>

#include "sdk/measurement/messages/ZMPBMessageEngine.h"
#include "sdk/measurement/messages/ZMPBRecordLayout.h"

ZMPBMessageObject::ZMPBMessageObject(const ZMPBMessageDescriptor& message, MessageInfo* record)
    : message_(&message), record_(record) {}

ZMPBMessageObject::~ZMPBMessageObject() {
  ZMPBMessageFreeMessageInfo(message_, record_);
  record_ = nullptr;
}

std::optional<Data> ZMPBMessageObject::protoBuffer() const { return ZMPBEncodeToData(message_, record_); }

MessageInfo* ZMPBMessageObject::makeRecord(const ZMPBMessageDescriptor& message, const MessageInfo* record) {
  if (record == nullptr) { return zmpbNewRecord(&message); }
  if (record->name == nullptr || strcmp(record->name, message.name) != 0) return nullptr;
  MessageInfo* copy = nullptr;
  if (!ZMPBMessageCopyMessageInfo(&message, &copy, record)) {
    ZMPBMessageFreeMessageInfo(&message, copy);
    return nullptr;
  }
  return copy;
}

MessageInfo* ZMPBMessageObject::decodeRecord(const ZMPBMessageDescriptor& message, const uint8_t* bytes,
                                             size_t length) {
  // The whole decoded tree, root included, lives in one arena that goes with the root.
  MessageInfo* record = zmpbNewRootRecord(&message, zmpbDecodedSizeEstimate(length));
  if (record == nullptr) return nullptr;
  if (!ZMPBMessageDecode(&message, bytes, length, record)) {
    ZMPBMessageFreeMessageInfo(&message, record);
    return nullptr;
  }
  return record;
}
