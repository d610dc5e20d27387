// A phone on screen over a throw-away sandbox and photo library, for the action sheet, the
// confirmation dialog and the settings screen; with an overlay that records what it is told.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "SaveJobTestSupport.h"
#include "app/metadata/actions/ConfirmationViewController.h"
#include "app/metadata/actions/MetadataActionManager.h"
#include "app/metadata/save/SaveProgressHUD.h"
#include "app/metadata/store/DataManager.h"
#include "platform/coredata/NSEntityDescription.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/photos/PhotoRecords.h"
#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UIKitDriver.h"
#include "platform/uikit/UIKitScheduler.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "tests/support/TestWait.h"

// Puts the action sheet, dialog and save job on a simulated window, with a recording overlay in
// place of the progress HUD. SetUp() installs a maker that notes each creation in a HUDRecord and
// returns a RecordingOverlay writing to the same record. A test then calls showSheet() and
// choose(), taps Confirm and calls waitForJob(), which watches the flag that the overlay's hide()
// sets. The fixture, the maker and the overlay share ownership of the record, and its mutex guards
// the list of calls. The maker is static state of the manager, so TearDown() takes it out again.
struct HUDRecord {
  std::mutex mutex;
  std::vector<std::string> calls;  // "make <label>", "show", "hide", in order
  std::shared_ptr<UIView> view;
  // Only ever combined with "and", so a single creation off the main thread leaves it false for
  // good.
  bool madeOnMainThread = true;
  // Atomic because waitForJob() polls it without the mutex. Nothing sets it back to false, so one
  // record serves to wait for one job.
  std::atomic<bool> hidden{false};
  std::vector<std::string> snapshot() {
    // Copies under the lock, so the caller compares a list that no other thread can change.
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class RecordingOverlay : public SaveProgressHUD {
 public:
  explicit RecordingOverlay(std::shared_ptr<HUDRecord> record) : record_(std::move(record)) {}
  void show() override { add("show"); }
  void hide() override {
    add("hide");
    // Set after "hide" has been recorded, so a waiter that sees the flag also finds the call in
    // the list.
    record_->hidden = true;
  }

 private:
  void add(const std::string& what) {
    std::lock_guard<std::mutex> lock(record_->mutex);
    record_->calls.push_back(what);
  }
  std::shared_ptr<HUDRecord> record_;
};

// An asset that exists only as a record, for counting in the dialog.
inline std::shared_ptr<PHAsset> recordAsset(PHAssetMediaType type,
                                            PHAssetMediaSubtype subtypes = PHAssetMediaSubtypeNone) {
  // One counter for the whole test program, since the function is inline: identifiers run
  // "record-1", "record-2" and do not repeat between tests.
  static int next = 0;
  PhotoAssetRecord record;
  record.localIdentifier = "record-" + std::to_string(++next);
  record.mediaType = type;
  record.mediaSubtypes = subtypes;
  return std::make_shared<PHAsset>(record);
}

class ActionScreensTest : public SaveJobTest {
 protected:
  void SetUp() override {
    SaveJobTest::SetUp();
    DataManager::tearDown();
    UIKitDriver::resetPlatform();
    UIAlertController::presentedLog().clear();
    hud = std::make_shared<HUDRecord>();
    // A local copy lets the maker capture the record itself and not the fixture, which it could
    // outlive.
    auto record = hud;
    MetadataActionManager::setProgressHUDMaker([record](const std::shared_ptr<UIView>& view, const std::string& label) {
      // Held until the overlay is returned. That works because the RecordingOverlay constructor
      // does not lock; calling show() or add() from here would deadlock.
      std::lock_guard<std::mutex> lock(record->mutex);
      record->calls.push_back("make " + label);
      record->view = view;
      record->madeOnMainThread = record->madeOnMainThread && RunLoop::isMainThread();
      return std::make_shared<RecordingOverlay>(record);
    });
    root = std::make_shared<UIViewController>();
    window = std::make_shared<UIWindow>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    driver = std::make_unique<UIKitDriver>(&clock);
    driver->settle();
  }
  // The driver settles while the window still exists; then window and root are released, and one
  // scheduler pass runs what that release may have queued.
  void TearDown() override {
    driver->settle();
    window.reset();
    root.reset();
    UIKitScheduler::runOnce();
    // Null brings back the manager's default overlay.
    MetadataActionManager::setProgressHUDMaker(nullptr);
    DataManager::tearDown();
    SaveJobTest::TearDown();
  }

  // The dialog's overwrite switch starts as the inverse of copyAsset: true gives a switch that is
  // off, and so a new copy.
  static void setDefaults(bool copyAsset, bool dateNow, bool removeLocation, bool removeAll) {
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setBool(copyAsset, "CopyAsset");
    defaults->setBool(dateNow, "ShowSetDateNowOption");
    defaults->setBool(removeLocation, "ShowRemoveLocationOption");
    defaults->setBool(removeAll, "ShowRemoveAllMetadataOption");
  }

  static std::shared_ptr<MetadataObject> storeSchema(const std::string& name, const std::string& artist = "") {
    MetadataObject::registerClass();
    auto object = std::dynamic_pointer_cast<MetadataObject>(
        NSEntityDescription::insertNewObjectForEntityForName("MetadataObject", DataManager::managedObjectContext()));
    object->setSchema_name(name);
    // A tag takes two keys, its value and its "_selected" mark. With no artist neither is set, and
    // the schema has only a name.
    if (!artist.empty()) {
      object->setValue(artist, "tiff_artist");
      object->setValue(true, "tiff_artist_selected");
    }
    EXPECT_TRUE(DataManager::saveContext());
    return object;
  }

  void showSheet(const std::vector<std::shared_ptr<PHAsset>>& assets, std::shared_ptr<UIBarButtonItem> item = nullptr) {
    // No reference to the manager is kept here, so it lives on only if the sheet or job it started
    // holds one.
    std::make_shared<MetadataActionManager>()->presentActionForAssets(assets, root, item);
    driver->settle();
  }

  std::vector<std::string> sheetTitles() const {
    std::vector<std::string> titles;
    // Without a visible alert the list is empty, which differs from a sheet that offers only
    // "Cancel".
    if (auto* sheet = driver->visibleAlert())
      for (const auto& action : sheet->actions()) titles.push_back(action->title());
    return titles;
  }

  // A library holding one camera photo, opened.
  std::shared_ptr<PHAsset> openOnePhoto() {
    addFile("IMG_0001.jpg", cameraJpeg());
    open();
    return asset("IMG_0001.jpg");
  }

  // Answers the sheet with the action and returns the confirmation dialog it leads to.
  ConfirmationViewController* choose(const std::string& action) {
    EXPECT_TRUE(driver->answerAlert(action)) << action;
    driver->settle();
    return dialog();
  }

  // Null when root presents nothing or presents something else, such as the sheet. The pointer
  // does not own the dialog, so use it only while the dialog is presented.
  ConfirmationViewController* dialog() const {
    return dynamic_cast<ConfirmationViewController*>(root->presentedViewController().get());
  }

  // Pumps the main queue until the overlay of a started job is hidden, then lets the album change end.
  bool waitForJob() {
    bool done = RunLoop::main().runUntil([&] { return hud->hidden.load(); }, kTestWaitSeconds);
    // Done after a timeout too; the library is null in tests that open none.
    if (library) library->performChangesAndWait([] {});
    return done;
  }

  std::shared_ptr<HUDRecord> hud;
  std::shared_ptr<UIViewController> root;
  std::shared_ptr<UIWindow> window;
  std::unique_ptr<UIKitDriver> driver;
};
