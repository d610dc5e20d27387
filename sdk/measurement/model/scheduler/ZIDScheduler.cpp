// Worker-queue runs with an exception guard.
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"

#include <exception>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Thread.h"
#include "platform/foundation/Exception.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"

namespace {

// The exception as a monitor context; one that is not a platform exception is named by its text.
Value exceptionContext(std::exception_ptr caught) {
  // Rethrowing lets the catch clauses choose by concrete type, which an exception_ptr does not
  // expose. The pointer must not be null; both callers pass the current exception from inside a
  // handler.
  try {
    std::rethrow_exception(caught);
  } catch (const Exception& exception) {
    return Value::object(std::make_shared<Exception>(exception));
  } catch (const std::exception& exception) {
    return Value::object(std::make_shared<Exception>(kGenericException, exception.what()));
  } catch (...) { return Value::object(std::make_shared<Exception>(kGenericException, "unknown exception")); }
}

}  // namespace

ZIDScheduler::ZIDScheduler(const std::string& workerQueueLabel)
    : workerQueue_(
          DispatchQueue::create(workerQueueLabel, DispatchQueue::Attributes::serial, DispatchQoS::background)) {}

void ZIDScheduler::scheduleOnWorkerQueueBlockID(const std::string& blockID, Block block) {
  if (!block) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 30005, "Nil block dispatched asynchronously on worker queue. Block ID=" + blockID + ".");
    return;
  }
  // The call returns before the block runs, so the closure owns the identifier and the block. It
  // does not capture the scheduler, because the guard is static.
  workerQueue_->async([blockID, block = std::move(block)] { runGuardedBlockID(blockID, block); });
}

bool ZIDScheduler::runGuardedBlockID(const std::string& blockID, const Block& block) {
  try {
    block();
    return true;
  } catch (...) {
    // The exception ends here. The false result is the caller's only sign of it, and the
    // asynchronous path ignores that result.
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 30000,
                                              "Exception on worker queue. Block ID=" + blockID + ". Exception",
                                              exceptionContext(std::current_exception()));
    return false;
  }
}

void ZIDScheduler::dispatchSyncOnWorkerQueueBlockID(const std::string& blockID, const Block& block) {
  if (!block) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        1, 30002, "Nil block dispatched synchronously on worker queue. Block ID=" + blockID + ".");
    return;
  }
  bool finished = false;
  // Capturing by reference works because sync returns only after the closure has run. Called from
  // a worker block, it would wait for a queue that is busy with that very block.
  workerQueue_->sync([&] {
    try {
      block();
      // Reached only when the block returns normally. A block that throws leaves the flag false
      // and so logs twice: 30003 with the exception, then 30004.
      finished = true;
    } catch (...) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          1, 30003, "Exception on worker queue when processing sync block. Block ID=" + blockID + ". Exception",
          exceptionContext(std::current_exception()));
    }
  });
  if (!finished) {
    ZIDMonitor::sharedMonitor()->logWithLevel(4, 30004, "Synchronous task failed. Block ID=" + blockID);
  }
}

// Tests only for the main thread, so a background thread other than the worker queue's passes too.
// It does not stop the caller, which must act on the answer.
bool ZIDScheduler::checkOnBackgroundThreadWithMethodName(std::string_view methodName) {
  if (!Thread::isMainThread()) return true;
  ZIDMonitor::sharedMonitor()->logWithLevel(
      1, 30001,
      "Method " + (methodName.empty() ? std::string("<empty method name>") : std::string(methodName)) +
          " should execute on background thread");
  return false;
}
