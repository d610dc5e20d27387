// One-shot named timers.
#include "sdk/measurement/model/scheduler/ZIDAlarm.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSourceTimer.h"
#include "platform/foundation/Clock.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"

// Runs a block once after a delay, with at most one schedule pending per alarm. Scheduling cancels
// what was pending, records the due time and starts a new timer. On firing, the handler cancels
// the alarm before running the block, so the block finds it idle and may schedule it again. The
// stored due time marks a schedule as pending, and cancel does nothing without it. The handler
// reaches the alarm through a shared cell that the destructor nulls.
ZIDAlarm::ZIDAlarm(std::shared_ptr<DispatchQueue> queue, const std::string& name)
    : queue_(std::move(queue)), name_(name.empty() ? "Timer" : name), self_(std::make_shared<ZIDAlarm*>(this)) {}

ZIDAlarm::~ZIDAlarm() {
  cancel();
  *self_ = nullptr;
}

void ZIDAlarm::runAfterDelay(double seconds, std::function<void()> block) {
  auto monitor = ZIDMonitor::sharedMonitor();
  if (!block) {
    monitor->logWithLevel(1, 2000, name_ + " tried to schedule an empty block");
    return;
  }
  // Must precede the new due time and timer, since cancel clears the one and stops the other.
  cancel();
  scheduledTimestamp_ = Date(Clock::now() + seconds);
  auto timer = DispatchSourceTimer::makeTimerSource(queue_);
  // Whole nanoseconds, as the platform's timers take them.
  double delay = static_cast<double>(static_cast<int64_t>(seconds * 1000000000.0)) / 1000000000.0;
  timer->schedule(DispatchTime::now() + delay, 0, 0);
  std::weak_ptr<ZIDAlarm*> weakSelf = self_;
  timer->setEventHandler([weakSelf, block = std::move(block)] {
    auto self = weakSelf.lock();
    if (!self || !*self) return;
    ZIDAlarm* alarm = *self;
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 2001, alarm->name_ + " fired");
    alarm->cancel();
    auto run = block;  // the block may destroy the alarm and with it this handler
    run();
  });
  timer->resume();
  timer_ = timer;
  monitor->logWithLevel(7, 2002, name_ + " scheduled to fire in approx. (s)", Value(seconds));
}

void ZIDAlarm::cancel() {
  if (!scheduledTimestamp_) return;
  auto monitor = ZIDMonitor::sharedMonitor();
  monitor->logWithLevel(7, 2003, name_ + " canceled");
  if (!hasActiveTimer()) {
    monitor->logWithLevel(4, 2004, name_ + " is not active");
  } else {
    timer_->cancel();
  }
  scheduledTimestamp_.reset();
}

bool ZIDAlarm::hasActiveTimer() const { return timer_ && !timer_->isCancelled(); }
