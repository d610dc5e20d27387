// A message class as a value: what the accessors need to make objects of a given class from records.
#pragma once

#include <memory>

struct MessageInfo;
struct ZMPBRecordTree;
class NANOMessageBase;

struct ZMPBMessageClass {
  const char* className;  // for example "ZMPBEvent"
  // Makes an object holding a deep copy of `record`, or nullptr when the record is of another
  // message. A class without it cannot be made from a record.
  std::shared_ptr<NANOMessageBase> (*initWithMessageInfo)(const MessageInfo* record);
  // Makes an object that reads `record` where it is, inside `tree` (which it keeps alive), and
  // copies it only when it is changed; nullptr when the record is of another message. A class
  // without it gets copies.
  std::shared_ptr<NANOMessageBase> (*viewOfMessageInfo)(MessageInfo* record, ZMPBRecordTree* tree) = nullptr;
};
