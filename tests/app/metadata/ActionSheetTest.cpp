// The action sheet and the confirmed save job: entries, presentation, and what reaches the library.
#include <gtest/gtest.h>

#include "ActionScreensTestSupport.h"
#include "app/ui/hud/PRProgressHUD.h"
#include "platform/foundation/SystemLog.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIPopoverPresentationController.h"
#include "platform/uikit/UISwitch.h"

namespace {
using ActionSheetTest = ActionScreensTest;

// A presenter's view that remembers the progress HUD put on it.
class HostView : public UIView {
 public:
  void didAddSubview(UIView* subview) override {
    // Subviews of other kinds are ignored. The dynamic cast has proved the type, so the shared
    // pointer can be cast statically.
    if (auto* hud = dynamic_cast<PRProgressHUD*>(subview))
      added.push_back(std::static_pointer_cast<PRProgressHUD>(hud->shared_from_this()));
  }
  // Owning pointers keep a HUD alive after it has left the view, so its label and mode can still
  // be checked.
  std::vector<std::shared_ptr<PRProgressHUD>> added;
};

class HostController : public UIViewController {
 public:
  // The view has to be a HostView from the start, because the HUD is caught at the moment it is
  // added.
  void loadView() override { setView(std::make_shared<HostView>()); }
};
}  // namespace

TEST_F(ActionSheetTest, SchemasInStoreOrderThenTheQuickActionsWhoseSwitchesAreOn) {
  storeSchema("Zeta");
  // Stored second but expected first, so the order is not that of insertion. The percent signs
  // would come out changed if a title were ever used as a format string.
  storeSchema("Alpha %@ 100%");
  struct Case {
    bool dateNow, removeLocation, removeAll;
    std::vector<std::string> quick;
  };
  // Each row sets the three switches and lists the entries they add. The second row, for instance,
  // gives "Alpha %@ 100%", "Zeta", "remove GPS metadata" and "Cancel".
  const Case cases[] = {
      {true, true, true, {"set date now", "remove GPS metadata", "clear all metadata"}},
      {false, true, false, {"remove GPS metadata"}},
      {true, false, true, {"set date now", "clear all metadata"}},
      {false, false, false, {}},
  };
  for (const auto& c : cases) {
    setDefaults(false, c.dateNow, c.removeLocation, c.removeAll);
    showSheet({});
    auto* sheet = driver->visibleAlert();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->title(), "Select metadata action:");
    EXPECT_EQ(sheet->preferredStyle(), UIAlertControllerStyleActionSheet);
    std::vector<std::string> expected{"Alpha %@ 100%", "Zeta"};
    expected.insert(expected.end(), c.quick.begin(), c.quick.end());
    expected.push_back("Cancel");
    EXPECT_EQ(sheetTitles(), expected);
    for (const auto& action : sheet->actions()) {
      // Just two entries differ from the default style: "Cancel", and the entry that wipes
      // everything. Schema names fall through to the default.
      UIAlertActionStyle style = action->title() == "Cancel"               ? UIAlertActionStyleCancel
                                 : action->title() == "clear all metadata" ? UIAlertActionStyleDestructive
                                                                           : UIAlertActionStyleDefault;
      EXPECT_EQ(action->style(), style) << action->title();
    }
    // Also clears the way for the next round, which presents a new sheet from the same root.
    ASSERT_TRUE(driver->answerAlert("Cancel"));
    EXPECT_EQ(root->presentedViewController(), nullptr) << "cancel in the sheet starts nothing";
  }
}

TEST_F(ActionSheetTest, NoSchemasAndNoQuickActionsLeaveOnlyCancel) {
  UserDefaults::standardUserDefaults()->setBool(false, "ShowSetDateNowOption");  // the other keys are missing: NO
  showSheet({});
  // An absent sheet would give an empty list, so this also shows that the sheet does appear with
  // no schema and no switch on.
  EXPECT_EQ(sheetTitles(), (std::vector<std::string>{"Cancel"}));
}

TEST_F(ActionSheetTest, ActionSheetOnAPhonePopoverAtTheBarButtonOnAPad) {
  // Serves only as an anchor. It is never tapped, so it can do without a live target.
  auto item =
      std::make_shared<UIBarButtonItem>("Edit", UIBarButtonItemStylePlain, std::weak_ptr<UIResponder>(), "edit");
  showSheet({}, item);
  ASSERT_NE(driver->visibleAlert(), nullptr);
  EXPECT_NE(driver->visibleAlert()->modalPresentationStyle(), UIModalPresentationPopover);
  // The sheet has to go before the same root can present the next one.
  driver->answerAlert("Cancel");

  // Set on the shared device object, so it holds for both sheets shown below.
  UIDevice::currentDevice()->setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  showSheet({}, item);
  auto* sheet = driver->visibleAlert();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->modalPresentationStyle(), UIModalPresentationPopover);
  ASSERT_NE(sheet->popoverPresentationController(), nullptr);
  EXPECT_EQ(sheet->popoverPresentationController()->barButtonItem(), item);
  driver->answerAlert("Cancel");

  // Without an item the popover points at the presenter's view rather than failing to show.
  showSheet({}, nullptr);
  sheet = driver->visibleAlert();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->popoverPresentationController()->sourceView(), root->view());
  driver->answerAlert("Cancel");
}

// Copy stored, the dialog starts with overwrite off; confirming makes a copy without GPS and the
// overlay shows "Processing" over the presenter's view, then hides.
TEST_F(ActionSheetTest, ConfirmingRemoveGPSRunsOneJobUnderTheOverlay) {
  auto photo = openOnePhoto();
  // With CopyAsset true the job makes a new asset, which the counts below rely on.
  setDefaults(true, true, true, true);
  showSheet({photo});
  auto* confirmation = choose("remove GPS metadata");
  ASSERT_NE(confirmation, nullptr);
  EXPECT_FALSE(confirmation->overwriteSwitch()->isOn()) << "starts from the inverse of CopyAsset";
  EXPECT_EQ(
      confirmation->bulletsLabel()->text(),
      "\u2022 Editing 1 photo.\n\n\u2022 Removing GPS metadata.\n\n\u2022 New images will keep the original format.");
  EXPECT_TRUE(hud->snapshot().empty()) << "nothing starts before Confirm";

  ASSERT_TRUE(driver->tapText("Confirm"));
  // The job goes on after the tap has returned, so the overlay, the album and the files are
  // checked only after this wait.
  ASSERT_TRUE(waitForJob());
  // The whole list is compared, so a second overlay or a repeated show or hide would fail here.
  EXPECT_EQ(hud->snapshot(), (std::vector<std::string>{"make Processing", "show", "hide"}));
  EXPECT_EQ(hud->view, root->view());
  EXPECT_TRUE(hud->madeOnMainThread);
  EXPECT_EQ(root->presentedViewController(), nullptr);

  auto album = appAlbumAssets();
  ASSERT_EQ(album.size(), 1u);
  EXPECT_NE(album[0]->localIdentifier(), photo->localIdentifier()) << "a copy";
  // The original and its copy; the app's album holds the copy alone.
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 2u);
  auto props = propertiesOfFile(currentFile(album[0]));
  // An absent GPS dictionary and an empty one both count as removed.
  EXPECT_TRUE(!props.contains(kCGImagePropertyGPSDictionary) ||
              props[kCGImagePropertyGPSDictionary].asDictionary().empty());
  EXPECT_FALSE(propertiesOfFile(currentFile(refetch(photo)))[kCGImagePropertyGPSDictionary].asDictionary().empty())
      << "the original stays";
  EXPECT_TRUE(UserDefaults::standardUserDefaults()->boolForKey("CopyAsset"));
}

// The dialog's choice serves this job only; the schema's values reach the file in place.
TEST_F(ActionSheetTest, FlippingToOverwriteAppliesTheSchemaInPlaceAndKeepsTheStoredSetting) {
  auto photo = openOnePhoto();
  storeSchema("Studio", "New Artist");
  // CopyAsset true starts the switch at off, so the toggle below turns overwriting on, and the
  // setting must still read true at the end.
  setDefaults(true, false, false, false);
  showSheet({photo});
  ASSERT_NE(choose("Studio"), nullptr);
  EXPECT_NE(dialog()->bulletsLabel()->text().find("\u2022 Applying metadata schema: Studio."), std::string::npos);
  ASSERT_TRUE(driver->toggleSwitch(dialog()->overwriteSwitch().get()));
  ASSERT_TRUE(driver->tapText("Confirm"));
  ASSERT_TRUE(waitForJob());

  // Overwriting adds no asset: the count stays at one and the edit shows as an adjustment of the
  // same photo.
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 1u);
  auto edited = refetch(photo);
  EXPECT_TRUE(edited->hasAdjustments());
  EXPECT_EQ(propertiesOfFile(currentFile(edited))["{TIFF}"]["Artist"].stringValue(), "New Artist");
  EXPECT_TRUE(UserDefaults::standardUserDefaults()->boolForKey("CopyAsset"));
}

TEST_F(ActionSheetTest, SetDateNowTakesTheTimeOfTheTapNotOfConfirm) {
  auto photo = openOnePhoto();
  setDefaults(false, true, false, false);
  showSheet({photo});
  // Noted just before the entry is chosen, as the reference for the date written later.
  Date tapped = Date::now();
  ASSERT_NE(choose("set date now"), nullptr);
  // CopyAsset is false here, so the switch starts on and the result is read from the original
  // photo.
  EXPECT_TRUE(dialog()->overwriteSwitch()->isOn());
  EXPECT_NE(dialog()->bulletsLabel()->text().find("\u2022 Setting date to now."), std::string::npos);
  // Puts an hour between choice and confirmation. A date 3600 seconds late would miss the
  // one-second tolerance below by far, while the short time the tap itself takes fits within it.
  clock.advance(3600);
  ASSERT_TRUE(driver->tapText("Confirm"));
  ASSERT_TRUE(waitForJob());
  auto date = refetch(photo)->creationDate();
  ASSERT_TRUE(date.has_value());
  EXPECT_NEAR(date->timeIntervalSince1970(), tapped.timeIntervalSince1970(), 1.0);
}

// A photo the job cannot save is named on screen with the reason, and in the log; the others are saved.
TEST_F(ActionSheetTest, APhotoNotSavedIsNamedOnScreenWithItsReason) {
  // Only the first half of these bytes goes into the second file, which therefore starts as a
  // proper JPEG and breaks off early, as the expected reason says.
  Data whole = encodeImage(256, 256, "public.jpeg", {});
  addFile("IMG_0001.jpg", cameraJpeg());
  addFile("IMG_0002.jpg", Data(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)));
  open();
  setDefaults(true, false, true, false);
  showSheet({asset("IMG_0001.jpg"), asset("IMG_0002.jpg")});
  ASSERT_NE(choose("remove GPS metadata"), nullptr);
  // Created just before the tap, so it covers the job and not the setup.
  SystemLog::Capture log;
  ASSERT_TRUE(driver->tapText("Confirm"));
  ASSERT_TRUE(waitForJob());
  // The alert is looked for only after the overlay has gone and the screen has settled.
  driver->settle();
  auto* alert = driver->visibleAlert();
  ASSERT_NE(alert, nullptr) << "nothing on screen";
  EXPECT_EQ(alert->title(), "Not saved");
  // The file name, then the reason. The alert shows this line alone, since one photo failed; the
  // log puts "Not saved: " in front of it.
  const std::string line = "IMG_0002.jpg: the picture could not be saved (JPEG data ends before the image does)";
  EXPECT_EQ(alert->message(), line);
  EXPECT_TRUE(log.contains("Not saved: " + line));
  // One failure does not stop the batch: of two photos, one copy is made.
  EXPECT_EQ(appAlbumAssets().size(), 1u) << "the whole photo is saved";
  EXPECT_TRUE(driver->answerAlert("OK"));
}

TEST_F(ActionSheetTest, CancelInTheDialogRunsNoJob) {
  auto photo = openOnePhoto();
  // With CopyAsset false a job would overwrite, so the adjustment check matters below; the asset
  // count covers a copy.
  setDefaults(false, false, false, true);
  showSheet({photo});
  ASSERT_NE(choose("clear all metadata"), nullptr);
  ASSERT_TRUE(driver->tapText("Cancel"));
  driver->settle();
  // Gives work queued on the main queue a chance to run before the checks for its absence.
  RunLoop::main().runOnce();
  EXPECT_EQ(root->presentedViewController(), nullptr);
  EXPECT_TRUE(hud->snapshot().empty());
  // Waits behind any library change already under way, so a stray job could not slip past the
  // checks.
  library->performChangesAndWait([] {});
  EXPECT_EQ(appAlbum(), nullptr) << "no job committed anything";
  EXPECT_FALSE(refetch(photo)->hasAdjustments());
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 1u);
}

// Without a maker of its own the job runs under the spinner HUD over the presenter's view.
TEST_F(ActionSheetTest, TheDefaultOverlayIsTheSpinnerHUDOverThePresenter) {
  // Removes the recording maker of SetUp(). Nothing will set hud->hidden now, so waitForJob()
  // cannot be used and the test has its own loop below.
  MetadataActionManager::setProgressHUDMaker(nullptr);
  auto photo = openOnePhoto();
  setDefaults(false, false, true, false);
  // Replaces the root of SetUp() before the sheet is shown, because showSheet() passes this member
  // on as the presenter.
  root = std::make_shared<HostController>();
  window->setRootViewController(root);
  driver->settle();
  showSheet({photo});
  ASSERT_NE(choose("remove GPS metadata"), nullptr);
  ASSERT_TRUE(driver->tapText("Confirm"));
  auto* host = dynamic_cast<HostView*>(root->view().get());
  ASSERT_NE(host, nullptr);
  // Each check moves the simulated clock on by 0.1 seconds, so steps timed on it can come due. The
  // list is tested for emptiness first, as front() needs an element; a HUD that was added and has
  // no superview any more has been removed.
  bool gone = RunLoop::main().runUntil(
      [&] {
        clock.advance(0.1);
        return !host->added.empty() && host->added.front()->superview() == nullptr;
      },
      60.0);
  ASSERT_TRUE(gone) << "shown, then hidden and removed";
  ASSERT_EQ(host->added.size(), 1u);
  EXPECT_EQ(host->added.front()->label()->text(), "Processing");
  EXPECT_EQ(host->added.front()->mode(), PRProgressHUDModeIndeterminate);
  if (library) library->performChangesAndWait([] {});
  // Passes when the GPS dictionary is missing or empty; the second half is evaluated only if the
  // key exists.
  EXPECT_FALSE(propertiesOfFile(currentFile(refetch(photo))).contains(kCGImagePropertyGPSDictionary) &&
               !propertiesOfFile(currentFile(refetch(photo)))[kCGImagePropertyGPSDictionary].asDictionary().empty())
      << "overwritten without GPS";
}
