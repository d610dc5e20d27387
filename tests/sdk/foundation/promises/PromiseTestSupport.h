// Shared fixture of the promise tests: a virtual clock, the pumped main queue and the class group.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"
#include "tests/support/TestWait.h"

class PromiseTestBase : public ::testing::Test {
 protected:
  void SetUp() override { RIDUduzuvu::setDefaultDispatchQueue(DispatchQueue::main()); }

  void TearDown() override {
    RIDUduzuvu::setDefaultDispatchQueue(DispatchQueue::main());
    // Let queued callbacks finish so that the next test starts with an idle group.
    RunLoop::main().runUntil([] { return idle(); }, kTestWaitSeconds);
  }

  // Pumps the main queue until pred holds (bounded in real time).
  static bool pump(const std::function<bool()>& pred) { return RunLoop::main().runUntil(pred, kTestWaitSeconds); }
  // Runs the main-queue blocks that are ready now.
  static void drain() {
    while (RunLoop::main().runOnce() > 0) {}
  }
  // No promise pending and no promise callback queued or running.
  static bool idle() {
    return RIDUduzuvu::dispatchGroup()->wait(DispatchTime::now()) == DispatchTimeoutResult::success;
  }
  static Value errorValue(const char* domain, int64_t code) { return RIDUduzuvu::errorValue(Error(domain, code)); }

  VirtualClock clock;
};
