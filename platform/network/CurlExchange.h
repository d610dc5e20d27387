// One task's exchange over libcurl as its hops go: the task, its bounds, and what the library's
// callbacks have gathered of the current hop's answer (CurlExchange.cpp), read by the hop and the
// task around it (CurlHop.cpp, CurlTransfer.cpp).
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/network/ContentDecoder.h"
#include "platform/network/TransferProcessEnd.h"
#include "platform/network/URLRequest.h"

class DispatchQueue;
class URLSession;
class URLSessionDelegate;
class URLSessionTask;

// What one answer's head may hold: far beyond any real server's, small enough that a hostile one
// costs little (the fields are merged through a name index, so their number costs linear time).
inline constexpr size_t kCurlMaximumHeaderFields = 1000;
inline constexpr size_t kCurlMaximumHeaderBytes = 256 * 1024;

// An error of the URL-loading domain for the URL.
Error transferError(int64_t code, const std::string& url, const std::string& description = {});

// A header name or value in ASCII lower case, for comparisons that ignore case.
std::string lowercasedHeaderText(std::string text);

// What stopped a task short of its end, besides its caller: its own time ran out (its deadline or
// the idle time-out), or the process's end cut it.
enum class TransferStop { none, timedOut, endedWithProcess };

// The error of a task that passed its deadline or the process's end between two steps.
Error stopError(TransferStop stop, const std::string& url);

struct CurlExchange {
  std::shared_ptr<URLSession> session;
  std::shared_ptr<URLSessionTask> task;
  std::shared_ptr<DispatchQueue> queue;
  std::shared_ptr<URLSessionDelegate> delegate;

  // Per hop.
  long status = 0;
  URLRequest::HeaderFields headers;
  std::unordered_map<std::string, size_t> headerIndex;  // lowercased name -> position in headers
  size_t headerFields = 0;                              // every field line, repeated names included
  size_t headerBytes = 0;
  bool headersDone = false;
  bool headRequest = false;
  bool holdBody = false;  // a redirect's body waits for the redirect decision
  Data heldBody;
  uint64_t bodyLength = 0;                  // after inflation
  std::unique_ptr<ContentDecoder> decoder;  // made at the first body byte, from the head's encoding
  std::string undecodable;                  // why the body could not be decoded, when it could not

  // Whole task.
  Data collected;  // for tasks with a completion handler
  FILE* downloadFile = nullptr;
  bool writeFailed = false;
  double idleTimeout = 60;
  std::optional<std::chrono::steady_clock::time_point> deadline;  // the whole task's
  uint64_t maximumBodyLength = 0;                                 // 0: no cap
  std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
  curl_off_t lastDown = 0, lastUp = 0;
  TransferStop stop = TransferStop::none;  // why the progress callback cut the transfer
  bool bodyTooLarge = false;
  bool headersTooLarge = false;

  // The deadline, or the process's end when that comes first.
  std::optional<std::chrono::steady_clock::time_point> effectiveDeadline() const {
    auto end = TransferProcessEndDeadline();
    if (!end) return deadline;
    return deadline ? std::min(*deadline, *end) : *end;
  }
  // Seconds left before the deadline (never below 0), or nullopt without one.
  std::optional<double> remaining() const {
    auto until = effectiveDeadline();
    if (!until) return std::nullopt;
    return std::max(0.0, std::chrono::duration<double>(*until - std::chrono::steady_clock::now()).count());
  }
  bool pastDeadline() const { return deadline && std::chrono::steady_clock::now() >= *deadline; }
  bool pastProcessEnd() const {
    auto end = TransferProcessEndDeadline();
    return end && std::chrono::steady_clock::now() >= *end;
  }
  // Which bound the task has passed: its own deadline before the process's end.
  TransferStop pastBound() const {
    if (pastDeadline()) return TransferStop::timedOut;
    if (pastProcessEnd()) return TransferStop::endedWithProcess;
    return TransferStop::none;
  }
  // How long to wait for something that has its own bound, without passing the deadline.
  double bounded(double seconds) const {
    auto left = remaining();
    return left ? std::min(seconds, *left) : seconds;
  }
  const std::string* header(const std::string& name) const {
    auto found = headerIndex.find(lowercasedHeaderText(name));
    return found == headerIndex.end() ? nullptr : &headers[found->second].second;
  }
};

bool isRedirectStatus(long status);
// Forgets the head of the answer so far (a new hop, or an interim answer).
void clearHeaders(CurlExchange& exchange);
// Hands the body held back for a redirect decision on as the answer's.
void deliverHeldBody(CurlExchange& exchange);
// The library's callbacks for one hop, the exchange their context: a field line of the head, body
// bytes, and progress (which stops the transfer once the task must stop).
size_t onHeader(char* buffer, size_t size, size_t count, void* context);
size_t onHopBody(char* buffer, size_t size, size_t count, void* context);
// Whether the hop's body, which the library has received whole, decoded to its end; when not, the
// reason is in exchange.undecodable.
bool finishHopBody(CurlExchange& exchange);
int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded);
// Runs one request to its end, checking the task's bounds while it waits on the network.
CURLcode performWithBoundChecks(CURL* curl, CurlExchange& exchange);
