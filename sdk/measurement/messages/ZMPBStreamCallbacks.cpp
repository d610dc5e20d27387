// Stream callbacks for string, bytes and repeated integer fields.
#include "sdk/measurement/messages/ZMPBStreamCallbacks.h"

#include <cstdlib>
#include <pb.h>
#include <pb_decode.h>

#include "sdk/measurement/messages/MessageInfo.h"
#include "sdk/measurement/messages/ZMPBLog.h"
#include "sdk/measurement/messages/ZMPBLowLevel.h"

namespace {

// Reads one string value into a string slot. The first value a slot receives is kept: a later
// occurrence, and the second pass of a decode over the same bytes, skip theirs.
bool decodeStringInto(pb_istream_t* stream, void** slot) {
  if (slot == nullptr) return false;
  if (auto* existing = static_cast<MessageString*>(*slot)) {
    if (existing->bytes != nullptr) return pb_read(stream, nullptr, stream->bytes_left);
    ZMPBPrint("<ERROR> String decoder failed: string data is NULL");
    return false;
  }
  auto* string = zmpbNewString();
  if (string == nullptr) return false;
  *slot = string;
  size_t length = stream->bytes_left;
  if (length > kZMPBMaxDecodedValueLength) {
    ZMPBPrint(zmpbFormat("Unable to process proto stream. Buffer is too big. %zu > %d", length,
                         static_cast<int>(kZMPBMaxDecodedValueLength)),
              false);
    return false;
  }
  // An empty value still gets a buffer: it is a value, not a broken one.
  string->bytes = static_cast<uint8_t*>(calloc(length > 0 ? length : 1, 1));
  if (string->bytes == nullptr) return false;
  string->length = static_cast<uint32_t>(length);
  if (!pb_read(stream, string->bytes, length)) {
    free(string->bytes);
    string->bytes = nullptr;
    return false;
  }
  return true;
}

// The element slot the filling pass stores into next, or NULL when the counting pass saw fewer.
void** nextElement(pb_istream_t* stream, MessageArray* array) {
  if (array->filled >= array->total) {
    PB_SET_ERROR(stream, "more elements than counted");
    return nullptr;
  }
  return &array->elements[array->filled++];
}

}  // namespace

bool ZMPBDecodeString(pb_istream_t* stream, const pb_field_t*, void** arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  return decodeStringInto(stream, static_cast<void**>(*arg));
}

bool ZMPBDecodeRepeatedString(pb_istream_t* stream, const pb_field_t*, void** arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  auto* array = static_cast<MessageArray*>(*arg);
  if (array->elements == nullptr) {
    if (!pb_read(stream, nullptr, stream->bytes_left)) return false;
    array->total += 1;
    return true;
  }
  void** element = nextElement(stream, array);
  return element != nullptr && decodeStringInto(stream, element);
}

bool ZMPBDecodeRepeatedVarint(pb_istream_t* stream, const pb_field_t*, void** arg) {
  if (arg == nullptr || *arg == nullptr) return false;
  auto* array = static_cast<MessageArray*>(*arg);
  uint64_t value = 0;
  if (!pb_decode_varint(stream, &value)) return false;
  if (array->elements == nullptr) {
    array->total += 1;
    return true;
  }
  void** element = nextElement(stream, array);
  if (element == nullptr) return false;
  ZMPBSetUInt64Cell(element, value);
  return *element != nullptr;
}
