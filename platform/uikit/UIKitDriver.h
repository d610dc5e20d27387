// Drives the headless UIKit as a user would, for tests and scripted runs: finds views and
// controls by text, accessibility label or class; taps, long-presses, types, toggles, chooses
// segments, scrolls, pans, picks table rows and collection items, answers alerts and sheets;
// moves the virtual clock and pumps the main queue; and dumps what the key window shows.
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
class UICollectionView;
class UIScrollView;

class UIKitDriver {
 public:
  // Without a virtual clock the driver runs on the real clock: settle() waits (within its bound)
  // for pending animations and transitions.
  explicit UIKitDriver(VirtualClock* clock = nullptr) : clock_(clock) {}

  // Puts the process-wide UIKit state back to its defaults between tests: a 390 x 844 phone
  // screen at scale 3 without safe-area insets, the default device settings, a fresh inactive
  // application, no recorded alerts, the keyboard down, no appearance proxies.
  static void resetPlatform();

  // Runs ready main-queue work and pending layout, then lets every deferred UIKit item
  // (animations, transitions) due within maxSeconds finish: with a virtual clock by moving it,
  // on the real clock by waiting.
  void settle(double maxSeconds = 5.0);
  // Moves the virtual clock (or waits on the real one) and runs what fell due.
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
  // row, item, bar button or view that shows it as text or accessibility label.
  // A row further down a table is scrolled to first.
  bool tapLabel(const std::string& label, double holdSeconds = 0);
  // Scrolls a table on screen to its first row off screen that shows label (as text, accessibility
  // label or a field's placeholder). Whether there was one.
  bool revealRowShowing(const std::string& label);
  // The back button of the front-most navigation bar that shows one.
  bool tapBackButton();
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
  bool pickDate(UIView* datePicker, double secondsSince1970);
  // A pan from one point to another (window coordinates) in steps, 1/60 s apart.
  bool pan(UIView* view, CGPoint from, CGPoint to, int steps = 5);
  bool pickRow(UITableView* table, const NSIndexPath& ip);
  bool pickRowWithText(const std::string& text);
  bool swipeToDeleteRowWithText(const std::string& text);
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
  // Settles until the screen stays the same for quietSeconds while busy (may be empty) says no;
  // false when that does not happen within maxSeconds.
  bool waitUntilIdle(const std::function<bool()>& busy, double quietSeconds = 0.75, double maxSeconds = 120);
  // Whether a touch at the middle of the view reaches it (no other view lies over it there).
  static bool isReachable(UIView* view);

  // An indented text form of what the key window shows: controllers with their titles, labels,
  // buttons, switches with their state, text fields, table rows, bars, alerts with their actions.
  std::string dumpScreen() const;

 private:
  bool deliverTouches(UIView* view, CGPoint windowPoint, double holdSeconds);
  bool tapShownLabel(const std::string& label, double holdSeconds);
  // The bar button item and the controller whose bar shows it (where its action starts).
  std::shared_ptr<UIBarButtonItem> findBarButtonItemOwner(const std::string& text, UIViewController** owner) const;
  UIView* findNear(const std::string& label, const std::function<bool(UIView*)>& isWanted) const;
  VirtualClock* clock_;
};
