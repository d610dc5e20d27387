// Work begun on a worker ahead of the one who needs its result: whoever comes first runs it, the
// worker or the caller that needs it before the worker has begun (so no caller waits on a busy
// pool), and a later caller waits for the run under way.
//
//   auto ahead = WorkAhead::start([&] { metadata = readMetadata(); });
//   encodePixels();
//   ahead->runOrWait();   // the work has run; what it threw is thrown here
//
// The work runs at most once, and never after runOrWait or dropOrWait has returned, so it may use
// what the caller keeps until then: the worker that comes later finds nothing to do.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/dispatch/DispatchTime.h"

class WorkAhead {
 public:
  // Hands the work to a worker: a helper that looks for such work while it keeps coming, or when
  // that one is busy, the global queue of qos.
  static std::shared_ptr<WorkAhead> start(std::function<void()> work, DispatchQoS qos = DispatchQoS::userInitiated);

  // Runs the work here unless it has begun; waits for it when it is under way. Throws what it threw.
  void runOrWait();
  // Drops the work when it has not begun, waits for it when it is under way; never throws.
  void dropOrWait();
  // Runs the work unless it has begun or been dropped: what the worker it was handed to does.
  void runAhead();
  // Whether the work has run to its end (a caller may then use its results without waiting).
  bool done() const { return done_.load(std::memory_order_acquire); }

  explicit WorkAhead(std::function<void()> work) : work_(std::move(work)) {}

 private:
  enum class Stage { waiting, running, over };
  // True when the caller is to run the work now; otherwise waits until no run is under way.
  bool beginOrWait(bool wait);
  void run();

  std::mutex mutex_;
  std::condition_variable finished_;
  Stage stage_ = Stage::waiting;
  std::function<void()> work_;  // let go of once over
  std::exception_ptr thrown_;
  std::atomic<bool> done_{false};
};
