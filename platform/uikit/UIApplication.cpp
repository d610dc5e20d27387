// The application object, its life cycle and its records.
#include "platform/uikit/UIApplication.h"

#include <algorithm>

#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/uikit/UIApplicationDelegate.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"

// Keeps the one application object and drives its life cycle. Each transition updates the state
// where it has one, then tells the delegate, then posts the notification, so observers run after
// the delegate. Background tasks sit in a list guarded by a mutex because they may begin and end
// on different threads; the other state has no lock. Actions travel along the responder chain, and
// status bar queries walk the controllers of the key window.
UIApplication* UIApplication::sharedApplication() {
  // Never destroyed: a thread that still ends a background task while the process ends (an
  // upload's completion) reaches it after static objects are gone, in whatever order they go.
  static UIApplication* const app = new UIApplication();
  return app;
}

void UIApplication::post(const char* name) { NotificationCenter::defaultCenter()->postNotificationName(name, this); }

void UIApplication::finishLaunching(const Value::Dictionary& options) {
  if (delegate_) delegate_->applicationWillFinishLaunchingWithOptions(this, options);
  // The delegate is tested again because the call before may have replaced or removed it.
  if (delegate_) delegate_->applicationDidFinishLaunchingWithOptions(this, options);
  post(UIApplicationDidFinishLaunchingNotification);
}

void UIApplication::becomeActive() {
  if (state_ == UIApplicationStateActive) return;
  // The state changes before the callbacks, so they read the new value and a nested becomeActive()
  // returns at once.
  state_ = UIApplicationStateActive;
  if (delegate_) delegate_->applicationDidBecomeActive(this);
  post(UIApplicationDidBecomeActiveNotification);
}

void UIApplication::resignActive() {
  if (state_ != UIApplicationStateActive) return;
  state_ = UIApplicationStateInactive;
  if (delegate_) delegate_->applicationWillResignActive(this);
  post(UIApplicationWillResignActiveNotification);
}

void UIApplication::enterBackground() {
  // Passes through inactive first, so an active application reports resigning before entering the
  // background. If it is already inactive, this call does nothing.
  resignActive();
  if (state_ == UIApplicationStateBackground) return;
  state_ = UIApplicationStateBackground;
  if (delegate_) delegate_->applicationDidEnterBackground(this);
  post(UIApplicationDidEnterBackgroundNotification);
}

void UIApplication::enterForeground() {
  if (state_ != UIApplicationStateBackground) return;
  // Returning goes from background to inactive to active. The state must leave background before
  // the callbacks, and becomeActive() does the last step.
  state_ = UIApplicationStateInactive;
  if (delegate_) delegate_->applicationWillEnterForeground(this);
  post(UIApplicationWillEnterForegroundNotification);
  becomeActive();
}

void UIApplication::terminate() {
  if (delegate_) delegate_->applicationWillTerminate(this);
  post(UIApplicationWillTerminateNotification);
}

std::vector<UIWindow*> UIApplication::windows() const { return UIWindow::allWindows(); }
UIWindow* UIApplication::keyWindow() const { return UIWindow::keyWindow(); }

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithExpirationHandler(std::function<void()> handler) {
  return beginBackgroundTaskWithName("", std::move(handler));
}

UIBackgroundTaskIdentifier UIApplication::beginBackgroundTaskWithName(const std::string& name,
                                                                      std::function<void()> handler) {
  std::lock_guard lock(tasksMutex_);
  // Identifiers count up from 1, so they stay clear of UIBackgroundTaskInvalid, which is 0.
  // reset() does not restart the count, so an old identifier cannot end a newer task.
  UIBackgroundTaskIdentifier id = nextTask_++;
  tasks_.push_back({id, name, std::move(handler)});
  return id;
}

void UIApplication::endBackgroundTask(UIBackgroundTaskIdentifier task) {
  std::lock_guard lock(tasksMutex_);
  // An unknown or already ended identifier matches nothing and is ignored.
  tasks_.erase(std::remove_if(tasks_.begin(), tasks_.end(), [&](const Task& t) { return t.id == task; }), tasks_.end());
}

size_t UIApplication::activeBackgroundTaskCount() const {
  std::lock_guard lock(tasksMutex_);
  return tasks_.size();
}

void UIApplication::expireBackgroundTasks() {
  std::vector<Task> copy;
  {
    std::lock_guard lock(tasksMutex_);
    // Works from a snapshot because handlers change tasks_. The mutex is not recursive, so a
    // handler calling endBackgroundTask() under the lock would lock it twice.
    copy = tasks_;
  }
  // The handlers run outside the lock: they end their tasks.
  for (auto& t : copy) {
    bool stillRunning;
    {
      std::lock_guard lock(tasksMutex_);
      // An earlier handler or another thread may have ended this task since the snapshot; its
      // handler must then not run.
      stillRunning = std::any_of(tasks_.begin(), tasks_.end(), [&](const Task& x) { return x.id == t.id; });
    }
    if (stillRunning && t.handler) t.handler();
  }
}

bool UIApplication::canOpenURL(const std::string& url) const {
  auto colon = url.find(':');
  if (colon == std::string::npos) return false;
  // Takes the text before the first colon: "tel:123" gives "tel". The match is case-sensitive, and
  // a string without a colon is refused.
  std::string scheme = url.substr(0, colon);
  return std::find(openableSchemes_.begin(), openableSchemes_.end(), scheme) != openableSchemes_.end();
}

void UIApplication::openURLOptionsCompletionHandler(const std::string& url, const Value::Dictionary&,
                                                    std::function<void(bool)> completion) {
  // Recorded before the check, so refused URLs appear in the list as well.
  openedURLs_.push_back(url);
  bool ok = canOpenURL(url);
  if (completion) completion(ok);
}

bool UIApplication::openURL(const std::string& url) {
  openedURLs_.push_back(url);
  return canOpenURL(url);
}

bool UIApplication::sendAction(const std::string& action, UIResponder* target, const std::any& sender,
                               UIResponder* from) {
  // An explicit target gets the action directly; if it does not handle it, the chain is not tried.
  if (target) return target->performAction(action, sender);
  UIResponder* start = from ? from : UIResponder::firstResponder();
  if (!start) {
    if (UIWindow* w = keyWindow(); w && w->rootViewController()) start = w->rootViewController().get();
  }
  for (UIResponder* r = start; r; r = r->nextResponder()) {
    // The first responder that claims the action decides the result, even if performing it returns
    // false.
    if (r->canPerformAction(action)) return r->performAction(action, sender);
  }
  // The chain may end before it reaches the application, so the application itself is asked last.
  if (canPerformAction(action)) return performAction(action, sender);
  return false;
}

void UIApplication::setStatusBarOrientation(UIInterfaceOrientation o) {
  if (o == statusBarOrientation_) return;
  statusBarOrientation_ = o;
  post(UIApplicationDidChangeStatusBarOrientationNotification);
}

void UIApplication::setDelegate(std::shared_ptr<UIApplicationDelegate> d) {
  // Keeps the old delegate alive until all observers have been told, since this may be its last
  // reference.
  std::shared_ptr<UIApplicationDelegate> old = std::move(delegate_);
  delegate_ = std::move(d);
  // Observers may remove themselves while told.
  auto observers = delegateObservers_;
  // Iterates over a copy, so an observer removed during this round is still called in it, and one
  // added waits for the next change.
  for (const auto& [token, observer] : observers) {
    (void)token;
    observer(old, delegate_);
  }
}

uint64_t UIApplication::addDelegateObserver(DelegateObserver observer) {
  uint64_t token = nextDelegateObserver_++;
  delegateObservers_.emplace_back(token, std::move(observer));
  return token;
}

void UIApplication::removeDelegateObserver(uint64_t token) {
  std::erase_if(delegateObservers_, [token](const auto& entry) { return entry.first == token; });
}

void UIApplication::reset() {
  // Cleared directly rather than through setDelegate(), so observers hear nothing of it.
  delegate_.reset();
  delegateObservers_.clear();
  state_ = UIApplicationStateInactive;
  {
    std::lock_guard lock(tasksMutex_);
    tasks_.clear();
  }
  openedURLs_.clear();
  layoutDirection_ = UIUserInterfaceLayoutDirectionLeftToRight;
  statusBarOrientation_ = UIInterfaceOrientationPortrait;
  idleTimerDisabled_ = false;
  badge_ = 0;
}

namespace {
// Finds the controller that decides the status bar. At each step a full-screen presentation wins
// over the child the controller names; alerts use popover or custom style, so they leave the
// decision to the controller beneath.
UIViewController* statusBarController(UIWindow* w, bool forHidden) {
  if (!w || !w->rootViewController()) return nullptr;
  UIViewController* vc = w->rootViewController().get();
  // Bounds the walk, so controllers that name each other as children cannot loop forever.
  for (int guard = 0; guard < 100; ++guard) {
    auto presented = vc->presentedViewController();
    if (presented && !presented->isBeingDismissed() &&
        (presented->modalPresentationStyle() == UIModalPresentationFullScreen ||
         presented->modalPresentationStyle() == UIModalPresentationOverFullScreen)) {
      vc = presented.get();
      continue;
    }
    UIViewController* child =
        forHidden ? vc->childViewControllerForStatusBarHidden() : vc->childViewControllerForStatusBarStyle();
    // No child, or the controller itself, means this controller answers.
    if (!child || child == vc) break;
    vc = child;
  }
  return vc;
}
}  // namespace

bool UIApplication::isStatusBarHidden() const {
  auto* vc = statusBarController(keyWindow(), true);
  return vc && vc->prefersStatusBarHidden();
}

long UIApplication::statusBarStyle() const {
  auto* vc = statusBarController(keyWindow(), false);
  return vc ? vc->preferredStatusBarStyle() : UIStatusBarStyleDefault;
}

UIResponder* UIApplication::nextResponder() const {
  // Gives null when the delegate is not a responder, which ends the chain at the application.
  return delegate_ ? dynamic_cast<UIResponder*>(delegate_->forwardingTarget()) : nullptr;
}

int UIApplicationMain(int argc, char** argv, const std::string&,
                      const std::function<std::shared_ptr<UIApplicationDelegate>()>& delegateFactory, bool runLoop) {
  // Set before the delegate is made, so the factory and launch callbacks can already read the
  // arguments.
  ProcessInfo::processInfo()->setArguments(argc, argv);
  auto* app = UIApplication::sharedApplication();
  if (delegateFactory) app->setDelegate(delegateFactory());
  app->finishLaunching();
  app->becomeActive();
  // With runLoop false the function returns with the application still active and terminate() not
  // called, so the caller can go on driving it.
  if (runLoop) {
    RunLoop::main().run();
    app->terminate();
  }
  return 0;
}
