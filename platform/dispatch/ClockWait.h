// Internal: waiting on a condition variable until a deadline on the platform clock.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/dispatch/DispatchTime.h"
#include "platform/dispatch/WorkerPool.h"

namespace ClockWait {

// Waits until pred() holds or Clock::uptime() reaches deadline; returns pred(). Under a replaced
// clock (the virtual clock in tests) time moves only when someone advances it, so the wait looks
// at the clock again every few milliseconds instead of trusting the real duration.
template <class Predicate>
bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, DispatchTime deadline, Predicate pred) {
  if (pred()) return true;
  WorkerPool::Waiting waiting;
  while (!pred()) {
    if (deadline.isForever()) {
      cv.wait(lock);
      continue;
    }
    double remaining = deadline.uptime - Clock::uptime();
    if (remaining <= 0) return pred();
    double slice = Clock::source() == &Clock::systemSource() ? std::min(remaining, 1.0) : 0.002;
    cv.wait_for(lock, std::chrono::duration<double>(slice));
  }
  return true;
}

}  // namespace ClockWait
