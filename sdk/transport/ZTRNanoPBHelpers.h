// Helpers over the protocol-buffer runtime for the upload messages: owned byte buffers, encoding
// with one sizing pass, decoding of the answer. Include only from the transport's own sources.
#pragma once

#include <optional>
#include <pb.h>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "sdk/transport/ztr_log_request.pb.h"

// A heap buffer (released by pb_release or free) with the text's UTF-8 bytes; empty for nullopt.
pb_bytes_array_t* ZTREncodeString(const std::optional<std::string>& text);
pb_bytes_array_t* ZTREncodeData(const std::optional<Data>& data);

// Exactly the encoded bytes; a failed pass is logged (code 1006) and the buffer returned anyway.
Data ZTREncodeBatchedLogRequest(const ztr_BatchedLogRequest* request);
// All fields absent on failure, with *error set. The caller releases it with pb_release.
ztr_LogResponse ZTRDecodeLogResponse(const Data& body, Error* error);
