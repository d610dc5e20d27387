// Work begun ahead on a worker, run by whoever comes first.
#include "platform/dispatch/WorkAhead.h"

#include <utility>

#include "platform/dispatch/DispatchQueue.h"

std::shared_ptr<WorkAhead> WorkAhead::start(std::function<void()> work, DispatchQoS qos) {
  auto ahead = std::make_shared<WorkAhead>(std::move(work));
  DispatchQueue::global(qos)->async([ahead] {
    if (ahead->beginOrWait(false)) ahead->run();
  });
  return ahead;
}

bool WorkAhead::beginOrWait(bool wait) {
  std::unique_lock lock(mutex_);
  if (stage_ == Stage::waiting) {
    stage_ = Stage::running;
    return true;
  }
  if (wait) finished_.wait(lock, [this] { return stage_ == Stage::over; });
  return false;
}

void WorkAhead::run() {
  try {
    work_();
  } catch (...) { thrown_ = std::current_exception(); }
  std::function<void()> spent;
  std::lock_guard lock(mutex_);
  spent.swap(work_);  // what it holds goes with the caller's (after the lock is let go)
  stage_ = Stage::over;
  done_.store(true, std::memory_order_release);
  finished_.notify_all();
}

void WorkAhead::runOrWait() {
  if (!done() && beginOrWait(true)) run();
  if (thrown_) std::rethrow_exception(thrown_);
}

void WorkAhead::dropOrWait() {
  if (done() || !beginOrWait(true)) return;
  std::function<void()> spent;
  std::lock_guard lock(mutex_);
  spent.swap(work_);
  stage_ = Stage::over;
  finished_.notify_all();
}
