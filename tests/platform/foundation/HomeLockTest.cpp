// The home's lock: a second holder is refused at once or waits, and is told whom it waits for;
// the holder empties the home's temporary folder.
#include "platform/foundation/HomeLock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <unistd.h>

#include "platform/foundation/Error.h"
#include "platform/foundation/Sandbox.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWaitFor.h"

TEST(HomeLock, ASecondHolderIsRefusedOrWaitsForTheFirstWhomItNames) {
  TemporarySandbox sandbox;
  HomeLock first;
  Error error;
  ASSERT_TRUE(first.acquire(false, nullptr, &error)) << error.description();

  // Another open of the lock file is another holder, as another process would be.
  HomeLock refused;
  EXPECT_FALSE(refused.acquire(false, nullptr, &error));
  EXPECT_FALSE(refused.isHeld());
  EXPECT_NE(error.localizedDescription().find("another run (process " + std::to_string(::getpid()) +
                                              ") is using the home " + Sandbox::home()),
            std::string::npos)
      << error.localizedDescription();

  HomeLock waiting;
  std::promise<long> told;
  std::thread second([&] {
    Error e;
    EXPECT_TRUE(waiting.acquire(
        true, [&](long holder) { told.set_value(holder); }, &e));
  });
  // Not ASSERT: the first lock is let go and the second thread joined whatever came.
  auto holder = told.get_future();
  auto waited = waitFor(holder, "the waiting lock's word of its holder");
  EXPECT_TRUE(waited);
  if (waited) { EXPECT_EQ(holder.get(), static_cast<long>(::getpid())); }
  EXPECT_FALSE(waiting.isHeld());
  first.release();
  second.join();
  EXPECT_TRUE(waiting.isHeld());
  EXPECT_FALSE(first.acquire(false, nullptr, &error)) << "the waiter holds it now";
}

// The holder's note covers a longer one left by a holder before (here a process id of more
// digits), so that a waiter names this holder, not a mix of both.
TEST(HomeLock, TheHolderNoteCoversALongerOneLeftBefore) {
  TemporarySandbox sandbox;
  std::ofstream(HomeLock::lockPath()) << "41943049999999999999\n";
  HomeLock first;
  ASSERT_TRUE(first.acquire(false, nullptr, nullptr));
  HomeLock refused;
  Error error;
  EXPECT_FALSE(refused.acquire(false, nullptr, &error));
  EXPECT_NE(error.localizedDescription().find("(process " + std::to_string(::getpid()) + ")"), std::string::npos)
      << error.localizedDescription();
}

TEST(HomeLock, TheHolderEmptiesTheTemporaryFolder) {
  TemporarySandbox sandbox;
  HomeLock lock;
  ASSERT_TRUE(lock.acquire(false, nullptr, nullptr));
  std::filesystem::path tmp = Sandbox::temporaryPath();
  std::ofstream(tmp / "818860440.533617public.jpeg") << "left by a killed run";
  std::filesystem::create_directories(tmp / "export-XXXX" / "inner");
  EXPECT_EQ(HomeLock::removeTemporaryFiles(), 2u);
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_TRUE(std::filesystem::exists(HomeLock::lockPath()));
}
