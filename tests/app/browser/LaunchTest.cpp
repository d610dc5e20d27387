// Launch: the window and its root, first-run settings, run counting per version, the links.
#include <gtest/gtest.h>

#include "BrowserTestSupport.h"
#include "app/browser/launch/AppDelegate.h"
#include "app/browser/launch/UIApplication+Corvantis.h"
#include "app/browser/picker/PKAssetsPickerController.h"
#include "app/browser/sliding/RootViewController.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIWindow.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/heartbeat/FileStorage.h"
#include "sdk/core/heartbeat/HeartbeatStorage.h"
#include "tests/support/TemporarySandbox.h"

namespace {

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UIKitDriver::resetPlatform();
    ZDRApp::resetApps();
    PHPhotoLibrary::resetAuthorizationSettings();
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusDenied);
  }
  void TearDown() override { quit(); }
  // What a process exit leaves: the application gone and the work its SDKs queued done (a
  // heartbeat that the launch logged is written on the SDK's own queue after the launch), so that
  // nothing lands in the sandbox once it is removed.
  void quit() {
    UIApplication::sharedApplication()->setDelegate(nullptr);
    driver.settle();
    ZDRApp::resetApps();
    EXPECT_TRUE(DispatchRunUntilIdle(kQueuedWorkBound)) << "the queued work did not end";
    PHPhotoLibrary::resetAuthorizationSettings();
    UIKitDriver::resetPlatform();
  }
  std::shared_ptr<AppDelegate> launch() {
    std::shared_ptr<AppDelegate> made;
    char name[] = "corvantis";
    char* argv[] = {name, nullptr};
    UIApplicationMain(
        1, argv, "",
        [&] {
          made = std::make_shared<AppDelegate>();
          return made;
        },
        false);
    driver.settle();
    return made;
  }
  std::shared_ptr<UserDefaults> defaults() const { return UserDefaults::standardUserDefaults(); }

  // Real seconds: far past what the queued work takes, short of the test's own time limit.
  static constexpr double kQueuedWorkBound = 600;
  // The app ID of the resources' "ZoderiService-Info.plist", which the application configures.
  static constexpr const char* kServiceAppID = "1:000000000000:ios:0000000000000000";

  TemporarySandbox sandbox;
  VirtualClock clock;
  UIKitDriver driver{&clock};
};

TEST_F(LaunchTest, FreshInstallSeedsEverySettingAndCountsTheFirstRun) {
  auto app = launch();
  ASSERT_TRUE(app && app->window());
  auto root = std::dynamic_pointer_cast<RootViewController>(app->window()->rootViewController());
  ASSERT_TRUE(root) << "the sliding container is the root";
  auto picker = std::dynamic_pointer_cast<PKAssetsPickerController>(root->topViewController());
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->delegate(), root);
  EXPECT_TRUE(picker->showsCancelButton()) << "set after the first screen was built";
  EXPECT_FLOAT_EQ(picker->view()->layer()->shadowOpacity(), 0.8f);
  EXPECT_TRUE(ZDRApp::isDefaultAppConfigured());
  for (const char* key :
       {"ShowRemoveLocationOption", "ShowRemoveAllMetadataOption", "ShowSetDateNowOption", "AddAssetToAlbum",
        "HasGottenOptionsOnce", "DidInitializeCopyAsset", "DidInitializeSetToCurrentLocationAndDate"}) {
    EXPECT_TRUE(defaults()->boolForKey(key)) << key;
  }
  EXPECT_TRUE(defaults()->objectForKey("CopyAsset").isBool());
  EXPECT_FALSE(defaults()->boolForKey("CopyAsset"));
  EXPECT_EQ(defaults()->integerForKey("NumberOfRuns"), 1);
  Value version = Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
  EXPECT_EQ(defaults()->stringForKey("LastAppVersion").value_or(""), version.stringValue());
  EXPECT_TRUE(defaults()->objectForKey("HasPresentedReview").isBool());
  EXPECT_FALSE(defaults()->boolForKey("HasPresentedReview"));
  EXPECT_EQ(AppDelegate::launchLine().rfind("APP_NAME=", 0), 0u);
}

TEST_F(LaunchTest, QuitEndsWithTheHeartbeatTheLaunchQueued) {
  auto storage = HeartbeatStorage::instance(kServiceAppID);
  auto file = std::dynamic_pointer_cast<FileStorage>(storage->storage());
  ASSERT_TRUE(file);
  // The heartbeat's queue is held through the launch and let go by the next turn of the main
  // queue, which the quit makes: the write is still to come when the quit begins.
  storage->queue()->suspend();
  auto app = launch();
  DispatchQueue::main()->async([storage] { storage->queue()->resume(); });
  ASSERT_TRUE(app);
  quit();
  EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(file->url())) << "written before the quit ended";
}

TEST_F(LaunchTest, SeededGuardsKeepTheUsersChoices) {
  defaults()->setBool(true, "HasGottenOptionsOnce");
  defaults()->setBool(false, "ShowRemoveLocationOption");
  defaults()->setBool(true, "DidInitializeCopyAsset");
  defaults()->setBool(true, "CopyAsset");
  AppDelegate app;
  app.setupRemoveMetadataQuickActions();
  app.setupOverwriteOption();
  app.setupDateAndLocationQuickActions();
  EXPECT_FALSE(defaults()->boolForKey("ShowRemoveLocationOption"));
  EXPECT_TRUE(defaults()->objectForKey("ShowRemoveAllMetadataOption").isNull()) << "that block's guard was already set";
  EXPECT_TRUE(defaults()->boolForKey("CopyAsset"));
  EXPECT_TRUE(defaults()->boolForKey("ShowSetDateNowOption")) << "the third block had no guard yet";
}

TEST_F(LaunchTest, RunsCountPerVersion) {
  AppDelegate app;
  for (int i = 0; i < 3; ++i) app.applicationDidBecomeActive(nullptr);
  EXPECT_EQ(defaults()->integerForKey("NumberOfRuns"), 3);
  defaults()->setBool(true, "HasPresentedReview");
  defaults()->setObject(Value("0.0.1"), "LastAppVersion");  // as if the application was updated
  app.applicationDidBecomeActive(nullptr);
  EXPECT_EQ(defaults()->integerForKey("NumberOfRuns"), 1);
  EXPECT_FALSE(defaults()->boolForKey("HasPresentedReview"));
}

TEST_F(LaunchTest, ChannelLinkPrefersTheVideoApplication) {
  auto* application = UIApplication::sharedApplication();
  application->clearOpenedURLs();
  openHarlowmereYoutube(*application);
  ASSERT_EQ(application->openedURLs().size(), 1u);
  EXPECT_EQ(application->openedURLs()[0].rfind("https://", 0), 0u);
  application->setOpenableSchemes({"youtube"});
  openHarlowmereYoutube(*application);
  ASSERT_EQ(application->openedURLs().size(), 2u);
  EXPECT_EQ(application->openedURLs()[1].rfind("youtube://", 0), 0u);
  openHarlowmereWebsite(*application);
  EXPECT_EQ(application->openedURLs().back().rfind("http://", 0), 0u);
}

}  // namespace
