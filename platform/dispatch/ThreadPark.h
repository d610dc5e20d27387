// The end of a dispatch thread's working life at the process's end.
//
//   std::unique_lock lock(mutex_);
//   if (stopped_) ThreadParkForever(lock);   // lets go of the lock, never returns
//
// A stopped pool's workers, the timer thread and the work-ahead helper are parked instead of being
// joined: a thread that ends frees its stacks and its malloc arena's spare memory, and each unmap
// while other threads live costs every processor a TLB flush. A parked thread holds no lock, never
// runs again, and goes with the process.
#pragma once

#include <mutex>

[[noreturn]] void ThreadParkForever(std::unique_lock<std::mutex>& lock);
