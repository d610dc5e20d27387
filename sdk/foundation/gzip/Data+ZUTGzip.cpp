// Gzip over zlib's deflate stream and the platform's inflater, one whole buffer per call.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <zlib.h>

#include "platform/foundation/Error.h"
#include "platform/foundation/Inflater.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"

namespace {

// Whole buffers are turned into one gzip member, or back, in a single call that keeps no stream
// afterwards. Compression drains zlib through a small stack buffer into the growing result. The
// inflating overloads all end in the one with an explicit limit, which collects the inflater's
// pieces and turns its outcome into a result or an error. The only shared state is the
// process-wide output limit, read once at the start of an inflation that was given none.
constexpr size_t kScratchLength = 1024;
constexpr uint64_t kMaximumInputLength = std::numeric_limits<uint32_t>::max();

// Atomic so that threads may inflate while another changes the limit. A change reaches later calls
// only, as a running one already holds its limit as an argument.
std::atomic<size_t> gMaximumInflatedLength{kZUTGzipDefaultMaximumInflatedLength};

// The error code is the same for every zlib failure; the status that tells them apart travels in
// the user info. A null or empty message adds no description.
Error zlibError(int status, const char* message) {
  Value::Dictionary userInfo{{ZUTNSDataZlibErrorKey, Value(static_cast<long long>(status))}};
  if (message && *message) userInfo.set(kLocalizedDescriptionKey, Value(std::string(message)));
  return Error(ZUTNSDataZlibErrorDomain, ZUTNSDataZlibErrorInternal, std::move(userInfo));
}

}  // namespace

std::optional<Data> zut_dataByGzippingData(const Data& data, Error* error) {
  return zut_dataByGzippingBytes(data.data(), data.size(), error);
}

std::optional<Data> zut_dataByGzippingBytes(const uint8_t* bytes, size_t length, Error* error) {
  if (!bytes || length == 0) return std::nullopt;
  // The stream's input counter is a 32-bit uInt, so a longer length would be cut short by the cast
  // below and only part of the input compressed.
  if (static_cast<uint64_t>(length) > kMaximumInputLength) {
    setError(error, Error(ZUTNSDataZlibErrorDomain, ZUTNSDataZlibErrorGreaterThan32BitsToCompress));
    return std::nullopt;
  }

  z_stream stream;
  // Zeroed allocator fields make zlib use its default allocation functions; deflateInit2 reads
  // them, so they must be set before it.
  std::memset(&stream, 0, sizeof(stream));
  // Window bits 15 + 16: a gzip header and trailer in place of the zlib wrapper.
  int status = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  if (status != Z_OK) {
    setError(error, zlibError(status, nullptr));
    return std::nullopt;
  }

  Data output;
  // Only a first guess at the compressed size; input that compresses badly makes the buffer grow.
  output.reserve(length / 4);
  stream.next_in = const_cast<Bytef*>(bytes);
  stream.avail_in = static_cast<uInt>(length);

  uint8_t scratch[kScratchLength];
  for (;;) {
    stream.next_out = scratch;
    stream.avail_out = kScratchLength;
    // All input is already supplied, so each pass asks zlib to finish. Z_OK means the scratch
    // buffer filled up first and another pass is needed; Z_STREAM_END means the trailer is
    // written. A result of 2500 bytes comes out as 1024, 1024 and 452.
    status = deflate(&stream, Z_FINISH);
    if (status != Z_OK && status != Z_STREAM_END) {
      // Once deflateInit2 has succeeded, each way out must release the stream's internal state.
      deflateEnd(&stream);
      setError(error, zlibError(status, nullptr));
      return std::nullopt;
    }
    size_t produced = kScratchLength - stream.avail_out;
    output.insert(output.end(), scratch, scratch + produced);
    if (status == Z_STREAM_END) break;
  }
  deflateEnd(&stream);
  return output;
}

std::optional<Data> zut_dataByInflatingGzippedData(const Data& data, Error* error) {
  return zut_dataByInflatingGzippedBytes(data.data(), data.size(), zut_maximumInflatedLength(), error);
}

std::optional<Data> zut_dataByInflatingGzippedBytes(const uint8_t* bytes, size_t length, Error* error) {
  return zut_dataByInflatingGzippedBytes(bytes, length, zut_maximumInflatedLength(), error);
}

std::optional<Data> zut_dataByInflatingGzippedBytes(const uint8_t* bytes, size_t length, size_t maximumLength,
                                                    Error* error) {
  if (!bytes || length == 0 || static_cast<uint64_t>(length) > kMaximumInputLength) return std::nullopt;

  Data output;
  // Four times the input, but never more than the limit allows: the input's length says nothing
  // trustworthy about the output's.
  output.reserve(length <= maximumLength / 4 ? length * 4 : maximumLength);
  // zlib recognises a gzip or a zlib header by itself.
  Inflater inflater(Inflater::Wrapping::gzipOrZlib, maximumLength);
  Inflater::Outcome outcome = inflater.inflate(bytes, length, [&output](const uint8_t* piece, size_t size) {
    output.insert(output.end(), piece, piece + size);
    return true;
  });
  switch (outcome) {
    case Inflater::Outcome::ended:
      // Success needs the member to end exactly where the input does. With 10 bytes left over, the
      // inflated output is dropped and the error carries the 10.
      if (inflater.trailing() == 0) return output;
      setError(error, Error(ZUTNSDataZlibErrorDomain, ZUTNSDataZlibErrorDataRemaining,
                            Value::Dictionary{{ZUTNSDataZlibRemainingBytesKey,
                                               Value(static_cast<unsigned long long>(inflater.trailing()))}}));
      return std::nullopt;
    case Inflater::Outcome::tooLarge: {
      std::string message = "inflated data exceeds the limit of " + std::to_string(maximumLength) + " bytes";
      // The status is the same as for corrupt data, so the limit's key added next is what
      // zut_isInflatedLengthLimitError uses to tell the two apart.
      Error limitError = zlibError(ZUTNSDataZlibStatusDataError, message.c_str());
      limitError.mutableUserInfo().set(ZUTNSDataZlibMaximumLengthKey,
                                       Value(static_cast<unsigned long long>(maximumLength)));
      setError(error, limitError);
      return std::nullopt;
    }
    case Inflater::Outcome::damaged:
      setError(error, zlibError(inflater.zlibStatus(), inflater.error().c_str()));
      return std::nullopt;
    case Inflater::Outcome::more:
    case Inflater::Outcome::stopped: break;
  }
  // The input ended before the member did: zlib's buffer error, as a stream that cannot go on.
  setError(error, zlibError(Z_BUF_ERROR, nullptr));
  return std::nullopt;
}

bool zut_isInflatedLengthLimitError(const Error& error) {
  return error.domain() == ZUTNSDataZlibErrorDomain && error.code() == ZUTNSDataZlibErrorInternal &&
         error.userInfo().contains(ZUTNSDataZlibMaximumLengthKey);
}

// Relaxed order is enough, because the limit is a lone number and no other data is published along
// with it.
size_t zut_maximumInflatedLength() { return gMaximumInflatedLength.load(std::memory_order_relaxed); }

void zut_setMaximumInflatedLength(size_t maximumLength) {
  gMaximumInflatedLength.store(maximumLength == 0 ? kZUTGzipDefaultMaximumInflatedLength : maximumLength,
                               std::memory_order_relaxed);
}
