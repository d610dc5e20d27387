// Test helpers: captured failure lines, protoc runs, and filling and comparing records of any message.
#include "MessageTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBArena.h"
#include "sdk/measurement/messages/ZMPBLowLevel.h"

// Supports the message tests with a log recorder, generic filling and comparing of records, and
// runs of the protoc tool. populate and sameRecords walk a descriptor's slots and recurse into
// nested messages, so they need no knowledge of single messages. protoc is started through the
// shell with temporary files as input and output, so it must be on the PATH. A LogCapture installs
// the log sink when made and leaves none when destroyed, without restoring an earlier one, so two
// captures must not overlap.
LogCapture::LogCapture() : lines_(std::make_shared<std::vector<ZMPBLogLine>>()) {
  auto lines = lines_;
  // The sink keeps its own reference to the list instead of a pointer to this object, so a line
  // can be stored whatever the object's state.
  ZMPBSetLogSink([lines](const ZMPBLogLine& line) { lines->push_back(line); });
}

LogCapture::~LogCapture() { ZMPBSetLogSink(nullptr); }

std::vector<std::string> LogCapture::texts() const {
  std::vector<std::string> out;
  for (const auto& line : *lines_) out.push_back(line.text);
  return out;
}

bool LogCapture::contains(const std::string& text) const {
  for (const auto& line : *lines_) {
    // Compares the whole line; a part of the text is not enough.
    if (line.text == text) return true;
  }
  return false;
}

std::shared_ptr<ZMPBMessageObject> makeMessage(const ZMPBMessageDescriptor& message) {
  MessageInfo* record = ZMPBMessageObject::makeRecord(message, nullptr);
  return record != nullptr ? std::make_shared<ZMPBMessageObject>(message, record) : nullptr;
}

// Values depend only on slot, type, seed and field name, so equal arguments give equal records and
// tests can build the expected record separately.
void populate(ZMPBMessageObject* message, int depth, int seed) {
  const ZMPBMessageDescriptor& d = message->descriptor();
  for (uint32_t slot = 0; slot < d.slotCount; ++slot) {
    const ZMPBFieldDescriptor& field = d.fields[slot];
    int32_t s = static_cast<int32_t>(slot);
    uint32_t type = field.flags & kZMPBTypeMask;
    if (field.flags & kZMPBRepeated) {
      Value::Array values;
      if (type == kZMPBTypeMessage) {
        // The depth limit ends the recursion for messages that contain their own kind, as
        // ZMPBRuntimeEntity does. At the limit, message slots stay as they were.
        if (depth <= 0) continue;
        for (int i = 0; i < 2; ++i) {
          auto element = makeMessage(*field.message);
          // The two elements get different seeds, 7 and 8 for seed 1, so that an exchanged order
          // can be noticed.
          populate(element.get(), depth - 1, seed * 7 + i);
          values.push_back(ZMPBMessageValue(element));
        }
      } else if (type == kZMPBTypeString) {
        // The empty second element has to survive encoding: dropping it would change the count.
        values = {Value("r" + std::to_string(seed)), Value("")};
      } else if (type == kZMPBTypeBytes) {
        // The zero byte in the middle shows up any code that takes bytes as a terminated string.
        values = {Value(Data{0x0A, 0x00, static_cast<uint8_t>(seed)}), Value(Data())};
      } else if (type == kZMPBTypeInt64) {
        values = {Value(-1000000000000LL - seed), Value(seed)};
      } else {
        // The second value is the largest 32-bit one, with all its bits set.
        values = {Value(seed + 1), Value(0xFFFFFFFFu)};
      }
      ZMPBSetArray(message, s, values);
      continue;
    }
    switch (type) {
      case kZMPBTypeBool: ZMPBSetBool(message, s, (slot + seed) % 2 == 0); break;
      case kZMPBTypeEnum:
      case kZMPBTypeUInt32: ZMPBSetInt32(message, s, seed + s + 1); break;
      // Negative on purpose: the protobuf encoding extends such a value to 64 bits, ten bytes in
      // all. Slot 2 with seed 1 gives -4.
      case kZMPBTypeInt32: ZMPBSetInt32(message, s, -(seed + s + 1)); break;
      // Beyond 32 bits, so a value cut to half its width would differ.
      case kZMPBTypeInt64: ZMPBSetInt64(message, s, -(int64_t{1} << 40) - seed - s); break;
      case kZMPBTypeUInt64: ZMPBSetInt64(message, s, (int64_t{1} << 50) + seed); break;
      // A quarter is exact in binary, so values can be compared bit by bit after a round trip.
      case kZMPBTypeDouble: ZMPBSetDouble(message, s, s + seed + 0.25); break;
      case kZMPBTypeFloat:
        // No accessor sets a float: the cell setter's heap cell is announced to a decoded tree.
        zmpbMarkMixed(message->messageInfo());
        ZMPBSetFloatCell(&message->messageInfo()->slots[slot], 1.5f + seed);
        break;
      case kZMPBTypeString:
        // Slot 1 holds an empty string, which must stay distinct from an absent one. Other slots
        // carry the seed and their field's name, so values that change places are noticed.
        ZMPBSetString(message, s, slot == 1 ? std::string() : "v" + std::to_string(seed) + "-" + field.name);
        break;
      case kZMPBTypeMessage: {
        if (depth <= 0) break;
        auto child = makeMessage(*field.message);
        populate(child.get(), depth - 1, seed + 3);
        // The local child object is released at the end of this case, so what the message keeps
        // must not depend on that object.
        ZMPBSetMessage(message, s, child.get());
        break;
      }
      // Singular bytes fields have no case either, so a schema that gains one fails here until a
      // value is chosen for it.
      default: ADD_FAILURE() << "no schema uses type " << type;
    }
  }
}

namespace {

bool sameStrings(const MessageString* a, const MessageString* b) {
  // Absent and empty are different: a null on one side only is a mismatch, even against a string
  // of length zero.
  if ((a == nullptr) != (b == nullptr)) return false;
  if (a == nullptr) return true;
  return a->length == b->length && (a->length == 0 || memcmp(a->bytes, b->bytes, a->length) == 0);
}

bool sameValue(const ZMPBFieldDescriptor& field, const void* a, const void* b, std::string* why) {
  if ((a == nullptr) != (b == nullptr)) return false;
  if (a == nullptr) return true;
  uint32_t type = field.flags & kZMPBTypeMask;
  if (type == kZMPBTypeMessage) {
    return sameRecords(*field.message, static_cast<const MessageInfo*>(a), static_cast<const MessageInfo*>(b), why);
  }
  if (type == kZMPBTypeString || type == kZMPBTypeBytes) {
    return sameStrings(static_cast<const MessageString*>(a), static_cast<const MessageString*>(b));
  }
  // Floats compare four bytes and the remaining scalars eight, booleans and 32-bit types included,
  // so their cells must be eight bytes wide. Comparing bits also tells 0.0 from -0.0.
  if (type == kZMPBTypeFloat) return memcmp(a, b, sizeof(float)) == 0;
  return memcmp(a, b, sizeof(uint64_t)) == 0;
}

}  // namespace

// The string behind why must be empty on entry, because a text already in it is taken for the
// report of a deeper mismatch and kept.
bool sameRecords(const ZMPBMessageDescriptor& message, const MessageInfo* a, const MessageInfo* b, std::string* why) {
  if (strcmp(a->name, b->name) != 0 || a->flags != b->flags) {
    *why = "record kinds differ";
    return false;
  }
  for (uint32_t slot = 0; slot < message.slotCount; ++slot) {
    const ZMPBFieldDescriptor& field = message.fields[slot];
    std::string where = std::string(message.name) + "." + field.name;
    if (field.flags & kZMPBRepeated) {
      auto* x = static_cast<const MessageArray*>(a->slots[slot]);
      auto* y = static_cast<const MessageArray*>(b->slots[slot]);
      // A repeated slot needs an array even when it has no elements; null on both sides still
      // counts as a difference.
      if (x == nullptr || y == nullptr || x->total != y->total) {
        *why = where + ": element counts differ";
        return false;
      }
      for (uint32_t i = 0; i < x->total; ++i) {
        if (!sameValue(field, x->elements[i], y->elements[i], why)) {
          // A nested comparison may already have named the exact field, which says more than this
          // outer path.
          if (why->empty()) *why = where + "[" + std::to_string(i) + "] differs";
          return false;
        }
      }
    } else if (!sameValue(field, a->slots[slot], b->slots[slot], why)) {
      if (why->empty()) *why = where + " differs";
      return false;
    }
  }
  return true;
}

namespace {

std::string protoDirectory() {
  const char* root = getenv("CORV_SOURCE_DIR");
  return std::string(root != nullptr ? root : ".") + "/tests/sdk/measurement/messages";
}

// A new empty file of a unique name ending in suffix, made here so that no other run takes the name
// (the caller removes it).
std::string temporaryPath(const std::string& suffix) {
  std::string pattern = "/tmp/zmpb-test-XXXXXX" + suffix;
  // mkstemps overwrites the six X characters in place and creates the file; it needs the suffix
  // length to find them.
  int fd = mkstemps(pattern.data(), static_cast<int>(suffix.size()));
  if (fd >= 0) close(fd);
  return pattern;
}

void writeFile(const std::string& path, const std::string& bytes) {
  // The stream is flushed and closed on return, before the command opens the file.
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::string runWithInput(const std::string& command, const std::string& input) {
  std::string in = temporaryPath(".in");
  std::string out = temporaryPath(".out");
  writeFile(in, input);
  // Error output goes to the same file, so a failure report can show protoc's own message.
  int status = system((command + " < " + in + " > " + out + " 2>&1").c_str());
  std::string result = readFile(out);
  remove(in.c_str());
  remove(out.c_str());
  EXPECT_EQ(status, 0) << command << ": " << result;
  return result;
}

}  // namespace

std::string protocDecodeRaw(const Data& bytes) {
  return runWithInput("protoc --decode_raw", std::string(bytes.begin(), bytes.end()));
}

std::string protocDecode(const std::string& messageName, const Data& bytes) {
  return runWithInput("protoc -I" + protoDirectory() + " --decode=" + messageName + " measurement.proto",
                      std::string(bytes.begin(), bytes.end()));
}

Data protocEncode(const std::string& messageName, const std::string& text) {
  std::string out =
      runWithInput("protoc -I" + protoDirectory() + " --encode=" + messageName + " measurement.proto", text);
  return Data(out.begin(), out.end());
}
