// Reachability handles and telephony facts from their settings.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include "platform/dispatch/RunLoop.h"
#include "platform/network/SCNetworkReachability.h"
#include "platform/telephony/CTTelephonyNetworkInfo.h"
#include "tests/support/TestWait.h"

namespace {

// The reports in the order they came. They are global because the callback is a plain function and
// ignores its context pointer; a test that uses them clears them first.
std::vector<SCNetworkReachabilityFlags> gReports;
void record(SCNetworkReachabilityRef, SCNetworkReachabilityFlags flags, void*) { gReports.push_back(flags); }

TEST(ReachabilityTest, ScheduledHandleReportsOnceAfterSchedulingAndAtEachChange) {
  ReachabilitySettings::reset();
  gReports.clear();
  auto handle = SCNetworkReachabilityCreateWithName(nullptr, "example.test");
  ASSERT_NE(handle, nullptr);
  SCNetworkReachabilityContext context;
  ASSERT_TRUE(SCNetworkReachabilitySetCallback(handle, record, &context));
  ASSERT_TRUE(SCNetworkReachabilityScheduleWithRunLoop(handle, RunLoop::main(), kRunLoopCommonModes));
  // Returns once the first report is in or the time is up, so the comparison below also catches a
  // report that never came.
  RunLoop::main().runUntil([] { return gReports.size() == 1; }, kTestWaitSeconds);
  EXPECT_EQ(gReports, std::vector<SCNetworkReachabilityFlags>{kSCNetworkReachabilityFlagsReachable});

  ReachabilitySettings::setFlagsForHost("other.test", 0);  // not this handle's host
  ReachabilitySettings::setFlagsForHost("example.test",
                                        kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN);
  RunLoop::main().runUntil([] { return gReports.size() == 2; }, kTestWaitSeconds);
  // One more turn after the second report gives a surplus one, from the other host's change or a
  // repeated delivery, the chance to arrive and break the count of 2.
  RunLoop::main().runOnce();
  ASSERT_EQ(gReports.size(), 2u);
  EXPECT_EQ(gReports[1], kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN);

  SCNetworkReachabilityFlags flags = 0;
  ASSERT_TRUE(SCNetworkReachabilityGetFlags(handle, &flags));
  EXPECT_TRUE(flags & kSCNetworkReachabilityFlagsIsWWAN);

  ASSERT_TRUE(SCNetworkReachabilityUnscheduleFromRunLoop(handle, RunLoop::main(), kRunLoopCommonModes));
  // A real change of flags, from reachable over WWAN to 0, so a handle still scheduled would have
  // something to report.
  ReachabilitySettings::setFlagsForHost("example.test", 0);
  RunLoop::main().runOnce();
  EXPECT_EQ(gReports.size(), 2u);
  CFRelease(handle);
  ReachabilitySettings::reset();
  // Runs what the reset may have queued here, not in a later test.
  RunLoop::main().runOnce();
}

TEST(ReachabilityTest, AddressHandlesAndRefusals) {
  ReachabilitySettings::reset();
  EXPECT_EQ(SCNetworkReachabilityCreateWithName(nullptr, ""), nullptr);
  EXPECT_EQ(SCNetworkReachabilityCreateWithName(nullptr, nullptr), nullptr);
  sockaddr_in zero{};
  zero.sin_family = AF_INET;
  auto handle = SCNetworkReachabilityCreateWithAddress(nullptr, reinterpret_cast<sockaddr*>(&zero));
  ASSERT_NE(handle, nullptr);
  // A handle made from an address takes its flags from the setting under the address's dotted
  // text, here the all-zero IPv4 address.
  ReachabilitySettings::setFlagsForHost("0.0.0.0", 0);
  // Starts at a value other than the expected 0, so a call that succeeds without writing the flags
  // is noticed.
  SCNetworkReachabilityFlags flags = 99;
  ASSERT_TRUE(SCNetworkReachabilityGetFlags(handle, &flags));
  EXPECT_EQ(flags, 0u);
  ReachabilitySettings::setScheduleFails(true);
  EXPECT_FALSE(SCNetworkReachabilitySetCallback(handle, record, nullptr));
  CFRelease(handle);
  // Set only after the handle above was made, since it makes creation return null. The reset below
  // clears this and the schedule switch, which would otherwise carry over into later tests.
  ReachabilitySettings::setCreateFails(true);
  EXPECT_EQ(SCNetworkReachabilityCreateWithName(nullptr, "x"), nullptr);
  ReachabilitySettings::reset();
  RunLoop::main().runOnce();
}

TEST(TelephonyTest, RadioAndCarrierFromSettings) {
  TelephonySettings::reset();
  // Made before any setting is changed and used again afterwards: the later answers show that it
  // reads the settings at each call and keeps no copy from its construction.
  CTTelephonyNetworkInfo info;
  EXPECT_FALSE(info.currentRadioAccessTechnology());
  EXPECT_EQ(info.subscriberCellularProvider(), nullptr);
  TelephonySettings::setRadioAccessTechnology(CTRadioAccessTechnologyLTE);
  CTCarrier carrier;
  carrier.mobileCountryCode = "310";
  carrier.mobileNetworkCode = "260";
  TelephonySettings::setCarrier(carrier);
  // An absent value becomes an empty string here, so it fails the comparison instead of throwing.
  EXPECT_EQ(info.currentRadioAccessTechnology().value_or(""), CTRadioAccessTechnologyLTE);
  EXPECT_EQ(info.subscriberCellularProvider()->mobileNetworkCode.value_or(""), "260");
  TelephonySettings::reset();
}

}  // namespace
