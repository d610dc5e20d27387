// The upload request built from stored events, and the wait time read from the backend's answer.
#pragma once

#include <cstdint>
#include <optional>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "sdk/transport/ZTRStorageProtocol.h"

// The encoded BatchedLogRequest: one LogRequest per mapping ID, the device's client information
// and one LogEvent per event. Empty when encoding produced nothing.
Data ZTRConstructRequestProtoWithEvents(const ZTREventList& events);

// next_request_wait_millis of the LogResponse in body; nullopt when absent. A body that does not
// decode sets *error (URL-error domain, code -1, "nanopb error:" in its user info).
std::optional<int64_t> ZTRNextRequestWaitMillisFromResponse(const Data& body, Error* error = nullptr);
