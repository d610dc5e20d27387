// The description of one wire message (name, slots with tag, type and cardinality) that drives the shared engine.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sdk/measurement/messages/MessageInfo.h"

struct ZMPBMessageDescriptor;

struct ZMPBFieldDescriptor {
  uint32_t tag;    // field number on the wire
  uint32_t flags;  // the slot's type-flag word
  const char* name;
  const ZMPBMessageDescriptor* message;  // element or submessage description; NULL for other kinds
};

struct ZMPBMessageFunctions {
  ZMPBInitMessageInfoFn initMessageInfo;
  ZMPBDeallocMessageFieldFn deallocMessageField;
  ZMPBFreeMessageInfoFn freeMessageInfo;
  ZMPBCopyMessageInfoFn copyMessageInfo;
  ZMPBDecodeFn decode;
  ZMPBEncodeFn encode;
};

// What the encoder does with a slot's value.
enum ZMPBWireKind : uint8_t {
  kZMPBWireInt32,    // int32 and enum: a varint of the sign-extended low 32 bits
  kZMPBWireUInt32,   // a varint of the low 32 bits
  kZMPBWireBool,     // a varint 0 or 1 from the lowest byte
  kZMPBWireInt64,    // int64 and uint64: a varint of all 64 bits
  kZMPBWireFloat,    // 4 bytes
  kZMPBWireDouble,   // 8 bytes
  kZMPBWireString,   // string and bytes: length-delimited
  kZMPBWireMessage,  // a submessage, length-delimited
  // The repeated kinds, last:
  kZMPBWireRepeatedVarint,   // one key and varint per element
  kZMPBWireRepeatedString,   // one key and value per element
  kZMPBWireRepeatedMessage,  // one key and submessage per element
  kZMPBWireRepeatedOther,    // no schema has one: only an empty one can be written
};

// One field as the encoder writes it.
struct ZMPBWireField {
  uint32_t key;     // (tag << 3) | wire type
  uint8_t keySize;  // bytes of the key as a varint
  uint8_t slot;
  ZMPBWireKind kind;
  const ZMPBMessageDescriptor* message;  // element or submessage description; NULL for other kinds
};

struct ZMPBMessageDescriptor {
  const char* name;
  uint32_t slotCount;
  const uint32_t* flags;              // one word per slot; the array records point at
  const ZMPBFieldDescriptor* fields;  // in slot order
  const uint8_t* tagOrder;            // slot indices in ascending tag order (the wire order)
  const ZMPBMessageFunctions* functions;
  const ZMPBWireField* wireFields;  // one per slot, in ascending tag order
};

// Every message, in name order.
// clang-format off
#define ZMPB_MESSAGE_NAMES(X) \
  X(AdCampaignInfo) \
  X(AppProperty) \
  X(Audience) \
  X(AudienceLeafFilterResult) \
  X(ClientProperty) \
  X(ConsentConfig) \
  X(ConsentDefaultEntry) \
  X(ConsentDelegationEntry) \
  X(CorePlatformServiceEntry) \
  X(CustomProperty) \
  X(DataControl) \
  X(DynamicFilterResultTimestamp) \
  X(Event) \
  X(EventConfig) \
  X(EventFilter) \
  X(EventParam) \
  X(Experiment) \
  X(ExperimentRequest) \
  X(ExperimentResponse) \
  X(Filter) \
  X(Flag) \
  X(MeasurementBatch) \
  X(MeasurementBundle) \
  X(MeasurementConfig) \
  X(NumberFilter) \
  X(OgtActivities) \
  X(OgtActivity) \
  X(Program) \
  X(PropertyFilter) \
  X(PsmSetting) \
  X(Region) \
  X(ResultData) \
  X(RuntimeEntity) \
  X(SdkResponse) \
  X(SequenceFilterResultTimestamp) \
  X(Setting) \
  X(SztmSetting) \
  X(SkAdNetworkConversionValueRequest) \
  X(SkAdNetworkConversionValueResponse) \
  X(Snapshot) \
  X(StringFilter) \
  X(UserAttribute)
// clang-format on

#define ZMPB_DECLARE_DESCRIPTOR(Name) extern const ZMPBMessageDescriptor kZMPB##Name##Descriptor;
ZMPB_MESSAGE_NAMES(ZMPB_DECLARE_DESCRIPTOR)
#undef ZMPB_DECLARE_DESCRIPTOR

// All 42 descriptions, and the one whose message name is `name` (NULL when none is).
const ZMPBMessageDescriptor* const* ZMPBAllMessageDescriptors(size_t* count);
const ZMPBMessageDescriptor* ZMPBMessageDescriptorNamed(const char* name);
