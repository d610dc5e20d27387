// Drives the headless UIKit as a user would, for tests and scripted runs: finds views and
// controls by text, accessibility label or class; taps, long-presses, types, toggles, chooses
// segments, spins wheels, scrolls any scrolling container to what it looks for, pans, picks and
// deletes table rows and collection items, answers alerts and sheets; moves the virtual clock and
// pumps the main queue; and dumps what the key window shows to the user.
// Every action ends by settling: pending animations and transitions finish on the clock, while
// user-time work (gesture timeouts) waits until a test moves the clock itself.
//
//   VirtualClock clock;
//   UIKitDriver::resetPlatform();
//   auto window = std::make_shared<UIWindow>();
//   window->setRootViewController(std::make_shared<UINavigationController>(root));
//   window->makeKeyAndVisible();
//   UIKitDriver driver(&clock);
//   driver.tapText("Next");                    // a button title, label text or accessibility label
//   driver.answerAlert("set date now");        // the front-most alert or action sheet
//   EXPECT_NE(driver.dumpScreen().find("UILabel \"Done\""), std::string::npos);
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/CGGeometry.h"
#include "platform/uikit/NSIndexPath.h"

class VirtualClock;
class UIView;
class UIWindow;
class UIViewController;
class UIBarButtonItem;
class UIAlertController;
class UITableView;
class UITableViewCell;
class UICollectionView;
class UIScrollView;
class UINavigationBar;

class UIKitDriver {
 public:
  // Without a virtual clock the driver runs on the system clock as a scripted user: what it waits
  // for that only time stands in (animations, transitions, a held press) it lets pass at once by
  // skipping the clock ahead (ClockSkip), never by sleeping.
  explicit UIKitDriver(VirtualClock* clock = nullptr) : clock_(clock) {}

  // Puts the process-wide UIKit state back to its defaults between tests: a 390 x 844 phone
  // screen at scale 3 without safe-area insets, the default device settings, a fresh inactive
  // application, no recorded alerts, the keyboard down, no appearance proxies.
  static void resetPlatform();

  // Runs ready main-queue work and pending layout, then lets every deferred UIKit item
  // (animations, transitions) due within maxSeconds finish: with a virtual clock by moving it,
  // on the system clock by skipping it ahead.
  void settle(double maxSeconds = 5.0);
  // Moves the virtual clock (or skips the system clock ahead) and runs what fell due.
  void advance(double seconds);

  UIWindow* window() const;
  // The controller the user sees: the key window's root, followed through presented controllers,
  // navigation tops, tab selections.
  UIViewController* topViewController() const;

  // Finding. Searches the visible views of the key window, front-most (last drawn) first.
  std::vector<UIView*> findViews(const std::function<bool(UIView*)>& predicate) const;
  UIView* findViewWithText(const std::string& text) const;
  UIView* findViewWithAccessibilityLabel(const std::string& label) const;
  UIView* findViewOfClass(const std::string& className) const;
  UIView* findViewWithTextOfClass(const std::string& text, const std::string& className) const;
  // Bar button items shown in visible navigation bars and toolbars, by title or accessibility label.
  std::shared_ptr<UIBarButtonItem> findBarButtonItem(const std::string& text) const;
  // The visible text of a view as the driver matches it ("" when none).
  static std::string textOf(UIView* view);

  // Actions. Each returns whether something could be done (visible, enabled, found).
  bool tap(UIView* view);
  bool tapText(const std::string& text);
  bool tapBarButtonItem(const std::string& text);
  // What a user does with a label: taps (or holds, holdSeconds > 0) the first uncovered control,
  // row, item, segment, bar button or view that shows it as text or accessibility label. Something
  // further along a scrolling container is scrolled to first (revealLabel).
  bool tapLabel(const std::string& label, double holdSeconds = 0);
  // Whether the view shows label: as its text, accessibility label, a field's placeholder or a
  // segment's title.
  static bool showsLabel(UIView* view, const std::string& label);
  // Whether the user sees the view: visible, inside the screen and every scroll view it lies in,
  // and not under another screen.
  static bool isShownToUser(UIView* view);
  // Scrolls the scrolling containers on screen, front-most first (tables, collections such as a
  // grid, any other scroll view, then the page controller of the screen on top), as a user scrolls
  // to what they look for, until a view showing label is shown to the user. Whether one is now;
  // when none is, every container is back where it was.
  bool revealLabel(const std::string& label);
  // The same for the first view that wanted accepts (a picker of some kind).
  bool revealView(const std::function<bool(UIView*)>& wanted);
  // One drag of the front-most scroll view that can move that way: a screen up or down, or all the
  // way to the top or the bottom. Whether it moved (to the top or the bottom: or is there already).
  enum class ScrollDirection { up, down, top, bottom };
  bool scrollFrontMost(ScrollDirection direction);
  // Two quick taps in the middle of the picture viewer on screen (a scroll view with a view to
  // zoom), as a user double-taps a picture to zoom in, or back out: zoomed when its zoom scales
  // differ; doesNotZoom when they are one (a video's viewer, which takes the taps all the same);
  // nothing when no viewer is on screen.
  enum class ZoomOutcome { zoomed, doesNotZoom, nothing };
  ZoomOutcome doubleTapZoomable();
  // The back button of the front-most navigation bar that shows one. Whether the screen went
  // back: the bar's delegate may keep it (and ask with an alert).
  bool tapBackButton();
  // Whether some navigation bar shows a back button a touch reaches.
  bool hasBackButton() const;
  // A long press; on a row or item that no gesture takes, the row is selected when the touch
  // ends, as the platform does.
  bool longPress(UIView* view, double seconds = 0.6);
  bool typeText(UIView* textField, const std::string& text);
  bool pressReturn(UIView* textField);
  // Empties a field as the clear button does (the field's delegate may refuse).
  bool clearText(UIView* textField);
  // The field being edited (the first responder), or nullptr.
  UIView* editingTextField() const;
  // A text field by its accessibility label, placeholder or text, or the one field in the row or
  // group of the label that shows the text.
  UIView* findTextField(const std::string& label) const;
  // A switch by its accessibility label, or the one switch in the row or group of the label.
  UIView* findSwitch(const std::string& label) const;
  bool setSwitch(UIView* view, bool on);
  bool toggleSwitch(UIView* view);
  bool chooseSegment(UIView* control, const std::string& title);
  bool scroll(UIView* scrollView, CGPoint delta);
  // Spins a picker to a row of a component, or a date picker to a date (seconds since 1970).
  bool pickPickerRow(UIView* picker, long row, long component);
  // Spins each component of a picker, from the left, to the row titled titles[i]; an empty title
  // leaves its component. False with problem when a title is not among its component's rows or
  // there are more titles than components.
  bool spinPicker(UIView* picker, const std::vector<std::string>& titles, std::string* problem);
  bool pickDate(UIView* datePicker, double secondsSince1970);
  // A pan from one point to another (window coordinates) in steps, 1/60 s apart.
  bool pan(UIView* view, CGPoint from, CGPoint to, int steps = 5);
  bool pickRow(UITableView* table, const NSIndexPath& ip);
  bool pickRowWithText(const std::string& text);
  bool swipeToDeleteRowWithText(const std::string& text);
  // Swipes the row that shows label (scrolled to first) and takes its delete action.
  bool deleteRowShowing(const std::string& label);
  bool pickItem(UICollectionView* collection, const NSIndexPath& ip);
  // The share sheet and the mail composer, when one is presented: the user picks an activity
  // (empty: cancels) or finishes the mail with a result.
  bool answerShareSheet(const std::string& activityType, bool completed = true);
  bool answerMailComposer(long result);
  // A swipe on the page controller that shows the top controller (or contains it).
  bool swipePage(bool forward);
  // The front-most presented alert or action sheet.
  UIAlertController* visibleAlert() const;
  bool answerAlert(const std::string& actionTitle);
  // Settles until no transition or animation runs, the main queue holds no work, no work the
  // screens started is in progress (ActivityTracker) and busy (may be empty) says no, and the
  // screen then stays the same; false when that does not happen within maxSeconds of real time.
  // On the system clock, time that only timers stand in (an animation, a timed presentation) is
  // skipped at once, and the screen is stable when it shows the same twice with nothing pending in
  // between; with a virtual clock it must stay the same while the clock moves on by quietSeconds.
  bool waitUntilIdle(const std::function<bool()>& busy, double quietSeconds = 0.75, double maxSeconds = 120);
  // The same, with the screen it found stable: what dumpScreen() shows right after it returns
  // (nothing has run since its last look), without dumping the screen once more; the screen as
  // dumpScreen() shows it when the wait gave up.
  std::string waitForStableScreen(const std::function<bool()>& busy, double quietSeconds = 0.75,
                                  double maxSeconds = 120);
  // Whether a touch at the middle of the view reaches it (no other view lies over it there).
  static bool isReachable(UIView* view);
  // Whether a touch reaches the view: it is shown to the user, it and every view above it take
  // touches, and no view of another screen lies over its middle.
  static bool acceptsTouches(UIView* view);

  // An indented text form of what the user sees in the key window: controllers with their titles,
  // labels, buttons, switches with their state, text fields, table rows, bars, alerts with their
  // actions. Nothing hidden, outside the screen or a scroll view's bounds, or under another screen.
  std::string dumpScreen() const;

 private:
  // Touches delivered to the recognizers of the view and the views above it: whether there were
  // any, and whether one of them recognized its gesture.
  struct Delivery {
    bool reachedRecognizers = false;
    bool recognized = false;
  };
  Delivery deliverTouches(UIView* view, CGPoint windowPoint, double holdSeconds);
  // stableScreen, when given, takes the screen found stable.
  bool waitUntilIdle(const std::function<bool()>& busy, double quietSeconds, double maxSeconds,
                     std::string* stableScreen);
  bool waitOnVirtualClock(const std::function<bool()>& working, double quiet, double maxSeconds,
                          std::string* stableScreen);
  bool revealIn(UIView* container, const std::function<bool()>& shown, const std::function<bool(UIView*)>& wanted);
  bool pageThrough(UIScrollView* scrollView, const std::function<bool()>& shown);
  bool revealByPaging(const std::string& label);
  // The swipe on the row of cell and its delete action.
  bool swipeToDelete(UITableViewCell* cell);
  UINavigationBar* backButtonBar() const;
  bool tapShownLabel(const std::string& label, double holdSeconds);
  // The bar button item and the controller whose bar shows it (where its action starts).
  std::shared_ptr<UIBarButtonItem> findBarButtonItemOwner(const std::string& text, UIViewController** owner) const;
  UIView* findNear(const std::string& label, const std::function<bool(UIView*)>& isWanted) const;
  VirtualClock* clock_;
};
