// Timer dispatch sources.
#include "platform/dispatch/DispatchSourceTimer.h"

#include <cmath>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/TimerScheduler.h"
#include "platform/foundation/Exception.h"

// Runs a handler on a queue at a deadline, once or at an interval. Scheduling and resuming arm the
// shared timer scheduler, which calls fire at the deadline; fire counts the firing, arms the next
// one and returns the block that runs the handler. One mutex guards the state, while the handlers
// run outside it. Rescheduling, suspending, resuming and cancelling change the generation, which
// turns entries armed earlier into no-ops.
std::shared_ptr<DispatchSourceTimer> DispatchSourceTimer::makeTimerSource(std::shared_ptr<DispatchQueue> queue) {
  return std::make_shared<DispatchSourceTimer>(Token{}, queue ? std::move(queue) : DispatchQueue::global());
}

DispatchSourceTimer::DispatchSourceTimer(Token, std::shared_ptr<DispatchQueue> queue) : queue_(std::move(queue)) {}

void DispatchSourceTimer::schedule(DispatchTime deadline, double repeatingInterval, double leeway) {
  std::lock_guard lock(mutex_);
  deadline_ = deadline.uptime;
  // A zero, negative, infinite or NaN interval makes a one-shot timer.
  interval_ = (repeatingInterval > 0 && std::isfinite(repeatingInterval)) ? repeatingInterval : 0;
  leeway_ = leeway > 0 ? leeway : 0;
  scheduled_ = !deadline.isForever();
  ++generation_;
  armLocked();
}

// The caller holds mutex_. The entry carries the generation of this moment, which fire compares
// with the current one.
void DispatchSourceTimer::armLocked() {
  if (!scheduled_ || cancelled_ || suspended_ > 0) return;
  unsigned long generation = generation_;
  // The scheduler owns the source while it is armed, as the platform retains a resumed source.
  TimerScheduler::shared().schedule(deadline_, queue_,
                                    [self = shared_from_this(), generation] { return self->fire(generation); });
}

std::function<void()> DispatchSourceTimer::fire(unsigned long generation) {
  std::lock_guard lock(mutex_);
  if (generation != generation_ || cancelled_ || suspended_ > 0 || !scheduled_) return {};
  ++pending_;
  if (interval_ > 0) {
    double next = deadline_ + interval_;
    double now = Clock::uptime();
    // Stays on the original grid: with deadline 10, interval 2 and now 15, next goes from 12 to
    // 16. The 1e-9 pushes a next equal to now one interval on.
    if (next <= now) next += std::ceil((now - next) / interval_ + 1e-9) * interval_;  // skip missed intervals
    deadline_ = next;
    armLocked();
  } else {
    scheduled_ = false;
  }
  // At most one block waits at a time: three firings before it runs give one handler call with
  // data() at 3.
  if (handlerQueued_) return {};
  handlerQueued_ = true;
  return [self = shared_from_this()] {
    std::function<void()> handler;
    {
      std::lock_guard lock(self->mutex_);
      self->handlerQueued_ = false;
      self->data_ = self->pending_;
      self->pending_ = 0;
      // Checked again because a cancel or suspend may arrive after the block was queued.
      if (self->cancelled_ || self->suspended_ > 0) return;
      handler = self->handler_;
    }
    if (handler) handler();
  };
}

void DispatchSourceTimer::setEventHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  if (!cancelled_) handler_ = std::move(handler);
}

void DispatchSourceTimer::setCancelHandler(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  if (!cancelled_) cancelHandler_ = std::move(handler);
}

void DispatchSourceTimer::resume() {
  {
    std::lock_guard lock(mutex_);
    if (suspended_ == 0) throw Exception(kInternalInconsistencyException, "resume of a source that is not suspended");
    // Suspensions nest, so only the resume matching the first suspend arms the timer.
    if (--suspended_ > 0) return;
    ++generation_;
    armLocked();  // a deadline that passed while suspended fires at once
  }
}

void DispatchSourceTimer::suspend() {
  std::lock_guard lock(mutex_);
  ++suspended_;
  ++generation_;
}

void DispatchSourceTimer::cancel() {
  std::function<void()> handler, cancelHandler;
  {
    std::lock_guard lock(mutex_);
    if (cancelled_) return;
    cancelled_ = true;
    ++generation_;
    handler = std::move(handler_);
    cancelHandler = std::move(cancelHandler_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    handler_ = nullptr;
    cancelHandler_ = nullptr;
  }
  if (cancelHandler) queue_->async(std::move(cancelHandler));
  // handler is destroyed here, outside the lock: it may own this source.
}

bool DispatchSourceTimer::isCancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

unsigned long DispatchSourceTimer::data() const {
  std::lock_guard lock(mutex_);
  return data_;
}

double DispatchSourceTimer::interval() const {
  std::lock_guard lock(mutex_);
  return interval_;
}

double DispatchSourceTimer::leeway() const {
  std::lock_guard lock(mutex_);
  return leeway_;
}
