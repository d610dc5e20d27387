// A promise form of the URL session's data task (the ZUTPromises category of URLSession).
#pragma once

#include <memory>

#include "platform/network/URLSession.h"
#include "sdk/foundation/network/ZUTURLSessionDataResponse.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"

// Fulfilled with a Value::object of a ZUTURLSessionDataResponse whatever the HTTP status; rejected
// with the session's error when the load fails.
RIDUduzuvu::Ptr zut_dataTaskPromiseWithRequest(const std::shared_ptr<URLSession>& session, const URLRequest& request);
