// The shared application: delegate, windows, state and its notifications, background tasks
// whose expiry tests can trigger, URL opening (recorded), and actions along the responder chain.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIDevice.h"
#include "platform/uikit/UIResponder.h"
#include "platform/uikit/UIView.h"

class UIApplicationDelegate;
class UIWindow;

using UIApplicationState = long;
inline constexpr UIApplicationState UIApplicationStateActive = 0;
inline constexpr UIApplicationState UIApplicationStateInactive = 1;
inline constexpr UIApplicationState UIApplicationStateBackground = 2;

using UIBackgroundTaskIdentifier = unsigned long;
inline constexpr UIBackgroundTaskIdentifier UIBackgroundTaskInvalid = 0;

inline constexpr const char* UIApplicationOpenSettingsURLString = "app-settings:";

// The process entry of a UIKit application: records the launch arguments, installs the delegate
// that the factory makes, finishes launching, becomes active, then (when runLoop is true) runs
// the main run loop until it is stopped and terminates. Returns 0.
int UIApplicationMain(int argc, char** argv, const std::string& principalClassName,
                      const std::function<std::shared_ptr<UIApplicationDelegate>()>& delegateFactory,
                      bool runLoop = true);

class UIApplication : public UIResponder {
 public:
  static UIApplication* sharedApplication();

  // The delegate is held strongly here (the platform's main function keeps it alive); it can be
  // replaced, for example by a proxy that forwards to the original.
  const std::shared_ptr<UIApplicationDelegate>& delegate() const { return delegate_; }
  // Tells the delegate observers (old, new) after the change.
  void setDelegate(std::shared_ptr<UIApplicationDelegate> d);
  // Observation of the "delegate" property (the platform's key-value observing of it).
  using DelegateObserver = std::function<void(const std::shared_ptr<UIApplicationDelegate>& oldDelegate,
                                              const std::shared_ptr<UIApplicationDelegate>& newDelegate)>;
  uint64_t addDelegateObserver(DelegateObserver observer);
  void removeDelegateObserver(uint64_t token);

  UIApplicationState applicationState() const { return state_; }
  // Moves through the life cycle as the system would, calling the delegate and posting the
  // notifications on the main queue's turn (here: synchronously, in the platform's order).
  void finishLaunching(const Value::Dictionary& options = {});
  void becomeActive();
  void resignActive();
  void enterBackground();
  void enterForeground();
  void terminate();

  std::vector<UIWindow*> windows() const;
  UIWindow* keyWindow() const;

  // Background tasks.
  UIBackgroundTaskIdentifier beginBackgroundTaskWithExpirationHandler(std::function<void()> handler);
  UIBackgroundTaskIdentifier beginBackgroundTaskWithName(const std::string& name, std::function<void()> handler);
  void endBackgroundTask(UIBackgroundTaskIdentifier task);
  double backgroundTimeRemaining() const { return backgroundTimeRemaining_; }
  size_t activeBackgroundTaskCount() const;
  // Runs every running task's expiration handler (what the system does when time runs out).
  void expireBackgroundTasks();

  // URL opening: every request is recorded; the answer comes from canOpenURL's scheme list.
  bool canOpenURL(const std::string& url) const;
  void openURLOptionsCompletionHandler(const std::string& url, const Value::Dictionary& options,
                                       std::function<void(bool)> completion);
  bool openURL(const std::string& url);
  const std::vector<std::string>& openedURLs() const { return openedURLs_; }
  void setOpenableSchemes(std::vector<std::string> schemes) { openableSchemes_ = std::move(schemes); }
  void clearOpenedURLs() { openedURLs_.clear(); }

  // Sends a named action to the target, or with a null target along the responder chain from
  // `from` (or the first responder, or the key window's root controller). Returns whether handled.
  bool sendAction(const std::string& action, UIResponder* target, const std::any& sender, UIResponder* from = nullptr);

  UIUserInterfaceLayoutDirection userInterfaceLayoutDirection() const { return layoutDirection_; }
  void setUserInterfaceLayoutDirection(UIUserInterfaceLayoutDirection d) { layoutDirection_ = d; }
  UIInterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }
  void setStatusBarOrientation(UIInterfaceOrientation o);
  // What the status bar shows now: asked of the front-most full-screen controller of the key
  // window, following each controller's child for status-bar appearance.
  bool isStatusBarHidden() const;
  long statusBarStyle() const;
  bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
  void setIdleTimerDisabled(bool d) { idleTimerDisabled_ = d; }
  long applicationIconBadgeNumber() const { return badge_; }
  void setApplicationIconBadgeNumber(long n) { badge_ = n; }
  bool isRegisteredForRemoteNotifications() const { return false; }

  // The application's next responder is its delegate when the delegate is a responder.
  UIResponder* nextResponder() const override;

  // Back to a fresh, inactive application with no delegate (tests).
  void reset();

 private:
  void post(const char* name);
  std::shared_ptr<UIApplicationDelegate> delegate_;
  std::vector<std::pair<uint64_t, DelegateObserver>> delegateObservers_;
  uint64_t nextDelegateObserver_ = 1;
  UIApplicationState state_ = UIApplicationStateInactive;
  struct Task {
    UIBackgroundTaskIdentifier id;
    std::string name;
    std::function<void()> handler;
  };
  // Background tasks begin and end on any thread, as on the platform.
  mutable std::mutex tasksMutex_;
  std::vector<Task> tasks_;
  UIBackgroundTaskIdentifier nextTask_ = 1;
  double backgroundTimeRemaining_ = 1.7976931348623157e308;
  std::vector<std::string> openedURLs_;
  std::vector<std::string> openableSchemes_{"http", "https", "mailto", "tel", "itms-apps", "app-settings"};
  UIUserInterfaceLayoutDirection layoutDirection_ = UIUserInterfaceLayoutDirectionLeftToRight;
  UIInterfaceOrientation statusBarOrientation_ = UIInterfaceOrientationPortrait;
  bool idleTimerDisabled_ = false;
  long badge_ = 0;
};
