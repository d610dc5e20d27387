// One task's exchange over libcurl: the server-trust challenge, the request, headers and body as
// they arrive, redirect decisions by the delegate, and the single completion on the delegate queue.
#include "platform/network/CurlTransfer.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <stdlib.h>
#include <unistd.h>
#include <unordered_map>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Sandbox.h"
#include "platform/network/URLError.h"
#include "platform/network/URLSession.h"

namespace {

constexpr int kMaximumRedirects = 16;
// What one answer's head may hold: far beyond any real server's, small enough that a hostile one
// costs little (the fields are merged through a name index, so their number costs linear time).
constexpr size_t kMaximumHeaderFields = 1000;
constexpr size_t kMaximumHeaderBytes = 256 * 1024;
using SteadyClock = std::chrono::steady_clock;

// The process's normal end waits for the transfers in flight, but no longer than this: a quick
// upload still finishes as the run ends, a peer that trickles or stalls no longer holds the
// process up to the request's own deadline. The cut transfer fails as cancelled, and its work is
// retried by the next run as after any failure.
constexpr double kProcessEndGrace = 5;
constexpr const char* kEndedWithProcess = "The process ended before the request finished";
// When the process's end began (steady-clock ticks); the largest value until then.
std::atomic<SteadyClock::rep> processEndBegin{std::numeric_limits<SteadyClock::rep>::max()};
std::atomic<double> processEndGrace{kProcessEndGrace};

// When the transfers in flight are cut: the grace after the end's beginning.
std::optional<SteadyClock::time_point> processEndDeadline() {
  SteadyClock::rep begin = processEndBegin.load(std::memory_order_relaxed);
  if (begin == std::numeric_limits<SteadyClock::rep>::max()) return std::nullopt;
  return SteadyClock::time_point(SteadyClock::duration(begin)) +
         std::chrono::duration_cast<SteadyClock::duration>(
             std::chrono::duration<double>(processEndGrace.load(std::memory_order_relaxed)));
}

// Set once the process's end has begun: a task resumed from then on fails at once.
std::atomic<bool> processEndBegun{false};

// Registered as the program starts, without loading the library, so that the end stops new
// transfers and cuts those in flight whenever the first request was made.
const bool kCutAtTheEnd =
    (DispatchAddProcessEndHandler([] {
       processEndBegin.store(SteadyClock::now().time_since_epoch().count(), std::memory_order_relaxed);
       processEndBegun.store(true);
     }),
     true);

// The library is initialised once, by the first transfer (a run that makes no request never loads
// it). No task is started once the process's end has begun, so this never runs after the exit's
// clean-up of the libraries it stands on.
void initializeCurlOnce() {
  [[maybe_unused]] static const CURLcode initialized = curl_global_init(CURL_GLOBAL_DEFAULT);
}

Error urlError(int64_t code, const std::string& url, const std::string& description = {}) {
  Value::Dictionary info{{kURLErrorFailingURLStringErrorKey, url}};
  if (!description.empty()) info.set(kLocalizedDescriptionKey, description);
  return Error(kURLErrorDomain, code, std::move(info));
}

std::string lowercase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string schemeOf(const std::string& url) {
  auto colon = url.find(':');
  return colon == std::string::npos ? std::string() : lowercase(url.substr(0, colon));
}

struct HostAndPort {
  std::string host;
  int port = 0;
};

HostAndPort hostAndPortOf(const std::string& url) {
  HostAndPort result;
  CURLU* handle = curl_url();
  if (!handle) return result;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    if (curl_url_get(handle, CURLUPART_HOST, &host, 0) == CURLUE_OK && host) result.host = host;
    curl_free(host);
    char* port = nullptr;
    if (curl_url_get(handle, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && port)
      result.port = std::atoi(port);
    curl_free(port);
  }
  curl_url_cleanup(handle);
  return result;
}

// Waits for a decision that the delegate gives through a completion, bounded in time so that a
// delegate that never answers cannot hold a transfer thread forever.
template <class T> struct Decision {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  T value{};
  void give(T v) {
    std::lock_guard<std::mutex> lock(mutex);
    if (done) return;
    value = std::move(v);
    done = true;
    cv.notify_all();
  }
  bool wait(double seconds) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done; });
  }
};

// What stopped a task short of its end, besides its caller: its own time ran out (its deadline or
// the idle time-out), or the process's end cut it.
enum class Stop { none, timedOut, endedWithProcess };

// The error of a task that passed its deadline or the process's end between two steps.
Error stopError(Stop stop, const std::string& url) {
  if (stop == Stop::timedOut) return urlError(kURLErrorTimedOut, url, "The request did not finish within its time");
  return urlError(kURLErrorCancelled, url, kEndedWithProcess);
}

struct Exchange {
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
  uint64_t bodyLength = 0;  // after inflation

  // Whole task.
  Data collected;  // for tasks with a completion handler
  FILE* downloadFile = nullptr;
  bool writeFailed = false;
  double idleTimeout = 60;
  std::optional<SteadyClock::time_point> deadline;  // the whole task's
  uint64_t maximumBodyLength = 0;                   // 0: no cap
  SteadyClock::time_point lastActivity = SteadyClock::now();
  curl_off_t lastDown = 0, lastUp = 0;
  Stop stop = Stop::none;  // why the progress callback cut the transfer
  bool bodyTooLarge = false;
  bool headersTooLarge = false;

  // The deadline, or the process's end when that comes first.
  std::optional<SteadyClock::time_point> effectiveDeadline() const {
    auto end = processEndDeadline();
    if (!end) return deadline;
    return deadline ? std::min(*deadline, *end) : *end;
  }
  // Seconds left before the deadline (never below 0), or nullopt without one.
  std::optional<double> remaining() const {
    auto until = effectiveDeadline();
    if (!until) return std::nullopt;
    return std::max(0.0, std::chrono::duration<double>(*until - SteadyClock::now()).count());
  }
  bool pastDeadline() const { return deadline && SteadyClock::now() >= *deadline; }
  bool pastProcessEnd() const {
    auto end = processEndDeadline();
    return end && SteadyClock::now() >= *end;
  }
  // Which bound the task has passed: its own deadline before the process's end.
  Stop pastBound() const {
    if (pastDeadline()) return Stop::timedOut;
    if (pastProcessEnd()) return Stop::endedWithProcess;
    return Stop::none;
  }
  // How long to wait for something that has its own bound, without passing the deadline.
  double bounded(double seconds) const {
    auto left = remaining();
    return left ? std::min(seconds, *left) : seconds;
  }
  const std::string* header(const std::string& name) const {
    auto found = headerIndex.find(lowercase(name));
    return found == headerIndex.end() ? nullptr : &headers[found->second].second;
  }
};

bool isRedirectStatus(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void clearHeaders(Exchange& exchange) {
  exchange.headers.clear();
  exchange.headerIndex.clear();
  exchange.headerFields = 0;
  exchange.headerBytes = 0;
  exchange.headersDone = false;
}

// Whether the head just completed announces a body over the cap. Only a plain body's length is
// known before it arrives; an encoded one is counted as it is inflated.
bool announcesTooLargeBody(const Exchange& exchange) {
  if (exchange.maximumBodyLength == 0 || exchange.headRequest || exchange.status < 200 || exchange.status == 204 ||
      exchange.status == 304)
    return false;
  const std::string* encoding = exchange.header("Content-Encoding");
  if (encoding && lowercase(*encoding) != "identity") return false;
  const std::string* length = exchange.header("Content-Length");
  if (!length || length->empty() || length->find_first_not_of("0123456789") != std::string::npos) return false;
  return length->size() > 19 || std::stoull(*length) > exchange.maximumBodyLength;
}

size_t onHeader(char* buffer, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  size_t length = size * count;
  std::string line(buffer, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line: interim answers (100 Continue) are forgotten.
    clearHeaders(*exchange);
    auto space = line.find(' ');
    exchange->status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
  } else if (line.empty()) {
    exchange->headersDone = true;
    if (announcesTooLargeBody(*exchange)) {
      exchange->bodyTooLarge = true;
      return 0;
    }
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    exchange->headerBytes += line.size();
    if (++exchange->headerFields > kMaximumHeaderFields || exchange->headerBytes > kMaximumHeaderBytes) {
      exchange->headersTooLarge = true;
      return 0;  // stops the transfer
    }
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    size_t start = value.find_first_not_of(" \t");
    value.erase(0, start == std::string::npos ? value.size() : start);
    // Repeated fields are joined into the first one's value, in the order they came.
    auto [entry, added] = exchange->headerIndex.try_emplace(lowercase(name), exchange->headers.size());
    if (added) {
      exchange->headers.emplace_back(std::move(name), std::move(value));
    } else {
      std::string& existing = exchange->headers[entry->second].second;
      existing += ", ";
      existing += value;
    }
  }
  return length;
}

size_t onBody(char* buffer, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  size_t length = size * count;
  if (length == 0) return 0;
  if (exchange->holdBody) {
    exchange->heldBody.insert(exchange->heldBody.end(), buffer, buffer + length);
    return length;
  }
  if (exchange->task->kind() == URLSessionTask::Kind::download) {
    if (!exchange->downloadFile || std::fwrite(buffer, 1, length, exchange->downloadFile) != length) {
      exchange->writeFailed = true;
      return 0;
    }
    return length;
  }
  if (exchange->task->completion) {
    exchange->collected.insert(exchange->collected.end(), buffer, buffer + length);
    return length;
  }
  Data chunk(buffer, buffer + length);
  auto session = exchange->session;
  auto task = exchange->task;
  auto delegate = exchange->delegate;
  if (delegate)
    exchange->queue->async([session, task, delegate, chunk] { delegate->didReceiveData(session, task, chunk); });
  return length;
}

// Body bytes of one hop. Every header of the hop has arrived before its first body byte, so a
// redirect is recognised here and its body held until the delegate has decided.
size_t onHopBody(char* buffer, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  exchange->bodyLength += size * count;
  if (exchange->maximumBodyLength > 0 && exchange->bodyLength > exchange->maximumBodyLength) {
    exchange->bodyTooLarge = true;
    return 0;  // stops the transfer before the bytes are kept
  }
  if (!exchange->holdBody && isRedirectStatus(exchange->status) && exchange->header("Location"))
    exchange->holdBody = true;
  return onBody(buffer, size, count, context);
}

// Whether the task must stop now, with the reason in exchange.stop unless its caller cancelled it:
// the process's end cut it, it passed its deadline, or it was idle for longer than its time-out.
bool mustStop(Exchange& exchange) {
  if (exchange.task->isCancelled()) return true;
  if (exchange.pastProcessEnd()) {
    exchange.stop = Stop::endedWithProcess;
    return true;
  }
  auto now = SteadyClock::now();
  if ((exchange.deadline && now >= *exchange.deadline) ||
      std::chrono::duration<double>(now - exchange.lastActivity).count() > exchange.idleTimeout) {
    exchange.stop = Stop::timedOut;
    return true;
  }
  return false;
}

int onProgress(void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto* exchange = static_cast<Exchange*>(context);
  if (downloaded != exchange->lastDown || uploaded != exchange->lastUp) {
    exchange->lastDown = downloaded;
    exchange->lastUp = uploaded;
    exchange->lastActivity = SteadyClock::now();
  }
  return mustStop(*exchange) ? 1 : 0;
}

// How often a transfer waiting on the network looks at its bounds: the process's end cuts it
// within this much of its grace rather than at the library's next progress report, which comes
// about once a second while a peer sends nothing.
constexpr int kBoundCheckMilliseconds = 50;

// Runs one request to its end through a multi handle, whose wait for the network wakes at least
// every kBoundCheckMilliseconds to check the task's bounds.
CURLcode performWithBoundChecks(CURL* curl, Exchange& exchange) {
  CURLM* multi = curl_multi_init();
  if (!multi) return CURLE_OUT_OF_MEMORY;
  if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
    curl_multi_cleanup(multi);
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode code = CURLE_OK;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
    if (running == 0) {
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) code = message->data.result;
      break;
    }
    if (mustStop(exchange)) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, kBoundCheckMilliseconds, nullptr) != CURLM_OK) {
      code = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  curl_multi_remove_handle(multi, curl);
  curl_multi_cleanup(multi);
  return code;
}

// Asks the delegate about a server-trust challenge; nullopt to go on, else the error to end with.
std::optional<Error> answerServerTrust(Exchange& exchange, const std::string& url, double timeout) {
  auto where = hostAndPortOf(url);
  auto trust = SecTrust::makeForHost(where.host);
  URLAuthenticationChallenge challenge(
      URLProtectionSpace(where.host, where.port, "https", kURLAuthenticationMethodServerTrust, trust));
  using Answer = std::pair<URLSessionAuthChallengeDisposition, std::shared_ptr<URLCredential>>;
  auto decision = std::make_shared<Decision<Answer>>();
  decision->value.first = URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge;
  if (exchange.delegate && exchange.delegate->respondsToChallenge()) {
    auto session = exchange.session;
    auto task = exchange.task;
    auto delegate = exchange.delegate;
    exchange.queue->async([session, task, delegate, challenge, decision] {
      delegate->didReceiveChallenge(
          session, task, challenge,
          [decision](URLSessionAuthChallengeDisposition d, const std::shared_ptr<URLCredential>& c) {
            decision->give({d, c});
          });
    });
    if (!decision->wait(timeout)) return urlError(kURLErrorTimedOut, url);
  } else {
    decision->give({URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr});
  }
  switch (decision->value.first) {
    case URLSessionAuthChallengeDisposition::UseCredential: return std::nullopt;
    case URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge:
      return urlError(kURLErrorCancelled, url, "cancelled");
    default: {
      SecTrustResultType result = kSecTrustResultInvalid;
      if (SecTrustEvaluate(trust, &result) == errSecSuccess &&
          (result == kSecTrustResultProceed || result == kSecTrustResultUnspecified))
        return std::nullopt;
      return urlError(kURLErrorServerCertificateUntrusted, url);
    }
  }
}

// The request a redirect leads to, as the platform builds it.
URLRequest redirectedRequest(const URLRequest& current, long status, const std::string& location) {
  URLRequest next = current;
  next.setURL(location);
  bool becomesGet = (status == 303 && current.HTTPMethod() != "HEAD") ||
                    ((status == 301 || status == 302) && current.HTTPMethod() == "POST");
  if (becomesGet) {
    next.setHTTPMethod("GET");
    next.setHTTPBody(std::nullopt);
    next.setValueForHTTPHeaderField(std::nullopt, "Content-Type");
    next.setValueForHTTPHeaderField(std::nullopt, "Content-Length");
    next.setValueForHTTPHeaderField(std::nullopt, "Content-Encoding");
  }
  return next;
}

bool isAllowedRedirect(const std::string& from, const std::string& to) {
  return URLSession::isRedirectAllowed(from, to);
}

struct HopResult {
  CURLcode code = CURLE_OK;
  std::optional<std::string> redirectURL;
};

}  // namespace

bool URLSession::isLoopbackHost(const std::string& name) {
  std::string host = lowercase(name);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host == "localhost") return true;
  // Only a whole address counts: 127.0.0.1.example or 127.evil are names like any other.
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

bool URLSession::isLoopbackURL(const std::string& url) { return isLoopbackHost(hostAndPortOf(url).host); }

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

// A hop to another origin than the task's first request carries no credential header.
HopResult performHop(Exchange& exchange, const URLRequest& request, const std::optional<Data>& body, bool crossOrigin) {
  HopResult result;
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

  curl_easy_setopt(curl, CURLOPT_URL, request.URL().c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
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
  for (const auto& [name, value] : merged) {
    if (HTTPHeaderNameEquals(name, "Content-Length") || !URLRequest::isValidHeaderName(name) ||
        !URLRequest::isValidHeaderValue(value))
      continue;
    if (crossOrigin && isCredentialHeader(exchange.session->configuration(), name)) continue;
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    list = curl_slist_append(list, line.c_str());
  }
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

  exchange.lastActivity = SteadyClock::now();
  exchange.lastDown = exchange.lastUp = 0;
  result.code = performWithBoundChecks(curl, exchange);
  if (result.code == CURLE_OK && isRedirectStatus(exchange.status)) {
    char* location = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location)
      result.redirectURL = location;
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return result;
}

}  // namespace

bool URLSession::isRedirectAllowed(const std::string& from, const std::string& to) {
  std::string target = schemeOf(to);
  if (target == "https") return true;
  // Plain HTTP only between loopback addresses (a local development or test server), never as a
  // downgrade from HTTPS.
  return target == "http" && schemeOf(from) == "http" && isLoopbackURL(from) && isLoopbackURL(to);
}

bool URLSession::isSameOrigin(const std::string& a, const std::string& b) {
  if (schemeOf(a) != schemeOf(b)) return false;
  HostAndPort first = hostAndPortOf(a);
  HostAndPort second = hostAndPortOf(b);
  return !first.host.empty() && lowercase(first.host) == lowercase(second.host) && first.port == second.port;
}

bool URLSession::hasProcessEndBegun() { return processEndBegun.load(); }

bool URLSession::isPastProcessEndGrace() {
  auto end = processEndDeadline();
  return end && SteadyClock::now() >= *end;
}

void URLSession::setProcessEndGrace(double seconds) {
  processEndGrace.store(std::max(0.0, seconds), std::memory_order_relaxed);
}

std::optional<double> URLSession::processEndCutSeconds() {
  auto end = processEndDeadline();
  if (!end) return std::nullopt;
  return std::chrono::duration<double>(end->time_since_epoch()).count();
}

bool URLSession::isSecureOrLoopbackURL(const std::string& url) {
  std::string scheme = schemeOf(url);
  return scheme == "https" || (scheme == "http" && isLoopbackURL(url));
}

namespace {

// The task's bounds from its request and the session's configuration, and the body it sends (or
// the file it downloads to). An error when the body cannot be read or the file made.
std::optional<Error> prepareExchange(Exchange& exchange, const URLRequest& request, std::optional<Data>& body,
                                     std::string& downloadPath) {
  const auto& configuration = exchange.session->configuration();
  const auto& task = exchange.task;
  double timeout =
      request.timeoutInterval() > 0 ? request.timeoutInterval() : configuration.timeoutIntervalForRequest();
  exchange.idleTimeout = timeout > 0 ? timeout : kURLRequestDefaultTimeoutInterval;
  double resource = configuration.timeoutIntervalForResource();
  if (resource > 0)
    exchange.deadline =
        SteadyClock::now() + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(resource));
  exchange.maximumBodyLength = configuration.maximumResponseBodyLength();

  body = request.HTTPBody();
  if (task->kind() == URLSessionTask::Kind::upload) {
    body = task->uploadBody.data;
    if (!task->uploadBody.filePath.empty()) {
      body = FileManager::readData(task->uploadBody.filePath);
      if (!body) return urlError(kURLErrorFileDoesNotExist, request.URL());
    }
    if (!body) body = Data();
  }
  if (task->kind() == URLSessionTask::Kind::download) {
    std::string pattern = TemporaryDirectory() + "URLSessionDownload_XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = ::mkstemp(path.data());
    if (fd >= 0) {
      downloadPath = path.data();
      exchange.downloadFile = ::fdopen(fd, "wb");
    }
    if (!exchange.downloadFile) return urlError(kURLErrorCannotCreateFile, request.URL());
  }
  return std::nullopt;
}

// The error of a hop the library ended short of its end.
Error hopError(const Exchange& exchange, const URLRequest& request, CURLcode result) {
  int64_t code = codeForCurlError(result);
  std::string description = curl_easy_strerror(result);
  if (result == CURLE_ABORTED_BY_CALLBACK)
    code = exchange.stop == Stop::timedOut ? kURLErrorTimedOut : kURLErrorCancelled;
  // The library's own time-out, set from the deadline, may come first when the process's end cut it.
  if (exchange.stop == Stop::endedWithProcess ||
      (result == CURLE_OPERATION_TIMEDOUT && exchange.pastBound() == Stop::endedWithProcess)) {
    code = kURLErrorCancelled;
    description = kEndedWithProcess;
  }
  if (exchange.writeFailed) code = kURLErrorCannotWriteToFile;
  if (exchange.bodyTooLarge) {
    code = kURLErrorDataLengthExceedsMaximum;
    description = "The response body is larger than " + std::to_string(exchange.maximumBodyLength) + " bytes";
  } else if (exchange.headersTooLarge ||
             (result == CURLE_OUT_OF_MEMORY && exchange.status > 0 && !exchange.headersDone)) {
    // The library itself refuses a single field line over 100 KiB, as "out of memory".
    code = kURLErrorBadServerResponse;
    description = "The response's header fields pass " + std::to_string(kMaximumHeaderFields) + " fields, " +
                  std::to_string(kMaximumHeaderBytes) + " bytes in all or 100 KiB in one";
  }
  return urlError(code, request.URL(), description);
}

// The request a redirect leads to as the delegate decides it (following when it takes no
// decision), nullopt when refused; a downgrade to plain HTTP is never followed. Sets error when the
// task's bounds passed while the delegate decided.
std::optional<URLRequest> decideRedirect(Exchange& exchange, const URLRequest& request,
                                         const std::shared_ptr<HTTPURLResponse>& response, const std::string& location,
                                         std::optional<Error>& error) {
  URLRequest next = redirectedRequest(request, exchange.status, location);
  if (!isAllowedRedirect(request.URL(), next.URL())) return std::nullopt;
  if (!exchange.delegate || !exchange.delegate->respondsToRedirection()) return next;
  auto decision = std::make_shared<Decision<std::optional<URLRequest>>>();
  auto session = exchange.session;
  auto task = exchange.task;
  auto delegate = exchange.delegate;
  exchange.queue->async([session, task, delegate, response, next, decision] {
    delegate->willPerformHTTPRedirection(session, task, response, next,
                                         [decision](const std::optional<URLRequest>& r) { decision->give(r); });
  });
  if (!decision->wait(exchange.bounded(exchange.idleTimeout))) {
    if (Stop stop = exchange.pastBound(); stop != Stop::none) error = stopError(stop, request.URL());
    return std::nullopt;
  }
  const auto& decided = decision->value;
  if (decided && !isAllowedRedirect(request.URL(), decided->URL())) return std::nullopt;
  return decided;
}

// Hands the body held back for a redirect decision on as the answer's.
void deliverHeldBody(Exchange& exchange) {
  exchange.holdBody = false;
  Data held = std::move(exchange.heldBody);
  if (!held.empty()) onBody(reinterpret_cast<char*>(held.data()), 1, held.size(), &exchange);
}

// The request's hops until an answer that is not followed, an error or a bound.
void runHops(Exchange& exchange, URLRequest request, std::optional<Data> body, std::optional<Error>& error,
             std::shared_ptr<HTTPURLResponse>& response) {
  const auto& task = exchange.task;
  const std::string originURL = request.URL();
  bool challenged = false;
  for (int hop = 0; !error; ++hop) {
    if (task->isCancelled()) {
      error = urlError(kURLErrorCancelled, request.URL(), "cancelled");
      break;
    }
    if (Stop stop = exchange.pastBound(); stop != Stop::none) {
      error = stopError(stop, request.URL());
      break;
    }
    if (hop > kMaximumRedirects) {
      error = urlError(kURLErrorHTTPTooManyRedirects, request.URL());
      break;
    }
    std::string scheme = schemeOf(request.URL());
    if (scheme != "http" && scheme != "https") {
      error = urlError(request.URL().empty() ? kURLErrorBadURL : kURLErrorUnsupportedURL, request.URL());
      break;
    }
    if (scheme == "https" && !challenged) {
      challenged = true;
      error = answerServerTrust(exchange, request.URL(), exchange.bounded(exchange.idleTimeout));
      if (error) break;
    }
    task->setCurrentRequest(request);
    HopResult result = performHop(exchange, request, body, !URLSession::isSameOrigin(originURL, request.URL()));
    if (exchange.status > 0) {
      response = std::make_shared<HTTPURLResponse>(request.URL(), exchange.status, exchange.headers);
      task->setResponse(response);
    }
    if (result.code != CURLE_OK) {
      error = hopError(exchange, request, result.code);
      break;
    }
    if (!result.redirectURL) {
      deliverHeldBody(exchange);
      break;
    }
    std::optional<URLRequest> decided = decideRedirect(exchange, request, response, *result.redirectURL, error);
    if (error) break;
    if (!decided) {
      // Refused: the redirect answer is the task's answer, with its body.
      deliverHeldBody(exchange);
      break;
    }
    if (decided->HTTPMethod() == "GET") body.reset();
    request = *decided;
  }
}

// The task's single completion, on the delegate queue: the downloaded file, then the completion
// handler or the delegate's completion callback.
void deliverCompletion(Exchange& exchange, const std::optional<Error>& error,
                       const std::shared_ptr<HTTPURLResponse>& response, const std::string& downloadPath) {
  auto session = exchange.session;
  auto task = exchange.task;
  auto delegate = exchange.delegate;
  task->finish(error);
  Data collected = std::move(exchange.collected);
  exchange.queue->async([session, task, delegate, error, response, downloadPath, collected] {
    if (!downloadPath.empty()) {
      if (!error && delegate) delegate->didFinishDownloadingToURL(session, task, downloadPath);
      ::unlink(downloadPath.c_str());
    }
    if (task->completion) {
      auto completion = std::move(task->completion);
      task->completion = nullptr;
      completion(error ? std::nullopt : std::optional<Data>(collected), response, error);
    } else if (delegate) {
      delegate->didCompleteWithError(session, task, error);
    }
    session->taskEnded(task);
  });
}

}  // namespace

void CurlTransferRun(const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
                     bool resumedAfterProcessEnd) {
  Exchange exchange;
  exchange.session = session;
  exchange.task = task;
  exchange.queue = session->delegateQueue();
  exchange.delegate = session->delegate();
  URLRequest request = task->currentRequest();
  std::optional<Error> error;
  std::shared_ptr<HTTPURLResponse> response;
  std::string downloadPath;
  if (resumedAfterProcessEnd) {
    // Work the next run retries, as after any failure; the library is not even initialised.
    error = urlError(kURLErrorCancelled, request.URL(), kEndedWithProcess);
  } else {
    initializeCurlOnce();
    std::optional<Data> body;
    error = prepareExchange(exchange, request, body, downloadPath);
    if (!error) runHops(exchange, std::move(request), std::move(body), error, response);
  }
  if (exchange.downloadFile) {
    std::fclose(exchange.downloadFile);
    exchange.downloadFile = nullptr;
  }
  deliverCompletion(exchange, error, response, downloadPath);
}
