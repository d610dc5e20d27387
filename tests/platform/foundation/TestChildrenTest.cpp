// The tests' own children (tests/support/ChildProcess.h): a test's fresh start, the fork that is
// refused in a process with threads, and the bound on every wait for a child.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <future>
#include <thread>
#include <unistd.h>

#include "tests/support/ChildProcess.h"

namespace {
pid_t sleeper = -1;
}  // namespace

TEST(TestChildren, AFreshStartForksOnlyWhileItHasOneThreadAndBoundsItsWaits) {
  if (testRanInAFreshProcess()) return;
  ASSERT_TRUE(hasOneThread()) << "a fresh start begins with threads";
  pid_t quick = forkWithOneThread();
  if (quick == 0) _exit(5);
  EXPECT_TRUE(waitForChildWithin(quick, "a quick child").exitedWith(5));

  // A child that never ends is killed at the bound, and the wait fails the test naming it.
  sleeper = forkWithOneThread();
  ASSERT_GE(sleeper, 0);
  if (sleeper == 0) {
    for (;;) pause();
  }
  EXPECT_NONFATAL_FAILURE(EXPECT_TRUE(waitForChildWithin(sleeper, "a child that never ends", 0.2).timedOut),
                          "waited 0.2 s for a child that never ends");
  EXPECT_EQ(kill(sleeper, 0), -1) << "the child is still there";

  // With a second thread the fork is refused.
  std::promise<void> release;
  std::thread other([gate = release.get_future()]() mutable { gate.wait(); });
  errno = 0;
  EXPECT_EQ(forkWithOneThread(), -1);
  EXPECT_EQ(errno, EDEADLK);
  release.set_value();
  other.join();
}

// A failure in the fresh start fails the test that started it, with the start's own output.
TEST(TestChildren, AFailureInAFreshStartFailsItsTest) {
  if (std::getenv("CORV_FRESH_TEST") != nullptr) {
    ADD_FAILURE() << "planted in the fresh start";
    return;
  }
  EXPECT_NONFATAL_FAILURE(testRanInAFreshProcess(), "planted in the fresh start");
}
