// Reachability checker and network info: the flag table, one report per status change, starts.
#include "sdk/foundation/network/ZUTReachabilityChecker.h"

#include <gtest/gtest.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/telephony/CTTelephonyNetworkInfo.h"
#include "sdk/foundation/network/ZUTNetworkInfo.h"
#include "tests/support/TestWait.h"

namespace {

// Checks how reachability flags turn into a status, when a status is reported, and what network
// type and carrier codes are derived from the platform's settings. The checker calls its delegate
// only when the status differs from the last one, so the recorder's list is the history of
// changes. Tests that go through the platform set flags first and then turn the main run loop,
// where the reports arrive. Those settings are shared by the whole process, so tests that change
// them reset them at the end.
class StatusRecorder : public ZUTReachabilityDelegate {
 public:
  std::vector<ZUTReachabilityStatus> statuses;
  void reachabilityStatusChanged(ZUTReachabilityChecker*, ZUTReachabilityStatus status) override {
    statuses.push_back(status);
  }
};

TEST(ZUTReachabilityCheckerTest, StatusForFlagsTable) {
  struct Case {
    SCNetworkReachabilityFlags flags;
    ZUTReachabilityStatus status;
  };
  // 0x2 is reachable, 0x4 connection required, 0x8 on traffic, 0x10 intervention required, 0x20 on
  // demand and 0x40000 cellular. So 0x6 is not reachable, 0xE is, because the connection comes up
  // by itself, and 0x1E is not, because the user has to step in. Cellular without the reachable
  // bit, 0x40000, also counts as not reachable.
  const Case cases[] = {
      {0x0, kZUTReachabilityNotReachable},     {0x2, kZUTReachabilityViaWifi},
      {0x40002, kZUTReachabilityViaCellular},  {0x6, kZUTReachabilityNotReachable},
      {0xE, kZUTReachabilityViaWifi},          {0x1E, kZUTReachabilityNotReachable},
      {0x26, kZUTReachabilityViaWifi},         {0x4000E, kZUTReachabilityViaCellular},
      {0x40000, kZUTReachabilityNotReachable},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ZUTReachabilityChecker::statusForFlags(c.flags), c.status) << std::hex << c.flags;
  }
}

TEST(ZUTReachabilityCheckerTest, OneReportPerStatusChange) {
  auto recorder = std::make_shared<StatusRecorder>();
  auto checker = ZUTReachabilityChecker::initWithReachabilityDelegate(recorder, "host.test");
  ASSERT_TRUE(checker);
  EXPECT_EQ(checker->reachabilityStatus(), kZUTReachabilityUnknown);
  // Flags are fed in directly, without a start, so the result does not depend on the run loop.
  checker->reachabilityFlagsChanged(0x2);
  checker->reachabilityFlagsChanged(0xE);   // the same status
  checker->reachabilityFlagsChanged(0x26);  // the same status
  checker->reachabilityFlagsChanged(0x6);
  checker->reachabilityFlagsChanged(0x40002);
  checker->reachabilityFlagsChanged(0x40002);
  // Six flag changes give three reports: different flags with the same status, and the same flags
  // twice, add nothing.
  EXPECT_EQ(recorder->statuses,
            (std::vector<ZUTReachabilityStatus>{kZUTReachabilityViaWifi, kZUTReachabilityNotReachable,
                                                kZUTReachabilityViaCellular}));
}

TEST(ZUTReachabilityCheckerTest, MonitoringThroughThePlatformHandle) {
  ReachabilitySettings::reset();
  auto recorder = std::make_shared<StatusRecorder>();
  auto checker = ZUTReachabilityChecker::initWithReachabilityDelegate(recorder, "watched.test");
  ASSERT_TRUE(checker->start());
  auto handle = checker->reachability();
  // Starting an active checker succeeds and changes nothing.
  ASSERT_TRUE(checker->start());
  EXPECT_EQ(checker->reachability(), handle);  // one handle
  // The result of the wait is not checked here; a report that never came shows up in the
  // comparison of the whole list below.
  RunLoop::main().runUntil([&] { return recorder->statuses.size() == 1; }, kTestWaitSeconds);
  ReachabilitySettings::setFlagsForHost("watched.test", 0);
  RunLoop::main().runUntil([&] { return recorder->statuses.size() == 2; }, kTestWaitSeconds);
  EXPECT_EQ(recorder->statuses,
            (std::vector<ZUTReachabilityStatus>{kZUTReachabilityViaWifi, kZUTReachabilityNotReachable}));

  // While monitoring the function table stays; stop resets the status without a report.
  checker->setReachabilityApi(nullptr);
  EXPECT_EQ(checker->reachabilityApi(), ZUTDefaultReachabilityApi());
  checker->stop();
  EXPECT_FALSE(checker->isActive());
  EXPECT_EQ(checker->reachabilityStatus(), kZUTReachabilityUnknown);
  // Gives a report that might still be queued the chance to arrive before the count is checked.
  RunLoop::main().runOnce();
  EXPECT_EQ(recorder->statuses.size(), 2u);

  // After a new start the first report always comes, even for the same status as before.
  ASSERT_TRUE(checker->start());
  // The host's flags are still 0, so the status is the one reported before the stop. It counts as
  // a change because stop() put the status back to unknown.
  RunLoop::main().runUntil([&] { return recorder->statuses.size() == 3; }, kTestWaitSeconds);
  EXPECT_EQ(recorder->statuses.back(), kZUTReachabilityNotReachable);
  // The checker goes before the settings are reset, so that the reset is not reported to it.
  checker.reset();
  ReachabilitySettings::reset();
  RunLoop::main().runOnce();
}

TEST(ZUTReachabilityCheckerTest, FailedStartsLeaveTheCheckerIdle) {
  // An empty host name gives no checker at all.
  EXPECT_FALSE(ZUTReachabilityChecker::initWithReachabilityDelegate({}, ""));
  auto checker = ZUTReachabilityChecker::initWithReachabilityDelegate({}, "host.test");
  ReachabilitySettings::setCreateFails(true);
  EXPECT_FALSE(checker->start());
  EXPECT_FALSE(checker->isActive());
  // Clears the first fault, so the next start can fail only at scheduling, a step after the handle
  // was made. The checker has to end up idle there too.
  ReachabilitySettings::reset();
  ReachabilitySettings::setScheduleFails(true);
  EXPECT_FALSE(checker->start());
  EXPECT_FALSE(checker->isActive());
  ReachabilitySettings::reset();
  RunLoop::main().runOnce();
}

TEST(ZUTNetworkInfoTest, CarrierCodesRadioAndNetworkType) {
  using S = std::optional<std::string>;
  // The country code needs exactly three digits and the network code two or three, and the two are
  // simply joined: "310" and "26" give "31026". Other lengths, letters or missing parts give no
  // value.
  EXPECT_EQ(ZUTNetworkInfo::formatMccAndMNC("310", "26"), S("31026"));
  EXPECT_EQ(ZUTNetworkInfo::formatMccAndMNC("310", "260"), S("310260"));
  EXPECT_EQ(ZUTNetworkInfo::formatMccAndMNC("31", "260"), std::nullopt);
  EXPECT_EQ(ZUTNetworkInfo::formatMccAndMNC("310", "2600"), std::nullopt);
  EXPECT_EQ(ZUTNetworkInfo::formatMccAndMNC("31a", "26"), std::nullopt);
  EXPECT_EQ(ZUTNetworkInfo::formatMccAndMNC("310", "2b"), std::nullopt);
  EXPECT_EQ(ZUTNetworkInfo::formatMccAndMNC(std::nullopt, std::nullopt), std::nullopt);

  // With no radio and no carrier set, the getters return no value instead of an empty string.
  TelephonySettings::reset();
  EXPECT_EQ(ZUTNetworkInfo::getNetworkRadioType(), std::nullopt);
  EXPECT_EQ(ZUTNetworkInfo::getNetworkMobileCountryCode(), std::nullopt);
  TelephonySettings::setRadioAccessTechnology(CTRadioAccessTechnologyNR);
  CTCarrier carrier;
  carrier.mobileCountryCode = "234";
  carrier.mobileNetworkCode = "15";
  TelephonySettings::setCarrier(carrier);
  EXPECT_EQ(ZUTNetworkInfo::getNetworkRadioType(), S(CTRadioAccessTechnologyNR));
  EXPECT_EQ(ZUTNetworkInfo::getNetworkMobileCountryCode(), S("234"));
  EXPECT_EQ(ZUTNetworkInfo::getNetworkMobileNetworkCode(), S("15"));
  TelephonySettings::reset();

  ReachabilitySettings::reset();
  // The default flags after a reset mean Wi-Fi. The type is read anew on each call, so the changes
  // below show at once without turning the run loop.
  EXPECT_EQ(ZUTNetworkInfo::getNetworkType(), ZUTNetworkTypeWIFI);
  ReachabilitySettings::setDefaultFlags(kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN);
  EXPECT_EQ(ZUTNetworkInfo::getNetworkType(), ZUTNetworkTypeMobile);
  ReachabilitySettings::setDefaultFlags(0);
  EXPECT_EQ(ZUTNetworkInfo::getNetworkType(), ZUTNetworkTypeNone);
  ReachabilitySettings::reset();
  RunLoop::main().runOnce();
}

}  // namespace
