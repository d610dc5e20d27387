// Internal: every deadline of the dispatch layer (afters, timer sources, run-loop timers).
//
//   TimerScheduler::shared().schedule(deadlineUptime, queue, [] { return work; });
//
// When an entry falls due its producer runs (off any lock) and returns the work to enqueue on the
// entry's queue, or nothing (a cancelled timer, a coalesced fire). With the system clock a timer
// thread fires entries in real time; under the virtual clock nothing fires until VirtualClock
// advances, which fires due entries one by one in deadline order.
//
// An entry scheduled to run at exit is work the process must not lose (a deferred write): the end
// of the process fires it early instead of dropping it. One that runs last at exit waits until the
// process's other work has run, so that the changes made meanwhile go out in one write.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class DispatchQueue;

class TimerScheduler {
 public:
  using Producer = std::function<std::function<void()>()>;

  static TimerScheduler& shared();

  enum class AtExit { drop, run, runLast };

  void schedule(double deadline, std::shared_ptr<DispatchQueue> queue, Producer producer, AtExit atExit = AtExit::drop);

  // Manual mode: the timer thread stops firing. Leaving manual mode drops every pending entry,
  // since their deadlines belong to the clock that is going away.
  void setManual(bool manual);
  // Fires the earliest entry due at or before limit: calls setTime(deadline) first, then enqueues
  // the work and, for a block enqueued on a queue other than the main queue, waits until it has run
  // or until nothing in the process but the calling thread could move it on (it waits for this one).
  bool fireNextDue(double limit, const std::function<void(double)>& setTime);
  size_t pendingCount() const;
  // The clock moved on at once (Clock::skipAhead): the timer thread looks at its deadlines again.
  void clockJumped();
  // The earliest deadline of the work scheduled for queue, or -1 when it has none.
  double earliestDeadlineFor(const DispatchQueue* queue) const;
  // The end of the process: stops the timer thread's fires and drops every pending deadline, except those
  // that run at exit, whose work is enqueued at once on its queue, or held until
  // fireHeldUntilLast() when they run last. From then on what is scheduled is dropped (nothing
  // fires after the process's last moment), enqueued at once when it runs at exit, or held when it
  // runs last.
  void stop();
  // After stop(), once the process's queues are idle: enqueues the work held to run last, in the
  // order it was scheduled, and answers how many were enqueued.
  size_t fireHeldUntilLast();

  // The pool's looks at work that waits for a worker (WorkerPool.h) run on the timer thread, which
  // a start makes anyway, instead of on a thread of their own. They keep real time whatever the
  // clock: they go on in manual mode and after stop(). lookAt() asks for a look at a time (or
  // sooner, when one is already asked for sooner; the timer thread is made if there is none yet);
  // look, which is called off every lock and always the same function, answers when it wants to
  // look again, or nothing until lookAt() is called again.
  using LookTime = std::chrono::steady_clock::time_point;
  using Look = std::optional<LookTime> (*)();
  void lookAt(Look look, LookTime at);

  struct Impl;

 private:
  TimerScheduler();
  Impl* impl_;
};
