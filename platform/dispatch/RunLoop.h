// The application's main run loop: pumps the main queue and run-loop timers on the main thread.
//
//   RunLoop::main().run();                                   // the application's main loop, until stop()
//   RunLoop::main().runUntil([&] { return done; }, 5.0);     // tests: pump until done, at most 5 s real time
//   RunLoop::main().runOnce();                               // run what is ready now, never block
//   RunLoop::main().addTimer(timer, kRunLoopCommonModes);
//
// Only the main thread (the thread that started the process) has a run loop: current() is the main
// run loop everywhere, and timers added to it fire on the main thread. Running it from another
// thread throws Exception. Modes are accepted and treated as one mode: a timer added in any mode
// fires whenever the loop runs.
// With the virtual clock, time stands still inside runUntil: tests move it with VirtualClock::advance.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class Timer;

inline constexpr const char* kRunLoopDefaultMode = "kCFRunLoopDefaultMode";
inline constexpr const char* kRunLoopCommonModes = "kCFRunLoopCommonModes";
inline constexpr const char* kRunLoopTrackingMode = "UITrackingRunLoopMode";

class RunLoop {
 public:
  static RunLoop& main();
  static RunLoop& current() { return main(); }
  static bool isMainThread();

  // Runs until stop() is called (from any thread or from a block).
  void run();
  void stop();
  // Pumps until predicate() holds or timeoutSeconds of real time pass; returns predicate().
  bool runUntil(const std::function<bool()>& predicate, double timeoutSeconds = 10.0);
  // Runs the main-queue blocks that are ready now (also those they add), without blocking;
  // returns how many ran.
  size_t runOnce();
  // Pumps for a span of real time (a test that wants nothing to happen).
  void runFor(double seconds);

  void addTimer(const std::shared_ptr<Timer>& timer, const std::string& mode = kRunLoopDefaultMode);

  // Wakes a thread waiting in run/runUntil (new main-queue work arrived).
  void wakeUp();
  // Wakes a thread waiting in runUntil to look at its predicate again (the worker pool went idle);
  // costs one atomic load when none waits there.
  void workMayHaveEnded();

 private:
  RunLoop() = default;
  std::mutex mutex_;
  std::condition_variable wake_;
  uint64_t generation_ = 0;
  bool stopRequested_ = false;
  std::atomic<int> untilWaiters_{0};
};
