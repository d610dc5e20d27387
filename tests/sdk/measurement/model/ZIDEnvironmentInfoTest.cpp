// Device facts: time-zone offsets, preferred language, receipt probes.
#include "sdk/measurement/model/environment/ZIDEnvironmentInfo.h"

#include <gtest/gtest.h>

#include "ModelTestSupport.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/TimeZone.h"

namespace {

TEST(ZIDEnvironmentInfoTest, OffsetsAndLanguages) {
  ModelTestEnvironment env;
  auto info = ZIDEnvironmentInfo::sharedInstance();
  // Offsets are given in seconds and answered in minutes: -12600 / 60 = -210 and 20700 / 60 = 345.
  // Neither is a whole hour, so rounding to hours would show.
  for (auto [seconds, minutes] : std::vector<std::pair<int, int32_t>>{{-12600, -210}, {20700, 345}, {0, 0}}) {
    TimeZone::setDefault(TimeZone::timeZoneForSecondsFromGMT(seconds));
    EXPECT_EQ(info->timeZoneOffsetMinutes(), minutes);
  }
  // The default zone is shared by the process, so it is put back for later tests.
  TimeZone::resetDefault();

  DeviceSettings settings = DeviceSettings::current();
  settings.preferredLanguages = {"en-GB", "fr"};
  DeviceSettings::setCurrent(settings);
  // The first language in the list wins and is lowercased.
  EXPECT_EQ(info->userDefaultLanguage(), std::optional<std::string>("en-gb"));
  settings.preferredLanguages.clear();
  DeviceSettings::setCurrent(settings);
  // An empty list gives no language and logs 14001.
  EXPECT_FALSE(info->userDefaultLanguage());
  EXPECT_TRUE(env.logged(14001));
  DeviceSettings::resetToDefaults();
  EXPECT_FALSE(ZMAEU::isASRS());
  EXPECT_FALSE(ZMAEU::isFAS());
}

}  // namespace
