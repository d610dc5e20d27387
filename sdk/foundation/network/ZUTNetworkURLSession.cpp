// The per-request fetcher of the HTTP client.
#include "sdk/foundation/network/ZUTNetworkURLSession.h"

#include <cmath>
#include <map>
#include <sstream>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UUID.h"
#include "platform/network/URLOrigin.h"
#include "sdk/foundation/logger/ZUTLogger.h"

namespace {

// Carries one HTTP request from start to completion callback. A POST or GET entry point builds a
// session with the fetcher as its delegate, and startTask registers the fetcher, stores the
// request and handler, and resumes the task. The body collects in downloadedData_ until
// didCompleteWithError passes it to the handler by way of the main queue and cleans up. The
// fetcher map and the system handlers are process-wide, each behind its own mutex, so that
// background events can find or recreate a fetcher by its session identifier.
struct ClassState {
  std::mutex mapMutex;
  std::map<std::string, std::weak_ptr<ZUTNetworkURLSession>> fetchers;
  std::mutex handlerMutex;
  std::map<std::string, ZUTNetworkURLSession::SystemCompletionHandler> systemHandlers;
  // Serialises server-trust evaluation across every fetcher.
  std::mutex trustMutex;
};

// The object is never deleted, so its mutexes and maps stay usable for callbacks that still run
// while static objects are destroyed at exit.
ClassState& classState() {
  static auto* state = new ClassState();
  return *state;
}

// Whether an identifier is one this client made: the background-upload prefix, a hyphen and a
// UUID string, nothing else. The identifier names a temporary file, so a look-alike such as the
// prefix followed by "/../" must not pass.
bool hasBackgroundPrefix(const std::string& identifier) {
  const std::string prefix = std::string(kZUTNetworkBackgroundSessionConfigIDPrefix) + "-";
  // A UUID string has 36 characters. The prefix with its hyphen has 34, so a valid identifier is
  // exactly 70 long, and the length test rejects anything appended before the UUID is parsed.
  if (identifier.size() != prefix.size() + 36 || identifier.compare(0, prefix.size(), prefix) != 0) return false;
  return UUID::fromString(std::string_view(identifier).substr(prefix.size())).has_value();
}

}  // namespace

// Builds the fetcher inside a shared_ptr because the request methods call shared_from_this. The
// logger delegate is held weakly, so the fetcher does not prolong its life.
std::shared_ptr<ZUTNetworkURLSession>
ZUTNetworkURLSession::initWithNetworkLoggerDelegate(std::weak_ptr<ZUTNetworkLoggerDelegate> delegate) {
  auto fetcher = std::shared_ptr<ZUTNetworkURLSession>(new ZUTNetworkURLSession());
  auto support =
      FileManager::defaultManager()->URLsForDirectory(SearchPathDirectory::ApplicationSupportDirectory, UserDomainMask);
  std::string base = support.empty() ? Sandbox::applicationSupportPath() : support.front();
  fetcher->networkDirectoryURL_ = base + "/" + kZUTNetworkTempFolderName + "/" + kZUTNetworkTempDirectoryName;
  // A fresh identifier for each fetcher, which keeps map entries and upload files of parallel
  // requests apart. fetcherWithSessionIdentifier replaces it when it rebuilds a fetcher for an
  // existing session.
  fetcher->sessionID_ = std::string(kZUTNetworkBackgroundSessionConfigIDPrefix) + "-" + UUID().UUIDString();
  fetcher->loggerDelegate_ = std::move(delegate);
  return fetcher;
}

ZUTNetworkURLSession::~ZUTNetworkURLSession() = default;

std::string ZUTNetworkURLSession::description() const {
  std::ostringstream text;
  text << "<ZUTNetworkURLSession " << static_cast<const void*>(this) << " " << sessionID_ << ">";
  return text.str();
}

void ZUTNetworkURLSession::log(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code, const std::string& message,
                               const std::vector<Value>& contexts) const {
  // Locking keeps the delegate alive for the length of the call. With no delegate the message is
  // dropped, which is also the case for fetchers recreated for background events.
  auto delegate = loggerDelegate_.lock();
  if (!delegate) return;
  if (contexts.empty()) {
    delegate->ZUTNetwork_logWithLevelMessageCodeMessage(level, code, message);
  } else if (contexts.size() == 1) {
    delegate->ZUTNetwork_logWithLevelMessageCodeMessageContext(level, code, message, contexts.front());
  } else {
    delegate->ZUTNetwork_logWithLevelMessageCodeMessageContexts(level, code, message, contexts);
  }
}

std::optional<Data> ZUTNetworkURLSession::downloadedData() const {
  std::lock_guard<std::mutex> lock(dataMutex_);
  // Returns a copy made under the lock. No value means that no body was stored, which differs from
  // a stored body of zero bytes.
  return downloadedData_;
}

// ---- Starting requests ----

std::optional<std::string> ZUTNetworkURLSession::sessionIDFromAsyncPOSTRequest(const URLRequest& request,
                                                                               CompletionHandler handler) {
  // Set even if the body ends up being sent from memory. didCompleteWithError then tries to remove
  // a file that does not exist, which removeTempItemAtURL accepts silently.
  uploadingFileURL_ = temporaryFilePathWithSessionID(sessionID_);
  // Sweeps up files left by uploads whose process ended before their completion callback could
  // delete them.
  maybeRemoveTempFilesAtURL(networkDirectoryURL_, kZUTNetworkTempFolderExpireTime);

  auto self = shared_from_this();
  std::shared_ptr<URLSession> session;
  std::shared_ptr<URLSessionTask> task;
  // Stays false when background mode is off, the directory cannot be made or the body cannot be
  // written, and the upload then goes through a default session. Once the file is written there is
  // no such fallback: a session or task that cannot be made is reported by startTask.
  bool startedInBackground = false;
  if (backgroundNetworkEnabled_ && ensureTemporaryDirectoryExists()) {
    Error error;
    // A background upload has to read its body from a file, because the transfer can go on while
    // the app is not running. A request without a body writes an empty file.
    bool written =
        FileManager::writeData(request.HTTPBody().value_or(Data()), uploadingFileURL_, DataWritingAtomic, &error);
    if (!written)
      log(kZUTNetworkLogLevelError, kZUTNetworkMessageCodeURLSession000, "Failed to write request data to file",
          {Value(error.description())});
    if (written) {
      excludeFromBackupForURL(uploadingFileURL_);
      URLSessionConfiguration config = backgroundSessionConfigWithSessionID(sessionID_);
      populateSessionConfig(config, request);
      session = URLSession::sessionWithConfiguration(config, self, DispatchQueue::main());
      task = session ? session->uploadTaskWithRequestFromFile(request, uploadingFileURL_) : nullptr;
      startedInBackground = true;
    }
  }
  if (!startedInBackground) {
    URLSessionConfiguration config = URLSessionConfiguration::defaultSessionConfiguration();
    populateSessionConfig(config, request);
    session = URLSession::sessionWithConfiguration(config, self, DispatchQueue::main());
    URLRequest withoutBody = request;
    // The body travels as the task's separate argument, so it is cleared from this copy. startTask
    // still receives the original request.
    withoutBody.setHTTPBody(std::nullopt);
    task = session ? session->uploadTaskWithRequest(withoutBody, request.HTTPBody().value_or(Data())) : nullptr;
  }
  return startTask(session, task, request, std::move(handler));
}

// Uses a download task, so the answer arrives as a file in didFinishDownloadingToURL and not in
// chunks. That kind of task works in both default and background sessions, so one path serves both
// modes.
std::optional<std::string> ZUTNetworkURLSession::sessionIDFromAsyncGETRequest(const URLRequest& request,
                                                                              CompletionHandler handler) {
  auto self = shared_from_this();
  URLSessionConfiguration config = backgroundNetworkEnabled_ ? backgroundSessionConfigWithSessionID(sessionID_)
                                                             : URLSessionConfiguration::defaultSessionConfiguration();
  populateSessionConfig(config, request);
  // Comes on top of the request's cache policy, which populateSessionConfig has just copied into
  // the configuration.
  config.setUsesURLCache(false);
  auto session = URLSession::sessionWithConfiguration(config, self, DispatchQueue::main());
  auto task = session ? session->downloadTaskWithRequest(request) : nullptr;
  return startTask(session, task, request, std::move(handler));
}

// The common last step of the POST and GET paths. It returns the session identifier once the task
// is resumed, or no value if nothing started. In the second case the handler still gets an error,
// so a caller must not report the failure a second time.
std::optional<std::string> ZUTNetworkURLSession::startTask(const std::shared_ptr<URLSession>& session,
                                                           const std::shared_ptr<URLSessionTask>& task,
                                                           const URLRequest& request, CompletionHandler handler) {
  if (!session || !task) {
    // A session holds its delegate until it is invalidated. With no task there will be no
    // completion event to do that, so it is done here.
    if (session) session->invalidateAndCancel();
    callCompletionHandler(std::move(handler), nullptr, std::nullopt,
                          Error(kZUTNetworkErrorDomain, ZUTErrorCodeNetworkSessionTaskCreation,
                                Value::Dictionary{{kZUTNetworkErrorContext, "Cannot create network session"}}));
    return std::nullopt;
  }
  // Kept as a weak reference: the session already holds this fetcher as its delegate, and a strong
  // one would form a cycle.
  URLSession_ = session;
  setSessionInFetcherMap(shared_from_this(), sessionID_);
  request_ = request;
  completionHandler_ = std::move(handler);
  // Must come last. The map entry, request_ and completionHandler_ have to be in place before the
  // first delegate callback can look for them.
  task->resume();
  return sessionID_;
}

URLSessionConfiguration ZUTNetworkURLSession::backgroundSessionConfigWithSessionID(const std::string& sessionID) const {
  return URLSessionConfiguration::backgroundSessionConfigurationWithIdentifier(sessionID);
}

void ZUTNetworkURLSession::populateSessionConfig(URLSessionConfiguration& config, const URLRequest& request) const {
  config.setHTTPAdditionalHeaders(request.allHTTPHeaderFields());
  config.setTimeoutIntervalForRequest(request.timeoutInterval());
  // The resource timeout bounds the whole transfer, whereas the request timeout restarts when data
  // arrives. With both at 60, a download that is still receiving data after 60 seconds is ended.
  config.setTimeoutIntervalForResource(request.timeoutInterval());
  config.setRequestCachePolicy(request.cachePolicy());
  config.setMaximumResponseBodyLength(kZUTNetworkMaximumResponseBodyLength);
}

// ---- Delegate ----

void ZUTNetworkURLSession::didReceiveData(const std::shared_ptr<URLSession>&, const std::shared_ptr<URLSessionTask>&,
                                          const Data& data) {
  // Appended in place: copying what came before at every chunk made a large answer cost time in
  // the square of its size, on the delegate's (main) queue.
  std::lock_guard<std::mutex> lock(dataMutex_);
  // Created at the first chunk, so a task that delivers no body leaves the value unset.
  if (!downloadedData_) downloadedData_.emplace();
  downloadedData_->insert(downloadedData_->end(), data.begin(), data.end());
}

void ZUTNetworkURLSession::didFinishDownloadingToURL(const std::shared_ptr<URLSession>&,
                                                     const std::shared_ptr<URLSessionTask>&,
                                                     const std::string& location) {
  if (location.empty()) {
    log(kZUTNetworkLogLevelError, kZUTNetworkMessageCodeURLSession001,
        "Unable to read downloaded data from empty temp path");
    std::lock_guard<std::mutex> lock(dataMutex_);
    // Clears the body so that bytes stored earlier cannot be handed out as this download's result.
    downloadedData_.reset();
    return;
  }
  Error error;
  // The file has to be read before this callback returns, because the system may delete it
  // afterwards. Reading happens before the lock is taken, so disk access does not hold up callers
  // of downloadedData.
  auto contents = FileManager::readData(location, &error);
  if (!contents)
    log(kZUTNetworkLogLevelError, kZUTNetworkMessageCodeURLSession002, "Cannot read the content of downloaded data",
        {Value(error.description())});
  std::lock_guard<std::mutex> lock(dataMutex_);
  // After a failed read this stores no value. If the task itself then ends without an error, the
  // handler gets a response with no data.
  downloadedData_ = std::move(contents);
}

void ZUTNetworkURLSession::didFinishEventsForBackgroundURLSession(const std::shared_ptr<URLSession>& session) {
  log(kZUTNetworkLogLevelDebug, kZUTNetworkMessageCodeURLSession003, "Background session finished",
      {Value(session->configuration().identifier())});
  // Tells the system that the events of this session have been dealt with, by running the handler
  // that handleEventsForBackgroundURLSessionID stored under the same identifier.
  callSystemCompletionHandler(session->configuration().identifier());
  // A session recreated only to receive these events has nothing more to do.
  if (session->runningTaskCount() == 0 && !completionHandler_) session->finishTasksAndInvalidate();
}

void ZUTNetworkURLSession::didCompleteWithError(const std::shared_ptr<URLSession>& session,
                                                const std::shared_ptr<URLSessionTask>& task,
                                                const std::optional<Error>& sessionError) {
  // Taken out and cleared first, so a request's handler is passed on once and
  // didFinishEventsForBackgroundURLSession no longer sees a request in progress.
  CompletionHandler handler = std::move(completionHandler_);
  completionHandler_ = nullptr;
  auto response = task->response();
  std::optional<Error> error = sessionError;
  // A transport error stands even when headers had arrived: the body is then incomplete, and
  // handing it on as a success would pass truncated data off as the answer.
  if (!response && !error) {
    error = Error(kZUTNetworkErrorDomain, ZUTErrorCodeNetworkEmptyResponse,
                  Value::Dictionary{{kZUTNetworkErrorContext, "Network Error: Empty network response"}});
  }
  // With an error the data is withheld even if chunks were stored. An HTTP status such as 404 is
  // not an error here: it reaches the handler as a response together with its body.
  std::optional<Data> data = error ? std::nullopt : downloadedData();
  callCompletionHandler(std::move(handler), response, data, error);

  removeTempItemAtURL(uploadingFileURL_);
  maybeRemoveTempFilesAtURL(networkDirectoryURL_, kZUTNetworkTempFolderExpireTime);
  // Ends the session's hold on this fetcher, which can then be freed once nothing else refers to
  // it.
  session->finishTasksAndInvalidate();
  const std::string& identifier = session->configuration().identifier();
  // A null fetcher removes the map entry. A session with an empty identifier, such as one that is
  // not a background session, skips this step.
  if (!identifier.empty()) setSessionInFetcherMap(nullptr, identifier);
}

void ZUTNetworkURLSession::willPerformHTTPRedirection(const std::shared_ptr<URLSession>&,
                                                      const std::shared_ptr<URLSessionTask>&,
                                                      const std::shared_ptr<HTTPURLResponse>& response,
                                                      const URLRequest& newRequest, RedirectCompletion completion) {
  // A missing response counts as status 0, which is not in the list below, so the new request is
  // followed.
  int64_t status = response ? response->statusCode() : 0;
  if (status == 302 || status == 301 || status == 307 || status == 300) {
    // Passing no request refuses the redirect, and the 30x response itself becomes the answer of
    // the task. Other statuses, such as 303, go on to newRequest.
    completion(std::nullopt);
  } else {
    completion(newRequest);
  }
}

// Decides whether to accept the server's certificate. Challenges of another kind, and those
// without a trust object, are left to the system's default handling. Each path calls completion
// exactly once, which must stay so: the connection waits for the answer, and a second answer is
// not allowed.
void ZUTNetworkURLSession::didReceiveChallenge(const std::shared_ptr<URLSession>&,
                                               const std::shared_ptr<URLSessionTask>&,
                                               const URLAuthenticationChallenge& challenge,
                                               ChallengeCompletion completion) {
  const auto& space = challenge.protectionSpace();
  // Used for the log messages alone; the trust decision does not depend on it.
  std::string url = request_.URL();
  if (space.authenticationMethod() != kURLAuthenticationMethodServerTrust) {
    completion(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
    return;
  }
  SecTrustRef trust = space.serverTrust();
  if (!trust) {
    log(kZUTNetworkLogLevelDebug, kZUTNetworkMessageCodeURLSession004, "Received empty server trust for host. Host",
        {Value(url)});
    completion(URLSessionAuthChallengeDisposition::PerformDefaultHandling, nullptr);
    return;
  }
  auto credential = URLCredential::credentialForTrust(trust);
  if (!credential) {
    log(kZUTNetworkLogLevelWarning, kZUTNetworkMessageCodeURLSession005, "Unable to verify server identity. Host",
        {Value(url)});
    completion(URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, nullptr);
    return;
  }
  log(kZUTNetworkLogLevelDebug, kZUTNetworkMessageCodeURLSession006, "Received SSL challenge for host. Host",
      {Value(url)});
  auto self = shared_from_this();
  // Evaluating trust can block, for instance while certificates are fetched, so it is moved off
  // the main queue that delivers the delegate callbacks. Capturing self keeps the fetcher alive
  // until the answer is given.
  DispatchQueue::global(DispatchQoS::defaultQoS)->async([self, trust, credential, completion, url] {
    bool accepted = false;
    {
      std::lock_guard<std::mutex> lock(classState().trustMutex);
      // Starts as invalid, a value that the acceptance test below rejects.
      SecTrustResultType result = kSecTrustResultInvalid;
      OSStatus status = SecTrustEvaluate(trust, &result);
      if (status != errSecSuccess) {
        self->log(kZUTNetworkLogLevelError, kZUTNetworkMessageCodeURLSession008,
                  "Cannot evaluate server trust. Error, host", {Value(static_cast<int64_t>(status)), Value(url)});
      } else {
        // Proceed means that the user chose to trust the certificate, and Unspecified that the
        // chain is valid without such a choice. Other results, including a recoverable trust
        // failure, leave accepted false and cancel the challenge.
        accepted = result == kSecTrustResultProceed || result == kSecTrustResultUnspecified;
      }
    }
    // Reached after the trust mutex is released, so neither the completion nor the log call holds
    // up evaluations for other fetchers.
    if (accepted) {
      completion(URLSessionAuthChallengeDisposition::UseCredential, credential);
    } else {
      self->log(kZUTNetworkLogLevelDebug, kZUTNetworkMessageCodeURLSession007,
                "Cancelling authentication challenge for host. Host", {Value(url)});
      completion(URLSessionAuthChallengeDisposition::CancelAuthenticationChallenge, nullptr);
    }
  });
}

// ---- Completion ----

void ZUTNetworkURLSession::callCompletionHandler(CompletionHandler handler,
                                                 const std::shared_ptr<HTTPURLResponse>& response,
                                                 const std::optional<Data>& data, const std::optional<Error>& error) {
  // A request to a service that is not configured failed at nothing: the network layer said once
  // that services are not configured.
  if (error) {
    log(URLErrorIsServiceNotConfigured(*error) ? kZUTNetworkLogLevelDebug : kZUTNetworkLogLevelError,
        kZUTNetworkMessageCodeURLSession017, "Encounter network error. Code, error",
        {Value(error->code()), Value(error->description())});
  }
  // Checked after logging, so an error of a request without a handler still reaches the log.
  if (!handler) return;
  std::string sessionID = sessionID_;
  // Posting to the main queue means that a failure found while starting is not delivered from
  // inside the starting call. The block holds copies of its values and not the fetcher, which may
  // be gone by the time it runs.
  DispatchQueue::main()->async(
      [handler, response, data, sessionID, error] { handler(response, data, sessionID, error); });
}

// ---- Temporary files ----

std::string ZUTNetworkURLSession::temporaryFilePathWithSessionID(const std::string& sessionID) const {
  // Depends on nothing but the directory and the identifier, so the same session identifier gives
  // the same file path.
  return networkDirectoryURL_ + "/" + kZUTNetworkUploadTempFilePrefix + sessionID;
}

bool ZUTNetworkURLSession::ensureTemporaryDirectoryExists() {
  auto fileManager = FileManager::defaultManager();
  bool isDirectory = false;
  // A plain file at this path does not count. The code then tries to create the directory, and a
  // failure is logged and makes the POST send its body from memory.
  if (fileManager->fileExistsAtPath(networkDirectoryURL_, &isDirectory) && isDirectory) return true;
  Error error;
  if (!fileManager->createDirectoryAtPath(networkDirectoryURL_, true, {}, &error)) {
    log(kZUTNetworkLogLevelError, kZUTNetworkMessageCodeURLSession015, "Cannot create temporary directory. Error",
        {Value(error.description())});
    return false;
  }
  // Done once, when the directory is created. Later calls return early above.
  excludeFromBackupForURL(networkDirectoryURL_);
  return true;
}

void ZUTNetworkURLSession::excludeFromBackupForURL(const std::string& path) {
  if (path.empty()) return;
  // A failure is logged and nothing more: the upload goes on even if the file stays in the backup.
  if (!FileManager::defaultManager()->setExcludedFromBackup(path, true)) {
    log(kZUTNetworkLogLevelError, kZUTNetworkMessageCodeURLSession016,
        "Cannot exclude temporary folder from iTunes backup");
  }
}

void ZUTNetworkURLSession::maybeRemoveTempFilesAtURL(const std::string& folder, double expiringTime) {
  if (folder.empty()) return;
  Error error;
  auto entries = FileManager::defaultManager()->contentsOfDirectory(
      folder, DirectoryEnumerationSkipsSubdirectoryDescendants, &error);
  // An empty domain means that the listing set no error. A missing folder is normal before the
  // first background upload and is not logged.
  if (!error.domain().empty() && error.code() != kFileReadNoSuchFileError) {
    log(kZUTNetworkLogLevelDebug, kZUTNetworkMessageCodeURLSession012,
        "Cannot get files from the temporary network folder. Error", {Value(error.description())});
    return;
  }
  double now = Date::now().timeIntervalSince1970();
  for (const auto& entry : entries) {
    // The absolute difference also catches dates in the future, as after the clock was set back:
    // with now at 10000 and a file created at 14000, the difference of 4000 exceeds 3600 and the
    // file is removed.
    if (std::fabs(now - entry.creationDate.timeIntervalSince1970()) > expiringTime) removeTempItemAtURL(entry.path);
  }
}

void ZUTNetworkURLSession::removeTempItemAtURL(const std::string& path) {
  if (path.empty()) return;
  Error error;
  // A file that is already gone counts as removed, since the end of a request and the sweep may
  // both target the same path.
  if (!FileManager::defaultManager()->removeItemAtPath(path, &error) && error.code() != kFileNoSuchFileError) {
    log(kZUTNetworkLogLevelError, kZUTNetworkMessageCodeURLSession013,
        "Failed to remove temporary uploading data file. Error", {Value(error.localizedDescription())});
  }
}

// ---- Background events ----

void ZUTNetworkURLSession::handleEventsForBackgroundURLSessionID(const std::string& identifier,
                                                                 SystemCompletionHandler handler) {
  // An identifier of another shape belongs to a session this client did not start. It is ignored
  // and its handler is not called here.
  if (!hasBackgroundPrefix(identifier)) return;
  auto fetcher = fetcherWithSessionIdentifier(identifier);
  if (!fetcher) {
    ZUTLogError(kZUTNetworkService, false, "I-NET900003",
                "Failed to retrieve background session with ID %s after app is relaunched.", identifier.c_str());
    return;
  }
  // Events of a recreated session arrive on the main queue. When this method runs there too, the
  // handler is stored before didFinishEventsForBackgroundURLSession can look for it.
  fetcher->addSystemCompletionHandler(std::move(handler), identifier);
}

std::shared_ptr<ZUTNetworkURLSession>
ZUTNetworkURLSession::fetcherWithSessionIdentifier(const std::string& identifier) {
  auto fetcher = sessionFromFetcherMapForSessionID(identifier);
  // A registered fetcher that is still alive is reused, which avoids a second session with the
  // same identifier. Null is returned for an unknown identifier that this client could not have
  // made.
  if (fetcher || !hasBackgroundPrefix(identifier)) return fetcher;
  fetcher = initWithNetworkLoggerDelegate({});
  fetcher->setSessionID(identifier);
  fetcher->setBackgroundNetworkEnabled(true);
  // The session of that identifier is made again so that its events have somewhere to arrive; it
  // also keeps the recreated fetcher, its delegate, alive until then.
  auto session = URLSession::sessionWithConfiguration(fetcher->backgroundSessionConfigWithSessionID(identifier),
                                                      fetcher, DispatchQueue::main());
  fetcher->URLSession_ = session;
  setSessionInFetcherMap(fetcher, identifier);
  return fetcher;
}

// Registers a fetcher under an identifier or, given null, removes the entry. If a different live
// fetcher holds the identifier, its session is told to finish its running tasks and then
// invalidate itself.
void ZUTNetworkURLSession::setSessionInFetcherMap(const std::shared_ptr<ZUTNetworkURLSession>& fetcher,
                                                  const std::string& sessionID) {
  auto& state = classState();
  std::lock_guard<std::mutex> lock(state.mapMutex);
  auto it = state.fetchers.find(sessionID);
  if (it != state.fetchers.end()) {
    // The comparison lets a fetcher register again under its own identifier without ending its own
    // session.
    if (auto existing = it->second.lock(); existing && existing != fetcher) {
      // Removal with null is the normal end of a request, so the discard message is kept for a
      // real replacement.
      if (fetcher)
        existing->log(kZUTNetworkLogLevelInfo, kZUTNetworkMessageCodeURLSession019,
                      "Discarding session: " + existing->description());
      if (auto session = existing->URLSession_.lock()) session->finishTasksAndInvalidate();
    }
  }
  if (fetcher) {
    // The map stores weak references, so an entry does not keep a finished fetcher alive.
    state.fetchers[sessionID] = fetcher;
  } else if (it != state.fetchers.end()) {
    state.fetchers.erase(it);
  }
}

std::shared_ptr<ZUTNetworkURLSession>
ZUTNetworkURLSession::sessionFromFetcherMapForSessionID(const std::string& sessionID) {
  auto& state = classState();
  std::lock_guard<std::mutex> lock(state.mapMutex);
  auto it = state.fetchers.find(sessionID);
  // A fetcher that has been freed locks to null and looks the same as a missing entry, which leads
  // fetcherWithSessionIdentifier to rebuild it.
  return it == state.fetchers.end() ? nullptr : it->second.lock();
}

void ZUTNetworkURLSession::addSystemCompletionHandler(SystemCompletionHandler handler, const std::string& identifier) {
  if (!handler) {
    log(kZUTNetworkLogLevelError, kZUTNetworkMessageCodeURLSession009,
        "Cannot store nil system completion handler in network");
    return;
  }
  if (identifier.empty()) {
    log(kZUTNetworkLogLevelError, kZUTNetworkMessageCodeURLSession010,
        "Cannot store system completion handler with empty network session identifier");
    return;
  }
  auto& state = classState();
  std::lock_guard<std::mutex> lock(state.handlerMutex);
  if (state.systemHandlers.count(identifier)) {
    log(kZUTNetworkLogLevelWarning, kZUTNetworkMessageCodeURLSession011,
        "Got multiple system handlers for a single session ID", {Value(identifier)});
  }
  // The newest handler wins: an earlier one under the same identifier is dropped without being
  // called.
  state.systemHandlers[identifier] = std::move(handler);
}

void ZUTNetworkURLSession::callSystemCompletionHandler(const std::string& identifier) {
  SystemCompletionHandler handler;
  {
    auto& state = classState();
    std::lock_guard<std::mutex> lock(state.handlerMutex);
    auto it = state.systemHandlers.find(identifier);
    if (it == state.systemHandlers.end()) return;
    // Moved out and erased under the lock, so a stored handler runs at most once even if two
    // threads ask for it. It is called later from the main queue, where it can store another
    // handler without meeting a mutex held here.
    handler = std::move(it->second);
    state.systemHandlers.erase(it);
  }
  if (handler) DispatchQueue::main()->async([handler] { handler(); });
}

size_t ZUTNetworkURLSession::pendingSystemCompletionHandlerCount() {
  auto& state = classState();
  std::lock_guard<std::mutex> lock(state.handlerMutex);
  // Counts the handlers waiting across the whole process, not those of one fetcher. The number may
  // change as soon as the lock is released.
  return state.systemHandlers.size();
}
