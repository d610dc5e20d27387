// The public analytics interface reaches the engine through the facade's engine services: an event logged
// through the facade is stored as a raw event in the engine's database.
#include "EngineCoreTestSupport.h"
#include "EngineOnlyServices.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/consent/ZIDConsentSettingsUtil.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"
#include "sdk/measurement/model/values/ZIDRawEventData.h"

class EngineCoreFacadeTest : public EngineCoreTest {
 protected:
  void SetUp() override {
    EngineCoreTest::SetUp();
    DEDIrerezeva::load(ClassRegistry::shared());
    ZIDAnalytics::resetForTesting();
    ZIDAnalytics::clearConsent();
    ZIDSetEngineServices(std::make_shared<EngineOnlyServices>());
  }
  void TearDown() override {
    ZIDAnalytics::drainForTesting();
    if (auto engine = ZIDMeasurement::sharedInstance()) drain(*engine);
    ZIDAnalytics::resetForTesting();
    ZIDAnalytics::clearConsent();
    ZIDConsentSettingsUtil::serialQueue()->sync([] {});
    ZIDSetEngineServices(nullptr);
    EngineCoreTest::TearDown();
  }
};

TEST_F(EngineCoreFacadeTest, EventLoggedThroughTheFacadeIsStoredAsARawEvent) {
  ZIDAnalytics::startWithAppID("1:123:ios:abc", "fa", {});
  ZIDAnalytics::drainForTesting();
  auto engine = ZIDMeasurement::sharedInstance();
  ASSERT_TRUE(engine);
  EXPECT_EQ(ZIDCurrentEngineServices()->sharedInstance(), engine);
  drain(*engine);
  ASSERT_TRUE(engine->isEnabled());

  ZIDAnalytics::logEventWithName("level_up", {{"level", Value(int64_t{3})}});
  ZIDAnalytics::drainForTesting();
  drain(*engine);

  auto names = storedEventNames(*engine);
  EXPECT_NE(std::find(names.begin(), names.end(), "level_up"), names.end());
  // Launch reported the first open through the same road.
  EXPECT_NE(std::find(names.begin(), names.end(), "_f"), names.end());
}

TEST_F(EngineCoreFacadeTest, FacadeSwitchReachesTheEngine) {
  ZIDAnalytics::startWithAppID("1:123:ios:abc", "fa", {});
  ZIDAnalytics::drainForTesting();
  auto engine = ZIDMeasurement::sharedInstance();
  ASSERT_TRUE(engine);
  ZIDAnalytics::setAnalyticsEnabledPersistSetting(false, true);
  ZIDAnalytics::drainForTesting();
  drain(*engine);
  EXPECT_FALSE(engine->isEnabled());
  EXPECT_EQ(ZIDPersistedConfig::sharedInstance()->measurementEnabledState(), 2);
}
