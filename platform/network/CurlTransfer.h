// Internal: runs one task's HTTP exchange (challenge, redirects, body) over libcurl on the calling
// thread and reports to the session's delegate queue.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <memory>

class URLSession;
class URLSessionTask;

// A task resumed once the process's end had cut the transfers fails at once as cancelled, without a
// transfer.
void CurlTransferRun(const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
                     bool resumedAfterProcessEnd);

// The platform's URL-loading error code for a library failure (CurlLibrary.cpp).
int64_t codeForCurlError(CURLcode code);
