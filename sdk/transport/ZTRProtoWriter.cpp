// The protocol-buffer writer over the nanopb stream functions.
#include "sdk/transport/ZTRProtoWriter.h"

#include <pb_encode.h>

namespace {
// The nanopb output callback: state carries the Data to append to, as set by streamInto.
bool appendBytes(pb_ostream_t* stream, const pb_byte_t* buffer, size_t count) {
  auto* data = static_cast<Data*>(stream->state);
  data->insert(data->end(), buffer, buffer + count);
  return true;
}

pb_ostream_t streamInto(Data& data) {
  pb_ostream_t stream{};
  stream.callback = appendBytes;
  stream.state = &data;
  // No limit from nanopb's side, as the buffer grows as needed.
  stream.max_size = SIZE_MAX;
  return stream;
}
}  // namespace

// Field 2 with value 300 appends 10 AC 02: the tag (2 << 3 | 0), then the value in groups of seven
// bits, lowest first. After a failure later writes do nothing, so errorText_ keeps the first
// cause.
void ZTRProtoWriter::varint(uint32_t field, uint64_t value) {
  if (!ok_) return;
  pb_ostream_t stream = streamInto(data_);
  if (!pb_encode_tag(&stream, PB_WT_VARINT, field) || !pb_encode_varint(&stream, value)) {
    ok_ = false;
    errorText_ = PB_GET_ERROR(&stream);
  }
}

// An empty value is still written, as a tag and a zero length.
void ZTRProtoWriter::bytes(uint32_t field, const Data& value) {
  if (!ok_) return;
  pb_ostream_t stream = streamInto(data_);
  if (!pb_encode_tag(&stream, PB_WT_STRING, field) || !pb_encode_string(&stream, value.data(), value.size())) {
    ok_ = false;
    errorText_ = PB_GET_ERROR(&stream);
  }
}
