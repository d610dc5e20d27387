// A test's bounded wait for a dispatch semaphore's signal or a group's end, on the real clock.
#pragma once

#include <concepts>
#include <memory>
#include <string_view>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/DispatchTime.h"
#include "tests/support/TestWaitFor.h"

// A semaphore or a group: what waits with a deadline on the platform clock.
template <class Waitable>
concept DispatchWaitable = requires(Waitable& waitable) {
  { waitable.wait(DispatchTime::now()) } -> std::same_as<DispatchTimeoutResult>;
};

// Takes one signal of a semaphore (or sees a group end), waiting at most `seconds` of real time;
// false at the bound, naming what did not come. Their own deadlines are on the platform clock, which
// a test's virtual clock holds still, so the bound is kept here: each look never blocks (a deadline
// of now has passed on either clock). A signal that comes after the test gave up must find the
// semaphore alive: share it (DispatchSemaphore::create) with what signals it.
template <DispatchWaitable Waitable>
::testing::AssertionResult waitFor(Waitable& waitable, std::string_view what, double seconds = kTestWaitSeconds) {
  return waitFor([&] { return waitable.wait(DispatchTime::now()) == DispatchTimeoutResult::success; }, what, seconds);
}

template <DispatchWaitable Waitable>
::testing::AssertionResult waitFor(const std::shared_ptr<Waitable>& waitable, std::string_view what,
                                   double seconds = kTestWaitSeconds) {
  return waitFor(*waitable, what, seconds);
}
