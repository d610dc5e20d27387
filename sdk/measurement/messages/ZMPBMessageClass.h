// A message class as a value: what the accessors need to make objects of a given class from records.
#pragma once

#include <memory>

struct MessageInfo;
class NANOMessageBase;

struct ZMPBMessageClass {
  const char* className;  // for example "ZMPBEvent"
  // Makes an object holding a deep copy of `record`, or nullptr when the record is of another
  // message. A class without it cannot be made from a record.
  std::shared_ptr<NANOMessageBase> (*initWithMessageInfo)(const MessageInfo* record);
};
