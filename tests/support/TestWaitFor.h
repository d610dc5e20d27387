// A test's bounded waits that answer for the test: each returns false at its bound, saying what did
// not come, so that ASSERT_TRUE(waitFor(..., "the save's completion")) names what the test waited
// for. One for each kind of wait: a condition, a condition variable, a future (the dispatch
// semaphore and group are in DispatchWait.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <string_view>

#include "tests/support/TestWait.h"

// The answer of a wait that ended at its bound: false, naming what did not come, so that
// ASSERT_TRUE(waitFor(..., "the save's completion")) says what the test waited for.
inline ::testing::AssertionResult waitedInVain(std::string_view what, double seconds) {
  return ::testing::AssertionFailure() << "no " << what << " after " << seconds << " s of waiting";
}

// pollUntil, answering for the test: what it waited for when done() did not come to hold.
inline ::testing::AssertionResult waitFor(const std::function<bool()>& done, std::string_view what,
                                          double seconds = kTestWaitSeconds) {
  if (pollUntil(done, seconds)) return ::testing::AssertionSuccess();
  return waitedInVain(what, seconds);
}

// Waits on cv with lock held until pred() holds, at most `seconds` of real time.
template <class Predicate>
::testing::AssertionResult waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Predicate pred,
                                   std::string_view what, double seconds = kTestWaitSeconds) {
  if (cv.wait_for(lock, std::chrono::duration<double>(seconds), std::move(pred))) return ::testing::AssertionSuccess();
  return waitedInVain(what, seconds);
}

// Waits until a std::future or std::shared_future is ready (its get() then returns at once). A value
// set after the test gave up harms nothing only while its promise lives: hold the promise in a
// shared_ptr that the setter captures.
template <class Future>
requires requires(const Future& future) { future.wait_for(std::chrono::seconds(1)); }
::testing::AssertionResult waitFor(const Future& future, std::string_view what, double seconds = kTestWaitSeconds) {
  if (future.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready) {
    return ::testing::AssertionSuccess();
  }
  return waitedInVain(what, seconds);
}

// For a child process, whose exit status alone is its verdict: whether the wait held; when it did
// not, says on the standard error (which the test shows beside the status) what it waited for.
inline bool waitedOrSaid(const ::testing::AssertionResult& waited) {
  if (!waited) std::fprintf(stderr, "%s\n", waited.message());
  return static_cast<bool>(waited);
}
