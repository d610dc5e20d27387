// The application delegate.
#include "app/browser/launch/AppDelegate.h"

#include "app/browser/launch/AppConfiguration.h"
#include "app/browser/picker/PKAssetsPickerController.h"
#include "app/browser/picker/PKAssetsPickerControllerDelegate.h"
#include "app/browser/sliding/RootViewController.h"
#include "app/metadata/store/DataManager.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/uikit/CALayer.h"
#include "platform/uikit/UIScreen.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIWindow.h"
#include "sdk/core/app/ZDRApp.h"

namespace {
// Starts the application and keeps its first-run settings and run count. A launch prepares the SDK
// and the store, puts the picker into the root container and the window, then seeds the user
// defaults; each activation updates the run count, and termination saves the store. Every seeding
// method has its own flag in the defaults, so it writes once and leaves later choices alone. An
// Info entry that is missing or not a string reads as an empty string here.
std::string infoString(const char* key) {
  Value v = Bundle::mainBundle()->objectForInfoDictionaryKey(key);
  return v.isString() ? v.asString() : "";
}
}  // namespace

std::string AppDelegate::launchLine() {
  return "APP_NAME=" + infoString("CFBundleDisplayName") + " APP_ID=" + kAppStoreIdentifier;
}

bool AppDelegate::applicationDidFinishLaunchingWithOptions(UIApplication*, const Value::Dictionary&) {
  // Held in the field because the window has to outlive this method.
  window_ = std::make_shared<UIWindow>(UIScreen::mainScreen()->bounds());
  // The process entry may have started the SDKs already, before the launch.
  if (!ZDRApp::isDefaultAppConfigured()) ZDRApp::configure();
  DataManager::initCoreData();

  auto picker = std::make_shared<PKAssetsPickerController>();
  picker->view()->layer()->setShadowOpacity(0.8f);
  picker->setShowsCancelButton(true);
  auto root = RootViewController::makeRootContainer(picker);
  // The container answers the picker's finish by doing nothing.
  if (auto container = std::dynamic_pointer_cast<PKAssetsPickerControllerDelegate>(root))
    picker->setDelegate(container);
  window_->setRootViewController(root);
  window_->makeKeyAndVisible();

  {
    // The options a first launch sets go to the defaults' file in one write, not one for each key
    // (each write makes a new file and renames it into place).
    UserDefaults::WriteBatch batch;
    setupRemoveMetadataQuickActions();
    setupOverwriteOption();
    setupDateAndLocationQuickActions();
  }
  SystemLog::log(launchLine());
  return true;
}

void AppDelegate::applicationDidBecomeActive(UIApplication*) { setupRunTracking(); }

void AppDelegate::applicationWillTerminate(UIApplication*) { DataManager::saveContext(); }

void AppDelegate::setupRemoveMetadataQuickActions() {
  auto defaults = UserDefaults::standardUserDefaults();
  // Ends the method on every launch after the first, so an option the user has switched off is not
  // switched on again.
  if (defaults->boolForKey("HasGottenOptionsOnce")) return;
  defaults->setBool(true, "ShowRemoveLocationOption");
  defaults->setBool(true, "ShowRemoveAllMetadataOption");
  defaults->setBool(true, "HasGottenOptionsOnce");
  defaults->synchronize();
}

void AppDelegate::setupOverwriteOption() {
  auto defaults = UserDefaults::standardUserDefaults();
  // Has a flag of its own: an installation that already holds the options above still receives
  // these two defaults once.
  if (defaults->boolForKey("DidInitializeCopyAsset")) return;
  defaults->setBool(false, "CopyAsset");
  defaults->setBool(true, "AddAssetToAlbum");
  defaults->setBool(true, "DidInitializeCopyAsset");
  defaults->synchronize();
}

void AppDelegate::setupDateAndLocationQuickActions() {
  auto defaults = UserDefaults::standardUserDefaults();
  // Again a separate flag, so this option is seeded even where the other two groups were set
  // earlier. A new default needs a new flag too, as the existing ones are already true on
  // installations in use.
  if (defaults->boolForKey("DidInitializeSetToCurrentLocationAndDate")) return;
  defaults->setBool(true, "ShowSetDateNowOption");
  defaults->setBool(true, "DidInitializeSetToCurrentLocationAndDate");
  defaults->synchronize();
}

void AppDelegate::setupRunTracking() {
  auto defaults = UserDefaults::standardUserDefaults();
  // The run count and the version it was counted for go to the file in one write.
  UserDefaults::WriteBatch batch;
  int64_t runs = defaults->integerForKey("NumberOfRuns");
  auto stored = defaults->stringForKey("LastAppVersion");
  Value current = Bundle::mainBundle()->objectForInfoDictionaryKey("CFBundleShortVersionString");
  int64_t count = 1;
  // With no stored version, as on the first run, the else branch applies and the count starts at
  // 1. A bundle without a version string takes that branch every time, so its count stays at 1.
  if (stored && current.isString() && *stored == current.asString()) {
    count = runs + 1;
  } else {
    defaults->setBool(false, "HasPresentedReview");
    defaults->setObject(current.isString() ? current : Value(), "LastAppVersion");
  }
  defaults->setInteger(count, "NumberOfRuns");
  defaults->synchronize();
}
