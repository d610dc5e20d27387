// The shared engine behind every message's functions: make, free, copy, decode and encode a record from its
// description.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/foundation/Data.h"
#include "sdk/measurement/messages/MessageInfo.h"
#include "sdk/measurement/messages/ZMPBMessageDescriptor.h"
#include "sdk/measurement/messages/ZMPBNestingDepth.h"

// What one decode accepts at most, so that downloaded bytes cannot make it allocate without bound:
// repeated elements in the whole tree (each becomes an allocation of its own), and bytes, the input
// plus the copies made to merge a submessage that occurs more than once.
constexpr size_t kZMPBMaxDecodedElements = 200000;
constexpr size_t kZMPBMaxDecodedBytes = 16 * 1024 * 1024;

int ZMPBMessageInitMessageInfo(const ZMPBMessageDescriptor* message, MessageInfo* record);
int ZMPBMessageDeallocMessageField(const ZMPBMessageDescriptor* message, MessageInfo* record, uint32_t slot);
// Frees without recursion, so that no record is too deep to free.
int ZMPBMessageFreeMessageInfo(const ZMPBMessageDescriptor* message, MessageInfo* record);
int ZMPBMessageCopyMessageInfo(const ZMPBMessageDescriptor* message, MessageInfo** destination,
                               const MessageInfo* source);
int ZMPBMessageDecode(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length, MessageInfo* record);
// Why bytes do not decode as a message: nested deeper than kZMPBMaxNestingDepth, larger than a
// decode accepts (bytes, elements or the length of one value), or otherwise malformed; None when
// they decode.
enum class ZMPBDecodeFailure { None, Malformed, TooDeep, TooLarge };
// The decoder behind ZMPBMessageDecode's failures: reads through the library's streams and prints
// what is wrong. ZMPBMessageDecode gives the same outcome, record and lines for every input. When
// `failure` is given, it receives why the decode failed (None when it did not).
int ZMPBMessageDecodeChecked(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length,
                             MessageInfo* record, ZMPBDecodeFailure* failure = nullptr);
// Why the bytes do not decode as the message. Decodes them again into a record of its own, and
// prints nothing: for reports after a failed decode, which printed the one line of the failure.
ZMPBDecodeFailure ZMPBMessageDecodeFailure(const ZMPBMessageDescriptor* message, const uint8_t* bytes, size_t length);
int32_t ZMPBMessageEncode(const ZMPBMessageDescriptor* message, const MessageInfo* record, uint8_t** buffer);

// Sizes the record and each of its submessages once, allocates the encoding once (the caller frees
// it with free) and writes it straight from the record. Returns its length (0 is a success) or -1 with *buffer NULL.
int32_t ZMPBEncodeToBuffer(const ZMPBMessageDescriptor* message, const MessageInfo* record, uint8_t** buffer);
// The same encoding written straight into a Data (empty for a message with nothing set); nullopt
// when the record cannot be encoded.
std::optional<Data> ZMPBEncodeToData(const ZMPBMessageDescriptor* message, const MessageInfo* record);
