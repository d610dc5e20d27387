// The picker's screens by authorization, its selection and texts, the album list and the grid
// over a real photo library folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "BrowserTestSupport.h"
#include "app/browser/access/ExplainPermissionView.h"
#include "app/browser/access/PKAssetsPickerAccessDeniedView.h"
#include "app/browser/access/PKAssetsPickerNoAssetsView.h"
#include "app/browser/actions/BrowserActions.h"
#include "app/browser/albums/PKAssetCollectionViewCell.h"
#include "app/browser/albums/PKAssetCollectionViewController.h"
#include "app/browser/albums/PKAssetThumbnailStacks.h"
#include "app/browser/cells/PKAssetCheckmark.h"
#include "app/browser/cells/PKAssetThumbnailView.h"
#include "app/browser/cells/PKAssetsGridViewCell.h"
#include "app/browser/grid/PKAssetsGridViewController.h"
#include "app/browser/grid/PKAssetsGridViewFooter.h"
#include "app/browser/grid/PKAssetsGridViewLayout.h"
#include "app/browser/pager/PKAssetsPageViewController.h"
#include "app/browser/picker/PKAssetsPickerController.h"
#include "app/browser/picker/PKAssetsPickerControllerDelegate.h"
#include "app/metadata/sample/SampleLibrary.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/PathUtil.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHCachingImageManager.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/NSLayoutConstraint.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UISplitViewController.h"
#include "platform/uikit/UITraitCollection.h"
#include "platform/uikit/UIWindow.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWait.h"

namespace {

// A test opens a library folder, sets the authorization status and then calls show(), because the
// picker picks its screen from both. Timers and animations run on the virtual clock through the
// driver, so a settle takes no real waiting. Answers that arrive through the main run loop are
// awaited with runUntil instead, with kTestWaitSeconds as the limit.
class BrowserFlowTest : public ::testing::Test {
 protected:
  // Authorization, image simulations, selection mode and locale are static state that would
  // outlive a test, so every test begins by resetting them. The locale is pinned because expected
  // texts such as "1,234 Photos Selected" depend on its digit grouping.
  void SetUp() override {
    UIKitDriver::resetPlatform();
    PHPhotoLibrary::resetAuthorizationSettings();
    PHImageManager::clearSimulations();
    PKAssetsGridViewController::setMultipleSelectionMode(false);
    Locale::setCurrentLocale(Locale("en_US"));
  }
  void TearDown() override {
    // The observer goes first, since a test may have installed a lambda that refers to locals
    // which no longer exist by now. The window and picker are then released and the driver settles
    // before the library closes, so work they left queued runs while the library is still open.
    setQuickActionsObserver(nullptr);
    window.reset();
    picker.reset();
    driver.settle();
    PHPhotoLibrary::closeSharedLibrary();
    PHPhotoLibrary::resetAuthorizationSettings();
    PKAssetsGridViewController::setMultipleSelectionMode(false);
    UIKitDriver::resetPlatform();
  }
  // The ASSERT_ macros need a function that returns void, so the helper has no result for its
  // caller and reports trouble as a test failure that carries the error text.
  void openSample() {
    std::string folder = SampleLibrary::defaultPath();
    Error error;
    ASSERT_TRUE(SampleLibrary::ensureAtPath(folder, &error)) << error.description();
    ASSERT_NE(PHPhotoLibrary::openSharedLibraryAtPath(folder, &error), nullptr) << error.description();
  }
  // The folder is created inside the test's own temporary sandbox, so the library holds no assets
  // and the sample folder is not touched.
  void openEmpty() {
    std::string folder = PathUtil::appendingPathComponent(sandbox.path(), "Empty Library");
    std::filesystem::create_directories(folder);
    Error error;
    ASSERT_NE(PHPhotoLibrary::openSharedLibraryAtPath(folder, &error), nullptr) << error.description();
  }
  // Replacing both members drops the previous window and picker, so a test may call this again for
  // another status, as the authorization loop does. Tests that must configure the picker before it
  // appears build the same pair themselves instead.
  void show() {
    picker = std::make_shared<PKAssetsPickerController>();
    window = std::make_shared<UIWindow>();
    window->setRootViewController(picker);
    window->makeKeyAndVisible();
    driver.settle();
  }
  // Looks only at the direct subviews of the top view controller in the picker's first child.
  // While the browser is up that child is the split controller, the cast fails and the result is
  // null, so null reads as "this screen is not showing". The picker must already have a child. The
  // pointer does not own the view and is good only while that screen stays up.
  template <class T> T* auxiliaryView() const {
    auto nav = std::dynamic_pointer_cast<UINavigationController>(picker->childViewControllers().front());
    if (!nav || !nav->topViewController()) return nullptr;
    for (const auto& v : nav->topViewController()->view()->subviews()) {
      if (auto* t = dynamic_cast<T*>(v.get())) return t;
    }
    return nullptr;
  }
  // Null while an auxiliary screen is showing. Otherwise the list is the root of the master stack,
  // so it is found even when another controller has been pushed on top of it.
  std::shared_ptr<PKAssetCollectionViewController> albumList() const {
    auto split = picker->childSplitViewController();
    if (!split) return nullptr;
    auto master = std::dynamic_pointer_cast<UINavigationController>(split->viewControllers().front());
    return std::dynamic_pointer_cast<PKAssetCollectionViewController>(master->viewControllers().front());
  }
  // Calls the table's delegate method directly, as a tap on the row would. The grid is then
  // searched for from the picker down, so the caller need not know on which side of the split view
  // it was shown. The album list must be on screen.
  std::shared_ptr<PKAssetsGridViewController> openAlbumRow(long row) {
    auto list = albumList();
    list->tableViewDidSelectRowAtIndexPath(list->tableView().get(), NSIndexPath::indexPathForRow(row, 0));
    driver.settle();
    return findController<PKAssetsGridViewController>(picker);
  }
  // Depth-first search: the controller itself, then its children, then whatever it presents. The
  // first match wins, and a null controller ends a branch, so the recursive calls need no checks
  // of their own.
  template <class T> static std::shared_ptr<T> findController(const std::shared_ptr<UIViewController>& root) {
    if (!root) return nullptr;
    if (auto t = std::dynamic_pointer_cast<T>(root)) return t;
    for (const auto& child : root->childViewControllers()) {
      if (auto t = findController<T>(child)) return t;
    }
    return findController<T>(root->presentedViewController());
  }
  size_t assetCount() const { return PHAsset::fetchAssetsWithOptions(nullptr)->count(); }

  // Members are destroyed in reverse order. The clock must stay declared before the driver, which
  // is given its address, and the sandbox comes first so that its folder outlasts everything that
  // may still use it.
  TemporarySandbox sandbox;
  VirtualClock clock;
  UIKitDriver driver{&clock};
  std::shared_ptr<PKAssetsPickerController> picker;
  std::shared_ptr<UIWindow> window;
};

TEST_F(BrowserFlowTest, AuthorizationChoosesTheScreen) {
  openSample();
  struct Case {
    PHAuthorizationStatus status;
    bool explain, denied, browsing;
  } cases[] = {
      {PHAuthorizationStatusNotDetermined, true, false, false},
      {PHAuthorizationStatusRestricted, false, true, false},
      {PHAuthorizationStatusDenied, false, true, false},
      {PHAuthorizationStatusAuthorized, false, false, true},
  };
  // Each round sets the status before it builds a new picker, so the screen comes from the status
  // at launch and not from a later change.
  for (const auto& c : cases) {
    PHPhotoLibrary::setAuthorizationStatus(c.status);
    show();
    EXPECT_EQ(auxiliaryView<ExplainPermissionView>() != nullptr, c.explain) << c.status;
    EXPECT_EQ(auxiliaryView<PKAssetsPickerAccessDeniedView>() != nullptr, c.denied) << c.status;
    EXPECT_EQ(picker->childSplitViewController() != nullptr, c.browsing) << c.status;
    // One child in every case: the navigation controller of an auxiliary screen or the split
    // controller of the browser, never both.
    EXPECT_EQ(picker->childViewControllers().size(), 1u);
    // The auxiliary screens have no Cancel button. Their left bar item sends anchorRight instead,
    // the action with which the sliding container opens its side menu, so the user can still leave
    // the picker.
    if (!c.browsing) {
      EXPECT_FALSE(picker->showsCancelButton());
      auto nav = std::dynamic_pointer_cast<UINavigationController>(picker->childViewControllers().front());
      auto menu = nav->topViewController()->navigationItem()->leftBarButtonItem();
      ASSERT_TRUE(menu);
      EXPECT_EQ(menu->action(), "anchorRight");
    }
  }
}

TEST_F(BrowserFlowTest, RequestGrantedAsLimitedReachesTheCountCheck) {
  openSample();
  PHPhotoLibrary::setAuthorizationRequestAnswer(PHAuthorizationStatusLimited);
  show();
  ASSERT_TRUE(auxiliaryView<ExplainPermissionView>());
  // Pressing the button starts the request, which gets the answer set above. That answer comes
  // back through the main run loop, so the test first waits for the explanation to go away and
  // only then settles the screen that replaces it.
  auxiliaryView<ExplainPermissionView>()->button()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return auxiliaryView<ExplainPermissionView>() == nullptr; }, kTestWaitSeconds));
  driver.settle();
  // Limited with nothing chosen yet: the empty-library screen that offers more photos.
  auto* empty = auxiliaryView<PKAssetsPickerNoAssetsView>();
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->isLimited());
  EXPECT_FALSE(empty->button()->isHidden());
  EXPECT_EQ(empty->message()->text(), PKAssetsPickerNoAssetsView::noAssetsMessage(true));

  // The user picks two photos in the system picker; 0.3 s after it closes the browser shows.
  auto all = PHAsset::fetchAssetsWithOptions(nullptr);
  PHPhotoLibrary::setLimitedLibraryPickerHook([] {
    std::vector<std::string> ids;
    // Under limited access with nothing chosen yet a fetch finds no assets, so the hook lifts the
    // status to authorized just long enough to read two identifiers. It must put the limited
    // status back before it returns, or the picker would carry on with full access.
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
    auto everything = PHAsset::fetchAssetsWithOptions(nullptr);
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusLimited);
    for (size_t i = 0; i < 2 && i < everything->count(); ++i)
      ids.push_back(everything->objectAtIndex(i)->localIdentifier());
    return ids;
  });
  empty->button()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  // The first check falls inside the 0.3 s delay, so the browser must not be up yet. The further
  // 0.3 s takes the virtual time past the delay.
  driver.settle(0.1);
  EXPECT_FALSE(picker->childSplitViewController());
  driver.advance(0.3);
  driver.settle();
  ASSERT_TRUE(picker->childSplitViewController());
}

TEST_F(BrowserFlowTest, RequestRefusedShowsAccessDenied) {
  openSample();
  PHPhotoLibrary::setAuthorizationRequestAnswer(PHAuthorizationStatusDenied);
  show();
  // Asks the picker directly, without the button of the explanation screen, so the refusal path is
  // checked on its own.
  picker->requestAuthorizationStatus();
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return auxiliaryView<PKAssetsPickerAccessDeniedView>() != nullptr; },
                                       kTestWaitSeconds));
  auto* denied = auxiliaryView<PKAssetsPickerAccessDeniedView>();
  EXPECT_EQ(denied->title()->numberOfLines(), 5);
  EXPECT_TRUE(denied->padlock()->image());
  // The list of opened URLs belongs to the shared application, so it is emptied first. The count
  // of one below then comes from this button press alone.
  UIApplication::sharedApplication()->clearOpenedURLs();
  denied->button()->sendActionsForControlEvents(UIControlEventTouchUpInside);
  ASSERT_EQ(UIApplication::sharedApplication()->openedURLs().size(), 1u);
  EXPECT_EQ(UIApplication::sharedApplication()->openedURLs()[0], UIApplicationOpenSettingsURLString);
}

TEST_F(BrowserFlowTest, FullAccessToAnEmptyLibraryOffersNoButton) {
  // Full access and limited access end on the same empty screen when there is nothing to show. The
  // difference is the button: the limited case uses it to choose more photos, and with full access
  // it stays hidden.
  openEmpty();
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
  show();
  auto* empty = auxiliaryView<PKAssetsPickerNoAssetsView>();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->message()->text(), "No photos found in your photo library.");
  EXPECT_TRUE(empty->button()->isHidden());
  EXPECT_TRUE(empty->didSetupConstraints());
  // Built by itself and given no parent, so the test is its only owner and deletes it.
  auto* explain = new ExplainPermissionView();
  EXPECT_EQ(explain->message()->numberOfLines(), 0) << "the explanation has no line limit";
  delete explain;
}

TEST_F(BrowserFlowTest, SelectionTextsAndNotifications) {
  // Selection needs neither a library nor a window: the picker is made alone and works on assets
  // that exist only in the test.
  auto p = std::make_shared<PKAssetsPickerController>();
  p->loadViewIfNeeded();
  // With nothing selected the result tests false and is not an empty string. It may be
  // dereferenced only while at least one asset is selected, as in the checks below.
  EXPECT_FALSE(p->selectedAssetsString());
  auto photo1 = makeAsset("p1", PHAssetMediaTypeImage), photo2 = makeAsset("p2", PHAssetMediaTypeImage);
  auto video1 = makeAsset("v1", PHAssetMediaTypeVideo), video2 = makeAsset("v2", PHAssetMediaTypeVideo);

  std::vector<std::string> posted;
  auto center = NotificationCenter::defaultCenter();
  // Only the address of this variable is used, as the observer's identity. One removeObserver call
  // with that address takes off all three registrations.
  int token;
  for (const char* name : {PKAssetsPickerSelectedAssetsDidChangeNotification, PKAssetsPickerDidSelectAssetNotification,
                           PKAssetsPickerDidDeselectAssetNotification}) {
    center->addObserver(
        &token, [&posted, name](const Notification&) { posted.push_back(name); }, name, nullptr);
  }
  p->selectAsset(photo1);
  EXPECT_EQ(*p->selectedAssetsString(), "1 Photo Selected");
  // The order matters here: the general change notification is posted before the one for the
  // single asset.
  EXPECT_EQ(posted, (std::vector<std::string>{PKAssetsPickerSelectedAssetsDidChangeNotification,
                                              PKAssetsPickerDidSelectAssetNotification}));
  p->selectAsset(photo2);
  p->selectAsset(video1);
  // Two photos and one video are a mix, so the text counts "Items". Once both photos are gone only
  // video1 is left, and the wording turns to "1 Video", then "2 Videos" when video2 joins.
  EXPECT_EQ(*p->selectedAssetsString(), "3 Items Selected");
  // Cleared so that the emptiness check sees only what the next call posts.
  posted.clear();
  p->deselectAsset(makeAsset("elsewhere", PHAssetMediaTypeImage));
  EXPECT_TRUE(posted.empty()) << "an asset that is not selected changes nothing";
  p->deselectAsset(makeAsset("p1", PHAssetMediaTypeImage));  // equal by identifier
  EXPECT_EQ(posted.back(), PKAssetsPickerDidDeselectAssetNotification);
  p->deselectAsset(photo2);
  EXPECT_EQ(*p->selectedAssetsString(), "1 Video Selected");
  p->selectAsset(video2);
  EXPECT_EQ(*p->selectedAssetsString(), "2 Videos Selected");
  // The lambdas refer to posted, so they must go before it does. Because they were registered with
  // a null object they hear every sender, and the 1,234 selections below would be recorded too.
  center->removeObserver(&token);

  auto many = std::make_shared<PKAssetsPickerController>();
  // Identity goes by identifier, so m0 to m1233 make 1,234 different assets. That is just enough
  // to need the thousands separator in the text.
  for (int i = 0; i < 1234; ++i) many->selectAsset(makeAsset("m" + std::to_string(i), PHAssetMediaTypeImage));
  EXPECT_EQ(*many->selectedAssetsString(), "1,234 Photos Selected");
  // Each side is multiplied by three: 70 * 3 = 210.
  EXPECT_EQ(PKAssetsPickerController::imageSizeForContainerSize(CGSize{70, 70}), (CGSize{210, 210}));
}

TEST_F(BrowserFlowTest, DoneItemsFollowTheSelectionInTheMasterStack) {
  openSample();
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
  show();
  auto list = albumList();
  ASSERT_TRUE(list);
  // The item has an empty target because its action is never sent; only its enabled state is
  // watched. It has to be in the list's navigation item before the selection changes, since that
  // is where the picker finds it.
  auto done = std::make_shared<UIBarButtonItem>("Done", UIBarButtonItemStyleDone, std::weak_ptr<UIResponder>(),
                                                "finishPickingAssets:");
  list->navigationItem()->setRightBarButtonItem(done);
  auto a = makeAsset("a", PHAssetMediaTypeImage);
  picker->selectAsset(a);
  EXPECT_TRUE(done->isEnabled());
  picker->deselectAsset(a);
  EXPECT_FALSE(done->isEnabled());
  // The enabled state follows selection changes, so after setting the flag the test selects and
  // deselects once more. This time the empty selection must leave the item enabled.
  picker->setAlwaysEnableDoneButton(true);
  picker->selectAsset(a);
  picker->deselectAsset(a);
  EXPECT_TRUE(done->isEnabled());
}

TEST_F(BrowserFlowTest, AlbumListSkipsEmptyAlbumsAndKeepsItsOrder) {
  openSample();
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  auto first = PHAsset::fetchAssetsWithOptions(nullptr)->firstObject();
  // One favourite gives the favourites album a row, while the titled album stays without assets
  // and must get none. Both changes are made before show(), so the list is built from them. The
  // count of 1 checked below also relies on the sample library holding no other favourite.
  ASSERT_TRUE(library->performChangesAndWait([&] {
    PHAssetChangeRequest::changeRequestForAsset(first)->setFavorite(true);
    PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle("Nothing Here");
  }));
  show();
  auto list = albumList();
  ASSERT_TRUE(list);
  const auto& rows = list->assetCollections();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0]->assetCollectionSubtype(), PHAssetCollectionSubtypeSmartAlbumUserLibrary);
  // Kinds keep the fixed order: the user library, recently added, then favourites.
  long favourites = -1;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_NE(rows[i]->localizedTitle(), "Nothing Here");
    if (rows[i]->assetCollectionSubtype() == PHAssetCollectionSubtypeSmartAlbumFavorites)
      favourites = static_cast<long>(i);
    // This runs only if such a row exists. The assertion after the loop still requires two rows
    // ahead of favourites, at index 0 and 1.
    if (rows[i]->assetCollectionSubtype() == PHAssetCollectionSubtypeSmartAlbumRecentlyAdded) { EXPECT_EQ(i, 1u); }
  }
  ASSERT_EQ(favourites, 2);
  EXPECT_EQ(list->title(), "Photos");

  // A row: count, accessibility text, posters (one key asset shows one poster, the others hide).
  auto cell = std::dynamic_pointer_cast<PKAssetCollectionViewCell>(
      list->tableViewCellForRowAtIndexPath(list->tableView().get(), NSIndexPath::indexPathForRow(favourites, 0)));
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->countLabel()->text(), "1");
  EXPECT_EQ(cell->cellAccessibilityLabel(), cell->titleLabel()->text() + ",1 Photos");
  const auto& views = cell->thumbnailStacks()->thumbnailViews();
  // The poster image is delivered later through the main run loop, so the test waits for the view
  // to be both visible and filled before it looks at the other two views.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return !views[0]->isHidden() && views[0]->imageView()->image(); },
                                       kTestWaitSeconds));
  EXPECT_TRUE(views[1]->isHidden());
  EXPECT_TRUE(views[2]->isHidden());
  EXPECT_TRUE(views[0]->overlay()) << "favourites carry their badge";

  // A predicate that filters every asset out leaves the album list empty: the picker's empty screen.
  auto options = std::make_shared<PHFetchOptions>();
  options->setPredicate(NSPredicate::predicateWithFormat("mediaType == %@", {Value(3)}));
  // Setting the options is followed by an explicit call that builds the album list anew with them.
  // The list held in the local variable belongs to the earlier screen and is not used after this
  // point.
  picker->setAssetsFetchOptions(options);
  picker->showAssetCollectionViewController();
  driver.settle();
  EXPECT_TRUE(auxiliaryView<PKAssetsPickerNoAssetsView>());
}

TEST_F(BrowserFlowTest, PlaceholdersAndStackGeometry) {
  // Three subtypes have an image of their own, while 2 and 203 share the general GridEmptyAlbum.
  const std::pair<PHAssetCollectionSubtype, const char*> names[] = {{101, "GridEmptyAlbumShared"},
                                                                    {209, "GridEmptyCameraRoll"},
                                                                    {205, "GridHiddenAlbum"},
                                                                    {2, "GridEmptyAlbum"},
                                                                    {203, "GridEmptyAlbum"}};
  for (auto [subtype, name] : names)
    EXPECT_EQ(PKAssetCollectionViewCell::placeHolderImageNameOfCollectionSubtype(subtype), name);
  auto cell = std::make_shared<PKAssetCollectionViewCell>(CGSize{70, 70}, "CellIdentifier");
  // PHNotFound is passed where the number of assets goes. The cell then leaves its count label
  // empty instead of printing a number, shows the placeholder in all three views and puts no badge
  // on any of them.
  cell->bind(makeCollection(PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumAllHidden, "Hidden"),
             PHNotFound);
  for (const auto& v : cell->thumbnailStacks()->thumbnailViews()) {
    EXPECT_FALSE(v->isHidden());
    EXPECT_EQ(v->backgroundImage()->name(), "GridHiddenAlbum");
    EXPECT_FALSE(v->overlay());
  }
  EXPECT_EQ(cell->countLabel()->text(), "");
  // Sizes of the three stacked views: 70, 66 and 62 points, raised by 0, 6 and 12.
  auto stacks = cell->thumbnailStacks();
  for (size_t i = 0; i < 3; ++i) {
    // None of the expected widths (70, 66, 62) or offsets (0, -6, -12) is -1, so a constraint that
    // is missing altogether fails the comparisons below instead of passing unnoticed.
    double width = -1, bottom = -1;
    for (const auto& c : stacks->thumbnailViews()[i]->constraints()) {
      if (c->firstAttribute() == NSLayoutAttributeWidth) width = c->constant();
    }
    // A width concerns one view and is found on that view. The bottom constraint ties the view to
    // the stack around it and is kept by the stack, so firstItem is needed to tell the three views
    // apart.
    for (const auto& c : stacks->constraints()) {
      if (c->firstItem() == stacks->thumbnailViews()[i].get() && c->firstAttribute() == NSLayoutAttributeBottom) {
        bottom = c->constant();
        EXPECT_EQ(c->priority(), UILayoutPriorityDefaultHigh);
      }
    }
    EXPECT_EQ(width, 70 - 4.0 * i);
    // Offsets are negative because y grows downwards: for the second view, -6.0 * 1 lifts it by 6
    // points. For the first view the product is -0.0, which compares equal to 0.
    EXPECT_EQ(bottom, -6.0 * i);
  }
  // The last subview is drawn on top, so the largest view covers the smaller ones and only their
  // raised upper edges look out above it.
  EXPECT_EQ(stacks->subviews().back(), stacks->thumbnailViews()[0]) << "the first view is in front";
}

TEST(GridLayout, ColumnsAndPixelArithmetic) {
  // The arguments are the idiom, then the horizontal and the vertical size class, then the scale.
  // The size classes are given as numbers below: in UIKit 1 is compact and 2 is regular, so (1, 2)
  // is a phone held upright.
  auto traits = [](UIUserInterfaceIdiom idiom, UIUserInterfaceSizeClass h, UIUserInterfaceSizeClass v, double scale) {
    return std::make_shared<UITraitCollection>(idiom, h, v, scale, 0);
  };
  EXPECT_EQ(PKAssetsGridViewLayout::numberOfColumnsForTraitCollection(*traits(UIUserInterfaceIdiomPad, 2, 2, 2)), 6);
  // A phone that is compact in both directions, as when held sideways, gets as many columns as the
  // iPad. The same two classes with an unspecified idiom give only 4, so the idiom counts as well
  // as the size classes.
  EXPECT_EQ(PKAssetsGridViewLayout::numberOfColumnsForTraitCollection(*traits(UIUserInterfaceIdiomPhone, 1, 1, 3)), 6);
  EXPECT_EQ(PKAssetsGridViewLayout::numberOfColumnsForTraitCollection(*traits(UIUserInterfaceIdiomPhone, 1, 2, 3)), 4);
  EXPECT_EQ(PKAssetsGridViewLayout::numberOfColumnsForTraitCollection(*traits(UIUserInterfaceIdiomPhone, 2, 1, 3)), 4);
  EXPECT_EQ(
      PKAssetsGridViewLayout::numberOfColumnsForTraitCollection(*traits(UIUserInterfaceIdiomUnspecified, 1, 1, 3)), 4);

  // At scale 3 a pixel is 1/3 point. Four columns have three gaps of one pixel, 1 point in all,
  // and (390 - 1) / 4 = 97.25 is cut to 97. That leaves 390 - 388 - 1 = 1 point, or three pixels:
  // one goes to the left edge and two to the right, hence 0.33 and 0.66.
  PKAssetsGridViewLayout a(CGSize{390, 844}, traits(UIUserInterfaceIdiomPhone, 1, 2, 3));
  EXPECT_EQ(a.itemSize().width, 97);
  EXPECT_FLOAT_EQ(a.sectionInset().left, 0.33f);
  EXPECT_FLOAT_EQ(a.sectionInset().right, 0.66f);
  EXPECT_EQ(a.footerReferenceSize().height, 64);
  EXPECT_DOUBLE_EQ(a.minimumLineSpacing(), 1.0 / 3);
  // The same sum at scale 2, with gaps of half a point: (375 - 1.5) / 4 = 93.375 is cut to 93. The
  // rest is 375 - 372 - 1.5 = 1.5 points, again three pixels, split into 0.5 on the left and 1.0
  // on the right.
  PKAssetsGridViewLayout b(CGSize{375, 667}, traits(UIUserInterfaceIdiomPhone, 1, 2, 2));
  EXPECT_EQ(b.itemSize().width, 93);
  EXPECT_EQ(b.sectionInset().left, 0.5);
  EXPECT_EQ(b.sectionInset().right, 1.0);
  EXPECT_EQ(b.footerReferenceSize().height, 62);
}

TEST(GridFooter, TextsArePluralAndHideWhenEmpty) {
  // This test does not use the fixture, so it sets the locale itself; "1,200 Photos" depends on
  // it.
  Locale::setCurrentLocale(Locale("en_US"));
  EXPECT_EQ(PKAssetsGridViewFooter::footerText(0, 0), "");
  // The nouns stay plural even for a count of one. A kind with no assets is left out together with
  // the comma, and with neither kind the text is empty.
  EXPECT_EQ(PKAssetsGridViewFooter::footerText(1, 0), "1 Photos");
  EXPECT_EQ(PKAssetsGridViewFooter::footerText(0, 2), "2 Videos");
  EXPECT_EQ(PKAssetsGridViewFooter::footerText(1200, 3), "1,200 Photos, 3 Videos");
  PKAssetsGridViewFooter footer;
  footer.bind(std::make_shared<PHFetchResult<PHAsset>>(PHFetchResult<PHAsset>::Objects{}, nullptr));
  EXPECT_TRUE(footer.isHidden());
  // The same footer is bound a second time, so this also proves that a footer hidden for an empty
  // album comes back once there is something to count.
  footer.bind(std::make_shared<PHFetchResult<PHAsset>>(
      PHFetchResult<PHAsset>::Objects{makeAsset("v", PHAssetMediaTypeVideo)}, nullptr));
  EXPECT_FALSE(footer.isHidden());
  EXPECT_EQ(footer.label()->text(), "1 Videos");
}

TEST(GridPreheat, DifferenceStripsBetweenRectangles) {
  std::vector<CGRect> added, removed;
  // The callback for removed strips comes before the one for added strips, and both have the same
  // signature, so a swap would compile. The lists are cleared on each run because the callbacks
  // only append.
  auto run = [&](CGRect oldRect, CGRect newRect) {
    added.clear();
    removed.clear();
    PKAssetsGridViewController::computeDifferenceBetweenRectAndRect(
        oldRect, newRect, [&](CGRect r) { removed.push_back(r); }, [&](CGRect r) { added.push_back(r); });
  };
  // The old rectangle covers y from 0 to 300 and the new one from 100 to 400. The shared part from
  // 100 to 300 is reported to neither callback, so thumbnails there stay cached; 300 to 400 is
  // added and 0 to 100 removed.
  run(CGRectMake(0, 0, 100, 300), CGRectMake(0, 100, 100, 300));  // scrolled down by 100
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0], CGRectMake(0, 300, 100, 100));
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(removed[0], CGRectMake(0, 0, 100, 100));
  run(CGRectMake(0, 0, 100, 300), CGRectMake(0, 1000, 100, 300));  // jumped far: all new, all old
  EXPECT_EQ(added, (std::vector<CGRect>{CGRectMake(0, 1000, 100, 300)}));
  EXPECT_EQ(removed, (std::vector<CGRect>{CGRectMake(0, 0, 100, 300)}));
}

}  // namespace

namespace {

// Switches off the single asset whose identifier is in the public field and enables the others.
// The test fills the field before it creates the picker, so the answer is already right when the
// first cells are made.
class DisablingDelegate : public PKAssetsPickerControllerDelegate {
 public:
  void assetsPickerControllerDidFinishPickingAssets(PKAssetsPickerController*,
                                                    const std::vector<std::shared_ptr<PHAsset>>&) override {}
  std::optional<bool> assetsPickerControllerShouldEnableAsset(PKAssetsPickerController*,
                                                              const std::shared_ptr<PHAsset>& asset) override {
    return asset->localIdentifier() != disabled;
  }
  std::string disabled;
};

// Null when the collection view has no cell of this class for the item. The callers use the result
// unchecked, so they ask only for items that have been laid out.
std::shared_ptr<PKAssetsGridViewCell> gridCell(PKAssetsGridViewController& grid, long item) {
  return std::dynamic_pointer_cast<PKAssetsGridViewCell>(
      grid.collectionView()->cellForItemAtIndexPath(NSIndexPath::indexPathForItem(item, 0)));
}

TEST_F(BrowserFlowTest, MultipleSelectionNumbersCellsInSelectionOrder) {
  openSample();
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
  show();
  auto grid = openAlbumRow(0);
  ASSERT_TRUE(grid);
  auto cv = grid->collectionView();
  // Lays the collection view out at once, so that its cells exist before they are tapped and
  // inspected.
  cv->layoutIfNeeded();
  // Row 0 is the user library album, so its number of items must equal that of a fetch without
  // options.
  ASSERT_EQ(static_cast<size_t>(cv->numberOfItemsInSection(0)), assetCount());
  ASSERT_GE(assetCount(), 3u);
  EXPECT_EQ(grid->navigationItem()->rightBarButtonItem()->title(), "Select");
  EXPECT_TRUE(grid->navigationController()->isToolbarHidden());
  EXPECT_GT(grid->imageManager()->cachedAssetCount(), 0u) << "thumbnails around the visible area are preheated";
  EXPECT_NE(grid->previousPreheatRect(), CGRectZero);

  // The mode is a static value shared by all grids and not a property of this one. That is why the
  // fixture switches it off both before and after each test.
  grid->toggleRightBarButton();
  EXPECT_TRUE(PKAssetsGridViewController::isMultipleSelectionMode());
  EXPECT_EQ(grid->navigationItem()->rightBarButtonItem()->title(), "Cancel");
  // A user tap reports whether it was accepted; for a disabled cell, as in the next test, it
  // returns false. The order of these taps decides the numbers on the cells.
  for (long i : {0, 1, 2}) ASSERT_TRUE(cv->tapItemByUser(NSIndexPath::indexPathForItem(i, 0))) << i;
  driver.settle();
  EXPECT_EQ(picker->selectedAssets().size(), 3u);
  EXPECT_EQ(gridCell(*grid, 2)->checkmark()->indexLabel()->text(), "3");
  // The cells carried 1, 2 and 3. The number is the position in the selection and not a fixed
  // label, so with the middle one gone item 0 keeps 1 and item 2 moves from 3 to 2. Cells that
  // were not tapped must therefore be refreshed too.
  cv->tapItemByUser(NSIndexPath::indexPathForItem(1, 0));  // deselects B
  driver.settle();
  EXPECT_EQ(picker->selectedAssets().size(), 2u);
  EXPECT_EQ(gridCell(*grid, 0)->checkmark()->indexLabel()->text(), "1");
  EXPECT_EQ(gridCell(*grid, 2)->checkmark()->indexLabel()->text(), "2");
  EXPECT_FALSE(grid->navigationController()->isToolbarHidden());
  // Of the four toolbar items, index 0 starts the actions for the selection. Index 2 only displays
  // the selection text, which is why it is disabled.
  ASSERT_EQ(grid->toolbarItems().size(), 4u);
  EXPECT_EQ(grid->toolbarItems()[2]->title(), *picker->selectedAssetsString());
  EXPECT_FALSE(grid->toolbarItems()[2]->isEnabled());

  std::vector<std::shared_ptr<PHAsset>> offered;
  // The observer is told about the action but does not replace it: the action sheet still opens
  // afterwards. It refers to locals of this test, so nothing may trigger it after the test body
  // ends; TearDown removes it.
  setQuickActionsObserver(
      [&](const std::vector<std::shared_ptr<PHAsset>>& assets, UIViewController* vc, UIBarButtonItem* item) {
        offered = assets;
        EXPECT_EQ(vc, grid.get());
        EXPECT_EQ(item, grid->toolbarItems()[0].get());
      });
  grid->toolbarItems()[0]->sendAction();
  EXPECT_EQ(offered.size(), 2u);
  driver.settle();
  ASSERT_TRUE(driver.visibleAlert()) << "the action sheet of the metadata engine";
  // The sheet has to be answered before the test goes on, or it would stay open over the grid.
  EXPECT_TRUE(driver.answerAlert("Cancel"));
  driver.settle();

  // A finished save job leaves multiple selection, from the library's thread.
  std::thread([] { NotificationCenter::defaultCenter()->postNotificationName("DidSaveAssetsNotification"); }).join();
  // After join() the notification has been posted in full. Settling runs the work that it left for
  // the main thread, which is where the bars and the selection change.
  driver.settle();
  EXPECT_FALSE(PKAssetsGridViewController::isMultipleSelectionMode());
  EXPECT_TRUE(picker->selectedAssets().empty());
  EXPECT_TRUE(grid->navigationController()->isToolbarHidden());
  EXPECT_EQ(grid->navigationItem()->rightBarButtonItem()->title(), "Select");
}

TEST_F(BrowserFlowTest, SingleModeTapOpensThePagerAndDisabledCellsStayShut) {
  openSample();
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
  // The delegate has to be in place before the picker's views load, so the picker is built here
  // and not by show(). The local pointer also keeps the delegate alive for the whole test.
  auto delegate = std::make_shared<DisablingDelegate>();
  delegate->disabled = PHAsset::fetchAssetsWithOptions(nullptr)->firstObject()->localIdentifier();
  picker = std::make_shared<PKAssetsPickerController>();
  picker->setDelegate(delegate);
  window = std::make_shared<UIWindow>();
  window->setRootViewController(picker);
  window->makeKeyAndVisible();
  driver.settle();
  auto grid = openAlbumRow(0);
  ASSERT_TRUE(grid);
  auto cv = grid->collectionView();
  cv->layoutIfNeeded();
  // The album may order its assets differently from a plain fetch, so the item number is looked up
  // in the grid's own result and not assumed to be 0.
  long disabledItem =
      static_cast<long>(grid->fetchResult()->indexOfObject(*PHAsset::fetchAssetsWithOptions(nullptr)->firstObject()));
  ASSERT_FALSE(gridCell(*grid, disabledItem)->isEnabled());
  EXPECT_FALSE(gridCell(*grid, disabledItem)->disabledView()->isHidden());
  EXPECT_FALSE(cv->tapItemByUser(NSIndexPath::indexPathForItem(disabledItem, 0)));
  driver.settle();
  EXPECT_FALSE(findController<PKAssetsPageViewController>(picker));

  // Some item that is not disabled: item 0, or item 1 if item 0 is the disabled one.
  long other = disabledItem == 0 ? 1 : 0;
  cv->tapItemByUser(NSIndexPath::indexPathForItem(other, 0));
  driver.settle();
  auto pager = findController<PKAssetsPageViewController>(picker);
  ASSERT_TRUE(pager);
  EXPECT_EQ(pager->pageIndex(), other);
  // In single mode a tap only navigates, so it must leave nothing behind in the picker's selection
  // or in the collection view's.
  EXPECT_TRUE(picker->selectedAssets().empty());
  EXPECT_TRUE(cv->indexPathsForSelectedItems().empty()) << "a later tap opens the pager again";
  // The first pager must be off the stack before the next step, or the search below would find it
  // again and prove nothing.
  grid->navigationController()->popViewControllerAnimated(true);
  driver.settle();

  // A long press still opens the pager on the disabled asset.
  grid->pushPageViewControllerAtIndex(disabledItem);
  driver.settle();
  pager = findController<PKAssetsPageViewController>(picker);
  ASSERT_TRUE(pager);
  EXPECT_EQ(pager->pageIndex(), disabledItem);
}

TEST_F(BrowserFlowTest, NavigationZoomOnlyBetweenGridAndPager) {
  auto p = std::make_shared<PKAssetsPickerController>();
  auto grid = std::make_shared<PKAssetsGridViewController>();
  auto pager = std::make_shared<PKAssetsPageViewController>(std::vector<std::shared_ptr<PHAsset>>{});
  auto other = std::make_shared<UIViewController>();
  auto push = UINavigationControllerOperationPush, pop = UINavigationControllerOperationPop;
  // The navigation controller is passed as null, so the choice can rest only on the operation and
  // the two controllers. That is also why a pager without assets will do.
  auto animator = [&](UINavigationControllerOperation op, UIViewController* from, UIViewController* to) {
    return p->navigationControllerAnimationControllerForOperationFromViewControllerToViewController(nullptr, op, from,
                                                                                                    to);
  };
  // The direction and the pair must agree: push from grid to pager, or pop from pager to grid. The
  // last case has the right pair with the wrong direction and still gets no animator. In UIKit a
  // null animator means the standard transition.
  EXPECT_TRUE(animator(push, grid.get(), pager.get()));
  EXPECT_TRUE(animator(pop, pager.get(), grid.get()));
  EXPECT_FALSE(animator(push, grid.get(), other.get()));
  EXPECT_FALSE(animator(pop, other.get(), grid.get()));
  EXPECT_FALSE(animator(pop, grid.get(), pager.get()));
}

TEST_F(BrowserFlowTest, EmptyAlbumShowsTheEmptyViewAndGainsItsFirstAsset) {
  openSample();
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  ASSERT_TRUE(library->performChangesAndWait(
      [&] { PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle("Trip"); }));
  picker = std::make_shared<PKAssetsPickerController>();
  // By default the list skips albums without assets, so this must be set before the list is built
  // or the new album would have no row to open.
  picker->setShowsEmptyAlbums(true);
  window = std::make_shared<UIWindow>();
  window->setRootViewController(picker);
  window->makeKeyAndVisible();
  driver.settle();
  auto list = albumList();
  // Stays -1 if the album is not listed, which the assertion after the loop catches before the
  // value is used as an index.
  long row = -1;
  for (size_t i = 0; i < list->assetCollections().size(); ++i) {
    if (list->assetCollections()[i]->localizedTitle() == "Trip") row = static_cast<long>(i);
  }
  ASSERT_GE(row, 0);
  auto album = list->assetCollections()[static_cast<size_t>(row)];
  auto grid = openAlbumRow(row);
  ASSERT_TRUE(grid);
  EXPECT_TRUE(grid->noAssetsView());
  EXPECT_FALSE(grid->didLayoutSubviews()) << "no scroll for an empty album";

  auto first = PHAsset::fetchAssetsWithOptions(nullptr)->firstObject();
  ASSERT_TRUE(library->performChangesAndWait([&] {
    auto request = PHAssetCollectionChangeRequest::changeRequestForAssetCollection(album);
    request->addAssets({first});
  }));
  // The grid learns of the change through the main run loop and not inside performChangesAndWait,
  // so the test waits until the grid's own fetch result holds the new asset.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return grid->fetchResult() && grid->fetchResult()->count() == 1; },
                                       kTestWaitSeconds));
  driver.settle();
  EXPECT_FALSE(grid->noAssetsView());
  EXPECT_EQ(grid->collectionView()->numberOfItemsInSection(0), 1);
  // For the empty album the flag stayed false. A fresh layout pass now that there is an asset must
  // set it, so the first scroll is put off and not lost.
  grid->view()->setNeedsLayout();
  grid->view()->layoutIfNeeded();
  EXPECT_TRUE(grid->didLayoutSubviews());
}

}  // namespace

namespace {

TEST_F(BrowserFlowTest, AlbumListFollowsNewAlbumsInTheLibrary) {
  openSample();
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
  show();
  auto list = albumList();
  ASSERT_TRUE(list);
  // Taken before the change, so the checks below are relative and do not depend on how many albums
  // the sample library has.
  size_t before = list->assetCollections().size();
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  auto first = PHAsset::fetchAssetsWithOptions(nullptr)->firstObject();
  ASSERT_TRUE(library->performChangesAndWait([&] {
    auto request = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle("Holiday");
    // The asset is added in the same change as the album is created, because the list leaves out
    // empty albums and would not grow otherwise.
    request->addAssets({first});
  }));
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return list->assetCollections().size() == before + 1; }, kTestWaitSeconds));
  bool listed = false;
  for (const auto& c : list->assetCollections()) listed = listed || c->localizedTitle() == "Holiday";
  EXPECT_TRUE(listed);
  // The table must agree with the list behind it; a row count that lagged behind would point at
  // the wrong albums.
  EXPECT_EQ(list->tableView()->numberOfRowsInSection(0), static_cast<long>(before + 1));
}

}  // namespace
