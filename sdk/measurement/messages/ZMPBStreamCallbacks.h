// Stream callbacks that read string and repeated-scalar fields, with the single-value size limit.
#pragma once

#include <cstdint>

// The library's stream and field types, declared here so that this header does not pull its headers in.
struct pb_istream_s;
struct pb_field_iter_s;

// Largest string or bytes value accepted from the wire.
constexpr uint32_t kZMPBMaxDecodedValueLength = 1048576;

// Decoding: `*arg` is the string slot (singular) or the MessageArray (repeated).
bool ZMPBDecodeString(pb_istream_s* stream, const pb_field_iter_s* field, void** arg);
bool ZMPBDecodeRepeatedString(pb_istream_s* stream, const pb_field_iter_s* field, void** arg);
bool ZMPBDecodeRepeatedVarint(pb_istream_s* stream, const pb_field_iter_s* field, void** arg);
