// The HTTP client's per-request fetcher: runs one request in a URL session of its own (default or
// background), collects the body, decides redirects and server trust, keeps background upload
// files in a temporary folder, and attaches background events after a relaunch.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"
#include "platform/network/URLSession.h"
#include "sdk/foundation/network/ZUTNetworkConstants.h"

// Carries one HTTP request from start to completion and acts as the delegate of the session that
// runs it. A request method takes the completion handler and returns a session ID; startTask keeps
// the session and request and resumes the task. Later progress arrives through the delegate
// overrides, and the outcome goes to the CompletionHandler as response, data, session ID and
// error. The static functions look up fetchers by session ID, so background events that carry only
// an identifier can be matched to an object. Instances must be owned by a shared_ptr for
// shared_from_this() to work.
class ZUTNetworkURLSession : public URLSessionDelegate, public std::enable_shared_from_this<ZUTNetworkURLSession> {
 public:
  using CompletionHandler =
      std::function<void(const std::shared_ptr<HTTPURLResponse>& response, const std::optional<Data>& data,
                         const std::string& sessionID, const std::optional<Error>& error)>;
  using SystemCompletionHandler = std::function<void()>;

  // The way in for outside callers, since the constructor is private; the result is already owned
  // by a shared_ptr, as shared_from_this() requires.
  static std::shared_ptr<ZUTNetworkURLSession>
  initWithNetworkLoggerDelegate(std::weak_ptr<ZUTNetworkLoggerDelegate> delegate);
  ~ZUTNetworkURLSession() override;

  // The session identifier, or nullopt (after reporting error 2 through the completion).
  std::optional<std::string> sessionIDFromAsyncPOSTRequest(const URLRequest& request, CompletionHandler handler);
  std::optional<std::string> sessionIDFromAsyncGETRequest(const URLRequest& request, CompletionHandler handler);

  // URL-session delegate.
  void didReceiveData(const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
                      const Data& data) override;
  // A download task delivers its body as a file at location instead of through didReceiveData. The
  // platform keeps that file only until this call returns, so it has to be read or moved before
  // then.
  void didFinishDownloadingToURL(const std::shared_ptr<URLSession>& session,
                                 const std::shared_ptr<URLSessionTask>& task, const std::string& location) override;
  void didFinishEventsForBackgroundURLSession(const std::shared_ptr<URLSession>& session) override;
  // Reports the end of the task. An absent error means only that the transfer finished; an HTTP
  // failure status such as 404 arrives as a normal response.
  void didCompleteWithError(const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
                            const std::optional<Error>& error) override;
  bool respondsToChallenge() const override { return true; }
  // The connection waits for the decision, so every path has to end in a call of completion.
  void didReceiveChallenge(const std::shared_ptr<URLSession>& session, const std::shared_ptr<URLSessionTask>& task,
                           const URLAuthenticationChallenge& challenge, ChallengeCompletion completion) override;
  bool respondsToRedirection() const override { return true; }
  // The redirect is held until completion is called, so a path that skips the call would leave the
  // task hanging.
  void willPerformHTTPRedirection(const std::shared_ptr<URLSession>& session,
                                  const std::shared_ptr<URLSessionTask>& task,
                                  const std::shared_ptr<HTTPURLResponse>& response, const URLRequest& newRequest,
                                  RedirectCompletion completion) override;

  void addSystemCompletionHandler(SystemCompletionHandler handler, const std::string& identifier);
  void callSystemCompletionHandler(const std::string& identifier);

  // Returns a reference to the member, so a caller that needs the old ID after setSessionID() or
  // after this object's end must copy it.
  const std::string& sessionID() const { return sessionID_; }
  void setSessionID(const std::string& sessionID) { sessionID_ = sessionID; }
  bool backgroundNetworkEnabled() const { return backgroundNetworkEnabled_; }
  void setBackgroundNetworkEnabled(bool enabled) { backgroundNetworkEnabled_ = enabled; }
  const std::string& networkDirectoryURL() const { return networkDirectoryURL_; }
  const std::string& uploadingFileURL() const { return uploadingFileURL_; }
  // Null before a session is set and again once the session is gone, so check the result. The
  // returned pointer keeps the session alive while it is held.
  std::shared_ptr<URLSession> URLSessionObject() const { return URLSession_.lock(); }
  const URLRequest& request() const { return request_; }
  // Returned by value, unlike the reference getters above, so the caller's copy is unaffected by
  // data that arrives later.
  std::optional<Data> downloadedData() const;

  URLSessionConfiguration backgroundSessionConfigWithSessionID(const std::string& sessionID) const;
  // Changes the caller's config in place, whereas backgroundSessionConfigWithSessionID returns a
  // new one.
  void populateSessionConfig(URLSessionConfiguration& config, const URLRequest& request) const;
  std::string temporaryFilePathWithSessionID(const std::string& sessionID) const;
  bool ensureTemporaryDirectoryExists();
  void excludeFromBackupForURL(const std::string& path);
  void maybeRemoveTempFilesAtURL(const std::string& folder, double expiringTime);
  void removeTempItemAtURL(const std::string& path);
  // The handler is taken by value, so the call keeps its own copy even if completionHandler_ is
  // cleared or replaced meanwhile.
  void callCompletionHandler(CompletionHandler handler, const std::shared_ptr<HTTPURLResponse>& response,
                             const std::optional<Data>& data, const std::optional<Error>& error);

  // Class-wide state.
  static void handleEventsForBackgroundURLSessionID(const std::string& identifier, SystemCompletionHandler handler);
  static std::shared_ptr<ZUTNetworkURLSession> fetcherWithSessionIdentifier(const std::string& identifier);
  static void setSessionInFetcherMap(const std::shared_ptr<ZUTNetworkURLSession>& fetcher,
                                     const std::string& sessionID);
  static std::shared_ptr<ZUTNetworkURLSession> sessionFromFetcherMapForSessionID(const std::string& sessionID);
  static size_t pendingSystemCompletionHandlerCount();

  std::string description() const;

 private:
  // Being private, it is out of reach for std::make_shared; a member function has to construct the
  // object and hand it to a shared_ptr.
  ZUTNetworkURLSession() = default;
  // Keeps the session and request and resumes the task; when either could not be made, the
  // handler is told so at once and there is no session ID.
  std::optional<std::string> startTask(const std::shared_ptr<URLSession>& session,
                                       const std::shared_ptr<URLSessionTask>& task, const URLRequest& request,
                                       CompletionHandler handler);
  void log(ZUTNetworkLogLevel level, ZUTNetworkMessageCode code, const std::string& message,
           const std::vector<Value>& contexts = {}) const;

  // Empty until assigned; calling an empty std::function throws std::bad_function_call, so test it
  // first.
  CompletionHandler completionHandler_;
  std::string sessionID_;
  // Weak, so this object does not prolong the session's life; each use has to lock it and allow
  // for null.
  std::weak_ptr<URLSession> URLSession_;
  std::string networkDirectoryURL_;
  // Mutable so that const members such as downloadedData() are able to lock it.
  mutable std::mutex dataMutex_;
  // Absent and empty are different states: nullopt means no body is stored, an empty Data means a
  // body of zero bytes.
  std::optional<Data> downloadedData_;
  std::string uploadingFileURL_;
  URLRequest request_;
  bool backgroundNetworkEnabled_ = false;
  // Weak, so the logger's owner may destroy it while a request is still running.
  std::weak_ptr<ZUTNetworkLoggerDelegate> loggerDelegate_;
};
