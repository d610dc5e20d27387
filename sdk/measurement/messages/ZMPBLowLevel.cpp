// Slot value helpers: scalar cells, counted strings and repeated-field headers.
#include "sdk/measurement/messages/ZMPBLowLevel.h"

#include <cstdlib>
#include <cstring>

#include "platform/foundation/Value.h"
#include "sdk/measurement/messages/ZMPBLog.h"

namespace {

// A cell of `size` bytes for a NULL slot, else the slot's existing cell.
void* cellFor(void** slot, size_t size) {
  // An existing cell is reused whatever its size, so a slot must keep one kind of setter: writing
  // a uint64 into the 4-byte cell of a float would run past its end. If calloc fails, the slot
  // stays NULL and the setters drop the value.
  if (*slot == nullptr) *slot = calloc(1, size);
  return *slot;
}

// Stores `length` bytes in `string`, always with a buffer of at least one byte so that an empty
// value stays a value.
bool storeBytes(MessageString* string, const uint8_t* bytes, size_t length, size_t extra) {
  // The length field holds 32 bits; a longer value is refused before the string is touched.
  if (length > UINT32_MAX) return false;
  // calloc zeroes the buffer, so an extra byte ends the text without being counted: 3 bytes with
  // extra 1 take 4 bytes and store length 3.
  uint8_t* buffer = static_cast<uint8_t*>(calloc(length + extra > 0 ? length + extra : 1, 1));
  if (buffer == nullptr) return false;
  if (length > 0 && bytes != nullptr) memcpy(buffer, bytes, length);
  // The old buffer goes only after the copy, so the source may lie inside it and a failed
  // allocation keeps the old value. Borrowed bytes are not this string's to free; the new buffer
  // is, hence the cleared mark.
  if (!string->borrowed) free(string->bytes);
  string->borrowed = 0;
  string->bytes = buffer;
  string->length = static_cast<uint32_t>(length);
  return true;
}

}  // namespace

MessageString* zmpbNewString() { return static_cast<MessageString*>(calloc(1, sizeof(MessageString))); }

MessageArray* zmpbNewArray() { return static_cast<MessageArray*>(calloc(1, sizeof(MessageArray))); }

void zmpbFreeStringValue(MessageString* string) {
  // Returning here keeps a NULL string quiet, where ZMPBFreeString would print its failure line.
  if (string == nullptr) return;
  ZMPBFreeString(string);
  free(string);
}

void ZMPBInitArray(MessageArray* array) {
  if (array == nullptr) {
    ZMPBPrint("<ERROR> Unable to initialize the array. Array pointer is NULL");
    return;
  }
  // Frees only the array of pointers, not the values they point to, so those must be released
  // first if nothing else holds them. The array itself must be NULL or come from the heap.
  free(array->elements);
  array->elements = nullptr;
  array->filled = 0;
  array->total = 0;
}

void ZMPBFreeString(MessageString* string) {
  if (string == nullptr) {
    ZMPBPrint("<ERROR> Unable to dealloc string field. String struct is NULL");
    return;
  }
  // The struct stays with its caller, emptied for reuse; a repeated call then frees NULL, which
  // does nothing.
  if (!string->borrowed) free(string->bytes);
  string->borrowed = 0;
  string->bytes = nullptr;
  string->length = 0;
}

void ZMPBSetBoolCell(void** slot, bool value) {
  if (slot == nullptr) {
    ZMPBPrint("<ERROR> Unable to set bool. Destination pointer is NULL");
    return;
  }
  if (auto* cell = static_cast<uint64_t*>(cellFor(slot, sizeof(uint64_t)))) *cell = value ? 1 : 0;
}

void ZMPBSetUInt32Cell(void** slot, uint32_t value) {
  if (slot == nullptr) {
    ZMPBPrint("<ERROR> Unable to set uint32. Destination pointer is NULL");
    return;
  }
  // Widening to 64 bits also clears the upper half of a reused cell.
  if (auto* cell = static_cast<uint64_t*>(cellFor(slot, sizeof(uint64_t)))) *cell = value;
}

void ZMPBSetUInt64Cell(void** slot, uint64_t value) {
  if (slot == nullptr) {
    ZMPBPrint("<ERROR> Unable to set uint64. Destination pointer is NULL");
    return;
  }
  if (auto* cell = static_cast<uint64_t*>(cellFor(slot, sizeof(uint64_t)))) *cell = value;
}

void ZMPBSetFloatCell(void** slot, float value) {
  if (slot == nullptr) {
    ZMPBPrint("<ERROR> Unable to set float. Destination pointer is NULL");
    return;
  }
  // A float cell is 4 bytes, as in the decoder's storeScalar, while the other scalars take 8.
  if (auto* cell = static_cast<float*>(cellFor(slot, sizeof(float)))) *cell = value;
}

void ZMPBSetDoubleCell(void** slot, double value) {
  if (slot == nullptr) {
    ZMPBPrint("<ERROR> Unable to set double. Destination pointer is NULL");
    return;
  }
  if (auto* cell = static_cast<double*>(cellFor(slot, sizeof(double)))) *cell = value;
}

void ZMPBSetStringBytes(void** slot, const uint8_t* bytes, uint32_t length) {
  if (slot == nullptr) {
    ZMPBPrint("<ERROR> Unable to set string. Destination array is NULL");
    return;
  }
  if (*slot == nullptr) *slot = zmpbNewString();
  auto* string = static_cast<MessageString*>(*slot);
  if (string == nullptr) return;
  if (bytes == nullptr) length = 0;  // a value without bytes copies as the empty value
  storeBytes(string, bytes, length, 1);
}

bool ZMPBCopyNSString(const Value& string, MessageString* destination) {
  // Tested before the destination, so a null value succeeds even when that is NULL.
  if (string.isNull()) return true;
  if (!string.isString()) return false;
  return ZMPBCopyText(string.asString(), destination);
}

bool ZMPBCopyText(std::string_view text, MessageString* destination) {
  if (destination == nullptr) return false;
  // No zero byte is added, so readers must go by the length.
  return storeBytes(destination, reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0);
}

bool ZMPBCopyNSData(const Value& data, MessageString* destination) {
  if (data.isNull()) return true;
  if (!data.isData() || destination == nullptr) return false;
  const Data& bytes = data.asData();
  return storeBytes(destination, bytes.data(), bytes.size(), 0);
}
