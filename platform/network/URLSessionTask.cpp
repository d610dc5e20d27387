// Task state shared between the caller, the transfer thread and the delegate queue.
#include "platform/network/URLSessionTask.h"

#include "platform/network/URLSession.h"

// Carries a task from Suspended through Running to Completed, passing Canceling when it is
// cancelled while running. The current request, response, error and state are guarded by one
// mutex, and their getters return copies, so no caller holds a reference into guarded data. The
// session is held weakly: a task does not keep it alive.
URLSessionTask::URLSessionTask(Kind kind, uint64_t identifier, URLRequest request, std::weak_ptr<URLSession> session)
    : kind_(kind), identifier_(identifier), originalRequest_(request), session_(std::move(session)),
      currentRequest_(std::move(request)) {}

URLRequest URLSessionTask::currentRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return currentRequest_;
}

std::shared_ptr<HTTPURLResponse> URLSessionTask::response() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return response_;
}

std::optional<Error> URLSessionTask::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

URLSessionTaskState URLSessionTask::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void URLSessionTask::resume() {
  {
    // This inner block drops the lock before the hand-over below. finish() locks the same
    // non-recursive mutex and would deadlock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != URLSessionTaskState::Suspended) return;
    state_ = URLSessionTaskState::Running;
  }
  if (auto session = session_.lock()) {
    session->startTask(shared_from_this());
  } else {
    finish(Error(kURLErrorDomain, -999));
  }
}

// Only marks the task. A suspended one keeps its state and gets just the flag, which isCancelled()
// reads without the lock.
void URLSessionTask::cancel() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == URLSessionTaskState::Completed) return;
  cancelled_ = true;
  if (state_ == URLSessionTaskState::Running) state_ = URLSessionTaskState::Canceling;
}

void URLSessionTask::setCurrentRequest(const URLRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  currentRequest_ = request;
}

void URLSessionTask::setResponse(std::shared_ptr<HTTPURLResponse> response) {
  std::lock_guard<std::mutex> lock(mutex_);
  response_ = std::move(response);
}

void URLSessionTask::finish(std::optional<Error> error) {
  // Error and state change under one lock, so a reader that sees Completed then finds the final
  // error.
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = std::move(error);
  state_ = URLSessionTaskState::Completed;
}
