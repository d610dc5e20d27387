// Helpers over the protocol-buffer runtime for the upload messages: owned byte buffers, encoding
// with one sizing pass, decoding of the answer. Include only from the transport's own sources.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <pb.h>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "sdk/transport/ztr_log_request.pb.h"

// Refusals of the encoding helpers.
inline constexpr const char* kZTREncodingErrorDomain = "ZTREncoding";
inline constexpr int64_t kZTREncodingErrorTooLong = 1;
inline constexpr int64_t kZTREncodingErrorOutOfMemory = 2;
// The most events one LogRequest holds (its count is 16 bits).
inline constexpr size_t kZTRMaximumEventsPerLogRequest = PB_SIZE_MAX;

// A heap buffer (released by pb_release or free) with the text's UTF-8 bytes; empty for nullopt.
// Null, with *error set, for more than the 65,535 bytes a field's 16-bit length holds (or when
// memory runs out): a text is refused, never cut.
pb_bytes_array_t* ZTREncodeString(const std::optional<std::string>& text, Error* error = nullptr);
pb_bytes_array_t* ZTREncodeData(const std::optional<Data>& data, Error* error = nullptr);

// Exactly the encoded bytes; a failed pass is logged (code 1006) and the buffer returned anyway.
Data ZTREncodeBatchedLogRequest(const ztr_BatchedLogRequest* request);
// All fields absent on failure, with *error set. The caller releases it with pb_release.
ztr_LogResponse ZTRDecodeLogResponse(const Data& body, Error* error);
