// Gzip compression and inflation of whole byte buffers over zlib (the ZUTGzip category of Data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/foundation/Data.h"

class Error;

inline constexpr const char* ZUTNSDataZlibErrorDomain = "com.zoderi.ZUTNSDataZlibErrorDomain";
// User-info key of the zlib status (a signed integer number) of error 1025.
inline constexpr const char* ZUTNSDataZlibErrorKey = "ZUTNSDataZlibErrorKey";
// User-info key of the count of input bytes left after the end of the gzip member (error 1026).
inline constexpr const char* ZUTNSDataZlibRemainingBytesKey = "ZUTNSDataZlibRemainingBytesKey";
// User-info key of the output limit (an unsigned number) that error 1025 carries when the inflated
// output would have passed it; an input that is merely corrupt has no such key.
inline constexpr const char* ZUTNSDataZlibMaximumLengthKey = "ZUTNSDataZlibMaximumLengthKey";

enum ZUTNSDataZlibError : int64_t {
  // The input does not fit zlib's 32-bit input counter.
  ZUTNSDataZlibErrorGreaterThan32BitsToCompress = 1024,
  // zlib failed at initialisation or while streaming.
  ZUTNSDataZlibErrorInternal = 1025,
  // The gzip member ended before the input did.
  ZUTNSDataZlibErrorDataRemaining = 1026,
};

// zlib's data-error status, carried by error 1025 when inflated output would pass the limit.
inline constexpr int ZUTNSDataZlibStatusDataError = -3;

// One complete gzip member of the input (default level, 32 KiB window, memory level 8).
// Empty input yields nothing and leaves *error untouched.
std::optional<Data> zut_dataByGzippingData(const Data& data, Error* error = nullptr);
// The same over a byte range; a null pointer counts as empty input.
std::optional<Data> zut_dataByGzippingBytes(const uint8_t* bytes, size_t length, Error* error = nullptr);

// The bytes of one gzip or zlib-wrapped member. Empty input, or input over 4 GiB, yields nothing
// and leaves *error untouched. Output that would grow past the inflation limit fails with error
// 1025 and the data-error status, so replies from outside cannot exhaust memory.
std::optional<Data> zut_dataByInflatingGzippedData(const Data& data, Error* error = nullptr);
std::optional<Data> zut_dataByInflatingGzippedBytes(const uint8_t* bytes, size_t length, Error* error = nullptr);
// The same with an explicit output limit in bytes in place of the process-wide one.
std::optional<Data> zut_dataByInflatingGzippedBytes(const uint8_t* bytes, size_t length, size_t maximumLength,
                                                    Error* error);

// Whether error stands for inflated output that would have passed the limit (and not corrupt input).
bool zut_isInflatedLengthLimitError(const Error& error);

// The process-wide limit on inflated output (default kZUTGzipDefaultMaximumInflatedLength).
inline constexpr size_t kZUTGzipDefaultMaximumInflatedLength = size_t{256} * 1024 * 1024;
size_t zut_maximumInflatedLength();
// 0 restores the default.
void zut_setMaximumInflatedLength(size_t maximumLength);
