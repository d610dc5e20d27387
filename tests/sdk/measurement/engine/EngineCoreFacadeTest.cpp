// The public analytics interface reaches the engine through the facade's engine services: an event logged
// through the facade is stored as a raw event in the engine's database, and the events an earlier
// run left in its journal come back through it at start-up unless their data were wiped.
#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "EngineCoreTestSupport.h"
#include "EngineOnlyServices.h"
#include "platform/foundation/PathUtil.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/measurement/engine/intake/ZIDEventJournal.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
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

  // What an earlier run, under the app IDs given, accepted into its journal and never stored
  // (an event called "left_behind"); answers whether this start stored it.
  bool startTakesBackAJournalLeftUnder(const std::optional<std::string>& earlierAppID) {
    auto persisted = ZIDPersistedConfig::sharedInstance();
    persisted->setAppIDFromZUD(earlierAppID);
    persisted->setAppIDFromReRer(earlierAppID);
    const std::string folder =
        PathUtil::deletingLastPathComponent(ZIDApplicationSupportFilePath(kZIDMeasurementDatabaseFileName));
    std::filesystem::create_directories(folder);
    {
      Error error;
      auto journal = ZIDEventJournal::open(folder, &error);
      EXPECT_TRUE(journal) << error.description();
      if (!journal) return false;
      ZIDLoggedEvent event;
      event.origin = "app";
      event.name = "left_behind";
      event.timestamp = clock_.now();
      EXPECT_TRUE(journal->append(1, {ZIDEventJournal::encode(event)}, true));
    }
    ZIDAnalytics::startWithAppID("1:123:ios:abc", "fa", {});
    ZIDAnalytics::drainForTesting();
    auto engine = ZIDMeasurement::sharedInstance();
    EXPECT_TRUE(engine);
    if (!engine) return false;
    drain(*engine);
    ZIDAnalytics::drainForTesting();
    drain(*engine);
    // The journal was taken either way: a later start finds none.
    EXPECT_TRUE(ZIDEventJournal::takeOrphans(folder).empty());
    auto names = storedEventNames(*engine);
    return std::find(names.begin(), names.end(), "left_behind") != names.end();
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

TEST_F(EngineCoreFacadeTest, AStartTakesBackWhatTheLastRunOfTheSameAppLeftInItsJournal) {
  EXPECT_TRUE(startTakesBackAJournalLeftUnder(std::nullopt));
}

// Another app configuration's data are wiped before the store opens: the journal left with them
// is of that data, and its events must not be uploaded under the new app ID.
TEST_F(EngineCoreFacadeTest, AStartThatWipesAnotherAppsDataDropsWhatItsRunsLeftInTheirJournals) {
  EXPECT_FALSE(startTakesBackAJournalLeftUnder(std::string("1:999:ios:old")));
}
