// Run-loop timers (NSTimer): fire on the main run loop when it runs, on the platform clock.
//
//   auto t = Timer::scheduledTimerWithTimeInterval(1.0, true, [](Timer& t) { ... });
//   auto u = Timer::timerWithTimeInterval(0.3, false, [](Timer&) { ... });
//   RunLoop::main().addTimer(u, kRunLoopCommonModes);
//   t->invalidate();
//
// The run loop keeps a valid timer alive; invalidate() stops it and drops the block. A repeating
// timer whose fire is still waiting for the main thread does not pile up further fires.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class Timer : public std::enable_shared_from_this<Timer> {
 public:
  using Block = std::function<void(Timer&)>;

  // Made but not scheduled: add it to a run loop.
  static std::shared_ptr<Timer> timerWithTimeInterval(double interval, bool repeats, Block block, Value userInfo = {});
  // Made and added to the current run loop in the default mode.
  static std::shared_ptr<Timer> scheduledTimerWithTimeInterval(double interval, bool repeats, Block block,
                                                               Value userInfo = {});

  // Runs the block now; a non-repeating timer is then invalidated.
  void fire();
  void invalidate();
  bool isValid() const;
  double timeInterval() const { return interval_; }
  bool repeats() const { return repeats_; }
  const Value& userInfo() const { return userInfo_; }
  Date fireDate() const;
  // Moves the next fire to date (the platform's setFireDate:).
  void setFireDate(Date date);
  double tolerance() const;
  void setTolerance(double tolerance);

  struct Token {};
  Timer(Token, double interval, bool repeats, Block block, Value userInfo);

 private:
  friend class RunLoop;
  void schedule();
  void armLocked();
  std::function<void()> due(unsigned long generation);
  void runBlock();

  mutable std::mutex mutex_;
  const double interval_;
  const bool repeats_;
  Block block_;
  const Value userInfo_;
  double deadline_ = 0;  // next fire, on the uptime axis
  double tolerance_ = 0;
  bool valid_ = true;
  bool scheduled_ = false;
  bool firePending_ = false;
  unsigned long generation_ = 0;
};
