// The display-link stand-in, a 60 Hz run-loop timer.
#include "platform/dispatch/DisplayLink.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/Timer.h"
#include "platform/foundation/Clock.h"

// Drives an action from a repeating timer whose block holds the link, so the two keep each other
// alive until removal or invalidation drops timer_. mutex_ guards the state and is let go before
// the run loop or the action is called.
std::shared_ptr<DisplayLink> DisplayLink::displayLinkWithTarget(Action action) {
  return std::make_shared<DisplayLink>(Token{}, std::move(action));
}

DisplayLink::DisplayLink(Token, Action action) : action_(std::move(action)) {}

void DisplayLink::addToRunLoop(RunLoop& runLoop, const std::string& mode) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(mutex_);
    // One timer at most: adding again does nothing until removeFromRunLoop() has cleared timer_,
    // and after invalidate() it does nothing for good.
    if (invalidated_ || timer_) return;
    // The timer's block holds the link: the run loop owns both until invalidate().
    timer_ = Timer::timerWithTimeInterval(kFrameDuration, true, [self = shared_from_this()](Timer&) { self->frame(); });
    timer = timer_;
  }
  runLoop.addTimer(timer, mode);
}

void DisplayLink::removeFromRunLoop(RunLoop& /*runLoop*/, const std::string& /*mode*/) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard lock(mutex_);
    timer.swap(timer_);
  }
  if (timer) timer->invalidate();
}

void DisplayLink::invalidate() {
  {
    std::lock_guard lock(mutex_);
    invalidated_ = true;
  }
  removeFromRunLoop(RunLoop::main(), "");
  // Declared before the lock, so destroyed after its release: destructors of what the action
  // captured do not run under mutex_.
  Action dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(action_);
}

void DisplayLink::frame() {
  Action action;
  {
    std::lock_guard lock(mutex_);
    if (invalidated_ || paused_) return;
    timestamp_ = Clock::uptime();
    // Calling a copy without the lock lets the action call invalidate() or setPaused() on this
    // link without a deadlock.
    action = action_;
  }
  if (action) action(*this);
}

bool DisplayLink::isPaused() const {
  std::lock_guard lock(mutex_);
  return paused_;
}

void DisplayLink::setPaused(bool paused) {
  std::lock_guard lock(mutex_);
  paused_ = paused;
}

double DisplayLink::timestamp() const {
  std::lock_guard lock(mutex_);
  return timestamp_;
}

double DisplayLink::targetTimestamp() const {
  std::lock_guard lock(mutex_);
  return timestamp_ + kFrameDuration;
}
