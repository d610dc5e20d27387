// Internal: runs one task's HTTP exchange (challenge, redirects, body) over libcurl on the calling
// thread and reports to the session's delegate queue.
#pragma once

#include <memory>

class URLSession;
class URLSessionTask;

void CurlTransferRun(const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task);
