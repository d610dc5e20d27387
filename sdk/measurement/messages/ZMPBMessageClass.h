// A message class as a value: what the accessors need to make objects of a given class from records.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct MessageInfo;
struct ZMPBRecordTree;
class NANOMessageBase;

// The elements of a repeated message field as they lie in the parent's records.
struct ZMPBElementRecords {
  void* const* records = nullptr;  // `count` element records; NULL entries are skipped
  uint32_t count = 0;
  // The tree the records belong to, which views of them keep alive; nullptr when the parent shares
  // no tree, in which case the elements are copied.
  ZMPBRecordTree* tree = nullptr;
};

struct ZMPBMessageClass {
  const char* className;  // for example "ZMPBEvent"
  // Makes an object holding a deep copy of `record`, or nullptr when the record is of another
  // message. A class without it cannot be made from a record.
  std::shared_ptr<NANOMessageBase> (*initWithMessageInfo)(const MessageInfo* record);
  // Makes an object that reads `record` where it is, inside `tree` (which it keeps alive), and
  // copies it only when it is changed; nullptr when the record is of another message. A class
  // without it gets copies.
  std::shared_ptr<NANOMessageBase> (*viewOfMessageInfo)(MessageInfo* record, ZMPBRecordTree* tree) = nullptr;
  // Appends an object for each element record of this message, as the two functions above make
  // them one by one, but with the views of a tree made together in one block. A class without it
  // gets its objects one by one.
  void (*appendObjects)(const ZMPBElementRecords& elements,
                        std::vector<std::shared_ptr<NANOMessageBase>>& out) = nullptr;
};
