// The remote configuration seen through the components' settings: the configuration's own values.
#include "sdk/measurement/engine/pipeline/ZIDRemoteConfigMeasurementSettings.h"

#include <gtest/gtest.h>

#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"

// Builds the settings adapter over a provider that returns null and checks that it answers with
// the default configuration's values. Comparing with the default instance keeps most checks valid
// if a default changes; the time zone offset and event sampling are pinned to fixed values.
TEST(RemoteConfigMeasurementSettings, AnswersFromTheConfigurationInUse) {
  auto defaults = ZIDRemoteConfig::defaultInstance();
  ZIDRemoteConfigMeasurementSettings settings([] { return nullptr; });  // falls back to the defaults
  EXPECT_EQ(settings.uploadingInterval(), defaults->uploadingInterval());
  EXPECT_EQ(settings.uploadingRetryCount(), defaults->uploadingRetryCount());
  EXPECT_EQ(settings.maxTrackedCurrencies(), defaults->maxTrackedCurrencies());
  EXPECT_EQ(settings.DMAConsentEnabled(), defaults->DMAConsentEnabled());
  EXPECT_EQ(settings.isDMARegion(), defaults->isDMARegion());
  EXPECT_EQ(settings.analyticsAccountTimeZoneOffsetMinutes(), 0);
  EXPECT_FALSE(settings.isEventSamplingEnabled());
}
