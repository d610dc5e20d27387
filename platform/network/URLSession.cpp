// URL sessions: task creation, the registry of live sessions, invalidation and background events.
#include "platform/network/URLSession.h"

#include <algorithm>
#include <atomic>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/network/CurlTransfer.h"
#include "platform/network/SecureTransport.h"
#include "platform/network/TransferProcessEnd.h"
#include "platform/network/URLError.h"

namespace {

// Creates sessions and their tasks, and carries each task from resume to its end. startTask
// records the task as running, then refuses it, keeps it while transfers are held, or hands it to
// a pool worker that runs CurlTransferRun. taskEnded takes it off the list, and the last one out
// completes a pending invalidation, which frees the delegate and drops the session from the
// process-wide registry. Three kinds of lock guard this state: the registry's, the held transfers'
// and one per session. Callbacks are run or queued outside them.
std::mutex& registryMutex() {
  static std::mutex mutex;
  return mutex;
}

// Sessions are kept alive by the system until invalidated, whoever else holds them.
std::vector<std::shared_ptr<URLSession>>& liveSessions() {
  // Never deleted, so no destructor runs at exit while a worker may still use the list.
  static auto* sessions = new std::vector<std::shared_ptr<URLSession>>();
  return *sessions;
}

// Shared by all sessions, so an identifier is unique in the process and not just within its
// session.
std::atomic<uint64_t> gNextTaskIdentifier{1};

// The tasks kept while transfers are held, and whether the process's end has let them go.
struct HeldTransfers {
  std::mutex mutex;
  bool holding = false;
  // Set by TransferFailHeldAtTheEnd and never cleared. While holding is also set, new arrivals are
  // ended instead of kept, since nobody would come back for them.
  bool ended = false;
  std::vector<std::pair<std::shared_ptr<URLSession>, std::shared_ptr<URLSessionTask>>> tasks;
  // whenTransfersGo's, in their order: each start with what runs instead when the end drops it.
  std::vector<std::pair<std::function<void()>, std::function<void()>>> starts;
};

HeldTransfers& held() {
  static auto* transfers = new HeldTransfers();
  return *transfers;
}

}  // namespace

// The tasks kept until the end fail as cancelled there, before the end drains the queues.
void TransferFailHeldAtTheEnd() {
  decltype(HeldTransfers::tasks) tasks;
  decltype(HeldTransfers::starts) starts;  // dropped outside the lock
  {
    std::lock_guard<std::mutex> lock(held().mutex);
    // Set under the same lock as the swaps: a task arriving at that moment is either in the
    // swapped list or sees ended, and cannot be left behind.
    held().ended = true;
    tasks.swap(held().tasks);
    starts.swap(held().starts);
  }
  for (auto& entry : tasks)
    DispatchQueue::global(DispatchQoS::utility)->async([session = entry.first, task = entry.second] {
      // The last argument is the one launchTask sets for a task resumed after the end's cut: the
      // task is to end without a transfer.
      CurlTransferRun(session, task, true);
    });
  for (auto& entry : starts)
    if (entry.second) DispatchQueue::global(DispatchQoS::utility)->async(std::move(entry.second));
}

URLSession::URLSession(Token, URLSessionConfiguration configuration, std::shared_ptr<URLSessionDelegate> delegate,
                       std::shared_ptr<DispatchQueue> delegateQueue)
    : configuration_(std::move(configuration)), delegate_(std::move(delegate)),
      delegateQueue_(std::move(delegateQueue)) {}

std::shared_ptr<URLSession> URLSession::sessionWithConfiguration(const URLSessionConfiguration& configuration,
                                                                 std::shared_ptr<URLSessionDelegate> delegate,
                                                                 std::shared_ptr<DispatchQueue> delegateQueue) {
  if (!delegateQueue) delegateQueue = DispatchQueue::create("com.corvantis.URLSession.delegate");
  auto session = std::make_shared<URLSession>(Token{}, configuration, std::move(delegate), std::move(delegateQueue));
  // From here the registry holds a reference, so a caller may drop its own and the session lives
  // until it is invalidated.
  std::lock_guard<std::mutex> lock(registryMutex());
  liveSessions().push_back(session);
  return session;
}

// The static is initialised once even when threads race for it. shared_ makes invalidate() return
// without effect, so this session stays usable for the whole process.
std::shared_ptr<URLSession> URLSession::sharedSession() {
  static std::shared_ptr<URLSession> shared = [] {
    auto session = sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration());
    session->shared_ = true;
    return session;
  }();
  return shared;
}

std::shared_ptr<URLSessionDelegate> URLSession::delegate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delegate_;
}

std::shared_ptr<URLSessionTask> URLSession::makeTask(URLSessionTask::Kind kind, const URLRequest& request) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (invalidating_) return nullptr;
  }
  // The task gets only a weak reference, so a task that is never resumed does not by itself keep
  // its session alive.
  return std::make_shared<URLSessionTask>(kind, gNextTaskIdentifier++, request, weak_from_this());
}

std::shared_ptr<URLSessionTask> URLSession::dataTaskWithRequest(const URLRequest& request) {
  return makeTask(URLSessionTask::Kind::data, request);
}

std::shared_ptr<URLSessionTask> URLSession::dataTaskWithRequest(const URLRequest& request,
                                                                URLSessionTask::DataCompletion completion) {
  auto task = makeTask(URLSessionTask::Kind::data, request);
  // makeTask gives null once invalidation has begun, and that null is passed on to the caller.
  if (task) task->completion = std::move(completion);
  return task;
}

std::shared_ptr<URLSessionTask> URLSession::uploadTaskWithRequest(const URLRequest& request, const Data& body) {
  auto task = makeTask(URLSessionTask::Kind::upload, request);
  if (task) task->uploadBody.data = body;
  return task;
}

std::shared_ptr<URLSessionTask> URLSession::uploadTaskWithRequestFromFile(const URLRequest& request,
                                                                          const std::string& filePath) {
  auto task = makeTask(URLSessionTask::Kind::upload, request);
  if (task) task->uploadBody.filePath = filePath;
  return task;
}

std::shared_ptr<URLSessionTask> URLSession::downloadTaskWithRequest(const URLRequest& request) {
  return makeTask(URLSessionTask::Kind::download, request);
}

void URLSession::startTask(const std::shared_ptr<URLSessionTask>& task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Listed before anything can refuse or hold the task, so an invalidation waits for it. Each
    // path from here must therefore lead to taskEnded, or the session never finishes invalidating.
    running_.push_back(task);
  }
  auto self = shared_from_this();
  // Every task passes here: one bound anywhere but over HTTPS or to a loopback address ends at
  // once, before anything is sent, whoever built its request.
  const std::string url = task->currentRequest().URL();
  if (!SecureTransport::allows(url)) {
    refuseTask(task, SecureTransport::refusal(url));
    return;
  }
  {
    std::lock_guard<std::mutex> lock(held().mutex);
    if (held().holding) {
      // A kept task stays in running_ and holds its session through the pair, so an invalidation
      // in the meantime waits for its release or for the end.
      if (!held().ended) {
        held().tasks.emplace_back(self, task);
        return;
      }
      DispatchQueue::global(DispatchQoS::utility)->async([self, task] { CurlTransferRun(self, task, true); });
      return;
    }
  }
  launchTask(task);
}

// The task's one completion, on the delegate queue, as a transfer that failed before it began.
void URLSession::refuseTask(const std::shared_ptr<URLSessionTask>& task, const Error& error) {
  task->finish(error);
  auto self = shared_from_this();
  delegateQueue_->async([self, task, delegate = this->delegate(), error] {
    if (task->completion) {
      // Moved out and cleared before the call, so it cannot run a second time and what it captured
      // is freed when this block ends.
      auto completion = std::move(task->completion);
      task->completion = nullptr;
      completion(std::nullopt, nullptr, error);
    } else if (delegate) {
      delegate->didCompleteWithError(self, task, error);
    }
    // Comes after the callback: the delegate hears of the task's completion before the
    // invalidation that this call may trigger.
    self->taskEnded(task);
  });
}

void URLSession::launchTask(const std::shared_ptr<URLSessionTask>& task) {
  auto self = shared_from_this();
  // Transfers block on the network, so each runs on a worker of the pool, which grows as needed.
  // One resumed once the process's end has cut the transfers in flight is not started at all (work
  // deferred to the end, such as a last upload, still runs within the end's grace).
  bool afterEnd = isPastProcessEndGrace();
  // afterEnd is read at the time of resuming and not on the worker, so a task resumed before the
  // cut is not taken for a late one because its worker started slowly.
  DispatchQueue::global(DispatchQoS::utility)->async([self, task, afterEnd] { CurlTransferRun(self, task, afterEnd); });
}

void URLSession::holdTransfers() {
  std::lock_guard<std::mutex> lock(held().mutex);
  held().holding = true;
}

void URLSession::releaseHeldTransfers() {
  decltype(HeldTransfers::tasks) tasks;
  decltype(HeldTransfers::starts) starts;
  {
    std::lock_guard<std::mutex> lock(held().mutex);
    // A release without a hold does nothing.
    if (!held().holding) return;
    held().holding = false;
    tasks.swap(held().tasks);
    starts.swap(held().starts);
  }
  // Started outside the lock. These tasks passed the transport check in startTask, so they go
  // straight to launchTask.
  for (auto& [session, task] : tasks) session->launchTask(task);
  for (auto& start : starts) DispatchQueue::global(DispatchQoS::utility)->async(std::move(start.first));
}

// While transfers are held and the end has not come, both functions are kept and just one of them
// will run. Once the end has come, dropped is queued at once. When nothing is held, start runs on
// the caller's own thread before this returns.
void URLSession::whenTransfersGo(std::function<void()> start, std::function<void()> dropped) {
  {
    std::lock_guard<std::mutex> lock(held().mutex);
    if (held().holding) {
      if (!held().ended) held().starts.emplace_back(std::move(start), std::move(dropped));
      else if (dropped) DispatchQueue::global(DispatchQoS::utility)->async(std::move(dropped));
      return;
    }
  }
  start();
}

void URLSession::taskEnded(const std::shared_ptr<URLSessionTask>& task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    running_.erase(std::remove(running_.begin(), running_.end(), task), running_.end());
  }
  finishInvalidationIfIdle();
}

void URLSession::finishTasksAndInvalidate() { invalidate(false); }
void URLSession::invalidateAndCancel() { invalidate(true); }

void URLSession::invalidate(bool cancel) {
  std::vector<std::shared_ptr<URLSessionTask>> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first call decides: a repeated one returns here, as does a call on the shared session.
    if (shared_ || invalidating_) return;
    invalidating_ = true;
    running = running_;
  }
  if (cancel) {
    // Works on a copy without the lock, because taskEnded takes the same mutex and edits running_
    // as tasks end.
    for (auto& task : running) task->cancel();
  }
  // Needed for a session with nothing running, for which no taskEnded would come to finish the
  // job.
  finishInvalidationIfIdle();
}

// Called both by invalidate and after each task's end. invalidated_ is tested and set under one
// lock, so the closing block is queued once even when two last tasks end together.
void URLSession::finishInvalidationIfIdle() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!invalidating_ || invalidated_ || !running_.empty()) return;
    invalidated_ = true;
  }
  auto self = shared_from_this();
  delegateQueue_->async([self] {
    std::shared_ptr<URLSessionDelegate> delegate;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // Taking the delegate out of the session breaks a cycle in which the delegate holds the
      // session. It is called after the lock is released, so it may use the session freely.
      delegate = std::move(self->delegate_);
    }
    if (delegate) delegate->didBecomeInvalidWithError(self, std::nullopt);
    std::lock_guard<std::mutex> lock(registryMutex());
    auto& sessions = liveSessions();
    // The block's own reference keeps the session alive past this erase, so its destructor does
    // not run under the registry lock.
    sessions.erase(std::remove(sessions.begin(), sessions.end(), self), sessions.end());
  });
}

// True from the moment invalidation is asked for, while earlier tasks may still be running.
bool URLSession::isInvalidated() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return invalidating_;
}

size_t URLSession::runningTaskCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_.size();
}

bool URLSession::deliverBackgroundEvents(const std::string& identifier) {
  std::shared_ptr<URLSession> found;
  {
    std::lock_guard<std::mutex> lock(registryMutex());
    for (auto& session : liveSessions()) {
      // isInvalidated takes the session's mutex under the registry's. Code holding a session's
      // mutex must therefore not take the registry's, or the two could deadlock. Where identifiers
      // repeat, the session registered first is used.
      if (session->configuration_.kind() == URLSessionConfiguration::Kind::background &&
          session->configuration_.identifier() == identifier && !session->isInvalidated()) {
        found = session;
        break;
      }
    }
  }
  if (!found) return false;
  found->delegateQueue_->async([found] {
    if (auto delegate = found->delegate()) delegate->didFinishEventsForBackgroundURLSession(found);
  });
  return true;
}

size_t URLSession::liveSessionCount() {
  std::lock_guard<std::mutex> lock(registryMutex());
  return liveSessions().size();
}
