// Low-level helpers that create, set and free the values held in message slots.
#pragma once

#include <cstdint>
#include <string_view>

#include "sdk/measurement/messages/MessageInfo.h"

class Value;

// Each prints its failure line and does nothing when given a NULL destination. A cell or string
// they make for an unset slot is on the heap: in a record of a decoded tree (MessageInfo::arena set)
// call zmpbMarkMixed on the record first (ZMPBArena.h), as the accessors do.
void ZMPBInitArray(MessageArray* array);
void ZMPBFreeString(MessageString* string);
void ZMPBSetBoolCell(void** slot, bool value);
void ZMPBSetUInt32Cell(void** slot, uint32_t value);
void ZMPBSetUInt64Cell(void** slot, uint64_t value);
void ZMPBSetFloatCell(void** slot, float value);
void ZMPBSetDoubleCell(void** slot, double value);
// Replaces the string held by a string slot (creating it when absent) with `length` bytes plus a zero byte.
void ZMPBSetStringBytes(void** slot, const uint8_t* bytes, uint32_t length);

// A null value succeeds and changes nothing; a value that is not text (or data) fails.
bool ZMPBCopyNSString(const Value& string, MessageString* destination);
bool ZMPBCopyNSData(const Value& data, MessageString* destination);
// The same from the bytes of a text.
bool ZMPBCopyText(std::string_view text, MessageString* destination);

// A new zero-filled MessageString or MessageArray, or NULL when out of memory.
MessageString* zmpbNewString();
MessageArray* zmpbNewArray();
// Frees a string slot's value entirely (bytes and struct).
void zmpbFreeStringValue(MessageString* string);
