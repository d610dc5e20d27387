// Gestures, text input with the keyboard, scrolling and zooming, collections, pages, the
// application object and the recording graphics context.
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "UIKitTestSupport.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/uikit/CGContext.h"
#include "platform/uikit/UIApplicationDelegate.h"
#include "platform/uikit/UIBezierPath.h"
#include "platform/uikit/UICollectionView.h"
#include "platform/uikit/UIDatePicker.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/uikit/UIGraphics.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UILabel.h"
#include "platform/uikit/UIPageViewController.h"
#include "platform/uikit/UIPickerView.h"
#include "platform/uikit/UIScrollView.h"
#include "platform/uikit/UITextField.h"

// Exercises the interactive side of the toolkit, from touches and typing to scrolling, paging,
// launching, drawing and image loading. Tests with the fixture mostly build a controller, show it
// with showRoot and act through the driver, which also moves the clock; the plain ones call the
// objects directly. Small data sources and delegates answer the toolkit's questions, and several
// record the calls they get, so that a test can compare the whole sequence with an expected log.
// The application and the notification center are shared objects, so tests that observe them take
// their observer away again.
TEST_F(UIKitTest, SingleTapWaitsForTheDoubleTapToFail) {
  auto vc = make("Root");
  auto area = std::make_shared<UIView>(CGRectMake(0, 0, 100, 100));
  vc->view()->addSubview(area);
  showRoot(vc);
  Log seen;
  auto single = std::make_shared<UITapGestureRecognizer>([&](UIGestureRecognizer&) { seen.push_back("single"); });
  auto dbl = std::make_shared<UITapGestureRecognizer>([&](UIGestureRecognizer&) { seen.push_back("double"); });
  dbl->setNumberOfTapsRequired(2);
  // Makes the single tap depend on the double tap: it may fire only once the other recognizer has
  // given up.
  single->requireGestureRecognizerToFail(dbl);
  area->addGestureRecognizer(single);
  area->addGestureRecognizer(dbl);

  driver->tap(area.get());
  EXPECT_TRUE(seen.empty());  // waiting for a second tap
  // Moving the clock by 0.4 s lets the wait for a second tap run out, so the double tap fails and
  // the held single tap fires.
  driver->advance(0.4);
  EXPECT_EQ(seen, (Log{"single"}));
  seen.clear();
  driver->tap(area.get());
  driver->tap(area.get());
  // The extra time after the double tap proves that no late "single" follows it.
  driver->advance(0.4);
  EXPECT_EQ(seen, (Log{"double"}));
}

TEST_F(UIKitTest, LongPressBeginsAfterItsDurationAndPanReportsTranslation) {
  auto vc = make("Root");
  auto area = std::make_shared<UIView>(CGRectMake(0, 0, 300, 300));
  vc->view()->addSubview(area);
  showRoot(vc);
  Log states;
  auto press = std::make_shared<UILongPressGestureRecognizer>(
      [&](UIGestureRecognizer& g) { states.push_back("press " + std::to_string(g.state())); });
  area->addGestureRecognizer(press);
  // The result is true although the recognizer stays silent: it tells that the press was
  // delivered, not that a gesture was recognized.
  EXPECT_TRUE(driver->longPress(area.get(), 0.3));
  EXPECT_TRUE(states.empty());  // released too early
  driver->longPress(area.get(), 0.6);
  // The states are logged as numbers: 1 is began and 3 is ended. The finger does not move, so no
  // changed state comes between them.
  EXPECT_EQ(states, (Log{"press 1", "press 3"}));
  // Both recognizers would sit on the same view, so the long press is removed before the pan is
  // tried.
  area->removeGestureRecognizer(press.get());

  CGPoint translation, velocity;
  std::vector<long> panStates;
  auto pan = std::make_shared<UIPanGestureRecognizer>([&](UIGestureRecognizer& g) {
    // The cast holds because this handler is given to the pan recognizer alone.
    auto& p = static_cast<UIPanGestureRecognizer&>(g);
    panStates.push_back(p.state());
    // Each call overwrites the last values, so after the gesture they are those of the final
    // event.
    translation = p.translationInView(area.get());
    velocity = p.velocityInView(area.get());
  });
  area->addGestureRecognizer(pan);
  // Going from x = 10 to x = 110 in 5 steps moves 20 points a step, which gives a translation of
  // 100 and a speed of 20 * 60 = 1200 points per second.
  driver->pan(area.get(), {10, 100}, {110, 100}, 5);
  EXPECT_EQ(panStates.front(), UIGestureRecognizerStateBegan);
  EXPECT_EQ(panStates.back(), UIGestureRecognizerStateEnded);
  EXPECT_EQ(translation, CGPointMake(100, 0));
  EXPECT_NEAR(velocity.x, 20 * 60.0, 1e-6);  // 20 points per 1/60 s
}

namespace {
class Limited : public UITextFieldDelegate {
 public:
  bool textFieldShouldChangeCharactersInRangeReplacementString(UITextField* f, NSRange range,
                                                               const std::string& s) override {
    // The range is recorded before the answer is worked out, so refused characters leave an entry
    // too.
    ranges.push_back(range);
    // Allows text up to 4 bytes and refuses "x" at any length. With "abcd" in the field, one more
    // character makes 4 + 1 = 5 and is turned down.
    return f->text().size() + s.size() <= 4 && s != "x";
  }
  bool textFieldShouldReturn(UITextField* f) override {
    f->resignFirstResponder();
    return false;
  }
  std::vector<NSRange> ranges;
};
}  // namespace

TEST_F(UIKitTest, TypingAsksTheDelegateAndTheKeyboardAnnouncesItself) {
  auto vc = make("Root");
  auto field = std::make_shared<UITextField>(CGRectMake(0, 0, 200, 30));
  auto delegate = std::make_shared<Limited>();
  field->setDelegate(delegate);
  vc->view()->addSubview(field);
  showRoot(vc);
  Log notes;
  auto center = NotificationCenter::defaultCenter();
  center->addObserver(
      this,
      [&](const Notification& n) {
        // The handler also hears notifications that have nothing to do with the keyboard; rfind
        // from position 0 works as a test for the prefix.
        if (n.name.rfind("UIKeyboard", 0) == 0) notes.push_back(n.name);
        // The frame notification comes again when the keyboard hides. The count of 2 picks the one
        // sent while it shows, whose frame ends at 508 + 336 = 844.
        if (n.name == UIKeyboardWillChangeFrameNotification && notes.size() == 2) {
          EXPECT_EQ(CGRectValue(n.userInfo[UIKeyboardFrameEndUserInfoKey]), CGRectMake(0, 508, 390, 336));
        }
      },
      "", nullptr);
  int changes = 0;
  field->addAction([&](UIControl&) { ++changes; }, UIControlEventEditingChanged);
  // typeText offers the characters one at a time and returns true even though the delegate refuses
  // some. Of "abxcdef" it lets a, b, c and d in, so the field changes 4 times.
  ASSERT_TRUE(driver->typeText(field.get(), "abxcdef"));
  EXPECT_EQ(field->text(), "abcd");
  EXPECT_EQ(changes, 4);
  // The third question is about "x", asked when the field holds "ab": an insertion at 2 that
  // replaces nothing.
  EXPECT_EQ(delegate->ranges[2], (NSRange{2, 0}));
  EXPECT_TRUE(field->isFirstResponder());
  EXPECT_FALSE(driver->pressReturn(field.get()));  // the delegate answers NO after resigning
  EXPECT_FALSE(field->isFirstResponder());
  // The handler refers to locals of this test, so it must be removed before they go out of scope.
  center->removeObserver(this);
  EXPECT_EQ(notes, (Log{UIKeyboardWillShowNotification, UIKeyboardWillChangeFrameNotification,
                        UIKeyboardDidShowNotification, UIKeyboardDidChangeFrameNotification,
                        UIKeyboardWillHideNotification, UIKeyboardWillChangeFrameNotification,
                        UIKeyboardDidHideNotification, UIKeyboardDidChangeFrameNotification}));
}

namespace {
class Zoomer : public UIScrollViewDelegate {
 public:
  // A borrowed pointer: the test keeps the view alive in its own shared pointer.
  UIView* content = nullptr;
  int scrolls = 0;
  UIView* viewForZoomingInScrollView(UIScrollView*) override { return content; }
  void scrollViewDidScroll(UIScrollView*) override { ++scrolls; }
};
}  // namespace

TEST(ScrollView, ZoomScalesTheZoomingViewWithinLimitsAndOffsetsClamp) {
  auto scroll = std::make_shared<UIScrollView>(CGRectMake(0, 0, 100, 100));
  auto content = std::make_shared<UIView>(CGRectMake(0, 0, 100, 50));
  scroll->addSubview(content);
  auto d = std::make_shared<Zoomer>();
  d->content = content.get();
  scroll->setDelegate(d);
  scroll->setMaximumZoomScale(3);
  // 5 is held at the maximum of 3, and the content size follows the zoomed view: 100 x 50 becomes
  // 300 x 150.
  scroll->setZoomScale(5);
  EXPECT_EQ(scroll->zoomScale(), 3);
  EXPECT_EQ(scroll->contentSize(), CGSizeMake(300, 150));
  // Fitting 50 points into a view of 100 needs scale 2, and the left edge of the rectangle at 50
  // then lies at offset 50 * 2 = 100.
  scroll->zoomToRect(CGRectMake(50, 0, 50, 50), false);
  EXPECT_EQ(scroll->zoomScale(), 2);
  EXPECT_EQ(scroll->contentOffset(), CGPointMake(100, 0));
  scroll->dragByUser({1000, 1000});
  EXPECT_EQ(scroll->contentOffset(), CGPointMake(100, 0));  // 200 x 100 content in a 100 x 100 view
  EXPECT_GE(d->scrolls, 1);
}

namespace {
class Grid : public UICollectionViewDataSource, public UICollectionViewDelegate {
 public:
  // The tests change this before they announce inserts and deletes, since the view checks its own
  // sums against it.
  long count = 12;
  long collectionViewNumberOfItemsInSection(UICollectionView*, long) override { return count; }
  std::shared_ptr<UICollectionViewCell> collectionViewCellForItemAtIndexPath(UICollectionView* cv,
                                                                             const NSIndexPath& ip) override {
    return cv->dequeueReusableCellWithReuseIdentifier("Cell", ip);
  }
  std::shared_ptr<UICollectionReusableView>
  collectionViewViewForSupplementaryElementOfKindAtIndexPath(UICollectionView* cv, const std::string& kind,
                                                             const NSIndexPath& ip) override {
    return cv->dequeueReusableSupplementaryViewOfKind(kind, "Footer", ip);
  }
  bool collectionViewShouldSelectItemAtIndexPath(UICollectionView*, const NSIndexPath& ip) override {
    return ip.item() != 5;
  }
};
}  // namespace

TEST(CollectionView, FlowLayoutPlacesItemsAndFootersAndAnswersPointQueries) {
  // Four columns of 93-point squares in 375 points with one-pixel (0.5) spacing at scale 2.
  auto layout = std::make_shared<UICollectionViewFlowLayout>();
  // The row fills the width exactly: 0.5 left + 4 * 93 + 3 * 0.5 between + 1.0 right = 375. Any
  // larger value would push the fourth item to the next row.
  layout->setItemSize({93, 93});
  layout->setMinimumInteritemSpacing(0.5);
  layout->setMinimumLineSpacing(0.5);
  layout->setSectionInset({0, 0.5, 0, 1.0});
  layout->setFooterReferenceSize({375, 62});
  auto cv = std::make_shared<UICollectionView>(CGRectMake(0, 0, 375, 600), layout);
  auto grid = std::make_shared<Grid>();
  cv->registerCellClass<UICollectionViewCell>("Cell");
  cv->registerClassForSupplementaryViewOfKindWithReuseIdentifier(
      [] { return std::make_shared<UICollectionReusableView>(); }, UICollectionElementKindSectionFooter, "Footer");
  cv->setDataSource(grid);
  cv->setDelegate(grid);
  cv->reloadData();
  // Item 4 opens the second row, one item height and one line gap down: 93 + 0.5 = 93.5.
  EXPECT_EQ(cv->layoutAttributesForItemAtIndexPath({0, 4})->frame, CGRectMake(0.5, 93.5, 93, 93));
  EXPECT_EQ(cv->layoutAttributesForItemAtIndexPath({0, 3})->frame.origin.x, 0.5 + 3 * 93.5);
  auto footer = layout->layoutAttributesForSupplementaryViewOfKind(UICollectionElementKindSectionFooter, {0, 0});
  ASSERT_NE(footer, nullptr);
  // 12 items in fours make 3 rows with 2 gaps, so the footer starts at 280.
  EXPECT_EQ(footer->frame, CGRectMake(0, 3 * 93 + 2 * 0.5, 375, 62));
  EXPECT_EQ(cv->contentSize().height, 3 * 93 + 2 * 0.5 + 62);
  EXPECT_NE(cv->supplementaryViewForElementKind(UICollectionElementKindSectionFooter, {0, 0}), nullptr);
  // x = 100 lies in the second column, which starts at 94, and y = 100 in the second row, which
  // starts at 93.5: item 4 + 1 = 5.
  EXPECT_EQ(cv->indexPathForItemAtPoint({100, 100}), NSIndexPath(0, 5));
  // The first column ends at 93.5 and the second starts at 94.
  EXPECT_EQ(cv->indexPathForItemAtPoint({93.7, 10}), std::nullopt);  // in the gap
  // The rectangle ends at 93, half a point above the second row, so just the four items of the
  // first row are returned.
  auto inRect = layout->layoutAttributesForElementsInRect(CGRectMake(0, 0, 375, 93));
  EXPECT_EQ(inRect.size(), 4u);

  cv->setAllowsMultipleSelection(true);
  EXPECT_FALSE(cv->tapItemByUser({0, 5}));  // the delegate refuses
  EXPECT_TRUE(cv->tapItemByUser({0, 6}));
  EXPECT_TRUE(cv->tapItemByUser({0, 7}));

  // One batch: delete the first item, insert two at the end; selections follow their items.
  auto first = cv->cellForItemAtIndexPath({0, 1});
  // The data source must already give the final count, 12 - 1 + 2 = 13, when the batch is checked.
  grid->count = 13;
  cv->performBatchUpdates(
      [&] {
        cv->deleteItemsAtIndexPaths({{0, 0}});
        // Deletes are numbered as before the batch and inserts as after it, so 11 and 12 are the
        // last two of the 13 items.
        cv->insertItemsAtIndexPaths({{0, 11}, {0, 12}});
      },
      nullptr);
  EXPECT_EQ(cv->cellForItemAtIndexPath({0, 0}), first);
  // Items 6 and 7 were selected; with one item gone in front of them they are now 5 and 6.
  EXPECT_EQ(cv->indexPathsForSelectedItems(), (std::vector<NSIndexPath>{{0, 5}, {0, 6}}));
  grid->count = 20;
  // One insert on top of 13 gives 14, but the data source says 20, and the mismatch throws.
  EXPECT_THROW(cv->insertItemsAtIndexPaths({{0, 13}}), Exception);
}

namespace {
class Pages : public UIPageViewControllerDataSource, public UIPageViewControllerDelegate {
 public:
  std::shared_ptr<Log> log;
  std::shared_ptr<UIViewController> page(int i) {
    auto vc = std::make_shared<RecordingController>("P" + std::to_string(i), log);
    // The tag carries the page number, which the data source reads back to find the neighbours.
    // Asking for the view also loads it, so viewDidLoad is logged before the page joins a parent.
    vc->view()->setTag(i);
    return vc;
  }
  std::shared_ptr<UIViewController>
  pageViewControllerViewControllerBeforeViewController(UIPageViewController*, UIViewController* vc) override {
    long i = vc->view()->tag();
    // A null neighbour marks the end: pages run from 0 to 2, and this is the lower limit.
    return i > 0 ? page(static_cast<int>(i - 1)) : nullptr;
  }
  std::shared_ptr<UIViewController> pageViewControllerViewControllerAfterViewController(UIPageViewController*,
                                                                                        UIViewController* vc) override {
    long i = vc->view()->tag();
    return i < 2 ? page(static_cast<int>(i + 1)) : nullptr;
  }
  void pageViewControllerDidFinishAnimatingPreviousViewControllersTransitionCompleted(
      UIPageViewController*, bool, const std::vector<std::shared_ptr<UIViewController>>& previous,
      bool completed) override {
    log->push_back("finished from " + previous.front()->title() + (completed ? " completed" : ""));
  }
};
}  // namespace

TEST_F(UIKitTest, PageSwipesAskTheDataSourceAndStopAtTheEnds) {
  auto pages = std::make_shared<Pages>();
  pages->log = log;
  auto pvc = std::make_shared<UIPageViewController>(
      UIPageViewControllerTransitionStyleScroll, UIPageViewControllerNavigationOrientationHorizontal,
      Value::Dictionary{{UIPageViewControllerOptionInterPageSpacingKey, 30.0}});
  pvc->setDataSource(pages);
  pvc->setDelegate(pages);
  pvc->setViewControllers({pages->page(1)}, UIPageViewControllerNavigationDirectionForward, false, nullptr);
  showRoot(pvc);
  EXPECT_EQ(pvc->interPageSpacing(), 30);
  EXPECT_TRUE(pvc->swipeByUser(true));
  // The log starts at the swipe. The new page is loaded and given its parent before the appearance
  // calls, the old page leaves its parent after them, and the delegate hears last.
  EXPECT_EQ(*log, (Log{"P2.viewDidLoad", "P2.willMoveToParent", "P1.viewWillDisappear", "P2.viewWillAppear",
                       "P1.viewDidDisappear", "P2.viewDidAppear", "P2.didMoveToParent", "P1.willMoveToParent(nil)",
                       "P1.didMoveToParent(nil)", "finished from P1 completed"}));
  // Page 2 has no page after it, so the swipe is refused and P2 stays in front.
  EXPECT_FALSE(pvc->swipeByUser(true));
  EXPECT_EQ(pvc->viewControllers().front()->title(), "P2");

  // A panel laid over the pages (as the metadata table over a photo) stays over every page that
  // comes, by a swipe or set by the program.
  auto panel = std::make_shared<UILabel>(CGRectMake(0, 300, 390, 44));
  panel->setText("Panel");
  pvc->view()->addSubview(panel);
  ASSERT_TRUE(pvc->swipeByUser(false));
  // By now the swipe back has put P1 in place, so the panel is tested against both ways of
  // changing the page.
  pvc->setViewControllers({pages->page(0)}, UIPageViewControllerNavigationDirectionForward, false, nullptr);
  driver->settle();
  // The last subview is drawn on top, so the panel must still be last after two page changes.
  EXPECT_EQ(pvc->view()->subviews().back().get(), panel.get());
  EXPECT_NE(driver->dumpScreen().find("UILabel \"Panel\""), std::string::npos) << driver->dumpScreen();
}

// Tasks begin and end on several threads at once, as the SDKs' queues do.
TEST_F(UIKitTest, BackgroundTasksBeginAndEndOnAnyThread) {
  auto app = UIApplication::sharedApplication();
  // The application is shared, so the test compares with the count it found and does not expect
  // zero.
  size_t before = app->activeBackgroundTaskCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([app] {
      // Four threads make 2000 begin and end pairs each. An update lost between threads would
      // leave the final count off.
      for (int i = 0; i < 2000; ++i) app->endBackgroundTask(app->beginBackgroundTaskWithName("upload", nullptr));
    });
  }
  // The count is read only after all the threads have finished.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(app->activeBackgroundTaskCount(), before);
}

TEST_F(UIKitTest, ApplicationRecordsURLsAndExpiresBackgroundTasks) {
  auto app = UIApplication::sharedApplication();
  int expired = 0;
  auto t1 = app->beginBackgroundTaskWithExpirationHandler([&] { ++expired; });
  // This handler adds 10 and the other 1, so the total tells which of them ran.
  auto t2 = app->beginBackgroundTaskWithName("upload", [&] { expired += 10; });
  EXPECT_NE(t1, t2);
  app->endBackgroundTask(t1);
  app->expireBackgroundTasks();
  // The first task was ended before the expiry, so its handler stays silent and the total is 10,
  // not 11.
  EXPECT_EQ(expired, 10);
  // The second handler does not end its task, and expiring alone does not remove it from the
  // count.
  EXPECT_EQ(app->activeBackgroundTaskCount(), 1u);

  bool opened = false;
  app->openURLOptionsCompletionHandler("itms-apps://apps.example.com/app/id123?action=write-review", {},
                                       [&](bool ok) { opened = ok; });
  // Read straight after the call, so the completion handler must have run before it returned.
  EXPECT_TRUE(opened);
  EXPECT_FALSE(app->openURL("unknown-scheme://x"));
  // The address that could not be opened is recorded as well.
  EXPECT_EQ(app->openedURLs().size(), 2u);

  Log notes;
  NotificationCenter::defaultCenter()->addObserver(
      this, [&](const Notification& n) { notes.push_back(n.name); }, "", app);
  app->becomeActive();
  app->enterBackground();
  app->enterForeground();
  NotificationCenter::defaultCenter()->removeObserver(this);
  // Going to the background sends two notifications, resign first, and coming back sends two more;
  // with the first activation that makes five.
  EXPECT_EQ(notes, (Log{"UIApplicationDidBecomeActiveNotification", "UIApplicationWillResignActiveNotification",
                        "UIApplicationDidEnterBackgroundNotification", "UIApplicationWillEnterForegroundNotification",
                        "UIApplicationDidBecomeActiveNotification"}));
  EXPECT_EQ(app->applicationState(), UIApplicationStateActive);
}

TEST(Drawing, RecordedArcsKeepTheirNumbersAndImagesTheirScale) {
  // A scale of 0 asks for the scale of the screen, which is why the image reports 3 below.
  UIGraphicsBeginImageContextWithOptions({37, 37}, false, 0);
  auto* ctx = UIGraphicsGetCurrentContext();
  ASSERT_NE(ctx, nullptr);
  ctx->setLineWidth(2);
  // The inset of 1 is half the line width, which keeps the stroke within the 37-point square: the
  // recorded rectangle is (1, 1, 35, 35).
  ctx->strokeEllipseInRect(CGRectInset(CGRectMake(0, 0, 37, 37), 1, 1));
  auto path = UIBezierPath::bezierPath();
  path->setLineCapStyle(kCGLineCapButt);
  path->setLineWidth(4);
  float start = -static_cast<float>(M_PI) / 2;
  // The arc starts at the top, -pi/2, and covers a quarter turn, so it ends near 0. Float rounding
  // calls for a tolerance in the check. Its radius is 18.5 - 2 = 16.5.
  path->addArcWithCenter({18.5, 18.5}, 37 / 2.0 - 2, start, start + 0.25f * 2 * 3.1415927f, true);
  // Set after the ellipse and before the path is stroked, so only the second recorded operation
  // must carry it.
  ctx->setBlendMode(kCGBlendModeCopy);
  path->stroke();
  auto image = UIGraphicsGetImageFromCurrentImageContext();
  // The image has to be taken before this call, which removes the current context.
  UIGraphicsEndImageContext();
  EXPECT_EQ(UIGraphicsGetCurrentContext(), nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->scale(), 3);
  EXPECT_EQ(image->size(), CGSizeMake(37, 37));
  const auto& ops = image->drawing();
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].kind, "stroke");
  EXPECT_EQ(ops[0].lineWidth, 2);
  EXPECT_EQ(ops[0].path[0].rect, CGRectMake(1, 1, 35, 35));
  EXPECT_EQ(ops[1].blendMode, kCGBlendModeCopy);
  // The path strokes with its own width of 4, not with the 2 set on the context.
  EXPECT_EQ(ops[1].lineWidth, 4);
  ASSERT_EQ(ops[1].path.size(), 1u);
  EXPECT_EQ(ops[1].path[0].radius, 16.5);
  EXPECT_NEAR(ops[1].path[0].endAngle, 0, 1e-6);
}

namespace {
class AppDelegate : public UIResponder, public UIApplicationDelegate {
 public:
  // Borrowed from the test and null at first; it must be set before any callback runs, since the
  // callbacks use it unchecked.
  Log* calls = nullptr;
  AppDelegate() {
    registerAction("openHarlowmereWebsite", [this](const std::any&) { calls->push_back("action"); });
  }
  bool applicationDidFinishLaunchingWithOptions(UIApplication*, const Value::Dictionary&) override {
    calls->push_back("launch");
    return true;
  }
  void applicationDidBecomeActive(UIApplication*) override { calls->push_back("active"); }
};
}  // namespace

TEST_F(UIKitTest, ApplicationMainLaunchesTheDelegateWhichEndsTheResponderChain) {
  Log calls;
  char arg0[] = "Corvantis";
  char arg1[] = "-ZDRDebugEnabled";
  // The null entry ends the array and is not part of the count of 2.
  char* argv[] = {arg0, arg1, nullptr};
  UIApplicationMain(
      2, argv, "",
      [&]() -> std::shared_ptr<UIApplicationDelegate> {
        auto d = std::make_shared<AppDelegate>();
        // Set inside the factory because the launch callbacks run before UIApplicationMain
        // returns.
        d->calls = &calls;
        return d;
      },
      false);
  EXPECT_EQ(calls, (Log{"launch", "active"}));
  auto vc = make("Root");
  showRoot(vc);
  // An action with no target climbs from the view through its controller, window and application to the delegate.
  EXPECT_TRUE(UIApplication::sharedApplication()->sendAction("openHarlowmereWebsite", nullptr, {}, vc->view().get()));
  EXPECT_EQ(calls.back(), "action");
  // A name that nobody on the chain has registered runs off its end, and the call says so with
  // false.
  EXPECT_FALSE(UIApplication::sharedApplication()->sendAction("noSuchAction", nullptr, {}, vc->view().get()));
}

namespace {
class Shift : public UIPickerViewDataSource, public UIPickerViewDelegate {
 public:
  // Pairs of row and component, in the order in which they were picked.
  std::vector<std::pair<long, long>> picked;
  long numberOfComponentsInPickerView(UIPickerView*) override { return 2; }
  long pickerViewNumberOfRowsInComponent(UIPickerView*, long component) override { return component == 0 ? 24 : 60; }
  std::string pickerViewTitleForRowForComponent(UIPickerView*, long row, long component) override {
    return std::to_string(row) + (component == 0 ? " h" : " min");
  }
  void pickerViewDidSelectRowInComponent(UIPickerView*, long row, long component) override {
    picked.push_back({row, component});
  }
};
}  // namespace

TEST_F(UIKitTest, PickersSpinThroughTheirDelegatesAndDatePickersKeepTheirLimits) {
  auto vc = make("Form");
  auto picker = std::make_shared<UIPickerView>();
  auto shift = std::make_shared<Shift>();
  picker->setDataSource(shift);
  picker->setDelegate(shift);
  auto date = std::make_shared<UIDatePicker>();
  date->setMinimumDate(Date(1000));
  int changes = 0;
  date->addAction([&](UIControl&) { ++changes; }, UIControlEventValueChanged);
  vc->view()->addSubview(picker);
  vc->view()->addSubview(date);
  showRoot(vc);
  EXPECT_TRUE(driver->pickPickerRow(picker.get(), 5, 1));
  // The second component has rows 0 to 59, so 60 is refused and the delegate hears nothing of it.
  EXPECT_FALSE(driver->pickPickerRow(picker.get(), 60, 1));
  EXPECT_EQ(shift->picked, (std::vector<std::pair<long, long>>{{5, 1}}));
  EXPECT_EQ(picker->selectedRowInComponent(1), 5);
  // The first component was never moved and shows its row 0, next to the row picked in the second.
  EXPECT_NE(driver->dumpScreen().find("UIPickerView \"0 h\" | \"5 min\""), std::string::npos) << driver->dumpScreen();
  // Picking 10 still counts as a pick and sends one change, though the date stays at the limit of
  // 1000.
  EXPECT_TRUE(driver->pickDate(date.get(), 10));
  EXPECT_EQ(date->date().timeIntervalSince1970(), 1000);  // held at the minimum
  EXPECT_EQ(changes, 1);
}

namespace {
Data pngHeader(uint32_t w, uint32_t h) {
  Data d{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // Both sizes are written with the highest byte first, so 200 becomes 0, 0, 0, 200.
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<uint8_t>(v >> s));
  d.insert(d.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
  return d;
}
Data jpegHeader(uint16_t w, uint16_t h) {
  // SOI, an APP0 segment to skip, then a baseline frame header.
  Data d{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J', 'F', 0xFF, 0xC0, 0x00, 0x11, 0x08};
  // The height goes before the width here, the reverse of the PNG header above.
  d.insert(d.end(), {uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 0x03});
  // The nine bytes fill the frame segment up to its stated length: 0x11 is 17, which is 2 + 1 + 4
  // + 1 + 9.
  d.resize(d.size() + 9, 0);
  return d;
}
}  // namespace

TEST(Images, SizesComeFromEncodedHeadersAndDamagedBytesGiveNothing) {
  // 200 x 100 pixels at scale 2 make 100 x 50 points.
  auto png = UIImage::imageWithDataScale(pngHeader(200, 100), 2);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->size(), CGSizeMake(100, 50));
  EXPECT_EQ(png->scale(), 2);
  auto jpg = UIImage::imageWithData(jpegHeader(640, 480));
  ASSERT_NE(jpg, nullptr);
  EXPECT_EQ(jpg->size(), CGSizeMake(640, 480));

  Data truncated = pngHeader(10, 10);
  // 20 bytes end right after the width, so the height is missing.
  truncated.resize(20);
  Data zero = pngHeader(0, 10);
  Data badSegment = jpegHeader(10, 10);
  // The length field now says 255, while the whole data has 27 bytes.
  badSegment[5] = 0xFF;  // a length running past the end
  Data noFrame{0xFF, 0xD8, 0xFF, 0xD9};
  for (const Data& bad : {Data{}, Data{1, 2, 3}, truncated, zero, badSegment, noFrame, Data(4096, 0xFF)}) {
    EXPECT_EQ(UIImage::imageWithData(bad), nullptr);
  }
  // Random damage to real headers never reads past the bytes (the sanitizers watch).
  uint32_t seed = 12345;
  // A fixed seed gives the same damage on every run, so a failure can be repeated. The arithmetic
  // is unsigned and simply wraps around.
  auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
  for (int i = 0; i < 2000; ++i) {
    Data d = (i % 2) ? jpegHeader(64, 48) : pngHeader(64, 48);
    // The + 1 lets the full length come up as well as 0; the data is cut or left whole, but never
    // grows.
    d.resize(next() % (d.size() + 1));
    // The check for empty data also keeps the remainder below from dividing by zero.
    for (int k = 0; k < 3 && !d.empty(); ++k) d[next() % d.size()] = static_cast<uint8_t>(next());
    auto img = UIImage::imageWithData(d);
    // Damaged data may still give an image; then its width must be above zero.
    if (img) { EXPECT_GT(img->size().width, 0); }
  }
}

TEST(Images, NamedImagesAreFoundInABundleAtTheBestScale) {
  // This test has no fixture, so it resets the shared platform state itself before it looks up
  // images by name.
  UIKitDriver::resetPlatform();
  // A writable array, because mkdtemp puts the real name in place of the X characters.
  char dir[] = "/tmp/uikit-bundle-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string bundle = dir;
  auto write = [&](const std::string& name, const Data& d) {
    // The stream closes when the lambda returns, so the file is complete before an image is looked
    // up.
    std::ofstream out(bundle + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
  };
  write("MenuButton@2x.png", pngHeader(44, 44));
  write("MenuButton@3x.png", pngHeader(66, 66));
  write("Lock.png", pngHeader(30, 40));
  auto menu = UIImage::imageNamedInBundleCompatibleWithTraitCollection("MenuButton", bundle, nullptr);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->scale(), 3);  // the screen's scale first
  // 66 / 3 and 44 / 2 both give 22, so the size fits either file; the scale above is what tells
  // which one was chosen.
  EXPECT_EQ(menu->size(), CGSizeMake(22, 22));
  EXPECT_EQ(menu->name(), "MenuButton");
  auto lock = UIImage::imageNamedInBundleCompatibleWithTraitCollection("Lock", bundle, nullptr);
  ASSERT_NE(lock, nullptr);
  // The file name has no scale suffix, so pixels and points are the same.
  EXPECT_EQ(lock->size(), CGSizeMake(30, 40));
  EXPECT_EQ(UIImage::imageNamedInBundleCompatibleWithTraitCollection("Missing", bundle, nullptr), nullptr);
  EXPECT_EQ(UIImage::imageNamedInBundleCompatibleWithTraitCollection("../Lock", bundle + "/sub", nullptr), nullptr);
  std::filesystem::remove_all(bundle);
}
