// The player model on the virtual clock: loading, playing, seeking and the end of the item.
#include <gtest/gtest.h>

#include "MovieTestSupport.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVPlayer.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "tests/support/TestWait.h"

using movietest::MovieTest;

// These tests run an AVPlayerItem and its AVPlayer on a VirtualClock, so loading and playback move
// on when a test advances the clock and no real seconds have to pass. The clock is made before the
// item and the player and so outlives them. advanceRunningMain also runs the main loop, which lets
// observers and notifications arrive before the next check. The handlers write into locals of the
// test by reference.
TEST_F(MovieTest, PlayerItemLoadsOnTheClockUntilItsRangeEqualsItsDuration) {
  VirtualClock clock;
  auto item = AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(sampleMovie()));
  std::vector<std::vector<CMTimeRange>> seen;
  item->addLoadedTimeRangesObserver([&](const std::vector<CMTimeRange>& ranges) { seen.push_back(ranges); });
  auto player = AVPlayer::playerWithPlayerItem(item);
  EXPECT_TRUE(item->loadedTimeRanges().empty());
  EXPECT_EQ(item->status(), AVPlayerItemStatusUnknown);

  clock.advanceRunningMain(AVPlayerItem::kLoadStepSeconds);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(CMTimeCompare(seen[0][0].duration, item->duration()), 0);
  EXPECT_EQ(item->status(), AVPlayerItemStatusReadyToPlay);

  // One step has passed already and kLoadSteps more follow, one more than is needed; the count
  // still ends at kLoadSteps, so a loaded item sends no further notice.
  clock.advanceRunningMain(AVPlayerItem::kLoadStepSeconds * AVPlayerItem::kLoadSteps);
  ASSERT_EQ(seen.size(), static_cast<size_t>(AVPlayerItem::kLoadSteps));
  EXPECT_EQ(CMTimeCompare(seen.back()[0].duration, item->duration()), 0);
  EXPECT_EQ(CMTimeCompare(item->loadedTimeRanges()[0].start, kCMTimeZero), 0);
}

TEST_F(MovieTest, PlayerTimeRunsWithTheRateAndStopsAtTheEnd) {
  VirtualClock clock;
  auto item = AVPlayerItem::playerItemWithAsset(AVURLAsset::URLAssetWithURL(sampleMovie()));
  auto player = AVPlayer::playerWithPlayerItem(item);
  int ends = 0;
  auto token = NotificationCenter::defaultCenter()->addObserverForName(
      AVPlayerItemDidPlayToEndTimeNotification, item.get(), nullptr, [&](const Notification&) { ++ends; });
  clock.advanceRunningMain(1.0);
  EXPECT_EQ(CMTimeCompare(player->currentTime(), kCMTimeZero), 0);  // paused until play

  player->play();
  EXPECT_EQ(player->rate(), 1.0f);
  clock.advanceRunningMain(0.5);
  EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), 0.5, 1e-3);
  player->pause();
  clock.advanceRunningMain(1.0);
  EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), 0.5, 1e-3);

  bool sought = false;
  player->seekToTime(CMTimeMakeWithSeconds(1.5, 600), [&](bool finished) { sought = finished; });
  // The completion comes through the main loop, so the loop has to run until the flag is set.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return sought; }, kTestWaitSeconds)) << "the seek's completion";
  EXPECT_NEAR(CMTimeGetSeconds(player->currentTime()), 1.5, 1e-3);

  player->play();
  // From 1.5 s this reaches 1.9 s, short of the 2 s movie's end; the next 0.2 s passes it, which
  // must give one notice, rate 0 and a time held at the duration.
  clock.advanceRunningMain(0.4);
  EXPECT_EQ(ends, 0);
  clock.advanceRunningMain(0.2);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(player->rate(), 0.0f);
  EXPECT_EQ(CMTimeCompare(player->currentTime(), item->duration()), 0);

  // A seek back to zero from the end plays the whole item again, and a seek past the end clamps.
  player->seekToTime(kCMTimeZero);
  player->play();
  clock.advanceRunningMain(2.5);
  EXPECT_EQ(ends, 2);
  player->seekToTime(CMTimeMakeWithSeconds(99, 600));
  EXPECT_EQ(CMTimeCompare(player->currentTime(), item->duration()), 0);
  // The handler refers to the local ends, so it has to go before the test returns.
  NotificationCenter::defaultCenter()->removeObserver(token);
}

TEST(CMTime, ComparesAcrossTimescales) {
  EXPECT_EQ(CMTimeCompare(CMTimeMake(1, 2), CMTimeMake(300, 600)), 0);
  EXPECT_EQ(CMTimeCompare(CMTimeMake(1, 3), CMTimeMake(300, 600)), -1);
  // Cross-multiplying these two gives a product beyond 64 bits, so a plain 64-bit comparison would
  // overflow and could give the wrong sign.
  EXPECT_EQ(CMTimeCompare(CMTimeMake(INT64_MAX / 2, 1), CMTimeMake(1, 1000000000)), 1);
  EXPECT_EQ(CMTimeCompare(kCMTimeInvalid, kCMTimeZero), -1);
  EXPECT_TRUE(std::isnan(CMTimeGetSeconds(kCMTimeInvalid)));
}
