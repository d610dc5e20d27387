// The hand-driven test clock.
#include "platform/dispatch/VirtualClock.h"

#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/TimerScheduler.h"
#include "platform/foundation/Exception.h"

VirtualClock::VirtualClock(double now, double uptime) : now_(now), uptime_(uptime), bootTime_(now - uptime) {
  if (Clock::source() != &Clock::systemSource()) {
    throw Exception(kInternalInconsistencyException, "another clock is already installed");
  }
  // Manual mode comes first, so the timer thread does not start entries by the virtual time.
  TimerScheduler::shared().setManual(true);
  Clock::setSource(this);
}

VirtualClock::~VirtualClock() {
  // The reverse order: pending entries are still held by manual mode here, and leaving it drops
  // them.
  Clock::setSource(nullptr);
  TimerScheduler::shared().setManual(false);
}

void VirtualClock::moveTo(double uptime) {
  double delta = uptime - uptime_.load();
  // An entry already overdue fires without turning time back.
  if (delta <= 0) return;
  now_.store(now_.load() + delta);
  uptime_.store(uptime);
}

void VirtualClock::advance(double seconds) { step(seconds, false); }

void VirtualClock::advanceRunningMain(double seconds) { step(seconds, true); }

void VirtualClock::step(double seconds, bool runMain) {
  // Written as a negation so that NaN is refused too.
  if (!(seconds >= 0)) throw Exception(kInvalidArgumentException, "the clock only moves forward");
  std::lock_guard lock(advanceMutex_);
  double target = uptime_.load() + seconds;
  if (runMain) RunLoop::main().runOnce();
  // Work armed along the way counts too: from uptime 1000, advance(1) fires a new repeating 0.5 s
  // timer at 1000.5 and 1001.
  while (TimerScheduler::shared().fireNextDue(target, [this](double deadline) { moveTo(deadline); })) {
    if (runMain) RunLoop::main().runOnce();
  }
  moveTo(target);
  if (runMain) RunLoop::main().runOnce();
}

void VirtualClock::setNow(double now) {
  now_.store(now);
  // Boot time shifts along, so it stays equal to wall time minus uptime.
  bootTime_.store(now - uptime_.load());
}
