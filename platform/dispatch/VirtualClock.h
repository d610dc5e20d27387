// A hand-driven clock for tests: installs itself as the platform clock while it lives.
//
//   VirtualClock clock;                       // wall 2023-11-14T22:13:20Z, uptime 1000 s
//   DispatchQueue::main()->after(0.5, [&] { ran = true; });
//   clock.advance(0.5);                       // fires what fell due, in deadline order
//   RunLoop::main().runUntil([&] { return ran; });
//   clock.advanceRunningMain(1.0);            // the same, pumping the main queue at each deadline
//
// advance() moves wall time and uptime together, stopping at each deadline on the way so that
// every timer, after and run-loop timer is enqueued on its queue at its own time and in order.
// A block enqueued on a queue other than the main queue has run before advance goes on (bounded
// at a few seconds of real time); main-queue blocks run when the test pumps RunLoop::main().
// Only one virtual clock may exist at a time. Deadlines still pending when it is destroyed are
// dropped: they belong to a time line that ends with it.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/foundation/Clock.h"

class VirtualClock final : public ClockSource {
 public:
  static constexpr double kDefaultNow = 1700000000.0;
  static constexpr double kDefaultUptime = 1000.0;

  explicit VirtualClock(double now = kDefaultNow, double uptime = kDefaultUptime);
  ~VirtualClock() override;
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  double now() const override { return now_.load(); }
  double uptime() const override { return uptime_.load(); }
  double bootTime() const override { return bootTime_.load(); }

  // Moves time forward by seconds (negative values are refused with an Exception).
  void advance(double seconds);
  // The same, and runs the main queue at every deadline on the way and at the end, so main-queue
  // work (afters, run-loop timers, display-link frames) also runs at its own time. Call it where
  // the main queue may run: the main thread, outside main-queue blocks or nested in one.
  void advanceRunningMain(double seconds);
  // Sets wall time alone, as when the user changes the system clock; uptime does not move.
  void setNow(double now);

 private:
  void moveTo(double uptime);
  void step(double seconds, bool runMain);

  std::atomic<double> now_;
  std::atomic<double> uptime_;
  std::atomic<double> bootTime_;
  std::mutex advanceMutex_;
};
