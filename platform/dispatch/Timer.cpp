// Run-loop timers.
#include "platform/dispatch/Timer.h"

#include <cmath>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/TimerScheduler.h"
#include "platform/foundation/Clock.h"

namespace {
// The platform raises intervals at or below zero to this.
constexpr double kMinimumInterval = 0.0001;
}  // namespace

Timer::Timer(Token, double interval, bool repeats, Block block, Value userInfo)
    : interval_(interval > 0 ? interval : kMinimumInterval), repeats_(repeats), block_(std::move(block)),
      userInfo_(std::move(userInfo)) {
  // The first deadline counts from creation, not from when the timer is added to a run loop, so
  // one added late may already be due.
  deadline_ = Clock::uptime() + interval_;
}

std::shared_ptr<Timer> Timer::timerWithTimeInterval(double interval, bool repeats, Block block, Value userInfo) {
  return std::make_shared<Timer>(Token{}, interval, repeats, std::move(block), std::move(userInfo));
}

std::shared_ptr<Timer> Timer::scheduledTimerWithTimeInterval(double interval, bool repeats, Block block,
                                                             Value userInfo) {
  auto timer = timerWithTimeInterval(interval, repeats, std::move(block), std::move(userInfo));
  RunLoop::current().addTimer(timer, kRunLoopDefaultMode);
  return timer;
}

void Timer::schedule() {
  std::lock_guard lock(mutex_);
  // Adding the same timer again changes nothing, so it never has two live entries from being added
  // twice.
  if (!valid_ || scheduled_) return;
  scheduled_ = true;
  armLocked();
}

// Call with mutex_ held. An entry armed earlier stays in the scheduler, but the new generation
// makes due() return nothing for it.
void Timer::armLocked() {
  ++generation_;
  TimerScheduler::shared().schedule(
      deadline_, DispatchQueue::main(),
      [self = shared_from_this(), generation = generation_] { return self->due(generation); });
}

std::function<void()> Timer::due(unsigned long generation) {
  std::lock_guard lock(mutex_);
  if (!valid_ || generation != generation_) return {};
  if (repeats_) {
    double next = deadline_ + interval_;
    double now = Clock::uptime();
    // Skips missed fires but keeps the rhythm: with deadline 10, interval 1 and now 13.5, next
    // goes from 11 to 14. The 1e-9 keeps it past now on an exact hit: now 13 also gives 14.
    if (next <= now) next += std::ceil((now - next) / interval_ + 1e-9) * interval_;
    deadline_ = next;
    armLocked();
  }
  // The next deadline is armed by now, so swallowing this fire does not end the series.
  if (firePending_) return {};
  firePending_ = true;
  return [self = shared_from_this()] {
    {
      std::lock_guard lock(self->mutex_);
      // Cleared before the block runs, so a deadline reached during a slow block can enqueue one
      // more fire.
      self->firePending_ = false;
    }
    self->runBlock();
  };
}

void Timer::runBlock() {
  Block block;
  {
    std::lock_guard lock(mutex_);
    if (!valid_) return;
    // The copy lets the block run unlocked and call invalidate(), which empties block_.
    block = block_;
  }
  if (block) block(*this);
  if (!repeats_) invalidate();
}

void Timer::fire() { runBlock(); }

void Timer::invalidate() {
  Block dropped;
  {
    std::lock_guard lock(mutex_);
    if (!valid_) return;
    valid_ = false;
    ++generation_;
    dropped = std::move(block_);
    block_ = nullptr;
  }
  // dropped dies here, outside the lock: the block may own this timer.
}

bool Timer::isValid() const {
  std::lock_guard lock(mutex_);
  return valid_;
}

Date Timer::fireDate() const {
  std::lock_guard lock(mutex_);
  // The deadline is on the uptime axis; the time left until it is added to wall time.
  return Date(Clock::now() + (deadline_ - Clock::uptime()));
}

void Timer::setFireDate(Date date) {
  std::lock_guard lock(mutex_);
  if (!valid_) return;
  deadline_ = Clock::uptime() + (date.timeIntervalSince1970() - Clock::now());
  if (scheduled_) armLocked();
}

double Timer::tolerance() const {
  std::lock_guard lock(mutex_);
  return tolerance_;
}

void Timer::setTolerance(double tolerance) {
  std::lock_guard lock(mutex_);
  tolerance_ = tolerance > 0 ? tolerance : 0;
}
