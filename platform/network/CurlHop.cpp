// One hop of a task over libcurl: the request's options and header fields as the library takes
// them, its run, and the error of a hop the library ended short.
#include "platform/network/CurlHop.h"

#include <cmath>

#include "platform/network/CurlTransfer.h"
#include "platform/network/URLError.h"
#include "platform/network/URLSession.h"

namespace {

// Whether a header carries a credential of the session's user, which only the origin the request
// was first made to may see.
bool isCredentialHeader(const URLSessionConfiguration& configuration, const std::string& name) {
  for (const char* standard : {"Authorization", "Proxy-Authorization", "Cookie"})
    if (HTTPHeaderNameEquals(name, standard)) return true;
  for (const auto& credential : configuration.credentialHeaderNames())
    if (HTTPHeaderNameEquals(name, credential)) return true;
  return false;
}

// Whether a header the caller set may go to another origin than the task's first request's: only
// those that say how to read or send the exchange and nothing of who makes it. Any other (a
// client's own fields carry installation IDs, tokens and keys) stays with the first origin, so
// that a field no one listed fails closed.
bool travelsToAnotherOrigin(const URLSessionConfiguration& configuration, const std::string& name) {
  if (isCredentialHeader(configuration, name)) return false;
  for (const char* neutral : {"Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Cache-Control",
                              "Content-Encoding", "Content-Language", "Content-Type", "Pragma", "User-Agent"})
    if (HTTPHeaderNameEquals(name, neutral)) return true;
  return false;
}

}  // namespace

CurlHopResult performHop(CurlExchange& exchange, const URLRequest& request, const std::optional<Data>& body,
                         bool crossOrigin) {
  CurlHopResult result;
  CURL* curl = curl_easy_init();
  if (!curl) {
    result.code = CURLE_OUT_OF_MEMORY;
    return result;
  }
  exchange.status = 0;
  clearHeaders(exchange);
  exchange.headRequest = request.HTTPMethod() == "HEAD";
  exchange.heldBody.clear();
  exchange.holdBody = false;
  exchange.bodyLength = 0;
  exchange.decoder.reset();
  exchange.undecodable.clear();

  curl_easy_setopt(curl, CURLOPT_URL, request.URL().c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // The body comes as the server encoded it: the hop undoes its encoding itself (onHopBody), so
  // that a stream cut short or with bytes past its end is refused rather than taken as whole.
  curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onHopBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &exchange);
  // The hop may use what is left of the task's time, not a fresh allowance of its own.
  auto milliseconds = [](double seconds) { return std::max(1L, static_cast<long>(std::ceil(seconds * 1000))); };
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, milliseconds(exchange.bounded(exchange.idleTimeout)));
  if (auto left = exchange.remaining()) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, milliseconds(*left));

  // Headers: the session's extra headers, then the request's, which win. The transport works out
  // Content-Length itself, so a caller's value can never disagree with the body sent.
  URLRequest::HeaderFields merged = exchange.session->configuration().HTTPAdditionalHeaders();
  for (const auto& field : request.allHTTPHeaderFields()) {
    std::erase_if(merged, [&](const auto& entry) { return HTTPHeaderNameEquals(entry.first, field.first); });
    merged.push_back(field);
  }
  curl_slist* list = nullptr;
  bool acceptsEncoding = false;
  for (const auto& [name, value] : merged) {
    if (HTTPHeaderNameEquals(name, "Content-Length") || !URLRequest::isValidHeaderName(name) ||
        !URLRequest::isValidHeaderValue(value))
      continue;
    if (crossOrigin && !travelsToAnotherOrigin(exchange.session->configuration(), name)) continue;
    acceptsEncoding = acceptsEncoding || HTTPHeaderNameEquals(name, "Accept-Encoding");
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
  if (!acceptsEncoding) list = curl_slist_append(list, "Accept-Encoding: gzip, deflate");
  list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

  const std::string& method = request.HTTPMethod();
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (body && method != "GET") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    static const char kEmpty[] = "";
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->empty() ? kEmpty : reinterpret_cast<const char*>(body->data()));
    if (method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method == "GET" || method.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  exchange.lastActivity = std::chrono::steady_clock::now();
  exchange.lastDown = exchange.lastUp = 0;
  result.code = performWithBoundChecks(curl, exchange);
  if (result.code == CURLE_OK && !finishHopBody(exchange)) result.code = CURLE_BAD_CONTENT_ENCODING;
  if (result.code == CURLE_OK && isRedirectStatus(exchange.status)) {
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      result.redirectURL = location;
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return result;
}

Error hopError(const CurlExchange& exchange, const URLRequest& request, CURLcode result) {
  int64_t code = codeForCurlError(result);
  std::string description = curl_easy_strerror(result);
  if (result == CURLE_ABORTED_BY_CALLBACK)
    code = exchange.stop == TransferStop::timedOut ? kURLErrorTimedOut : kURLErrorCancelled;
  // The library's own time-out, set from the deadline, may come first when the process's end cut it.
  if (exchange.stop == TransferStop::endedWithProcess ||
      (result == CURLE_OPERATION_TIMEDOUT && exchange.pastBound() == TransferStop::endedWithProcess)) {
    code = kURLErrorCancelled;
    description = kTransferEndedWithProcess;
  }
  if (exchange.writeFailed) code = kURLErrorCannotWriteToFile;
  if (!exchange.undecodable.empty()) {
    code = kURLErrorCannotDecodeContentData;
    description = exchange.undecodable;
  }
  if (exchange.bodyTooLarge) {
    code = kURLErrorDataLengthExceedsMaximum;
    description = "The response body is larger than " + std::to_string(exchange.maximumBodyLength) + " bytes";
  } else if (exchange.headersTooLarge ||
             (result == CURLE_OUT_OF_MEMORY && exchange.status > 0 && !exchange.headersDone)) {
    // The library itself refuses a single field line over 100 KiB, as "out of memory".
    code = kURLErrorBadServerResponse;
    description = "The response's header fields pass " + std::to_string(kCurlMaximumHeaderFields) + " fields, " +
                  std::to_string(kCurlMaximumHeaderBytes) + " bytes in all or 100 KiB in one";
  }
  return transferError(code, request.URL(), description);
}
