// The HTTP client: request building, start failures, completion hand-over and log routing.
#include "sdk/foundation/network/ZUTNetwork.h"

#include <cstdio>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/network/URLOrigin.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"
#include "sdk/foundation/logger/ZUTLogger.h"
#include "sdk/foundation/network/ZUTNetworkURLSession.h"
#include "sdk/foundation/storage/ZUTMutableDictionary.h"

namespace {

// Sends GET and gzipped POST requests, each through its own fetcher, and reports results on the
// caller's queue or the main one. Both entry points lead to start, which builds the request,
// records the fetcher in requests_ under its session ID, and starts it. The completion hops to the
// queue, removes that entry and then calls the handler. Log messages go to the logger delegate if
// one is alive, otherwise to the console and the SDK logger. The console writer is shared by all
// clients in the process.
std::mutex gConsoleMutex;
std::function<void(const std::string&)> gConsoleWriter;

void writeConsole(const std::string& line) {
  std::function<void(const std::string&)> writer;
  {
    std::lock_guard<std::mutex> lock(gConsoleMutex);
    // Copied under the lock and called after it is released, so a writer may itself call
    // setConsoleWriter without deadlocking. A writer that was just replaced can still be finishing
    // a line on another thread.
    writer = gConsoleWriter;
  }
  if (writer) {
    writer(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

const char* levelName(ZUTNetworkLogLevel level) {
  switch (level) {
    case kZUTNetworkLogLevelError: return "ERROR";
    case kZUTNetworkLogLevelWarning: return "WARNING";
    case kZUTNetworkLogLevelInfo: return "INFO";
    case kZUTNetworkLogLevelDebug: return "DEBUG";
    // Notice has no case of its own and lands here.
    default: return "NOTICE";
  }
}

std::string contextText(const Value& context) {
  // A null context still takes its place in the list, so the values after it keep their positions
  // in the line.
  if (context.isNull()) return "(nil)";
  if (context.isString() || context.isNumber()) return context.stringValue();
  return context.description();
}

std::shared_ptr<DispatchQueue> orMain(std::shared_ptr<DispatchQueue> queue) {
  return queue ? std::move(queue) : DispatchQueue::main();
}

}  // namespace

ZUTNetwork::ZUTNetwork() : requests_(std::make_unique<ZUTMutableDictionary>()) {}

std::shared_ptr<ZUTNetwork> ZUTNetwork::init() { return initWithReachabilityHost(kZUTNetworkReachabilityHost); }

std::shared_ptr<ZUTNetwork> ZUTNetwork::initWithReachabilityHost(const std::string& host) {
  // The constructor is private, so make_shared cannot reach it. The shared pointer has to exist
  // before the next line, which hands the client to the checker as its delegate.
  auto network = std::shared_ptr<ZUTNetwork>(new ZUTNetwork());
  network->reachability_ = ZUTReachabilityChecker::initWithReachabilityDelegate(network, host);
  // On failure the local pointer is the last owner, unless something else has locked the client
  // meanwhile; the destructor then detaches and stops a checker that was created but did not
  // start.
  if (!network->reachability_ || !network->reachability_->start()) return nullptr;
  network->timeoutInterval_ = kZUTNetworkTimeOutInterval;
  return network;
}

ZUTNetwork::~ZUTNetwork() {
  if (reachability_) {
    // The delegate is detached before the stop, so that stopping has no delegate left to report
    // to.
    reachability_->setReachabilityDelegate({});
    reachability_->stop();
  }
}

std::optional<std::string> ZUTNetwork::postURL(const std::string& url, const std::optional<Value::Dictionary>& headers,
                                               const Data& payload, std::shared_ptr<DispatchQueue> queue,
                                               bool usingBackgroundSession, CompletionHandler handler) {
  // The payload is passed by address and not copied. That holds because start reads it only before
  // returning: the request is given the compressed bytes.
  return start(url, true, headers, &payload, std::move(queue), usingBackgroundSession, std::move(handler));
}

std::optional<std::string> ZUTNetwork::getURL(const std::string& url, const std::optional<Value::Dictionary>& headers,
                                              std::shared_ptr<DispatchQueue> queue, bool usingBackgroundSession,
                                              CompletionHandler handler) {
  return start(url, false, headers, nullptr, std::move(queue), usingBackgroundSession, std::move(handler));
}

std::optional<std::string> ZUTNetwork::start(const std::string& url, bool post,
                                             const std::optional<Value::Dictionary>& headers, const Data* payload,
                                             std::shared_ptr<DispatchQueue> queue, bool background,
                                             CompletionHandler handler) {
  if (url.empty()) {
    // The handler is called through the queue, not from inside this call, so the caller has its
    // nullopt result before a handler on its own serial queue can run.
    handleErrorWithCode(ZUTErrorCodeNetworkInvalidURL, queue, std::move(handler));
    return std::nullopt;
  }
  // No deployment named this service: nothing is sent and nothing failed. The caller learns it from
  // the error (URLErrorIsServiceNotConfigured); no log line beyond the network layer's one.
  if (URLServiceIsNotConfigured(url)) {
    if (handler)
      orMain(std::move(queue))->async([handler, error = URLPlaceholderHostError(url)] {
        handler(nullptr, std::nullopt, error);
      });
    return std::nullopt;
  }
  // Read once, so the zero test and the value used agree even if another thread changes the
  // interval. Zero stands for the default interval; other values are passed on as they are.
  double timeout = timeoutInterval_.load();
  URLRequest request(url, URLRequestCachePolicy::ReloadIgnoringLocalCacheData,
                     timeout == 0 ? kZUTNetworkTimeOutInterval : timeout);
  // Fields with line breaks in their values are left out rather than sent.
  if (headers) request.setAllHTTPHeaderFields(*headers);

  if (post) {
    Error gzipError;
    auto compressed = zut_dataByGzippingData(*payload, &gzipError);
    if (!compressed) {
      // No compressed data is a failure only when there was something to compress. For an empty
      // payload it just means an empty body, so the POST goes on with zero bytes.
      if (!payload->empty()) {
        handleErrorWithCode(ZUTErrorCodeNetworkPayloadCompression, queue, std::move(handler));
        return std::nullopt;
      }
      compressed = Data();
    }
    // The length is that of the compressed body, not of the payload. These fields are set after
    // the caller's headers, so that the client's own values come last.
    request.setValueForHTTPHeaderField(std::to_string(compressed->size()), "Content-Length");
    request.setHTTPBody(*compressed);
    request.setHTTPMethod("POST");
    request.setValueForHTTPHeaderField("application/x-www-form-urlencoded", "Content-Type");
    request.setValueForHTTPHeaderField("gzip", "Content-Encoding");
  } else {
    request.setHTTPMethod("GET");
  }

  // The client is the fetcher's logger delegate, so fetcher messages take the same route as its
  // own. The reference is weak and does not keep the client alive.
  auto fetcher = ZUTNetworkURLSession::initWithNetworkLoggerDelegate(weak_from_this());
  fetcher->setBackgroundNetworkEnabled(background);

  // A strong reference in the completion would tie the client's lifetime to the request, and
  // requests_ in turn holds the fetcher that was given this completion.
  std::weak_ptr<ZUTNetwork> weakSelf = weak_from_this();
  auto fetcherCompletion = [weakSelf, queue, handler](const std::shared_ptr<HTTPURLResponse>& response,
                                                      const std::optional<Data>& data, const std::string& sessionID,
                                                      const std::optional<Error>& error) {
    auto self = weakSelf.lock();
    // Once the client is gone, the result is dropped and the handler is not called. A caller that
    // needs the answer must keep the client alive until then.
    if (!self) return;
    // Here the client is captured strongly, so requests_ stays valid until the block has run, even
    // if the caller releases the client in between.
    orMain(queue)->async([self, sessionID, handler, response, data, error] {
      // Removed before the handler runs, so a handler that asks hasUploadInProgress no longer
      // counts its own request, and fetcherForRequestID no longer finds it.
      if (!sessionID.empty()) self->requests_->removeObjectForKey(sessionID);
      if (handler) handler(response, data, error);
    });
  };

  // Entered before the start so that a completion arriving at once always finds its entry.
  const std::string identifier = fetcher->sessionID();
  requests_->setObject(Value::object(fetcher), identifier);
  auto started = post ? fetcher->sessionIDFromAsyncPOSTRequest(request, fetcherCompletion)
                      : fetcher->sessionIDFromAsyncGETRequest(request, fetcherCompletion);
  if (!started) {
    // The fetcher has already reported the failure through the completion; it is not reported twice.
    requests_->removeObjectForKey(identifier);
    return std::nullopt;
  }
  ZUTNetwork_logWithLevelMessageCodeMessageContext(
      kZUTNetworkLogLevelDebug, post ? kZUTNetworkMessageCodeNetwork000 : kZUTNetworkMessageCodeNetwork001,
      post ? "Uploading data. Host" : "Downloading data. Host", Value(url));
  return started;
}

std::optional<Data> ZUTNetwork::dataByInflatingResponseBody(const Data& body, Error* error) {
  // The cap limits the output, not the input, because a small gzipped body can inflate to a very
  // large one.
  constexpr auto cap = static_cast<size_t>(kZUTNetworkMaximumResponseBodyLength);
  Error inflateError;
  auto inflated = zut_dataByInflatingGzippedBytes(body.data(), body.size(), cap, &inflateError);
  if (inflated) return inflated;
  // The helper's length-limit error is translated into the client's own domain and code, so
  // callers can tell an oversized answer from damaged input.
  if (zut_isInflatedLengthLimitError(inflateError)) {
    std::string context = "The inflated response body is larger than " + std::to_string(cap) + " bytes";
    setError(error, Error(kZUTNetworkErrorDomain, ZUTErrorCodeNetworkResponseTooLarge,
                          Value::Dictionary{{kZUTNetworkErrorContext, context}, {kLocalizedDescriptionKey, context}}));
  } else if (!inflateError.domain().empty()) {
    setError(error, inflateError);
  }
  return std::nullopt;
}

// Counts all recorded requests, GETs as well as POSTs. A request counts until its completion block
// has run on the queue, not just until the network is done.
bool ZUTNetwork::hasUploadInProgress() const { return requests_->count() > 0; }

std::shared_ptr<ZUTNetworkURLSession> ZUTNetwork::fetcherForRequestID(const std::string& identifier) const {
  return requests_->objectForKey(identifier).asObject<ZUTNetworkURLSession>();
}

void ZUTNetwork::handleErrorWithCode(int64_t code, std::shared_ptr<DispatchQueue> queue, CompletionHandler handler) {
  Error error(kZUTNetworkErrorDomain, code,
              Value::Dictionary{{kZUTNetworkErrorContext, "Failed to create network request"}});
  // Logged even when there is no handler, so a failed start leaves a trace for callers that passed
  // none.
  ZUTNetwork_logWithLevelMessageCodeMessageContexts(kZUTNetworkLogLevelWarning, kZUTNetworkMessageCodeNetwork002,
                                                    "Failed to create network request. Code, error",
                                                    {Value(code), Value(error.description())});
  if (!handler) return;
  orMain(std::move(queue))->async([handler, error] { handler(nullptr, std::nullopt, error); });
}

std::weak_ptr<ZUTNetworkReachabilityDelegate> ZUTNetwork::reachabilityDelegate() const {
  // Returns a copy taken under the lock. Callers lock the weak pointer and call the delegate after
  // the mutex is released, so the delegate may use the setters of this client.
  std::lock_guard<std::mutex> lock(delegateMutex_);
  return reachabilityDelegate_;
}

void ZUTNetwork::setReachabilityDelegate(std::weak_ptr<ZUTNetworkReachabilityDelegate> delegate) {
  std::lock_guard<std::mutex> lock(delegateMutex_);
  reachabilityDelegate_ = std::move(delegate);
}

std::weak_ptr<ZUTNetworkLoggerDelegate> ZUTNetwork::loggerDelegate() const {
  std::lock_guard<std::mutex> lock(delegateMutex_);
  return loggerDelegate_;
}

void ZUTNetwork::setLoggerDelegate(const std::shared_ptr<ZUTNetworkLoggerDelegate>& delegate) {
  if (!delegate) {
    ZUTLogError(kZUTNetworkService, false, "I-NET900002",
                "Cannot set the network logger delegate: delegate does not conform to the network logger protocol.");
    return;
  }
  std::lock_guard<std::mutex> lock(delegateMutex_);
  // Held weakly: once its owner releases the delegate, messages fall back to the console and the
  // SDK logger.
  loggerDelegate_ = delegate;
}

void ZUTNetwork::reachabilityStatusChanged(ZUTReachabilityChecker*, ZUTReachabilityStatus status) {
  // The flag is stored before the delegate is told, so a delegate that reads isNetworkConnected
  // sees the new state. Wi-Fi and cellular both count as connected, so a move between them
  // notifies the delegate without changing the flag.
  networkConnected_ = status == kZUTReachabilityViaWifi || status == kZUTReachabilityViaCellular;
  if (auto delegate = reachabilityDelegate().lock()) delegate->reachabilityDidChange();
}

void ZUTNetwork::ZUTNetwork_logWithLevelMessageCodeMessageContexts(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                                   const std::optional<std::string>& message,
                                                                   const std::vector<Value>& contexts) {
  if (auto delegate = loggerDelegate().lock()) {
    delegate->ZUTNetwork_logWithLevelMessageCodeMessageContexts(level, code, message, contexts);
    return;
  }
  // Error, warning and info lines are written regardless of debug mode; notice and debug lines
  // need it. A level outside these five is dropped.
  bool always =
      level == kZUTNetworkLogLevelError || level == kZUTNetworkLogLevelWarning || level == kZUTNetworkLogLevelInfo;
  bool debugOnly = level == kZUTNetworkLogLevelNotice || level == kZUTNetworkLogLevelDebug;
  if (!always && !(debugOnly && isDebugModeEnabled_.load())) return;
  std::string text = !message ? "(Message was nil)" : message->empty() ? "(Message was empty)" : *message;
  std::string line = std::string("<") + kZUTNetworkLogTag + "/" + levelName(level) + "> " + text;
  if (!contexts.empty()) {
    line += ": ";
    for (size_t i = 0; i < contexts.size(); ++i) {
      // The separator goes before each value but the first: contexts 2 and "x" after the message
      // "Failed" end the line with "Failed: 2, x".
      if (i) line += ", ";
      line += contextText(contexts[i]);
    }
  }
  writeConsole(line);
  char codeText[32];
  // Pads the code to six digits, so 7 becomes "I-NET000007".
  std::snprintf(codeText, sizeof codeText, "I-NET%06ld", static_cast<long>(code));
  // The cast relies on both level enums using the same numbers. The line is not forced, so the SDK
  // logger applies its own level and can drop a line the console has shown. ZUTLogBasic takes it
  // as plain text, so percent signs in a URL are not read as format directives.
  ZUTLogBasic(static_cast<ZUTLoggerLevel>(level), kZUTNetworkService, false, codeText, line);
}

void ZUTNetwork::ZUTNetwork_logWithLevelMessageCodeMessageContext(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                                  const std::optional<std::string>& message,
                                                                  const Value& context) {
  // The delegate is tried here first so that it receives the same call form the sender used;
  // without one, the single context becomes a list of one.
  if (auto delegate = loggerDelegate().lock()) {
    delegate->ZUTNetwork_logWithLevelMessageCodeMessageContext(level, code, message, context);
    return;
  }
  ZUTNetwork_logWithLevelMessageCodeMessageContexts(level, code, message, {context});
}

void ZUTNetwork::ZUTNetwork_logWithLevelMessageCodeMessage(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code,
                                                           const std::optional<std::string>& message) {
  if (auto delegate = loggerDelegate().lock()) {
    delegate->ZUTNetwork_logWithLevelMessageCodeMessage(level, code, message);
    return;
  }
  // An empty context list makes the line end after the message, without a colon.
  ZUTNetwork_logWithLevelMessageCodeMessageContexts(level, code, message, {});
}

void ZUTNetwork::handleEventsForBackgroundURLSessionID(const std::string& identifier, std::function<void()> handler) {
  ZUTNetworkURLSession::handleEventsForBackgroundURLSessionID(identifier, std::move(handler));
}

void ZUTNetwork::setConsoleWriter(std::function<void(const std::string&)> writer) {
  std::lock_guard<std::mutex> lock(gConsoleMutex);
  // An empty writer restores standard error, since writeConsole falls back to it when none is set.
  gConsoleWriter = std::move(writer);
}
