// Test helpers: captured failure lines, protoc runs, and filling and comparing records of any message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "sdk/measurement/messages/ZMPBLog.h"
#include "sdk/measurement/messages/ZMPBMessageObject.h"

// Captures the message layer's lines for the life of the object.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const std::vector<ZMPBLogLine>& lines() const { return *lines_; }
  std::vector<std::string> texts() const;
  bool contains(const std::string& text) const;
  void clear() { lines_->clear(); }

 private:
  std::shared_ptr<std::vector<ZMPBLogLine>> lines_;
};

// An object of any message, made from its description.
std::shared_ptr<ZMPBMessageObject> makeMessage(const ZMPBMessageDescriptor& message);

// Sets every slot of `message` through the accessors (nested messages down to `depth` levels),
// with values derived from `seed`: negative numbers, false, empty strings and two-element arrays.
void populate(ZMPBMessageObject* message, int depth, int seed);

// Whether two records of one message hold the same values; describes the first difference.
bool sameRecords(const ZMPBMessageDescriptor& message, const MessageInfo* a, const MessageInfo* b, std::string* why);

// protoc over bytes: the raw decoding, the decoding with the schema, and an encoding from text.
std::string protocDecodeRaw(const Data& bytes);
std::string protocDecode(const std::string& messageName, const Data& bytes);
Data protocEncode(const std::string& messageName, const std::string& text);
