// Follows which view controller the user sees, numbers every screen, logs the screen-view event
// "_vs" on each change (automatically from view-controller appearance, or from the app's own
// "screen_view" events and set-screen-name call), and tells the session and ad-exposure reporters
// of screen changes and of the application becoming active or inactive.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/measurement/reporters/screens/ZIDScreen.h"

class DispatchQueue;
struct Notification;
class UIViewController;
class UIWindow;

// A window's screen stack: weak references to view controllers, bottom first.
using ZIDScreenStack = std::vector<std::weak_ptr<UIViewController>>;

// The platform posts this when a window stops being the key window.
inline constexpr const char* kZIDWindowDidResignKeyNotification = "UIWindowDidResignKeyNotification";

class ZIDScreenViewReporterDelegate {
 public:
  virtual ~ZIDScreenViewReporterDelegate() = default;
  virtual void viewControllerDidAppear(UIViewController& viewController, bool trackedByAnalytics) = 0;
  virtual void viewControllerDidDisappear(UIViewController& viewController) = 0;
};

class ZIDScreenViewReporter : public std::enable_shared_from_this<ZIDScreenViewReporter> {
 public:
  // The one reporter, made on first use.
  static std::shared_ptr<ZIDScreenViewReporter> sharedInstance();
  // Whether the app is active, as the shared reporter tells, without a copy of the reporter: asked
  // for each logged event.
  static bool isSharedInstanceAppActive();
  // The shared reporter's screen parameters; while no reporter holds any (no screen shown), answered
  // without a copy of the reporter or its lock: asked for each logged event.
  static Value::Dictionary sharedScreenParameters();
  // The same as the reporter keeps them, shared and never changed: null when there are none.
  static std::shared_ptr<const Value::Dictionary> sharedKeptScreenParameters();
  // Tests: replaces the shared reporter (nullptr makes a new one at the next use).
  static void setSharedInstanceForTesting(std::shared_ptr<ZIDScreenViewReporter> reporter);
  // A new reporter observing the application's notifications.
  static std::shared_ptr<ZIDScreenViewReporter> create();
  ~ZIDScreenViewReporter();

  bool isAppActive() const { return appActive_.load(); }
  bool appHasBeenInitialized() const { return appHasBeenInitialized_.load(); }
  void getScreenName(std::optional<std::string>* screenName, std::optional<std::string>* screenClass);
  Value::Dictionary screenParameters();
  std::shared_ptr<const Value::Dictionary> keptScreenParameters();
  void trackScreenWithParameters(const Value::Dictionary& parameters, double timestamp);
  void setScreenName(const std::optional<std::string>& screenName, const std::optional<std::string>& screenClass);
  void viewControllerDidAppear(UIViewController& viewController);
  void viewControllerDidDisappear(UIViewController& viewController);
  void setCurrentViewController(UIViewController* viewController);
  void postScreenDidChangeNotificationWithPreviousScreen(const std::shared_ptr<ZIDScreen>& previousScreen,
                                                         const std::shared_ptr<ZIDScreen>& newScreen);
  void logViewScreenEventWithPreviousScreen(const std::shared_ptr<ZIDScreen>& previousScreen,
                                            const std::shared_ptr<ZIDScreen>& newScreen,
                                            const Value::Dictionary& parameters);
  void handleWindowDidResign(const Notification& notification);
  void handleApplicationDidBecomeActive(const Notification& notification);
  void handleApplicationWillResignActive(const Notification& notification);
  void handleApplicationDidEnterBackground(const Notification& notification);
  int64_t incrementScreenInstanceID();

  // nullptr clears; a second delegate while one is set is refused.
  void setZodevozoPerfDelegate(const std::shared_ptr<ZIDScreenViewReporterDelegate>& delegate);
  std::shared_ptr<ZIDScreenViewReporterDelegate> zodevozoPerfDelegate() const { return delegate_.lock(); }

  // Read on the reporter's queue.
  std::shared_ptr<ZIDScreen> currentScreen();
  std::shared_ptr<ZIDScreen> previousScreen();
  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  struct Token {};
  explicit ZIDScreenViewReporter(Token);

 private:
  void onQueue(const std::function<void()>& work);
  void pickAndSetCurrentViewController(ZIDScreenStack& stack);
  std::optional<std::string> defaultScreenClass(UIViewController& viewController);
  void makeCurrentAndReport(const std::shared_ptr<ZIDScreen>& screen);
  // On the queue: the screen becomes current, and the parameters events take from it are kept.
  void setCurrentScreen(const std::shared_ptr<ZIDScreen>& screen);

  std::shared_ptr<DispatchQueue> queue_;
  std::weak_ptr<ZIDScreenViewReporterDelegate> delegate_;
  std::weak_ptr<UIViewController> currentViewController_;
  std::shared_ptr<ZIDScreen> currentScreen_;
  std::shared_ptr<ZIDScreen> previousScreen_;
  // The current screen's parameters, read by every logged event without a wait for the queue: the
  // current screen changes only in blocks its callers wait for, so no reader misses a change made
  // before its call.
  std::mutex screenParametersLock_;
  // Replaced, never changed: a reader holds the one it was given (null while there are none).
  std::shared_ptr<const Value::Dictionary> currentScreenParameters_;
  // Whether they are not empty, set with them: an event logged with no screen shown (most in a
  // headless run) is answered without the lock and a copy.
  std::atomic<bool> hasScreenParameters_{false};
  std::atomic<bool> appActive_{false};
  std::atomic<bool> appHasBeenInitialized_{false};
  std::atomic<uint64_t> screenInstanceID_;
};

// Automatic reporting is on unless the information dictionary switches it off with a number.
bool ZIDIsScreenReportingEnabled();
// Tests: overrides the information dictionary (nullopt reads it again).
void ZIDSetScreenReportingEnabledForTesting(std::optional<bool> enabled);
// The load-list entry of the screen reporter: installs the appearance hooks when the classes load.
class ClassRegistry;
void ZIDScreenViewReporterLoad(ClassRegistry& registry);
// Installs the appearance hooks once (when reporting is on and no legacy database class is linked).
void ZIDSwizzleViewControllerAppearance();
bool ZIDShouldTrackViewController(UIViewController& viewController);
// The screen controller of a stack (compacted first); nullptr for an empty stack.
std::shared_ptr<UIViewController> ZIDTrackedViewControllerFromStack(ZIDScreenStack& stack);
// The key window's stack, attached on first use; nullptr without a key window.
std::shared_ptr<ZIDScreenStack> ZIDKeyWindowScreenStack();
void ZIDCompactScreenStack(ZIDScreenStack& stack);

// The screen attached to a view controller, and the stack attached to a window.
std::shared_ptr<ZIDScreen> ZIDViewControllerScreen(const UIViewController& viewController);
void ZIDSetViewControllerScreen(UIViewController& viewController, std::shared_ptr<ZIDScreen> screen);
std::shared_ptr<ZIDScreenStack> ZIDWindowScreenStack(const UIWindow& window);
void ZIDSetWindowScreenStack(UIWindow& window, std::shared_ptr<ZIDScreenStack> stack);
