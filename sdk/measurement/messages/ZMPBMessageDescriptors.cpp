// The field tables of the 42 measurement wire messages: tag, slot kind and name of every slot, in slot order.
#include <algorithm>
#include <cstring>

#include "sdk/measurement/messages/ZMPBMessageDescriptor.h"
#include "sdk/measurement/messages/ZMPBMessageFunctions.h"

namespace {

// Turns each message's list of fields, written once in slot order, into the constant tables that
// the rest of the message code reads. For every message, ZMPB_MESSAGE passes the list to flagsOf,
// tagOrderOf and wireFieldsOf, which compute the flags by slot, the slots by ascending tag, and
// one ready-made wire entry per field, all at compile time. The resulting descriptor points at
// these tables and at the message's six functions, and the encoder walks the wire entries to find
// slots, keys and submessage descriptors. Two lookups at the end give out the descriptors, as a
// whole array or one by name. The position of a field in its list is its slot number, so inserting
// or moving an entry renumbers the slots after it.
template <size_t N> constexpr std::array<uint32_t, N> flagsOf(const ZMPBFieldDescriptor (&fields)[N]) {
  std::array<uint32_t, N> flags{};
  // flags[i] belongs to slot i, not to tag i or to the i-th smallest tag. In AdCampaignInfo,
  // flags[3] is the entry for field_4, whose tag is 4.
  for (size_t i = 0; i < N; ++i) flags[i] = fields[i].flags;
  return flags;
}

// Returns a permutation of the slot numbers: element i is the slot that holds the i-th smallest
// tag. Slot numbers are stored in one byte, so a message can have at most 256 slots; the largest
// list here, MeasurementBundle, has 53.
template <size_t N> constexpr std::array<uint8_t, N> tagOrderOf(const ZMPBFieldDescriptor (&fields)[N]) {
  std::array<uint8_t, N> order{};
  // Starts from the identity order, so a message whose slots already follow their tags keeps 0, 1,
  // 2 and so on after the sort.
  for (size_t i = 0; i < N; ++i) order[i] = static_cast<uint8_t>(i);
  // Sorts the slot numbers and leaves the fields themselves where they are, comparing through the
  // captured list. Tags are distinct within a message, so the result is fully determined even
  // though std::sort does not keep equal elements in order. In MeasurementBundle, tag 7 sits in
  // slot 7 and tag 26 in slot 6, so the result has order[6] = 7 and order[25] = 6.
  std::sort(order.begin(), order.end(), [&](uint8_t a, uint8_t b) { return fields[a].tag < fields[b].tag; });
  return order;
}

// Reduces a field's flags to the single kind that the encoder switches on, so that no flag has to
// be tested while a record is written. The first matching test wins, which makes the order of the
// tests part of the result.
constexpr ZMPBWireKind wireKindOf(uint32_t flags) {
  // This has to be tested before the singular kinds, because a repeated field carries the same
  // type bits as a singular one. EventParam's param_value would otherwise come out as a single
  // message, and the encoder would read its MessageArray as a MessageInfo.
  if (zmpbIsRepeated(flags)) {
    if (flags & kZMPBStringKinds) return kZMPBWireRepeatedString;
    if (flags & kZMPBTypeMessage) return kZMPBWireRepeatedMessage;
    // One kind serves the repeated integers of different widths, such as experiment_ids (uint32),
    // eval_timestamps (int64) and status (uint64). The encoder reads each element as a full 64-bit
    // value and writes it as it stands, without the narrowing that singular 32-bit cells get, so
    // the stored elements must already be extended to 64 bits.
    if (flags & kZMPBVarintKinds) return kZMPBWireRepeatedVarint;
    // Whatever is left has no encoding: both walks of the encoder refuse a non-empty array of this
    // kind, and the whole record fails with it. An empty array is still accepted, since it writes
    // nothing.
    return kZMPBWireRepeatedOther;
  }
  // Kept apart from the integers because the encoder looks only at the low byte of a boolean's
  // cell and writes 0 or 1, whatever nonzero value the byte holds.
  if (flags & kZMPBTypeBool) return kZMPBWireBool;
  // Enums share the signed 32-bit path: the low half of the cell is sign-extended to 64 bits
  // before it is written. A value of -1 therefore becomes 64 set bits and takes ten varint bytes.
  if (flags & (kZMPBTypeInt32 | kZMPBTypeEnum)) return kZMPBWireInt32;
  // Unsigned values are zero-extended instead, so 0xFFFFFFFF takes five varint bytes. Sending them
  // through the signed kind would turn the same cell into a ten-byte value.
  if (flags & kZMPBTypeUInt32) return kZMPBWireUInt32;
  // Float and double need separate kinds because their bytes are copied from the cell unconverted,
  // four for one and eight for the other, and because their keys carry different wire types.
  if (flags & kZMPBTypeFloat) return kZMPBWireFloat;
  if (flags & kZMPBTypeDouble) return kZMPBWireDouble;
  if (flags & kZMPBStringKinds) return kZMPBWireString;
  // A field that reaches this kind must name its submessage's descriptor in its last member, since
  // the encoder follows that pointer to walk the child record.
  if (flags & kZMPBTypeMessage) return kZMPBWireMessage;
  // Everything singular that matched no test above is written as the full 64 bits of its cell. A
  // new type that needs narrowing or another layout must get its own test before this point, or it
  // will be encoded as a plain 64-bit varint.
  return kZMPBWireInt64;
}

// Gives the low three bits of a field's key, which tell a protobuf reader how to find the end of
// the value without knowing the schema: 0 for a varint, 1 for eight fixed bytes, 2 for a length
// followed by that many bytes, 5 for four fixed bytes. The answer must agree with what the encoder
// writes for the same kind, or readers lose their place in the rest of the message.
constexpr uint32_t wireTypeOf(ZMPBWireKind kind) {
  switch (kind) {
    case kZMPBWireFloat: return 5;
    case kZMPBWireDouble: return 1;
    case kZMPBWireString:
    case kZMPBWireMessage:
    // A repeated string or message has the wire type of a single one, because the encoder writes
    // the key and a length again in front of each element.
    case kZMPBWireRepeatedString:
    case kZMPBWireRepeatedMessage: return 2;
    // Covers the singular varint kinds and also the repeated one. Repeated numbers are thus
    // unpacked: each element follows its own key, rather than all of them sharing one
    // length-delimited block. Changing this to 2 would require the encoder's sizing and writing
    // walks to change with it.
    default: return 0;
  }
}

// Builds one entry per field in ascending tag order, holding what the encoder would otherwise work
// out again for each record. The encoder goes through these entries from last to first and fills
// its space from the back, so the finished bytes come out in ascending tag order.
template <size_t N> constexpr std::array<ZMPBWireField, N> wireFieldsOf(const ZMPBFieldDescriptor (&fields)[N]) {
  std::array<uint8_t, N> order = tagOrderOf(fields);
  std::array<ZMPBWireField, N> wire{};
  for (size_t i = 0; i < N; ++i) {
    // Here i is a position in tag order and order[i] the slot, and the two must not be mixed up.
    // For MeasurementBundle at i = 25, order[i] is 6, so the entry is built from the field with
    // tag 26.
    const ZMPBFieldDescriptor& field = fields[order[i]];
    ZMPBWireKind kind = wireKindOf(field.flags);
    // Puts the tag above the three wire type bits, as protobuf keys require. Tag 16 as a string
    // gives (16 << 3) | 2 = 130; tag 79 as a message gives 632 | 2 = 634. The shift loses no bits
    // as long as a tag stays below 2^29.
    uint32_t key = (field.tag << 3) | wireTypeOf(kind);
    uint8_t keySize = 1;
    // Counts the key's varint bytes, seven bits to a byte. Tags up to 15 give keys below 128 and
    // stay at one byte; 634 is shifted once to 4 and needs two. The encoder adds this count when
    // it sizes a record and stores the key directly as a single byte when the count is 1, so it
    // must match the key's real varint length.
    for (uint32_t rest = key; rest >= 0x80; rest >>= 7) ++keySize;
    // The slot number travels with the entry, so the encoder can walk in tag order and still index
    // the record's slots directly. For fields that are not messages, the descriptor pointer is
    // simply null.
    wire[i] = ZMPBWireField{key, keySize, order[i], kind, field.message};
  }
  return wire;
}

}  // namespace

// Defines all the constants of one message from its field list, which is variadic because the
// commas inside the braces would otherwise split it into separate arguments. The name is pasted
// into identifiers, so the six ZMPB...-prefixed functions must exist for it, and is also stored as
// text without the prefix, as in "Audience". Submessages are referred to by address alone, so
// messages may appear in any order and may contain themselves, as EventParam and RuntimeEntity do.
// The flags, fields, tag order and wire tables all have as many entries as the stored slot count.
#define ZMPB_MESSAGE(Name, ...)                                                                                        \
  namespace {                                                                                                          \
  constexpr ZMPBFieldDescriptor k##Name##Fields[] = {__VA_ARGS__};                                                     \
  constexpr auto k##Name##Flags = flagsOf(k##Name##Fields);                                                            \
  constexpr auto k##Name##TagOrder = tagOrderOf(k##Name##Fields);                                                      \
  constexpr auto k##Name##WireFields = wireFieldsOf(k##Name##Fields);                                                  \
  constexpr ZMPBMessageFunctions k##Name##Functions = {ZMPB##Name##InitMessageInfo, ZMPB##Name##DeallocMessageField,   \
                                                       ZMPB##Name##FreeMessageInfo, ZMPB##Name##CopyMessageInfo,       \
                                                       ZMPB##Name##Decode,          ZMPB##Name##Encode};               \
  }                                                                                                                    \
  const ZMPBMessageDescriptor kZMPB##Name##Descriptor = {#Name,                                                        \
                                                         static_cast<uint32_t>(std::size(k##Name##Fields)),            \
                                                         k##Name##Flags.data(),                                        \
                                                         k##Name##Fields,                                              \
                                                         k##Name##TagOrder.data(),                                     \
                                                         &k##Name##Functions,                                          \
                                                         k##Name##WireFields.data()};

// MeasurementBundle is the one message whose slots do not follow tag order: slot 6 holds tag 26 and
// slot 20 holds tag 27.

ZMPB_MESSAGE(AdCampaignInfo, {1, kZMPBSingular | kZMPBTypeString, "field_1", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "field_2", nullptr},
             {3, kZMPBSingular | kZMPBTypeString, "field_3", nullptr},
             {4, kZMPBSingular | kZMPBTypeInt64, "field_4", nullptr},
             {5, kZMPBSingular | kZMPBTypeString, "field_5", nullptr},
             {6, kZMPBSingular | kZMPBTypeString, "field_6", nullptr},
             {7, kZMPBSingular | kZMPBTypeString, "field_7", nullptr},
             {8, kZMPBSingular | kZMPBTypeInt64, "field_8", nullptr})

ZMPB_MESSAGE(AppProperty, {1, kZMPBSingular | kZMPBTypeString, "platform", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "field_2", nullptr},
             {3, kZMPBSingular | kZMPBTypeString, "field_3", nullptr},
             {4, kZMPBSingular | kZMPBTypeString, "language", nullptr},
             {5, kZMPBSingular | kZMPBTypeString, "bundle_id", nullptr},
             {6, kZMPBSingular | kZMPBTypeBool, "from_app_store", nullptr},
             {7, kZMPBSingular | kZMPBTypeInt64, "sdk_version", nullptr})

ZMPB_MESSAGE(Audience, {1, kZMPBSingular | kZMPBTypeInt32, "audience_id", nullptr},
             {2, kZMPBRepeated | kZMPBTypeMessage, "property_filters", &kZMPBPropertyFilterDescriptor},
             {3, kZMPBRepeated | kZMPBTypeMessage, "event_filters", &kZMPBEventFilterDescriptor},
             {4, kZMPBSingular | kZMPBTypeBool, "field_4", nullptr},
             {5, kZMPBSingular | kZMPBTypeBool, "field_5", nullptr})

ZMPB_MESSAGE(AudienceLeafFilterResult, {1, kZMPBSingular | kZMPBTypeInt32, "audience_id", nullptr},
             {2, kZMPBSingular | kZMPBTypeMessage, "current_data", &kZMPBResultDataDescriptor},
             {3, kZMPBSingular | kZMPBTypeMessage, "previous_data", &kZMPBResultDataDescriptor},
             {4, kZMPBSingular | kZMPBTypeBool, "new_audience", nullptr})

ZMPB_MESSAGE(ClientProperty, {1, kZMPBSingular | kZMPBTypeString, "name", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "diversion_key", nullptr},
             {3, kZMPBSingular | kZMPBTypeInt64, "version", nullptr},
             {4, kZMPBSingular | kZMPBTypeString, "app_id", nullptr},
             {5, kZMPBRepeated | kZMPBTypeMessage, "custom_properties", &kZMPBCustomPropertyDescriptor})

ZMPB_MESSAGE(ConsentConfig, {1, kZMPBRepeated | kZMPBTypeMessage, "defaults", &kZMPBConsentDefaultEntryDescriptor},
             {2, kZMPBRepeated | kZMPBTypeMessage, "delegations", &kZMPBConsentDelegationEntryDescriptor},
             {3, kZMPBRepeated | kZMPBTypeMessage, "core_platform_services", &kZMPBCorePlatformServiceEntryDescriptor},
             {4, kZMPBSingular | kZMPBTypeBool, "field_4", nullptr},
             {5, kZMPBRepeated | kZMPBTypeMessage, "enforced_defaults", &kZMPBConsentDefaultEntryDescriptor})

ZMPB_MESSAGE(ConsentDefaultEntry, {1, kZMPBSingular | kZMPBTypeEnum, "consent_type", nullptr},
             {2, kZMPBSingular | kZMPBTypeEnum, "consent_value", nullptr})

ZMPB_MESSAGE(ConsentDelegationEntry, {1, kZMPBSingular | kZMPBTypeEnum, "consent_type", nullptr},
             {2, kZMPBSingular | kZMPBTypeEnum, "delegate_consent_type", nullptr})

ZMPB_MESSAGE(CorePlatformServiceEntry, {1, kZMPBSingular | kZMPBTypeString, "service_name", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "field_2", nullptr})

ZMPB_MESSAGE(CustomProperty, {1, kZMPBSingular | kZMPBTypeString, "key", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "value", nullptr})

ZMPB_MESSAGE(DataControl, {1, kZMPBSingular | kZMPBTypeString, "name", nullptr},
             {2, kZMPBRepeated | kZMPBTypeMessage, "opt_out_regions", &kZMPBRegionDescriptor},
             {3, kZMPBSingular | kZMPBTypeBool, "field_3", nullptr})

ZMPB_MESSAGE(DynamicFilterResultTimestamp, {1, kZMPBSingular | kZMPBTypeInt32, "filter_id", nullptr},
             {2, kZMPBSingular | kZMPBTypeInt64, "eval_timestamp", nullptr})

ZMPB_MESSAGE(Event, {1, kZMPBRepeated | kZMPBTypeMessage, "params", &kZMPBEventParamDescriptor},
             {2, kZMPBSingular | kZMPBTypeString, "name", nullptr},
             {3, kZMPBSingular | kZMPBTypeInt64, "timestamp_millis", nullptr},
             {4, kZMPBSingular | kZMPBTypeInt64, "previous_timestamp_millis", nullptr},
             {5, kZMPBSingular | kZMPBTypeInt32, "field_5", nullptr})

ZMPB_MESSAGE(EventConfig, {1, kZMPBSingular | kZMPBTypeString, "name", nullptr},
             {2, kZMPBSingular | kZMPBTypeBool, "blocklisted", nullptr},
             {3, kZMPBSingular | kZMPBTypeBool, "custom_conversion", nullptr},
             {4, kZMPBSingular | kZMPBTypeInt32, "sampling_rate", nullptr})

ZMPB_MESSAGE(EventFilter, {1, kZMPBSingular | kZMPBTypeInt32, "filter_id", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "event_name", nullptr},
             {3, kZMPBRepeated | kZMPBTypeMessage, "filters", &kZMPBFilterDescriptor},
             {4, kZMPBSingular | kZMPBTypeBool, "field_4", nullptr},
             {5, kZMPBSingular | kZMPBTypeMessage, "event_count_filter", &kZMPBNumberFilterDescriptor},
             {6, kZMPBSingular | kZMPBTypeBool, "dynamic", nullptr},
             {7, kZMPBSingular | kZMPBTypeBool, "sequence", nullptr},
             {8, kZMPBSingular | kZMPBTypeBool, "session_scoped", nullptr})

ZMPB_MESSAGE(EventParam, {1, kZMPBSingular | kZMPBTypeString, "name", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "string_value", nullptr},
             {3, kZMPBSingular | kZMPBTypeInt64, "int_value", nullptr},
             {4, kZMPBSingular | kZMPBTypeFloat, "field_4", nullptr},
             {5, kZMPBSingular | kZMPBTypeDouble, "double_value", nullptr},
             {6, kZMPBRepeated | kZMPBTypeMessage, "param_value", &kZMPBEventParamDescriptor})

ZMPB_MESSAGE(Experiment, {1, kZMPBSingular | kZMPBTypeInt32, "experiment_id", nullptr},
             {2, kZMPBRepeated | kZMPBTypeMessage, "flags", &kZMPBFlagDescriptor})

ZMPB_MESSAGE(ExperimentRequest, {1, kZMPBSingular | kZMPBTypeMessage, "app_property", &kZMPBAppPropertyDescriptor},
             {2, kZMPBRepeated | kZMPBTypeMessage, "client_properties", &kZMPBClientPropertyDescriptor})

ZMPB_MESSAGE(ExperimentResponse, {1, kZMPBRepeated | kZMPBTypeMessage, "snapshots", &kZMPBSnapshotDescriptor},
             {2, kZMPBRepeated | kZMPBTypeMessage, "sdk_responses", &kZMPBSdkResponseDescriptor})

ZMPB_MESSAGE(Filter, {1, kZMPBSingular | kZMPBTypeMessage, "string_filter", &kZMPBStringFilterDescriptor},
             {2, kZMPBSingular | kZMPBTypeMessage, "number_filter", &kZMPBNumberFilterDescriptor},
             {3, kZMPBSingular | kZMPBTypeBool, "complement", nullptr},
             {4, kZMPBSingular | kZMPBTypeString, "param_name", nullptr})

ZMPB_MESSAGE(Flag, {1, kZMPBSingular | kZMPBTypeString, "name", nullptr},
             {2, kZMPBSingular | kZMPBTypeInt64, "int_value", nullptr},
             {3, kZMPBSingular | kZMPBTypeString, "string_value", nullptr},
             {4, kZMPBSingular | kZMPBTypeDouble, "double_value", nullptr},
             {5, kZMPBSingular | kZMPBTypeBool, "bool_value", nullptr})

ZMPB_MESSAGE(MeasurementBatch, {1, kZMPBRepeated | kZMPBTypeMessage, "bundles", &kZMPBMeasurementBundleDescriptor},
             {7, kZMPBSingular | kZMPBTypeString, "field_7", nullptr},
             {8, kZMPBSingular | kZMPBTypeString, "field_8", nullptr},
             {9, kZMPBSingular | kZMPBTypeEnum, "field_9", nullptr})

ZMPB_MESSAGE(MeasurementBundle, {1, kZMPBSingular | kZMPBTypeInt32, "protocol_version", nullptr},
             {2, kZMPBRepeated | kZMPBTypeMessage, "events", &kZMPBEventDescriptor},
             {3, kZMPBRepeated | kZMPBTypeMessage, "user_attributes", &kZMPBUserAttributeDescriptor},
             {4, kZMPBSingular | kZMPBTypeInt64, "upload_timestamp_millis", nullptr},
             {5, kZMPBSingular | kZMPBTypeInt64, "start_timestamp_millis", nullptr},
             {6, kZMPBSingular | kZMPBTypeInt64, "end_timestamp_millis", nullptr},
             {26, kZMPBSingular | kZMPBTypeInt64, "previous_bundle_start_timestamp_millis", nullptr},
             {7, kZMPBSingular | kZMPBTypeInt64, "previous_bundle_end_timestamp_millis", nullptr},
             {8, kZMPBSingular | kZMPBTypeString, "platform", nullptr},
             {9, kZMPBSingular | kZMPBTypeString, "os_version", nullptr},
             {10, kZMPBSingular | kZMPBTypeString, "device_model", nullptr},
             {11, kZMPBSingular | kZMPBTypeString, "user_default_language", nullptr},
             {12, kZMPBSingular | kZMPBTypeInt32, "time_zone_offset_minutes", nullptr},
             {13, kZMPBSingular | kZMPBTypeString, "app_store", nullptr},
             {14, kZMPBSingular | kZMPBTypeString, "app_id", nullptr},
             {15, kZMPBSingular | kZMPBTypeInt64, "field_15", nullptr},
             {16, kZMPBSingular | kZMPBTypeString, "app_version", nullptr},
             {17, kZMPBSingular | kZMPBTypeInt64, "sdk_version", nullptr},
             {18, kZMPBSingular | kZMPBTypeInt64, "upload_sdk_version", nullptr},
             {19, kZMPBSingular | kZMPBTypeString, "resettable_device_id", nullptr},
             {27, kZMPBSingular | kZMPBTypeString, "vendor_device_id", nullptr},
             {20, kZMPBSingular | kZMPBTypeBool, "limited_ad_tracking", nullptr},
             {21, kZMPBSingular | kZMPBTypeString, "app_instance_id", nullptr},
             {22, kZMPBSingular | kZMPBTypeInt64, "field_22", nullptr},
             {23, kZMPBSingular | kZMPBTypeInt32, "bundle_index", nullptr},
             {24, kZMPBSingular | kZMPBTypeString, "monitoring_samples", nullptr},
             {25, kZMPBSingular | kZMPBTypeString, "zud_app_id", nullptr},
             {28, kZMPBSingular | kZMPBTypeBool, "field_28", nullptr},
             {29, kZMPBRepeated | kZMPBTypeMessage, "audience_evaluation_results",
              &kZMPBAudienceLeafFilterResultDescriptor},
             {30, kZMPBSingular | kZMPBTypeString, "zodevozo_installation_id", nullptr},
             {31, kZMPBSingular | kZMPBTypeInt32, "app_version_major", nullptr},
             {32, kZMPBSingular | kZMPBTypeInt32, "app_version_minor", nullptr},
             {33, kZMPBSingular | kZMPBTypeInt32, "app_version_release", nullptr},
             {34, kZMPBSingular | kZMPBTypeString, "field_34", nullptr},
             {35, kZMPBSingular | kZMPBTypeInt64, "config_version", nullptr},
             {39, kZMPBSingular | kZMPBTypeInt32, "retry_count", nullptr},
             {41, kZMPBSingular | kZMPBTypeString, "rerer_app_id", nullptr},
             {45, kZMPBRepeated | kZMPBTypeUInt32, "experiment_ids", nullptr},
             {47, kZMPBSingular | kZMPBTypeInt64, "bundle_checksum", nullptr},
             {50, kZMPBSingular | kZMPBTypeString, "field_50", nullptr},
             {52, kZMPBSingular | kZMPBTypeString, "consent_signals", nullptr},
             {53, kZMPBSingular | kZMPBTypeEnum, "att_status", nullptr},
             {55, kZMPBSingular | kZMPBTypeBool, "field_55", nullptr},
             {63, kZMPBSingular | kZMPBTypeString, "session_stitching_token", nullptr},
             {64, kZMPBRepeated | kZMPBTypeString, "redacted_fields", nullptr},
             {65, kZMPBSingular | kZMPBTypeString, "ephemeral_app_instance_id", nullptr},
             {67, kZMPBSingular | kZMPBTypeInt64, "field_67", nullptr},
             {71, kZMPBSingular | kZMPBTypeString, "consent_diagnostics", nullptr},
             {72, kZMPBSingular | kZMPBTypeBool, "dma_region", nullptr},
             {73, kZMPBSingular | kZMPBTypeString, "core_platform_services", nullptr},
             {75, kZMPBSingular | kZMPBTypeString, "field_75", nullptr},
             {77, kZMPBSingular | kZMPBTypeInt32, "field_77", nullptr},
             {79, kZMPBSingular | kZMPBTypeMessage, "ad_campaign_info", &kZMPBAdCampaignInfoDescriptor})

ZMPB_MESSAGE(MeasurementConfig, {1, kZMPBSingular | kZMPBTypeInt64, "version", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "zud_app_id", nullptr},
             {3, kZMPBSingular | kZMPBTypeInt32, "field_3", nullptr},
             {4, kZMPBRepeated | kZMPBTypeMessage, "settings", &kZMPBSettingDescriptor},
             {5, kZMPBRepeated | kZMPBTypeMessage, "event_config", &kZMPBEventConfigDescriptor},
             {6, kZMPBRepeated | kZMPBTypeMessage, "audiences", &kZMPBAudienceDescriptor},
             {7, kZMPBSingular | kZMPBTypeString, "rerer_app_id", nullptr},
             {8, kZMPBSingular | kZMPBTypeBool, "field_8", nullptr},
             // Program messages, kept as their bytes: each is decoded apart when the editing host is set
             // up, so that a program the decoder refuses (too deep, malformed) fails only that set-up.
             {9, kZMPBRepeated | kZMPBTypeBytes, "dynamic_event_editing", nullptr},
             {10, kZMPBRepeated | kZMPBTypeMessage, "data_controls", &kZMPBDataControlDescriptor},
             {11, kZMPBSingular | kZMPBTypeString, "upload_subdomain", nullptr},
             {14, kZMPBSingular | kZMPBTypeString, "field_14", nullptr},
             {15, kZMPBSingular | kZMPBTypeMessage, "consent_config", &kZMPBConsentConfigDescriptor},
             {16, kZMPBSingular | kZMPBTypeMessage, "psm_setting", &kZMPBPsmSettingDescriptor},
             {17, kZMPBSingular | kZMPBTypeMessage, "sztm_setting", &kZMPBSztmSettingDescriptor},
             {18, kZMPBSingular | kZMPBTypeMessage, "field_18", &kZMPBRegionDescriptor})

ZMPB_MESSAGE(NumberFilter, {1, kZMPBSingular | kZMPBTypeEnum, "comparison_type", nullptr},
             {2, kZMPBSingular | kZMPBTypeBool, "match_as_float", nullptr},
             {3, kZMPBSingular | kZMPBTypeString, "comparison_value", nullptr},
             {4, kZMPBSingular | kZMPBTypeString, "min_comparison_value", nullptr},
             {5, kZMPBSingular | kZMPBTypeString, "max_comparison_value", nullptr})

ZMPB_MESSAGE(OgtActivities, {1, kZMPBRepeated | kZMPBTypeMessage, "activities", &kZMPBOgtActivityDescriptor})

ZMPB_MESSAGE(OgtActivity, {1, kZMPBSingular | kZMPBTypeString, "name", nullptr},
             {2, kZMPBRepeated | kZMPBTypeMessage, "data", &kZMPBRuntimeEntityDescriptor})

ZMPB_MESSAGE(Program, {1, kZMPBRepeated | kZMPBTypeMessage, "instructions", &kZMPBRuntimeEntityDescriptor},
             {2, kZMPBSingular | kZMPBTypeMessage, "ogt_activities", &kZMPBOgtActivitiesDescriptor})

ZMPB_MESSAGE(PropertyFilter, {1, kZMPBSingular | kZMPBTypeInt32, "filter_id", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "property_name", nullptr},
             {3, kZMPBSingular | kZMPBTypeMessage, "filter", &kZMPBFilterDescriptor},
             {4, kZMPBSingular | kZMPBTypeBool, "dynamic", nullptr},
             {5, kZMPBSingular | kZMPBTypeBool, "sequence", nullptr},
             {6, kZMPBSingular | kZMPBTypeBool, "session_scoped", nullptr})

ZMPB_MESSAGE(PsmSetting, {1, kZMPBSingular | kZMPBTypeInt32, "psm_prefix_email", nullptr},
             {2, kZMPBSingular | kZMPBTypeInt32, "psm_prefix_phone", nullptr},
             {3, kZMPBSingular | kZMPBTypeInt32, "psm_signin_delay", nullptr})

ZMPB_MESSAGE(Region, {1, kZMPBSingular | kZMPBTypeString, "field_1", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "field_2", nullptr})

ZMPB_MESSAGE(ResultData, {1, kZMPBRepeated | kZMPBTypeUInt64, "status", nullptr},
             {2, kZMPBRepeated | kZMPBTypeUInt64, "results", nullptr},
             {3, kZMPBRepeated | kZMPBTypeMessage, "dynamic_filter_timestamps",
              &kZMPBDynamicFilterResultTimestampDescriptor},
             {4, kZMPBRepeated | kZMPBTypeMessage, "sequence_filter_timestamps",
              &kZMPBSequenceFilterResultTimestampDescriptor})

ZMPB_MESSAGE(RuntimeEntity, {1, kZMPBSingular | kZMPBTypeEnum, "type", nullptr},
             {2, kZMPBRepeated | kZMPBTypeMessage, "value", &kZMPBRuntimeEntityDescriptor},
             {3, kZMPBSingular | kZMPBTypeString, "statement", nullptr},
             {4, kZMPBSingular | kZMPBTypeString, "string_value", nullptr},
             {5, kZMPBSingular | kZMPBTypeBool, "boolean_value", nullptr},
             {6, kZMPBSingular | kZMPBTypeDouble, "number_value", nullptr})

ZMPB_MESSAGE(SdkResponse, {1, kZMPBSingular | kZMPBTypeString, "sdk_name", nullptr},
             {2, kZMPBSingular | kZMPBTypeEnum, "status", nullptr},
             {3, kZMPBSingular | kZMPBTypeMessage, "snapshot", &kZMPBSnapshotDescriptor})

ZMPB_MESSAGE(SequenceFilterResultTimestamp, {1, kZMPBSingular | kZMPBTypeInt32, "filter_id", nullptr},
             {2, kZMPBRepeated | kZMPBTypeInt64, "eval_timestamps", nullptr})

ZMPB_MESSAGE(Setting, {1, kZMPBSingular | kZMPBTypeString, "name", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "value", nullptr})

ZMPB_MESSAGE(SkAdNetworkConversionValueRequest, {1, kZMPBSingular | kZMPBTypeInt64, "sdk_version", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "app_id", nullptr},
             {3, kZMPBSingular | kZMPBTypeString, "app_instance_id", nullptr},
             {4, kZMPBSingular | kZMPBTypeString, "skan_version", nullptr},
             {5, kZMPBSingular | kZMPBTypeInt64, "evaluation_event_time_millis", nullptr},
             {6, kZMPBSingular | kZMPBTypeInt64, "last_uploaded_event_time_millis", nullptr})

ZMPB_MESSAGE(SkAdNetworkConversionValueResponse, {1, kZMPBSingular | kZMPBTypeEnum, "status", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "skanm_value", nullptr},
             {3, kZMPBSingular | kZMPBTypeInt32, "fine_value", nullptr},
             {4, kZMPBSingular | kZMPBTypeEnum, "coarse_value", nullptr},
             {5, kZMPBSingular | kZMPBTypeBool, "lock_window", nullptr},
             {6, kZMPBSingular | kZMPBTypeInt64, "expiration_time_millis", nullptr},
             {7, kZMPBSingular | kZMPBTypeInt64, "event_time_millis", nullptr},
             {8, kZMPBSingular | kZMPBTypeInt64, "update_backoff_millis", nullptr})

ZMPB_MESSAGE(Snapshot, {1, kZMPBSingular | kZMPBTypeString, "sdk_name", nullptr},
             {2, kZMPBRepeated | kZMPBTypeMessage, "experiments", &kZMPBExperimentDescriptor})

ZMPB_MESSAGE(StringFilter, {1, kZMPBSingular | kZMPBTypeEnum, "match_type", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "expression", nullptr},
             {3, kZMPBSingular | kZMPBTypeBool, "case_sensitive", nullptr},
             {4, kZMPBRepeated | kZMPBTypeString, "expression_list", nullptr})

ZMPB_MESSAGE(SztmSetting, {1, kZMPBSingular | kZMPBTypeString, "field_1", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "field_2", nullptr},
             {3, kZMPBSingular | kZMPBTypeString, "field_3", nullptr},
             {4, kZMPBSingular | kZMPBTypeInt32, "field_4", nullptr})

ZMPB_MESSAGE(UserAttribute, {1, kZMPBSingular | kZMPBTypeInt64, "set_timestamp_millis", nullptr},
             {2, kZMPBSingular | kZMPBTypeString, "name", nullptr},
             {3, kZMPBSingular | kZMPBTypeString, "string_value", nullptr},
             {4, kZMPBSingular | kZMPBTypeInt64, "int_value", nullptr},
             {5, kZMPBSingular | kZMPBTypeFloat, "field_5", nullptr},
             {6, kZMPBSingular | kZMPBTypeDouble, "double_value", nullptr})

const ZMPBMessageDescriptor* const* ZMPBAllMessageDescriptors(size_t* count) {
// The comma belongs to the macro: ZMPB_MESSAGE_NAMES applies it to one name after another, and
// each use yields one element of the array below. The comma after the last element is allowed in
// an initializer list.
#define ZMPB_DESCRIPTOR_ADDRESS(Name) &kZMPB##Name##Descriptor,
  // The array has static storage, so the returned pointer stays valid and callers must not free
  // it. Its contents and order come from ZMPB_MESSAGE_NAMES, not from the definitions above: a
  // message defined here but absent from that list would still work as a submessage, yet could not
  // be found by name.
  static const ZMPBMessageDescriptor* const all[] = {ZMPB_MESSAGE_NAMES(ZMPB_DESCRIPTOR_ADDRESS)};
#undef ZMPB_DESCRIPTOR_ADDRESS
  // The count may be left out by passing null. No null pointer marks the end of the array, so a
  // caller that wants to walk it needs this number.
  if (count != nullptr) *count = std::size(all);
  return all;
}

// Finds a descriptor by comparing the names one after another, so the cost grows with the number
// of messages; a caller that needs the same descriptor often does better to keep the pointer,
// which does not change.
const ZMPBMessageDescriptor* ZMPBMessageDescriptorNamed(const char* name) {
  // strcmp may not be given a null pointer, so a missing name is answered here in the same way as
  // an unknown one.
  if (name == nullptr) return nullptr;
  size_t count = 0;
  const ZMPBMessageDescriptor* const* all = ZMPBAllMessageDescriptors(&count);
  for (size_t i = 0; i < count; ++i) {
    // The whole name must match, including case and without the ZMPB prefix: "EventParam" does not
    // stop at Event, and "ZMPBEvent" matches nothing.
    if (strcmp(all[i]->name, name) == 0) return all[i];
  }
  // An unknown name is reported only through this null result, with nothing printed, so callers
  // have to test for it before they use the descriptor.
  return nullptr;
}

#undef ZMPB_MESSAGE
