// The pager's pages, titles, metadata load and toolbar, its reactions to taps and saves; the item
// viewer's zoom arithmetic, image binding and video states; the zoom transition's helpers.
#include <gtest/gtest.h>

#include <sstream>

#include "BrowserTestSupport.h"
#include "app/browser/pager/PKAssetsPageViewController.h"
#include "app/browser/viewer/PKAssetItemViewController.h"
#include "app/browser/viewer/PKAssetPlayButton.h"
#include "app/browser/viewer/PKAssetScrollView.h"
#include "app/browser/viewer/PKAssetsViewControllerTransition.h"
#include "app/metadata/display/InterfaceOrientation.h"
#include "app/metadata/display/MetadataTableView.h"
#include "app/metadata/form/FMFormViewController.h"
#include "app/metadata/reader/AssetMetadataReader.h"
#include "app/metadata/sample/SampleLibrary.h"
#include "app/ui/place/UIPlacePicker.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Locale.h"
#include "platform/location/CLLocation.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/uikit/UIActivityIndicatorView.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIApplicationDelegate.h"
#include "platform/uikit/UIBarButtonItem.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UIKitScript.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UINavigationItem.h"
#include "platform/uikit/UIProgressView.h"
#include "platform/uikit/UIWindow.h"
#include "tests/support/TemporarySandbox.h"
#include "tests/support/TestWait.h"

namespace {

// Checks the photo pager, the zooming item viewer and the zoom transition without a device.
// PagerTest opens a sample photo library in SetUp; showPager fetches its assets and puts a pager
// into a navigation controller and a window, and waitForMetadata runs the main run loop until the
// current page's load has delivered. Tests act through page changes, notifications or bar items,
// settle the driver, then read the resulting state. Viewer tests use made-up assets and images
// instead, sized so that the scales can be worked out by hand.
class WindowDelegate : public UIApplicationDelegate {
 public:
  std::shared_ptr<UIWindow> window() const override { return window_; }
  std::shared_ptr<UIWindow> window_;
};

// Each test gets its own sandbox, clock and library. The fixture shows no pager by itself, because
// one test has to look at it before anything has run the main queue; the others call showPager
// first.
class PagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UIKitDriver::resetPlatform();
    PHPhotoLibrary::resetAuthorizationSettings();
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
    PHImageManager::clearSimulations();
    // Pinned so that whatever depends on the current locale reads the same on each machine.
    Locale::setCurrentLocale(Locale("en_US"));
    Error error;
    // A fatal failure here or on the next check makes gtest skip the test body, so tests may take
    // an open library for granted. TearDown still runs then, with window and pager still null.
    ASSERT_TRUE(SampleLibrary::ensureAtPath(SampleLibrary::defaultPath(), &error));
    ASSERT_NE(PHPhotoLibrary::openSharedLibraryAtPath(SampleLibrary::defaultPath(), &error), nullptr);
  }
  void TearDown() override {
    // The delegate goes first because the one a test may set holds its own share of the window.
    // The controllers are let go next, and settling comes before the library closes, so that work
    // they left queued still finds it open.
    UIApplication::sharedApplication()->setDelegate(nullptr);
    window.reset();
    pager.reset();
    driver.settle();
    PHPhotoLibrary::closeSharedLibrary();
    PHPhotoLibrary::resetAuthorizationSettings();
    UIKitDriver::resetPlatform();
  }
  // Sets the page before the navigation controller and window exist, so the first metadata load
  // starts ahead of the view. Settling may or may not leave that load finished; a test that needs
  // the metadata calls waitForMetadata as well.
  void showPager(long index) {
    fetch = PHAsset::fetchAssetsWithOptions(nullptr);
    pager = std::make_shared<PKAssetsPageViewController>(fetch);
    pager->setPageIndex(index);
    nav = std::make_shared<UINavigationController>(pager);
    window = std::make_shared<UIWindow>();
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    driver.settle();
  }
  bool waitForMetadata() {
    // Both conditions are needed: the request ID is 0 when no load is under way, which alone would
    // also hold before one has begun, and the metadata shows that something was delivered. Returns
    // false once the time limit passes, so callers assert on the result.
    return RunLoop::main().runUntil([&] { return pager->assetRequestID() == 0 && !pager->assetMetadata().empty(); },
                                    kTestWaitSeconds);
  }
  // Finds a page by its file name, so tests do not rely on where the library sorts a photo. Needs
  // the fetch that showPager makes. Gives -1 when no name matches, an index the pager ignores
  // without complaint, so callers must check the result before using it.
  long indexOf(const std::string& name) const {
    for (size_t i = 0; i < fetch->count(); ++i) {
      if (AssetMetadataReader::fileName(*fetch->objectAtIndex(i)) == name) return static_cast<long>(i);
    }
    return -1;
  }

  // Members are destroyed in reverse order: the window and controllers go first, then the driver,
  // then the clock it points to, and last the sandbox directory under them all. Keep the clock
  // above the driver and the sandbox at the top.
  TemporarySandbox sandbox;
  VirtualClock clock;
  UIKitDriver driver{&clock};
  PHFetchResultRef<PHAsset> fetch;
  std::shared_ptr<PKAssetsPageViewController> pager;
  std::shared_ptr<UINavigationController> nav;
  std::shared_ptr<UIWindow> window;
};

// The grid sets the first page before it pushes the pager, so the first load begins before the
// view (and its Edit item) exists: Edit still waits for that load, or a tap on it would open a form
// holding none of the photo's fields.
TEST_F(PagerTest, EditWaitsForTheFirstPagesMetadataThoughTheViewLoadsAfterTheLoadBegan) {
  // Built by hand rather than with showPager, whose settling would run the main queue and could
  // finish the load before the checks below.
  fetch = PHAsset::fetchAssetsWithOptions(nullptr);
  pager = std::make_shared<PKAssetsPageViewController>(fetch);
  pager->setPageIndex(0);
  ASSERT_NE(pager->assetRequestID(), 0) << "the load has not delivered: nothing ran the main queue yet";
  // Called for its effect: asking for the view loads it, and with it the Edit item, while the
  // request is still open.
  pager->view();
  auto edit = pager->navigationItem()->rightBarButtonItem();
  ASSERT_TRUE(edit);
  EXPECT_FALSE(edit->isEnabled());
  ASSERT_TRUE(waitForMetadata());
  // The item is read from the bar again instead of reusing the earlier pointer, so the check holds
  // for whichever item is there now.
  EXPECT_TRUE(pager->navigationItem()->rightBarButtonItem()->isEnabled());
}

TEST_F(PagerTest, PagesTitlesAndEnds) {
  showPager(0);
  long n = static_cast<long>(fetch->count());
  ASSERT_GE(n, 3);
  EXPECT_EQ(pager->pageIndex(), 0);
  EXPECT_EQ(pager->title(), "1 of " + std::to_string(n));
  // A raw pointer to a page the pager owns. It is used only until the page changes; after that the
  // front controller has to be fetched anew, as the check on the last page does.
  auto* first = pager->viewControllers().front().get();
  EXPECT_FALSE(pager->pageViewControllerViewControllerBeforeViewController(pager.get(), first));
  EXPECT_TRUE(pager->pageViewControllerViewControllerAfterViewController(pager.get(), first));
  // With n assets the valid indexes are 0 to n - 1, so n is the first one past the end and -1 the
  // first one before the start.
  pager->setPageIndex(n);
  pager->setPageIndex(-1);
  EXPECT_EQ(pager->pageIndex(), 0) << "indexes outside the assets are ignored";
  pager->setPageIndex(n - 1);
  EXPECT_FALSE(
      pager->pageViewControllerViewControllerAfterViewController(pager.get(), pager->viewControllers().front().get()));
  EXPECT_EQ(pager->interPageSpacing(), 30.0);

  ASSERT_TRUE(driver.swipePage(false));
  driver.settle();
  // Titles count from 1 and indexes from 0. With 5 assets, the swipe back from index 4 lands on
  // index 3, titled "4 of 5".
  EXPECT_EQ(pager->pageIndex(), n - 2);
  EXPECT_EQ(pager->title(), std::to_string(n - 1) + " of " + std::to_string(n));
}

TEST_F(PagerTest, MetadataLoadBuildsTheToolbarAndEnablesTheMapForAPlace) {
  showPager(0);
  long harbour = indexOf("Harbour.jpg");
  ASSERT_GE(harbour, 0);
  pager->setPageIndex(harbour);
  // Must come straight after the page change: settling or waiting in between could complete the
  // load and enable the item.
  EXPECT_FALSE(pager->navigationItem()->rightBarButtonItem()->isEnabled()) << "Edit waits for the metadata";
  ASSERT_TRUE(waitForMetadata());
  driver.settle();
  EXPECT_TRUE(pager->navigationItem()->rightBarButtonItem()->isEnabled());
  // The positions matter to this test: index 2 is the info item used further down, 4 the map and 8
  // the share action.
  ASSERT_EQ(pager->toolbarItems().size(), 9u);
  EXPECT_EQ(pager->toolbarItems()[4], pager->mapBtn());
  EXPECT_TRUE(pager->mapEnabled());
  EXPECT_TRUE(pager->mapBtn()->isEnabled());
  EXPECT_FALSE(pager->imageData().empty());
  EXPECT_EQ(pager->toolbarItems()[8]->systemItem(), UIBarButtonSystemItemAction);

  pager->showMapDisplay();
  driver.settle();
  ASSERT_TRUE(pager->placePicker());
  EXPECT_TRUE(pager->placePicker()->isOnlyVisitor());
  auto shown = pager->placePicker()->location();
  ASSERT_TRUE(shown);
  auto photo = fetch->objectAtIndex(static_cast<size_t>(harbour));
  ASSERT_TRUE(photo->location());
  // Compared with a tolerance because the coordinate may be rounded on its way to the picker. 1e-4
  // degrees of latitude is about 11 metres.
  EXPECT_NEAR(shown->coordinate().latitude, photo->location()->coordinate().latitude, 1e-4);
  EXPECT_NEAR(shown->coordinate().longitude, photo->location()->coordinate().longitude, 1e-4);
  auto mapNav = std::dynamic_pointer_cast<UINavigationController>(nav->presentedViewController());
  ASSERT_TRUE(mapNav);
  EXPECT_EQ(mapNav->topViewController(), pager->placePicker());
  // The map has to be gone before Edit is tapped, or presentedViewController below could still be
  // the map's navigation controller.
  nav->dismissViewControllerAnimated(false);
  driver.settle();

  // Edit opens the form editor for this asset, titled with the pager's title.
  pager->navigationItem()->rightBarButtonItem()->sendAction();
  driver.settle();
  auto formNav = std::dynamic_pointer_cast<UINavigationController>(nav->presentedViewController());
  ASSERT_TRUE(formNav);
  auto form = std::dynamic_pointer_cast<FMFormViewController>(formNav->topViewController());
  ASSERT_TRUE(form);
  EXPECT_EQ(form->formType(), 0u);
  EXPECT_EQ(form->navigationItem()->title(), "Edit " + pager->title());
  EXPECT_EQ(form->currentAsset(), pager->asset());
  nav->dismissViewControllerAnimated(false);
  driver.settle();

  // The overlay fades in and out and swaps the item's image.
  auto info = pager->toolbarItems()[2];
  // The item is passed along because the toggle changes its image. Alpha is read only after
  // settling, when the fade has reached its end value.
  pager->toggleMetadataDisplay(info);
  driver.settle();
  EXPECT_EQ(pager->metadataView()->alpha(), 1.0);
  EXPECT_EQ(info->image()->name(), "ImageToolbarButton");
  pager->toggleMetadataDisplay(info);
  driver.settle();
  EXPECT_EQ(pager->metadataView()->alpha(), 0.0);
  EXPECT_EQ(info->image()->name(), "InfoToolbarButton");
}

TEST_F(PagerTest, SingleTapsToggleBackgroundAndControlsDoubleTapsDoNot) {
  showPager(0);
  // The recognizers are attached to no view and their handlers do nothing. They travel as the
  // notification's object, and the pager tells a single tap from a double one by the number of
  // taps they require.
  auto single = std::make_shared<UITapGestureRecognizer>([](UIGestureRecognizer&) {});
  auto twice = std::make_shared<UITapGestureRecognizer>([](UIGestureRecognizer&) {});
  twice->setNumberOfTapsRequired(2);
  auto center = NotificationCenter::defaultCenter();
  center->postNotificationName(PKAssetScrollViewDidTapNotification, twice.get());
  driver.settle();
  EXPECT_FALSE(pager->isStatusBarHidden());
  EXPECT_TRUE(UIColorEqual(pager->view()->backgroundColor(), UIColor::whiteColor()));
  center->postNotificationName(PKAssetScrollViewDidTapNotification, single.get());
  driver.settle();
  EXPECT_TRUE(pager->isStatusBarHidden());
  EXPECT_TRUE(UIColorEqual(pager->view()->backgroundColor(), UIColor::blackColor()));
  EXPECT_TRUE(nav->isNavigationBarHidden());
  center->postNotificationName(PKAssetScrollViewDidTapNotification, single.get());
  driver.settle();
  EXPECT_FALSE(pager->isStatusBarHidden());
  EXPECT_TRUE(UIColorEqual(pager->view()->backgroundColor(), UIColor::whiteColor()));
  EXPECT_FALSE(nav->isNavigationBarHidden());
}

TEST_F(PagerTest, SavesMoveToTheCopysPageOrReloadAndRemovalsDismiss) {
  showPager(0);
  long n = static_cast<long>(fetch->count());
  ASSERT_GE(n, 3);
  ASSERT_TRUE(waitForMetadata());
  // The copy sorts among the others by its date: the pager turns to its page, not the last one.
  auto copyInfo = [](const std::string& id) {
    return Value::Dictionary{{"localIdentifiers", Value(Value::Array{Value(id)})}};
  };
  // The user info names the asset at index 1 as the saved copy, so the pager goes from page 0 to
  // page 1.
  NotificationCenter::defaultCenter()->postNotificationName("DidSaveNewImageNotification", nullptr,
                                                            copyInfo(fetch->objectAtIndex(1)->localIdentifier()));
  driver.settle();
  EXPECT_EQ(pager->pageIndex(), 1);
  ASSERT_TRUE(waitForMetadata());
  // A copy this pager does not show leaves it where it is.
  NotificationCenter::defaultCenter()->postNotificationName("DidSaveNewImageNotification", nullptr,
                                                            copyInfo("elsewhere/L0/001"));
  driver.settle();
  EXPECT_EQ(pager->pageIndex(), 1);
  pager->setPageIndex(n - 1);
  driver.settle();
  // The load started by the page change has to end before the counter is read, so that the one
  // extra load counted below belongs to the overwrite.
  ASSERT_TRUE(waitForMetadata());
  // A counter is needed because a reload of the same page leaves the index and the title as they
  // were.
  uint64_t loadsBefore = pager->metadataLoadCount();
  NotificationCenter::defaultCenter()->postNotificationName("DidOverwriteImageNotification");
  driver.settle();
  EXPECT_EQ(pager->metadataLoadCount(), loadsBefore + 1) << "the same page loads its metadata again";
  ASSERT_TRUE(waitForMetadata());
  EXPECT_EQ(pager->pageIndex(), n - 1);

  // Assets removed while a sheet is over the root: the sheet goes, the pager keeps its page.
  auto appDelegate = std::make_shared<WindowDelegate>();
  appDelegate->window_ = window;
  UIApplication::sharedApplication()->setDelegate(appDelegate);
  nav->presentViewController(std::make_shared<UIViewController>(), false);
  driver.settle();
  ASSERT_TRUE(nav->presentedViewController());
  ASSERT_TRUE(PHPhotoLibrary::sharedPhotoLibrary()->performChangesAndWait(
      [&] { PHAssetChangeRequest::deleteAssets({fetch->firstObject()}); }));
  // The change is already made when performChangesAndWait returns, but the pager learns of it
  // through the main run loop, so the test waits for its list to shrink.
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return pager->assets().size() == static_cast<size_t>(n - 1); }, kTestWaitSeconds));
  driver.settle();
  EXPECT_FALSE(nav->presentedViewController());
  // n is still the count from before the removal. With 5 assets the pager stood at "5 of 5"; once
  // the first is deleted it reads "4 of 4".
  EXPECT_EQ(pager->title(), std::to_string(n - 1) + " of " + std::to_string(n - 1));
}

TEST(PagerTitle, SubtitleShortensAndLandscapePhoneHidesIt) {
  // The name has 22 letters before its extension: the first 20 are kept, "~" stands for the rest
  // and the extension stays whole. The 12-character name below is short enough to pass unchanged.
  EXPECT_EQ(PKAssetsPageViewController::shortenedSubtitle("ABCDEFGHIJKLMNOPQRSTUV.JPG"), "ABCDEFGHIJKLMNOPQRST~.JPG");
  EXPECT_EQ(PKAssetsPageViewController::shortenedSubtitle("IMG_0001.JPG"), "IMG_0001.JPG");
  UIKitDriver::resetPlatform();
  auto portrait = PKAssetsPageViewController::titleViewForTitleSubtitle("1 of 3", "IMG_0001.JPG");
  EXPECT_EQ(portrait->subviews().size(), 2u);
  EXPECT_EQ(portrait->frame().size.height, 30);
  // The provider is shared by the whole process, so it is cleared at the end of the test; left in
  // place, it would give later tests these landscape metrics. The checks in between are EXPECTs,
  // which do not return early and skip that step.
  InterfaceOrientation::setScreenMetricsProvider([] { return ScreenMetrics{3.0, 844.0, 1170.0}; });
  auto landscape = PKAssetsPageViewController::titleViewForTitleSubtitle("1 of 3", "IMG_0001.JPG");
  EXPECT_EQ(landscape->subviews().size(), 1u);
  EXPECT_EQ(landscape->frame().size.height, 22);
  InterfaceOrientation::setScreenMetricsProvider(nullptr);
}

class ViewerTest : public UIKitTest {};

TEST_F(ViewerTest, ZoomScalesForAPhotoAndAVideo) {
  auto view = PKAssetScrollView::newAutoLayoutView();
  view->setFrame(CGRectMake(0, 0, 375, 812));
  auto photo = makeAsset("p", PHAssetMediaTypeImage, 0, 0, 4000, 3000);
  view->bind(photo, std::make_shared<UIImage>(CGSize{4000, 3000}, 1), {});
  // The fitting scale is the smaller of 375 / 4000 = 0.09375 and 812 / 3000 = 0.2707, here the
  // width's. The maximum is three times that, 0.28125, and the perspective scale is the larger
  // ratio, which fills the view. The two ratios differ almost threefold, so the photo does not
  // count as one that fills the screen.
  EXPECT_DOUBLE_EQ(view->minimumZoomScale(), 0.09375);
  EXPECT_DOUBLE_EQ(view->maximumZoomScale(), 0.28125);
  EXPECT_DOUBLE_EQ(view->perspectiveZoomScale(), 812.0 / 3000);
  EXPECT_FALSE(view->canPerspectiveZoom());
  EXPECT_DOUBLE_EQ(view->zoomScale(), 0.09375) << "opens at the minimum scale";
  EXPECT_TRUE(view->playButton()->isHidden());
  EXPECT_TRUE(view->progressView()->isHidden());

  auto video = PKAssetScrollView::newAutoLayoutView();
  video->setFrame(CGRectMake(0, 0, 375, 812));
  video->bind(makeAsset("v", PHAssetMediaTypeVideo, 0, 10, 1920, 1080),
              std::make_shared<UIImage>(CGSize{1920, 1080}, 1), {});
  EXPECT_EQ(video->maximumZoomScale(), video->minimumZoomScale());
  EXPECT_FALSE(video->playButton()->isHidden());
  double before = video->zoomScale();
  // Hands the view its own double-tap recognizer, as a real double tap would. With the minimum and
  // maximum equal there is no other scale to go to.
  video->zoomWithGestureRecognizer(*video->doubleTap());
  EXPECT_EQ(video->zoomScale(), before) << "double taps do not zoom a video";
}

// The session step "zoom" double-taps the picture on screen as a user does: in, then back out, and
// the screen dump shows the zoom each time. A video's viewer answers that it does not zoom; with no
// viewer on screen the step fails and says so.
TEST_F(ViewerTest, TheZoomStepDoubleTapsThePictureOnScreen) {
  auto vc = std::make_shared<UIViewController>();
  auto window = std::make_shared<UIWindow>();
  window->setRootViewController(vc);
  window->makeKeyAndVisible();
  auto view = PKAssetScrollView::newAutoLayoutView();
  view->setFrame(CGRectMake(0, 0, 375, 812));
  view->bind(makeAsset("p", PHAssetMediaTypeImage, 0, 0, 4000, 3000), std::make_shared<UIImage>(CGSize{4000, 3000}, 1),
             {});
  vc->view()->addSubview(view);
  // Declared before the driver that keeps its address, so that it is destroyed after it.
  VirtualClock clock;
  auto driver = std::make_unique<UIKitDriver>(&clock);
  driver->settle();
  std::ostringstream out;
  UIKitScript script(*driver, out);
  std::vector<UIKitScript::Step> steps;
  std::string error;
  ASSERT_TRUE(UIKitScript::parse("dump\nzoom\ndump\nzoom\ndump\n", &steps, &error)) << error;
  ASSERT_TRUE(script.run(steps)) << script.failure();
  // Two zoom steps cancel out, so the view ends where it began; only the dumps show the step in
  // between.
  EXPECT_DOUBLE_EQ(view->zoomScale(), view->minimumZoomScale());
  // Three dumps: fitted, zoomed in to the largest scale, fitted again.
  std::vector<std::string> zooms;
  // Keeps just the viewer's line from each dump and strips its indentation, so the comparison does
  // not depend on how deep the view sits. The scales are rounded to three places: 0.09375 prints
  // as 0.094 and 0.28125 as 0.281, and their quotient gives 3.00x.
  std::istringstream dumps(out.str());
  for (std::string line; std::getline(dumps, line);)
    if (line.find("PKAssetScrollView") != std::string::npos) zooms.push_back(line.substr(line.find_first_not_of(' ')));
  EXPECT_EQ(zooms, (std::vector<std::string>{"PKAssetScrollView zoom: fitted, scale 0.094",
                                             "PKAssetScrollView zoom: zoomed 3.00x, scale 0.281",
                                             "PKAssetScrollView zoom: fitted, scale 0.094"}));

  std::vector<UIKitScript::Step> zoom;
  ASSERT_TRUE(UIKitScript::parse("zoom\n", &zoom, &error)) << error;
  // The same view, still on screen, is bound to a video, so the step does find a viewer and must
  // fail for the other reason: it does not zoom.
  view->bind(makeAsset("v", PHAssetMediaTypeVideo, 0, 10, 1920, 1080), std::make_shared<UIImage>(CGSize{1920, 1080}, 1),
             {});
  driver->settle();
  EXPECT_NE(driver->dumpScreen().find("PKAssetScrollView video: does not zoom"), std::string::npos)
      << driver->dumpScreen();
  EXPECT_FALSE(script.run(zoom));
  EXPECT_NE(script.failure().find("zoom: the viewer on screen does not zoom"), std::string::npos) << script.failure();

  view->removeFromSuperview();
  driver->settle();
  // The script is run again after a failure, and failure() must now give the new reason, not the
  // one from the run before.
  EXPECT_FALSE(script.run(zoom));
  EXPECT_NE(script.failure().find("nothing on screen zooms"), std::string::npos) << script.failure();
}

TEST_F(ViewerTest, DegradedImagesNeverReplaceAShownOne) {
  auto view = PKAssetScrollView::newAutoLayoutView();
  view->setFrame(CGRectMake(0, 0, 390, 844));
  auto photo = makeAsset("p", PHAssetMediaTypeImage, 0, 0, 1170, 2532);
  // Images are compared by pointer below, so the small and the full one are separate objects even
  // though they stand for the same photo.
  auto small = std::make_shared<UIImage>(CGSize{117, 253}, 1);
  auto full = std::make_shared<UIImage>(CGSize{1170, 2532}, 1);
  Value::Dictionary degraded{{PHImageResultIsDegradedKey, Value(true)}};
  // Starts from zero so that the progress seen after the bind can only come from the degraded
  // image.
  view->setProgress(0);
  view->bind(photo, small, degraded);
  EXPECT_EQ(view->image(), small);
  EXPECT_GT(view->progressView()->progress(), 0.0f);
  EXPECT_LT(view->progressView()->progress(), 0.95f);
  EXPECT_FALSE(view->progressView()->isHidden());
  view->bind(photo, full, {});
  EXPECT_EQ(view->image(), full);
  EXPECT_TRUE(view->progressView()->isHidden());
  // A degraded result can arrive after the full one; binding it must not put the blurry image
  // back.
  view->bind(photo, small, degraded);
  EXPECT_EQ(view->image(), full);
  EXPECT_TRUE(view->canPerspectiveZoom()) << "a phone-shaped photo fills the phone";
  // Both ratios are the same, 390 / 1170 = 844 / 2532 = 1/3, so fitting the photo and filling the
  // view come to one scale.
  EXPECT_DOUBLE_EQ(view->zoomScale(), view->perspectiveZoomScale());
}

TEST_F(ViewerTest, PlaybackNotificationsAndTheLoadedItem) {
  auto view = PKAssetScrollView::newAutoLayoutView();
  std::vector<std::string> posted;
  // Only its address is used, as the observer's identity, so it needs no value.
  int token;
  auto center = NotificationCenter::defaultCenter();
  for (const char* name : {PKAssetScrollViewPlayerWillPlayNotification, PKAssetScrollViewPlayerWillPauseNotification}) {
    center->addObserver(
        &token, [&posted, name](const Notification&) { posted.push_back(name); }, name, nullptr);
  }
  view->startActivityAnimating();
  EXPECT_TRUE(view->playButton()->isHidden());
  EXPECT_TRUE(view->activityView()->isAnimating());
  // Pausing before the item is loaded stops the indicator and unbinds.
  view->pauseVideo();
  // No item was ever bound or loaded here, so this covers a pause that comes while the indicator
  // still spins: the play button returns and no player is left behind.
  EXPECT_FALSE(view->activityView()->isAnimating());
  EXPECT_FALSE(view->playButton()->isHidden());
  EXPECT_FALSE(view->player());
  EXPECT_EQ(posted, (std::vector<std::string>{PKAssetScrollViewPlayerWillPlayNotification,
                                              PKAssetScrollViewPlayerWillPauseNotification}));
  // The observers refer to locals of this test, so they must be removed before it returns, or a
  // later notification would write to a dead list.
  center->removeObserver(&token);
}

TEST(ZoomTransition, PerspectiveTestAndSnapshots) {
  EXPECT_FALSE(PKAssetsViewControllerTransition::canPerspectiveZoomWithImageSize(CGSize{4000, 3000}, CGSize{375, 812}));
  EXPECT_TRUE(PKAssetsViewControllerTransition::canPerspectiveZoomWithImageSize(CGSize{1170, 2532}, CGSize{390, 844}));
  // What counts is how far the two ratios lie apart. For 100 x 115 in a square of 100 they are 1
  // and 0.87, a factor of 1.15, which is accepted; 100 x 130 gives 1.3 and is refused. The limit
  // lies between the two.
  EXPECT_TRUE(PKAssetsViewControllerTransition::canPerspectiveZoomWithImageSize(CGSize{100, 115}, CGSize{100, 100}));
  EXPECT_FALSE(PKAssetsViewControllerTransition::canPerspectiveZoomWithImageSize(CGSize{100, 130}, CGSize{100, 100}));
  PKAssetsViewControllerTransition t;
  // This is 0.35 stored as a float and widened to double. EXPECT_DOUBLE_EQ allows only a few units
  // in the last place, so a plain 0.35 would not match.
  EXPECT_DOUBLE_EQ(t.transitionDuration(nullptr), 0.3499999940395355);
  UIImageView empty;
  // With no image there is nothing to draw, and the result is null, so callers must check it.
  EXPECT_FALSE(PKAssetsViewControllerTransition::resizedSnapshot(&empty));
  UIImageView shown(CGRectMake(0, 0, 40, 20));
  shown.setImage(std::make_shared<UIImage>(CGSize{10, 10}, 1));
  auto snapshot = PKAssetsViewControllerTransition::resizedSnapshot(&shown);
  ASSERT_TRUE(snapshot);
  // The snapshot takes the view's size, 40 x 20, not the 10 x 10 of the image it shows.
  EXPECT_EQ(snapshot->image()->size(), (CGSize{40, 20}));
}

}  // namespace
