// URL sessions over libcurl (the platform's NSURLSession): data, upload and download tasks whose
// delegate callbacks run in order on one serial delegate queue.
//
//   auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration(),
//                                                       delegate, DispatchQueue::main());
//   auto task = session->uploadTaskWithRequest(request, body);
//   task->resume();
//   ...
//   session->finishTasksAndInvalidate();
//
// A task goes over HTTPS, or in plain HTTP to a loopback address only (SecureTransport.h): any
// other fails on resume with kURLErrorAppTransportSecurityRequiresSecureConnection, before anything
// is sent. TLS peer and host verification are always on. Redirects are never followed by the transport
// itself: the delegate decides (following when it takes no decision); only HTTPS targets are
// followed (plain HTTP only between loopback hosts), and a request that has left the origin of the
// task's first request carries none of the headers set by its caller or the configuration but
// Accept, Accept-Charset, Accept-Encoding, Accept-Language, Cache-Control, Content-Encoding,
// Content-Language, Content-Type, Pragma and User-Agent (never Authorization, Proxy-Authorization,
// Cookie nor the configuration's credentialHeaderNames). A transfer cut off before its announced
// end fails with kURLErrorNetworkConnectionLost rather than completing with part of the body; a
// gzip or deflate body cut off at the end of its stream, with bytes past it or a bad checksum
// fails with kURLErrorCannotDecodeContentData, and so does any other content encoding. Every task is
// bounded by its configuration: a total deadline (kURLErrorTimedOut), a cap on the body after
// inflation (kURLErrorDataLengthExceedsMaximum), and fixed caps on the number and size of the
// answer's header fields (kURLErrorBadServerResponse).
// Background sessions run their transfers in this process; deliverBackgroundEvents stands in
// for the system handing a relaunched application the events of a background session.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/network/URLSessionConfiguration.h"
#include "platform/network/URLSessionDelegate.h"
#include "platform/network/URLSessionTask.h"

class DispatchQueue;

class URLSession : public std::enable_shared_from_this<URLSession> {
 public:
  // A session with its own configuration copy; the delegate is held until the session is
  // invalidated. Without a delegate queue, the session makes a serial queue of its own.
  static std::shared_ptr<URLSession> sessionWithConfiguration(const URLSessionConfiguration& configuration,
                                                              std::shared_ptr<URLSessionDelegate> delegate = nullptr,
                                                              std::shared_ptr<DispatchQueue> delegateQueue = nullptr);
  // The process-wide session without delegate; never invalidated.
  static std::shared_ptr<URLSession> sharedSession();

  const URLSessionConfiguration& configuration() const { return configuration_; }
  std::shared_ptr<URLSessionDelegate> delegate() const;
  const std::shared_ptr<DispatchQueue>& delegateQueue() const { return delegateQueue_; }

  // Tasks start suspended; each returns null once the session is invalidated.
  std::shared_ptr<URLSessionTask> dataTaskWithRequest(const URLRequest& request);
  // The completion replaces the delegate's data and completion callbacks for this task.
  std::shared_ptr<URLSessionTask> dataTaskWithRequest(const URLRequest& request,
                                                      URLSessionTask::DataCompletion completion);
  std::shared_ptr<URLSessionTask> uploadTaskWithRequest(const URLRequest& request, const Data& body);
  std::shared_ptr<URLSessionTask> uploadTaskWithRequestFromFile(const URLRequest& request, const std::string& filePath);
  std::shared_ptr<URLSessionTask> downloadTaskWithRequest(const URLRequest& request);

  // Lets running tasks end, then tells the delegate and lets it go. New tasks are refused at once.
  void finishTasksAndInvalidate();
  // Cancels running tasks, then as above.
  void invalidateAndCancel();
  bool isInvalidated() const;
  size_t runningTaskCount() const;

  // Tells the delegate of the live background session with this identifier, on its queue, that
  // all its events were delivered. False when no such session lives.
  static bool deliverBackgroundEvents(const std::string& identifier);
  // Whether a redirect from one URL to the other may be followed: to https, or to plain http only
  // from plain http between loopback hosts (local servers); never from https down to plain http.
  // Where a request may go at all is SecureTransport's rule; URLs are read by URLOrigin::ofURL.
  static bool isRedirectAllowed(const std::string& from, const std::string& to);
  // Same scheme, host (case-insensitive) and port, the default port counting as given.
  static bool isSameOrigin(const std::string& a, const std::string& b);
  // The process's normal end has begun.
  static bool hasProcessEndBegun();
  // The end has begun and the grace it gives work in flight (a few seconds) is over: the transfers
  // still running are cut, a task resumed from now on fails at once as cancelled, and work that
  // waits on an answer (decoding it) should give up too.
  static bool isPastProcessEndGrace();
  // When that grace ends, in seconds of the steady clock (the system's monotonic clock, the same in
  // every process), once the end has begun.
  static std::optional<double> processEndCutSeconds();
  // The grace's length (5 s unless set). A test sets it to drive the end by its own events instead
  // of waiting the grace out; set after the end has begun, it moves the cut (0: at once).
  static void setProcessEndGrace(double seconds);
  // Transfers of every session wait for the process's main work to have shown something: from
  // holdTransfers() on, a resumed task is kept (running, no transfer) until releaseHeldTransfers()
  // starts it. A task still kept when the process's end begins fails as cancelled without a
  // transfer, so a run that ends before it shows anything never loads the network library; its
  // work is retried by the next run as after any failure.
  static void holdTransfers();
  static void releaseHeldTransfers();
  // Runs start now when transfers are not held; while they are, keeps it and runs it on a global
  // queue once they are released. For a caller whose request itself costs work that a run ending
  // first should not pay (a digest in its URL). A start still kept when the end begins is dropped:
  // like a held task, its work is left to the next run, and `dropped` (when given) runs in its place
  // on a global queue, before the end drains the queues, so that the caller ends it as cancelled.
  static void whenTransfersGo(std::function<void()> start, std::function<void()> dropped = nullptr);
  // Work on its way to a transfer: from when a layer decides to send (an upload of what an earlier
  // run stored, asked for as it loads) until its task is resumed or the work ends without one. The
  // process's end lets such work reach its transfer before the grace begins, so that the grace
  // bounds the wait on the network and never the local work before it (on a busy machine that
  // alone can outlast it): the end first drops the held starts and tasks, then waits until no
  // handle is left (at most kTransferOnItsWayBound, a guard against a handle never dropped), then
  // begins. The handle is dropped once the task is resumed; work queued behind another transfer
  // waits on the network and holds none.
  using TransferOnItsWay = std::shared_ptr<void>;
  static TransferOnItsWay transferOnItsWay();
  static constexpr double kTransferOnItsWayBound = 60;
  // Live sessions: every session not yet fully invalidated.
  static size_t liveSessionCount();

  // ---- Internal ----
  struct Token {};
  URLSession(Token, URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
             std::shared_ptr<DispatchQueue> delegateQueue);
  void startTask(const std::shared_ptr<URLSessionTask>& task);
  void launchTask(const std::shared_ptr<URLSessionTask>& task);
  void taskEnded(const std::shared_ptr<URLSessionTask>& task);

 private:
  void refuseTask(const std::shared_ptr<URLSessionTask>& task, const Error& error);
  std::shared_ptr<URLSessionTask> makeTask(URLSessionTask::Kind kind, const URLRequest& request);
  void invalidate(bool cancel);
  void finishInvalidationIfIdle();

  URLSessionConfiguration configuration_;
  std::shared_ptr<URLSessionDelegate> delegate_;
  std::shared_ptr<DispatchQueue> delegateQueue_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<URLSessionTask>> running_;
  bool invalidating_ = false;
  bool invalidated_ = false;
  bool shared_ = false;
};
