// A test's bounded wait for a signal of a dispatch semaphore, on the real clock.
#pragma once

#include <memory>
#include <string_view>

#include "platform/dispatch/DispatchSemaphore.h"
#include "tests/support/TestWaitFor.h"

// Takes one signal of semaphore, waiting at most `seconds` of real time; false at the bound, naming
// what did not come. The semaphore's own deadlines are on the platform clock, which a test's virtual
// clock holds still, so the bound is kept here: each look takes a signal already given and never
// blocks (a deadline of now has passed on either clock). A signal that comes after the test gave up
// must find the semaphore alive: share it (DispatchSemaphore::create) with what signals it.
inline ::testing::AssertionResult waitFor(DispatchSemaphore& semaphore, std::string_view what,
                                          double seconds = kTestWaitSeconds) {
  return waitFor([&] { return semaphore.wait(DispatchTime::now()) == DispatchTimeoutResult::success; }, what, seconds);
}

inline ::testing::AssertionResult waitFor(const std::shared_ptr<DispatchSemaphore>& semaphore, std::string_view what,
                                          double seconds = kTestWaitSeconds) {
  return waitFor(*semaphore, what, seconds);
}
