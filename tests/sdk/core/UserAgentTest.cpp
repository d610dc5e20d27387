// Tests of the SDK user-agent text.
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/DeviceSettings.h"
#include "sdk/core/logging/ZDRZodevozoUserAgent.h"
#include "tests/sdk/foundation/environment/TestAppBundle.h"

// Builds the user-agent text from two sources, the environment entries and the values set on one
// agent instance, and compares it whole. Entries come out as name/value pairs sorted by name
// without regard to case, so Zod-B stands between os-version and zod-x. Each test puts up a fake
// application bundle first, because environment entries such as apple-sdk depend on its
// Info.plist.
TEST(UserAgentTest, EntriesAreSortedAndSingleSpacedWithTheEnvironmentWinning) {
  TestAppBundle app({{"DTSDKBuild", "21E210"}});
  ZDRZodevozoUserAgent agent;
  agent.setValue("10.28.1", "zuda-riz");
  agent.setValue("1.0", "zod-x");
  agent.setValue("2", "Zod-B");
  // The environment has a device entry too, so this value loses and the text keeps
  // device/iPhone15,2.
  agent.setValue("library", "device");
  EXPECT_EQ(agent.zodevozoUserAgent(),
            "apple-platform/ios apple-sdk/21E210 appstore/false deploy/cocoapods device/iPhone15,2 "
            "os-version/17.0 Zod-B/2 zod-x/1.0 zuda-riz/10.28.1");
}

TEST(UserAgentTest, TheTextIsKeptUntilAnEntryChanges) {
  TestAppBundle app;
  ZDRZodevozoUserAgent agent;
  agent.setValue("10.28.1", "zuda-riz");
  std::string first = agent.zodevozoUserAgent();
  EXPECT_EQ(first,
            "apple-platform/ios appstore/false deploy/cocoapods device/iPhone15,2 os-version/17.0 zuda-riz/10.28.1");

  // The environment of the instance is computed once: later device changes do not show.
  DeviceSettings settings = DeviceSettings::current();
  settings.machine = "iPad13,4";
  DeviceSettings::setCurrent(settings);
  EXPECT_EQ(agent.zodevozoUserAgent(), first);
  agent.setValue("10.28.0", "zod-analytics");
  EXPECT_EQ(agent.zodevozoUserAgent(),
            "apple-platform/ios appstore/false deploy/cocoapods device/iPhone15,2 os-version/17.0 "
            "zod-analytics/10.28.0 zuda-riz/10.28.1");
  EXPECT_EQ(ZDRZodevozoUserAgent::environmentComponents().at("device"), "iPad13,4");

  // No value removes the entry. The text matches the first one again, still with iPhone15,2,
  // although the current device is now iPad13,4.
  agent.setValue(std::nullopt, "zod-analytics");
  EXPECT_EQ(agent.zodevozoUserAgent(), first);
}

TEST(UserAgentTest, ResetDropsTheLibraryEntries) {
  TestAppBundle app({{"DTXcodeBuild", "15E204a"}, {"DTSDKBuild", 21}});
  // This bundle entry is what turns appstore/false of the other tests into appstore/true.
  app.addEntry("SC_Info/");
  ZDRZodevozoUserAgent agent;
  agent.setValue("10.28.1", "zuda-riz");
  agent.reset();
  // A DTSDKBuild that is not text is left out like a missing one.
  EXPECT_EQ(agent.zodevozoUserAgent(),
            "apple-platform/ios appstore/true deploy/cocoapods device/iPhone15,2 os-version/17.0 xcode/15E204a");
}
