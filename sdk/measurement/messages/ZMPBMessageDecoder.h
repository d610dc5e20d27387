// The engine's decoder for well-formed input: reads the bytes in place, straight into the records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/measurement/messages/MessageInfo.h"
#include "sdk/measurement/messages/ZMPBMessageDescriptor.h"

// Decodes `length` bytes into `record` the way ZMPBMessageDecode does and returns true; returns
// false, printing nothing, for any input that ZMPBMessageDecode might refuse, leaving the record
// partly filled (a full decode over it then gives the outcome and the failure lines).
// `elementsLeft` and `bytesLeft` are the decode's budget (see ZMPBMessageEngine.h).
bool ZMPBDecodeWellFormed(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length,
                          MessageInfo* record, size_t elementsLeft, size_t bytesLeft);
