// The in-memory form of every measurement wire message: a record of slots with type-flag words.
#pragma once

#include <cstdint>

// Type-flag word of a slot: exactly one type bit plus one cardinality bit.
constexpr uint32_t kZMPBSingular = 0x2;
constexpr uint32_t kZMPBRepeated = 0x8;
constexpr uint32_t kZMPBTypeBool = 0x20;
constexpr uint32_t kZMPBTypeEnum = 0x40;
constexpr uint32_t kZMPBTypeInt32 = 0x80;
constexpr uint32_t kZMPBTypeUInt32 = 0x100;
constexpr uint32_t kZMPBTypeInt64 = 0x200;
constexpr uint32_t kZMPBTypeUInt64 = 0x400;
constexpr uint32_t kZMPBTypeFloat = 0x800;
constexpr uint32_t kZMPBTypeDouble = 0x1000;
constexpr uint32_t kZMPBTypeString = 0x2000;
constexpr uint32_t kZMPBTypeMessage = 0x4000;
constexpr uint32_t kZMPBTypeBytes = 0x8000;
constexpr uint32_t kZMPBTypeMask = 0xFFE0;
// The types written as varints, and those written as counted bytes.
constexpr uint32_t kZMPBVarintKinds =
    kZMPBTypeBool | kZMPBTypeEnum | kZMPBTypeInt32 | kZMPBTypeUInt32 | kZMPBTypeInt64 | kZMPBTypeUInt64;
constexpr uint32_t kZMPBStringKinds = kZMPBTypeString | kZMPBTypeBytes;

// A counted string or bytes value. Not terminated; a value that exists always has a buffer
// (at least one byte), so that an empty value is told apart from a broken one. `borrowed` bytes
// belong to the arena of a decoded tree and are never freed on their own (0 in a zero-filled string).
struct MessageString {
  uint32_t length;
  uint32_t borrowed;
  uint8_t* bytes;
};

// The elements of one repeated slot. `filled` counts elements stored by the filling pass of a
// decode; every loop over the elements runs to `total`.
struct MessageArray {
  uint32_t filled;
  uint32_t total;
  void** elements;
};

struct ZMPBArena;

// One message instance. A NULL singular slot means "not set"; a repeated slot always holds its
// MessageArray. `flags` and `name` are static and shared by every record of the message. `arena`
// is NULL for a record whose values are all on the heap, else the arena of the decoded tree the
// record belongs to (see ZMPBArena.h).
struct MessageInfo {
  void** slots;
  const uint32_t* flags;
  const char* name;
  ZMPBArena* arena;
};

// The per-message functions handed out by the message classes.
using ZMPBInitMessageInfoFn = int (*)(MessageInfo* record);
using ZMPBDeallocMessageFieldFn = int (*)(MessageInfo* record, uint32_t slot);
using ZMPBCopyMessageInfoFn = int (*)(MessageInfo** destination, const MessageInfo* source);
using ZMPBFreeMessageInfoFn = int (*)(MessageInfo* record);
using ZMPBDecodeFn = int (*)(const uint8_t* bytes, uint32_t length, MessageInfo* record);
using ZMPBEncodeFn = int32_t (*)(const MessageInfo* record, uint8_t** buffer);

constexpr bool zmpbIsRepeated(uint32_t flags) { return (flags & kZMPBRepeated) != 0; }
