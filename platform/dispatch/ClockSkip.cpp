// Skipping the system clock ahead to a deadline.
#include "platform/dispatch/ClockSkip.h"

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/TimerScheduler.h"
#include "platform/foundation/Clock.h"

void ClockSkip::skipTo(double uptime) {
  double now = Clock::uptime();
  if (uptime <= now) return;
  Clock::skipAhead(uptime - now);
  TimerScheduler::shared().clockJumped();
}

bool ClockSkip::runDueMainWork(double boundSeconds) {
  // The timer thread hands what fell due to the main queue, which wakes the loop.
  return RunLoop::main().runUntil(
      [] {
        double due = DispatchQueue::main()->nextScheduledUptime();
        return due < 0 || due > Clock::uptime();
      },
      boundSeconds);
}
