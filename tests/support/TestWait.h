// The bound on a test's wait for something it set going: a reply, a queue's work, another thread's
// or process's word. Minutes, since a sanitized test on a machine busy on every core takes many times
// its quiet time; never the run's budget, so that a wait that hangs fails well inside it, naming
// what it waited for (the assertion around the wait, or the wait's own message). A wait's bound is
// no timer: a test never sleeps to let a time pass.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

constexpr double kTestWaitSeconds = 300;
constexpr std::chrono::seconds kTestWait{static_cast<long>(kTestWaitSeconds)};

// Looks at done() about every millisecond until it holds (true) or `seconds` of real time have
// passed (false), for a state another thread or the kernel reaches with no event to wait on. The
// bound is on the clock, not a count of looks: on a loaded machine each millisecond's sleep may last
// ten.
inline bool pollUntil(const std::function<bool()>& done, double seconds = kTestWaitSeconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
