// One hop of a task over libcurl: a request sent and its answer received, without following a
// redirect (the task decides that, CurlTransfer.cpp).
#pragma once

#include <optional>
#include <string>

#include "platform/network/CurlExchange.h"

struct CurlHopResult {
  CURLcode code = CURLE_OK;
  std::optional<std::string> redirectURL;
};

// Sends the request (with the body, unless it is a GET or a HEAD) and gathers its answer, its
// content encoding undone, into the exchange. A hop to another origin than the task's first
// request carries only the caller's headers that identify no one (Accept, Content-Type, User-Agent
// and the like); a body whose encoding does not read through to its end fails the hop.
CurlHopResult performHop(CurlExchange& exchange, const URLRequest& request, const std::optional<Data>& body,
                         bool crossOrigin);
// The error of a hop the library ended short of its end.
Error hopError(const CurlExchange& exchange, const URLRequest& request, CURLcode result);
