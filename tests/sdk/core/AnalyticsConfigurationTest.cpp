// Tests of the process-wide configurations: the stored and announced collection switch.
#include <gtest/gtest.h>

#include <vector>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/core/logging/DEDIrerezevaConfiguration.h"
#include "sdk/core/logging/ZDRConfiguration.h"
#include "tests/sdk/foundation/environment/TestAppBundle.h"

namespace {

// Watches the analytics switch from both sides: the value written to the user defaults and the
// notification sent out. The fixture subscribes before each test and collects the notifications,
// while a helper reads the stored value. The configurations are process-wide objects, so a test
// that changes one has to put it back.
class AnalyticsConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Null for object and queue accepts any sender and delivers during the post, so tests can
    // count the notifications right after the setter returns.
    token_ = NotificationCenter::defaultCenter()->addObserverForName(
        kDEDIrerezevaConfigurationSetEnabledNotification, nullptr, nullptr,
        [this](const Notification& n) { posted_.push_back(n); });
  }
  // The callback captures the fixture, so it must be gone before the fixture is destroyed; the
  // centre lives on.
  void TearDown() override { NotificationCenter::defaultCenter()->removeObserver(token_); }

  Value stored() { return UserDefaults::standardUserDefaults()->objectForKey(kDEDIrerezevaMeasurementEnabledStateKey); }

  TestAppBundle app_{{{"CFBundleIdentifier", "com.corvantis.tests"}}};
  NotificationObserverToken token_;
  std::vector<Notification> posted_;
};

}  // namespace

TEST_F(AnalyticsConfigurationTest, TheSwitchIsStoredAndAnnounced) {
  auto configuration = DEDIrerezevaConfiguration::sharedInstance();
  EXPECT_TRUE(stored().isNull());

  configuration->setAnalyticsCollectionEnabled(false);
  // Off is stored as 2 and on as 1. An integer read of an absent key gives 0, so "never set" stays
  // distinct from "off".
  EXPECT_EQ(stored(), Value(2));
  // Another reader of the preferences file sees it too.
  EXPECT_EQ(UserDefaults().integerForKey(kDEDIrerezevaMeasurementEnabledStateKey), 2);
  configuration->setAnalyticsCollectionEnabled(true);
  EXPECT_EQ(stored(), Value(1));

  ASSERT_EQ(posted_.size(), 2u);
  EXPECT_EQ(posted_[0].object, configuration.get());
  EXPECT_EQ(posted_[0].objectValue.asObject<DEDIrerezevaConfiguration>(), configuration);
  // The notification's own name doubles as the key of the new value.
  EXPECT_EQ(posted_[0].userInfo, (Value::Dictionary{{kDEDIrerezevaConfigurationSetEnabledNotification, false}}));
  EXPECT_EQ(posted_[1].userInfo, (Value::Dictionary{{kDEDIrerezevaConfigurationSetEnabledNotification, true}}));
}

TEST_F(AnalyticsConfigurationTest, WithoutPersistingNothingIsStoredButTheChangeIsAnnounced) {
  // The first argument is the switch, the second says whether to store it.
  DEDIrerezevaConfiguration::sharedInstance()->setAnalyticsCollectionEnabledPersistSetting(false, false);
  EXPECT_TRUE(stored().isNull());
  ASSERT_EQ(posted_.size(), 1u);
  EXPECT_EQ(posted_[0].userInfo, (Value::Dictionary{{kDEDIrerezevaConfigurationSetEnabledNotification, false}}));
}

TEST_F(AnalyticsConfigurationTest, TheCoreConfigurationCarriesTheSharedAnalyticsConfiguration) {
  auto configuration = ZDRConfiguration::sharedInstance();
  EXPECT_EQ(configuration, ZDRConfiguration::sharedInstance());
  EXPECT_EQ(configuration->analyticsConfiguration(), DEDIrerezevaConfiguration::sharedInstance());
  auto other = std::make_shared<DEDIrerezevaConfiguration>();
  configuration->setAnalyticsConfiguration(other);
  EXPECT_EQ(configuration->analyticsConfiguration(), other);
  // The shared configuration outlives this test, so the replacement must not stay in it for later
  // tests.
  configuration->setAnalyticsConfiguration(DEDIrerezevaConfiguration::sharedInstance());
}
