// The screen-view reporter: screen stacks of key windows, the screen controller rule, "_vs" events.
#include "sdk/measurement/reporters/screens/ZIDScreenViewReporter.h"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/Notification.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UINavigationController.h"
#include "platform/uikit/UIPageViewController.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIView.h"
#include "platform/uikit/UIViewController.h"
#include "platform/uikit/UIWindow.h"
#include "sdk/foundation/delegates/ZUTSwizzler.h"
#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/util/ZIDNumericUtil.h"
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"
#include "sdk/measurement/model/validation/ZIDEventRules.h"
#include "sdk/measurement/reporters/screens/ZIDAdExposureReporter.h"
#include "sdk/measurement/reporters/screens/ZIDQueueSupport.h"
#include "sdk/measurement/reporters/screens/ZIDReporterHost.h"
#include "sdk/measurement/reporters/sessions/ZIDSessionReporter.h"

namespace {

// Values attached to platform objects for their lifetime. The owner's weak reference tells a live
// object from a new one that took a freed object's address.
template <class T> class AttachedTable {
 public:
  // Gives null both for an object with no entry and for one whose entry belonged to a freed object
  // at the same address. In the second case the stale entry is removed here, so a new controller
  // cannot inherit the old one's screen.
  std::shared_ptr<T> get(const UIResponder& object) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(&object);
    if (it == entries_.end()) return nullptr;
    auto owner = it->second.owner.lock();
    if (!owner || owner.get() != &object) {
      entries_.erase(it);
      return nullptr;
    }
    return it->second.value;
  }
  void set(UIResponder& object, std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    // Nothing tells the table when an owner dies, so each set() sweeps out the dead entries. Until
    // that sweep, or a get() at the same address, the attached value outlives its owner.
    std::erase_if(entries_, [](const auto& entry) { return entry.second.owner.expired(); });
    if (!value) {
      entries_.erase(&object);
      return;
    }
    // The object must already be owned by a shared_ptr. Otherwise weak_from_this() is empty, the
    // entry counts as expired at once, and get() returns null.
    entries_[&object] = Entry{object.weak_from_this(), std::move(value)};
  }

 private:
  struct Entry {
    std::weak_ptr<UIResponder> owner;
    std::shared_ptr<T> value;
  };
  std::mutex mutex_;
  std::unordered_map<const UIResponder*, Entry> entries_;
};

// Built on first use, so code that runs during static initialization still finds a constructed
// table.
AttachedTable<ZIDScreen>& screenTable() {
  static AttachedTable<ZIDScreen> table;
  return table;
}
AttachedTable<ZIDScreenStack>& stackTable() {
  static AttachedTable<ZIDScreenStack> table;
  return table;
}

// Guards the gScreenViewReporter pointer, not the reporter's own state, which has its queue, its
// atomics and a separate parameter lock.
std::mutex gScreenViewMutex;
std::shared_ptr<ZIDScreenViewReporter> gScreenViewReporter;
// How many reporters hold screen parameters.
std::atomic<int> gReportersWithScreenParameters{0};

// Null when no shared_ptr owns the controller. The static cast is valid because the object passed
// in is already a UIViewController.
std::shared_ptr<UIViewController> strongViewController(UIViewController& viewController) {
  return std::static_pointer_cast<UIViewController>(viewController.weak_from_this().lock());
}

// Asks for the view through viewIfLoaded(), so the check does not cause a view to be created for a
// controller that has not been shown.
bool isInWindow(const UIViewController& viewController) {
  auto view = viewController.viewIfLoaded();
  return view && view->window() != nullptr;
}

bool isShown(const UIViewController& viewController) {
  return viewController.isViewLoaded() && isInWindow(viewController);
}

bool isContainer(const UIViewController& viewController) {
  return dynamic_cast<const UINavigationController*>(&viewController) ||
         dynamic_cast<const UITabBarController*>(&viewController) ||
         dynamic_cast<const UIPageViewController*>(&viewController);
}

// One step towards what is on screen. Containers answer with their visible, selected or first page
// controller, and others with what they present. A plain controller that presents nothing answers
// with itself while it is being presented and with null otherwise; that null makes the stack
// search go on to a lower entry.
std::shared_ptr<UIViewController> descendOnce(UIViewController& viewController) {
  if (auto* navigation = dynamic_cast<UINavigationController*>(&viewController))
    return navigation->visibleViewController();
  if (auto* tabs = dynamic_cast<UITabBarController*>(&viewController)) return tabs->selectedViewController();
  if (auto* pages = dynamic_cast<UIPageViewController*>(&viewController)) {
    return pages->viewControllers().empty() ? nullptr : pages->viewControllers().front();
  }
  if (viewController.presentedViewController()) return viewController.presentedViewController();
  return viewController.isBeingPresented() ? strongViewController(viewController) : nullptr;
}

// From a controller down through containers and presentations to the one on screen.
std::shared_ptr<UIViewController> descend(UIViewController& start) {
  // The first step is taken from any kind of controller, and further steps from containers alone.
  // A tab controller holding a navigation controller that shows Detail gives the navigation
  // controller, then Detail, and stops there. When a container has nothing to offer, the last
  // container reached is the result.
  auto result = descendOnce(start);
  // A chain of containers is bounded by the hierarchy; the bound guards against a cycle.
  for (int depth = 0; result && isContainer(*result) && depth < 64; ++depth) {
    auto next = descendOnce(*result);
    if (!next || next == result) break;
    result = next;
  }
  return result;
}

// Empty when there is no application, or no key window with a root controller;
// trackScreenWithParameters() then leaves the class unset.
std::string rootViewControllerClassName() {
  auto* application = UIApplication::sharedApplication();
  if (!application) return {};
  for (auto* window : application->windows()) {
    if (window && window->isKeyWindow() && window->rootViewController()) {
      return ZIDClassNameWithoutModule(window->rootViewController()->className());
    }
  }
  return {};
}

// -1: read the information dictionary; 0 or 1: the override.
std::atomic<int> gReportingOverride{-1};

}  // namespace

// ---- Attached values ----

std::shared_ptr<ZIDScreen> ZIDViewControllerScreen(const UIViewController& viewController) {
  return screenTable().get(viewController);
}
void ZIDSetViewControllerScreen(UIViewController& viewController, std::shared_ptr<ZIDScreen> screen) {
  screenTable().set(viewController, std::move(screen));
}
std::shared_ptr<ZIDScreenStack> ZIDWindowScreenStack(const UIWindow& window) { return stackTable().get(window); }
void ZIDSetWindowScreenStack(UIWindow& window, std::shared_ptr<ZIDScreenStack> stack) {
  stackTable().set(window, std::move(stack));
}

// Makes the stack on the first request for a window, so null means there is no key window and not
// that no controller has appeared yet. The table and the caller share one stack object, so edits
// by the caller are seen by the next one.
std::shared_ptr<ZIDScreenStack> ZIDKeyWindowScreenStack() {
  auto* application = UIApplication::sharedApplication();
  UIWindow* window = application ? application->keyWindow() : nullptr;
  if (!window) return nullptr;
  auto stack = ZIDWindowScreenStack(*window);
  if (!stack) {
    stack = std::make_shared<ZIDScreenStack>();
    ZIDSetWindowScreenStack(*window, stack);
  }
  return stack;
}

void ZIDCompactScreenStack(ZIDScreenStack& stack) {
  std::erase_if(stack, [](const auto& entry) { return entry.expired(); });
}

// ---- Rules ----

bool ZIDIsScreenReportingEnabled() {
  // The override wins over the dictionary. The second key is read when the first is absent, and
  // reporting is turned off just by a number that reads as false: 0 disables it, while a missing
  // key or a string leaves it on.
  if (int forced = gReportingOverride.load(); forced >= 0) return forced == 1;
  auto bundle = Bundle::mainBundle();
  Value value = bundle->objectForInfoDictionaryKey("ZodevozoScreenReportingEnabled");
  if (value.isNull()) value = bundle->objectForInfoDictionaryKey("ZodevozoAutomaticScreenReportingEnabled");
  return !(value.isNumber() && !value.boolValue());
}

void ZIDSetScreenReportingEnabledForTesting(std::optional<bool> enabled) {
  gReportingOverride.store(enabled ? (*enabled ? 1 : 0) : -1);
}

void ZIDSwizzleViewControllerAppearance() {
  static DispatchOnce once;
  // The decision is made a single time per process. If reporting is disabled on the first call,
  // enabling it later does not install the hooks.
  dispatchOnce(once, [] {
    if (!ZIDIsScreenReportingEnabled()) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          6, 36001, "Duduruvuz screen reporting is disabled. UIViewController transitions will not be logged.");
      return;
    }
    if (ClassFromString("DOZUDatabase")) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          4, 36005,
          "Detected an older version of Zoderi Duduruvuz for Zodevozo framework. Please upgrade to the "
          "latest version of Zoderi Duduruvuz for Zodevozo.");
      return;
    }
    using Appearance = UIViewController::AppearanceMethod;
    // Both current implementations are fetched before either method is replaced, so a failed
    // lookup leaves the class untouched. The two failures are logged separately ahead of the
    // shared return, so the log shows which one is missing.
    auto didAppear = ZUTSwizzler::currentImplementationForClass<Appearance>(
        "UIViewController", UIViewController::kViewDidAppearSelector, false);
    auto didDisappear = ZUTSwizzler::currentImplementationForClass<Appearance>(
        "UIViewController", UIViewController::kViewDidDisappearSelector, false);
    if (!didAppear) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          4, 36003,
          "Failed to get old implementation of -[UIViewController viewDidAppear:]. UIViewController "
          "transitions will not be logged.");
    }
    if (!didDisappear) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          4, 36004,
          "Failed to get old implementation of -[UIViewController viewDidDisappear:]. "
          "UIViewController transitions will not be logged.");
    }
    // The hooks go in as a pair. With the appearance hook alone, controllers would enter the
    // window's stack and not be taken out when they disappear.
    if (!didAppear || !didDisappear) return;
    // Each replacement runs the displaced implementation first, then tells the reporter.
    ZUTSwizzler::swizzleClass<Appearance>("UIViewController", UIViewController::kViewDidAppearSelector, false,
                                          [didAppear](UIViewController& vc, bool animated) {
                                            // The displaced implementation is captured by value,
                                            // so it stays callable after this function returns.
                                            // Running it first means the reporter looks at the
                                            // hierarchy after the controller's own appearance
                                            // work.
                                            didAppear(vc, animated);
                                            ZIDScreenViewReporter::sharedInstance()->viewControllerDidAppear(vc);
                                          });
    ZUTSwizzler::swizzleClass<Appearance>("UIViewController", UIViewController::kViewDidDisappearSelector, false,
                                          [didDisappear](UIViewController& vc, bool animated) {
                                            didDisappear(vc, animated);
                                            ZIDScreenViewReporter::sharedInstance()->viewControllerDidDisappear(vc);
                                          });
  });
}

void ZIDScreenViewReporterLoad(ClassRegistry&) { ZIDSwizzleViewControllerAppearance(); }

bool ZIDShouldTrackViewController(UIViewController& viewController) {
  // Private platform controllers carry a leading underscore.
  if (ZIDClassNameWithoutModule(viewController.className()).starts_with("_")) return false;
  // A controller counts only when its view is loaded and sits inside the key window. One shown in
  // another window is rejected here, as is any controller while no window is key.
  auto view = viewController.viewIfLoaded();
  if (!view) return false;
  auto* application = UIApplication::sharedApplication();
  UIWindow* keyWindow = application ? application->keyWindow() : nullptr;
  return keyWindow && view->isDescendantOfView(keyWindow);
}

// Chooses the controller that stands for the current screen, in order of preference: the topmost
// shown one with a manually set screen, then the topmost shown one that has a screen or leads to a
// shown controller, then the bottom entry. The result may be hidden, so callers check it with
// ZIDShouldTrackViewController() before using it.
std::shared_ptr<UIViewController> ZIDTrackedViewControllerFromStack(ZIDScreenStack& stack) {
  ZIDCompactScreenStack(stack);
  std::vector<std::shared_ptr<UIViewController>> entries;
  // Locking the entries up front keeps the controllers alive through both passes and the walk down
  // the hierarchy.
  for (auto& weak : stack) {
    if (auto vc = weak.lock()) entries.push_back(vc);
  }
  // A screen named through setScreenName() outranks anything above it in the stack, as long as its
  // controller is still in a window.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    auto screen = ZIDViewControllerScreen(**it);
    if ((*it)->isViewLoaded() && screen && screen->isManuallySet() && isInWindow(**it)) return *it;
  }
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    auto& vc = *it;
    if (!isShown(*vc)) continue;
    // A controller that already has a screen is taken as it is, without descending into what it
    // contains or presents.
    if (ZIDViewControllerScreen(*vc)) return vc;
    std::shared_ptr<UIViewController> from = vc;
    UIViewController* parent = vc->parentViewController();
    if (parent && parent->childViewControllers().size() > 1) {
      // Siblings of which some are hidden suggest a parent that shows one child at a time, so the
      // parent stands in for the child. With children A shown and B hidden, the search returns the
      // parent if it has a screen, and otherwise descends from the parent. With both shown, it
      // descends from the entry itself.
      bool otherHidden = std::any_of(parent->childViewControllers().begin(), parent->childViewControllers().end(),
                                     [&](const auto& child) { return child != vc && !isShown(*child); });
      if (otherHidden) {
        auto strongParent = strongViewController(*parent);
        if (strongParent && ZIDViewControllerScreen(*strongParent)) return strongParent;
        if (strongParent) from = strongParent;
      }
    }
    auto result = descend(*from);
    // A null or hidden result does not end the search. With the entries [Nav, A] and no screens
    // attached, a plain A yields null, and the next round descends from Nav to its visible
    // controller, which is A again.
    if (result && isShown(*result)) return result;
  }
  // Nothing on screen qualified, so the bottom entry is used; viewControllerDidDisappear() keeps
  // that entry in place while its controller lives.
  if (!entries.empty()) return entries.front();
  ZIDMonitor::sharedMonitor()->logWithLevel(5, 31011, "Root view controller not found");
  return nullptr;
}

// ---- The reporter ----

namespace {

// The shared reporter, made on first use; gScreenViewMutex is held.
const std::shared_ptr<ZIDScreenViewReporter>& sharedReporterLocked() {
  // create() runs with the mutex held, so neither it nor the constructor may call
  // sharedInstance(), which would lock the same non-recursive mutex again.
  if (!gScreenViewReporter) gScreenViewReporter = ZIDScreenViewReporter::create();
  return gScreenViewReporter;
}

}  // namespace

std::shared_ptr<ZIDScreenViewReporter> ZIDScreenViewReporter::sharedInstance() {
  std::lock_guard lock(gScreenViewMutex);
  return sharedReporterLocked();
}

// With a count of zero no reporter holds a screen, so the answer is empty without taking the mutex
// or making the shared reporter. A nonzero count may come from a reporter that is not the shared
// one, so the shared one is still asked for its own parameters.
Value::Dictionary ZIDScreenViewReporter::sharedScreenParameters() {
  if (gReportersWithScreenParameters.load(std::memory_order_acquire) == 0) return {};
  return sharedInstance()->screenParameters();
}

std::shared_ptr<const Value::Dictionary> ZIDScreenViewReporter::sharedKeptScreenParameters() {
  if (gReportersWithScreenParameters.load(std::memory_order_acquire) == 0) return nullptr;
  return sharedInstance()->keptScreenParameters();
}

bool ZIDScreenViewReporter::isSharedInstanceAppActive() {
  std::lock_guard lock(gScreenViewMutex);
  // Reads the flag through the locked reference, without copying the shared_ptr. Like
  // sharedInstance(), it makes the reporter when there is none.
  return sharedReporterLocked()->isAppActive();
}

// Passing nullptr drops the shared reporter, and the next use makes a fresh one.
void ZIDScreenViewReporter::setSharedInstanceForTesting(std::shared_ptr<ZIDScreenViewReporter> reporter) {
  std::lock_guard lock(gScreenViewMutex);
  gScreenViewReporter = std::move(reporter);
}

// Instance IDs start from a random value, so a new reporter does not begin its numbering at the
// same place as the last one.
ZIDScreenViewReporter::ZIDScreenViewReporter(Token)
    : queue_(DispatchQueue::create("ZIDScreenViewReporter")),
      screenInstanceID_(static_cast<uint64_t>(ZIDNumericUtil::randomInt64())) {}

std::shared_ptr<ZIDScreenViewReporter> ZIDScreenViewReporter::create() {
  auto reporter = std::make_shared<ZIDScreenViewReporter>(Token{});
  auto center = NotificationCenter::defaultCenter();
  // Observers are added here because a constructor cannot yet hand out a weak pointer to its own
  // object. The callbacks hold that weak pointer, so the notification center does not keep the
  // reporter alive, and a notification that arrives after its end does nothing.
  std::weak_ptr<ZIDScreenViewReporter> weak = reporter;
  auto observe = [&](const char* name, void (ZIDScreenViewReporter::*handler)(const Notification&)) {
    center->addObserver(
        reporter.get(),
        [weak, handler](const Notification& n) {
          if (auto self = weak.lock()) ((*self).*handler)(n);
        },
        name, nullptr);
  };
  observe(kZIDWindowDidResignKeyNotification, &ZIDScreenViewReporter::handleWindowDidResign);
  observe(UIApplicationDidBecomeActiveNotification, &ZIDScreenViewReporter::handleApplicationDidBecomeActive);
  observe(UIApplicationWillResignActiveNotification, &ZIDScreenViewReporter::handleApplicationWillResignActive);
  observe(UIApplicationDidEnterBackgroundNotification, &ZIDScreenViewReporter::handleApplicationDidEnterBackground);
  return reporter;
}

ZIDScreenViewReporter::~ZIDScreenViewReporter() {
  // The raw pointer is the same observer key that create() registered, so this one call covers all
  // four notifications. A reporter that still holds parameters must also leave the global count,
  // or the shortcut for "no parameters" would stop working.
  NotificationCenter::defaultCenter()->removeObserver(this);
  if (hasScreenParameters_.load()) gReportersWithScreenParameters.fetch_sub(1);
}

// Members of this class call one another from inside queue blocks. Running in place there matters,
// because a synchronous wait on a serial queue from that same queue would deadlock.
void ZIDScreenViewReporter::onQueue(const std::function<void()>& work) { ZIDSyncOnQueue(queue_, work); }

int64_t ZIDScreenViewReporter::incrementScreenInstanceID() {
  // fetch_add() returns the old value, so the 1 is added again: with 41 stored, the counter
  // becomes 42 and 42 is returned. Concurrent callers get different IDs.
  return static_cast<int64_t>(screenInstanceID_.fetch_add(1) + 1);
}

std::shared_ptr<ZIDScreen> ZIDScreenViewReporter::currentScreen() {
  std::shared_ptr<ZIDScreen> screen;
  onQueue([&] { screen = currentScreen_; });
  return screen;
}

// Holds the last screen whose "_vs" event was handed to the host. Right after a logged change it
// is therefore the same object as the current screen, not the one shown before it.
std::shared_ptr<ZIDScreen> ZIDScreenViewReporter::previousScreen() {
  std::shared_ptr<ZIDScreen> screen;
  onQueue([&] { screen = previousScreen_; });
  return screen;
}

void ZIDScreenViewReporter::getScreenName(std::optional<std::string>* screenName,
                                          std::optional<std::string>* screenClass) {
  if (!screenName && !screenClass) return;
  // Both values are read in one block, so the name and class belong to the same screen. Either
  // pointer may be null, and with no current screen the outputs are cleared.
  onQueue([&] {
    if (screenName) *screenName = currentScreen_ ? currentScreen_->name() : std::nullopt;
    if (screenClass) *screenClass = currentScreen_ ? currentScreen_->className() : std::nullopt;
  });
}

Value::Dictionary ZIDScreenViewReporter::screenParameters() {
  auto kept = keptScreenParameters();
  return kept ? *kept : Value::Dictionary();
}

std::shared_ptr<const Value::Dictionary> ZIDScreenViewReporter::keptScreenParameters() {
  // Once the app has been active for the first time, parameters are withheld while it is in the
  // background. Before that first activation they are given out if a screen is set.
  if (appHasBeenInitialized_.load() && !appActive_.load()) return nullptr;
  if (!hasScreenParameters_.load(std::memory_order_acquire)) return nullptr;
  // The lock covers just the copying of the pointer. The dictionary behind it is const and is
  // replaced as a whole, so a caller can go on reading it after the screen changes.
  std::lock_guard lock(screenParametersLock_);
  return currentScreenParameters_;
}

// Must run on the queue, which guards currentScreen_. It also builds the parameter snapshot that
// keptScreenParameters() reads from other threads without entering the queue. A non-null screen
// gives at least "_si", so an empty snapshot means no screen.
void ZIDScreenViewReporter::setCurrentScreen(const std::shared_ptr<ZIDScreen>& screen) {
  currentScreen_ = screen;
  Value::Dictionary parameters;
  if (screen) {
    parameters.set("_si", Value(screen->instanceID()));
    const auto& className = screen->className();
    if (className && !className->empty()) parameters.set("_sc", Value(*className));
    const auto& name = screen->name();
    // The name is kept even when the class is missing, unlike in ZIDCurrentScreenParameters(),
    // which drops both.
    if (name && !name->empty()) parameters.set("_sn", Value(*name));
  }
  std::lock_guard lock(screenParametersLock_);
  const bool has = !parameters.empty();
  // The global count moves when this reporter goes from having parameters to having none, or back.
  // Replacing one screen with another leaves it alone; adding on each call would keep it from
  // returning to zero.
  if (has != hasScreenParameters_.load(std::memory_order_relaxed)) {
    gReportersWithScreenParameters.fetch_add(has ? 1 : -1);
  }
  hasScreenParameters_.store(has, std::memory_order_release);
  currentScreenParameters_ = has ? std::make_shared<const Value::Dictionary>(std::move(parameters)) : nullptr;
}

std::optional<std::string> ZIDScreenViewReporter::defaultScreenClass(UIViewController& viewController) {
  std::string className = ZIDClassNameWithoutModule(viewController.className());
  int64_t limit = ZIDReporterHost::shared()->maxPublicEventParameterValueLength();
  std::string trimmed = ZIDTrimmedErrorValue(className, limit);
  // A difference shows that trimming took place, and so that there are three trailing dots to
  // remove. An unchanged name must not lose its last three characters.
  if (trimmed != className) {
    // The trimmed form ends in "..." only for error values; a class name is cut without it.
    trimmed = trimmed.substr(0, trimmed.size() - 3);
    ZIDMonitor::sharedMonitor()->logWithLevel(
        7, 31007, "Trimmed name of default screen class. Original screen class, trimmed screen class", Value(className),
        Value(trimmed));
  }
  if (!ZIDDataTypeValidator::isValidScreenParameterValue(Value(trimmed))) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 31008, "Received invalid default screen class", Value(trimmed));
    // No class means no screen: setCurrentViewController() gives up and leaves the current screen
    // as it was.
    return std::nullopt;
  }
  return trimmed;
}

void ZIDScreenViewReporter::setCurrentViewController(UIViewController* viewController) {
  if (!viewController) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 31005, "Received nil view controller");
    return;
  }
  // currentViewController_ is a weak reference and has to be assigned from an owning pointer,
  // which is obtained here from the raw one.
  auto strong = strongViewController(*viewController);
  auto host = ZIDReporterHost::shared();
  onQueue([&] {
    bool engineEnabled = host->engineExists() && host->isEngineEnabled();
    auto current = currentViewController_.lock();
    // With the engine running, the same controller is not reported twice, even if
    // trackScreenWithParameters() has since put another screen in place. Without it, the call goes
    // on and the comparison with currentScreen_ below decides.
    if (engineEnabled && current && current.get() == viewController) {
      auto screen = ZIDViewControllerScreen(*viewController);
      ZIDMonitor::sharedMonitor()->logWithLevel(7, 31006, "View controller already tracked. Class, ID",
                                                Value(viewController->className()),
                                                screen ? Value(screen->instanceID()) : Value());
      return;
    }
    auto screenClass = defaultScreenClass(*viewController);
    if (!screenClass) return;
    auto screen = ZIDViewControllerScreen(*viewController);
    // A controller keeps its screen for life, so going from A to B and back to A reports A with
    // its first instance ID again. A new ID is drawn on the first visit, and when setScreenName()
    // replaces the screen.
    if (!screen) {
      screen = std::make_shared<ZIDScreen>(std::nullopt, screenClass, incrementScreenInstanceID());
      ZIDSetViewControllerScreen(*viewController, screen);
    }
    currentViewController_ = strong;
    // This compares objects, not names: two screens with equal text but different instance IDs
    // count as a change.
    if (screen == currentScreen_) return;
    if (engineEnabled) {
      ZIDMonitor::sharedMonitor()->logWithLevel(7, 31010, "Tracking view controller. Class, ID",
                                                Value(screen->className().value_or("")), Value(screen->instanceID()));
    }
    makeCurrentAndReport(screen);
  });
}

// On the queue: the screen becomes current, the change is posted, and "_vs" logged when automatic.
void ZIDScreenViewReporter::makeCurrentAndReport(const std::shared_ptr<ZIDScreen>& screen) {
  // The copy has to be taken before setCurrentScreen() replaces the pointer. It freezes the name,
  // class and ID, so later setter calls on the outgoing screen do not alter what is reported as
  // previous.
  auto previous = currentScreen_ ? currentScreen_->copy() : nullptr;
  setCurrentScreen(screen);
  postScreenDidChangeNotificationWithPreviousScreen(previous, screen);
  if (ZIDIsScreenReportingEnabled()) logViewScreenEventWithPreviousScreen(previous, screen, {});
}

void ZIDScreenViewReporter::setScreenName(const std::optional<std::string>& screenName,
                                          const std::optional<std::string>& screenClass) {
  if (!ZIDIsScreenReportingEnabled()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(
        3, 31000, "Ignoring call to setScreenName:screenClass:. Screen reporting is disabled.");
    return;
  }
  if (screenName && !ZIDDataTypeValidator::isValidScreenParameterValue(Value(*screenName))) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 31001, "Received invalid screen name", Value(*screenName));
    return;
  }
  if (screenClass && !ZIDDataTypeValidator::isValidScreenParameterValue(Value(*screenClass))) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 31002, "Received invalid screen class", Value(*screenClass));
    return;
  }
  // The stack is looked up on the calling thread, before entering the queue, since this touches
  // the application's windows.
  auto stack = ZIDKeyWindowScreenStack();
  onQueue([&] {
    std::shared_ptr<UIViewController> top;
    if (stack) {
      ZIDCompactScreenStack(*stack);
      // The named screen is attached to the topmost live controller in the key window's stack.
      // With none there is nothing to attach it to, and the call is ignored.
      if (!stack->empty()) top = stack->back().lock();
    }
    if (!top) {
      ZIDMonitor::sharedMonitor()->logWithLevel(
          3, 31003, "setScreenName:screenClass: must be called after a view controller has appeared");
      return;
    }
    auto currentName = currentScreen_ ? currentScreen_->name() : std::nullopt;
    auto currentClass = currentScreen_ ? currentScreen_->className() : std::nullopt;
    // A missing class falls back to the controller's own, which is what lets repeats be
    // recognised. If the current screen is "Cart" with class "CartController" and that controller
    // is on top, a call with "Cart" and no class is a duplicate.
    std::optional<std::string> className = screenClass ? screenClass : ZIDClassNameWithoutModule(top->className());
    bool sameName = (!screenName && !currentName) || screenName == currentName;
    bool sameClass = (!className && !currentClass) || className == currentClass;
    if (sameName && sameClass) {
      ZIDMonitor::sharedMonitor()->logWithLevel(7, 31004, "Ignoring duplicate screen name and screen class");
      return;
    }
    auto screen = std::make_shared<ZIDScreen>(screenName, className, incrementScreenInstanceID());
    // This flag is what makes ZIDTrackedViewControllerFromStack() prefer the controller in its
    // first pass, so the chosen name stays in force while the controller is shown.
    screen->setManuallySet(true);
    ZIDSetViewControllerScreen(*top, screen);
    currentViewController_ = top;
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 31009, "Set screen name and screen class",
                                              Value(screenName.value_or("")), Value(className.value_or("")));
    auto previous = currentScreen_ ? currentScreen_->copy() : nullptr;
    setCurrentScreen(screen);
    postScreenDidChangeNotificationWithPreviousScreen(previous, screen);
    logViewScreenEventWithPreviousScreen(previous, screen, {});
  });
}

void ZIDScreenViewReporter::trackScreenWithParameters(const Value::Dictionary& parameters, double timestamp) {
  // Refused outright in the background, before the current screen is touched. Unlike
  // setScreenName(), this call is accepted when automatic reporting is disabled.
  if (!appActive_.load() && appHasBeenInitialized_.load()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 31026, "Cannot log screen view event when the app is not active");
    return;
  }
  std::optional<std::string> name, className;
  // A missing or null name is allowed and leaves the screen without one. A value of the wrong type
  // or one that fails validation rejects the whole call, and the same holds for the class below.
  if (const Value* value = parameters.find("screen_name"); value && !value->isNull()) {
    if (!value->isString() || !ZIDDataTypeValidator::isValidScreenParameterValue(*value)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(3, 31027, "Received invalid name for screen");
      return;
    }
    name = value->asString();
  }
  if (const Value* value = parameters.find("screen_class"); value && !value->isNull()) {
    if (!value->isString() || !ZIDDataTypeValidator::isValidScreenParameterValue(*value)) {
      ZIDMonitor::sharedMonitor()->logWithLevel(3, 31028, "Received invalid class for screen");
      return;
    }
    className = value->asString();
  }
  if (!className) {
    // Window and controller lookups belong to the main thread. Elsewhere the class is borrowed
    // from the current screen, and only when automatic reporting is on; on the main thread it is
    // the class of the key window's root controller.
    if (!RunLoop::isMainThread()) {
      if (ZIDIsScreenReportingEnabled()) {
        onQueue([&] {
          if (currentScreen_) className = currentScreen_->className();
        });
      }
    } else {
      std::string root = rootViewControllerClassName();
      if (!root.empty()) className = root;
    }
  }
  auto screen = std::make_shared<ZIDScreen>(name, className, incrementScreenInstanceID());
  screen->setManuallyTracked(true);
  screen->setEventTimestamp(timestamp);
  ZIDMonitor::sharedMonitor()->logWithLevel(7, 31029, "Logging screen view with screen name and screen class",
                                            Value(name.value_or("")), Value(className.value_or("")));
  std::shared_ptr<ZIDScreen> before;
  // The new screen is in place when this call returns, so events logged next by the caller carry
  // its parameters, although its own "_vs" event is logged later. Reading the old screen in the
  // same block leaves no gap for another change.
  onQueue([&] {
    before = currentScreen_;
    setCurrentScreen(screen);
  });
  Value::Dictionary appParameters = parameters;
  // These two keys are carried by the screen itself and are reported as "_sn" and "_sc", so they
  // are taken out to avoid sending them twice.
  appParameters.remove("screen_name");
  appParameters.remove("screen_class");
  Value::Dictionary validated =
      ZIDSanitizedEventParameters(appParameters, Value("screen_view"), true, false).value_or(Value::Dictionary{});
  std::weak_ptr<ZIDScreenViewReporter> weak = weak_from_this();
  // The weak pointer lets the reporter go away before the block runs, in which case the event is
  // dropped. The delay does not shift the event's time, because the caller's timestamp is stored
  // in the screen.
  queue_->async([weak, before, screen, validated] {
    auto self = weak.lock();
    if (!self) return;
    auto previous = before ? before->copy() : nullptr;
    self->postScreenDidChangeNotificationWithPreviousScreen(previous, screen);
    self->logViewScreenEventWithPreviousScreen(previous, screen, validated);
  });
}

void ZIDScreenViewReporter::postScreenDidChangeNotificationWithPreviousScreen(
    const std::shared_ptr<ZIDScreen>& previousScreen, const std::shared_ptr<ZIDScreen>& newScreen) {
  // Neither listener hears of a change while the app is inactive; the activation handler informs
  // them separately through handleAppDidBecomeActive().
  if (!appActive_.load()) return;
  auto host = ZIDReporterHost::shared();
  // The session reporter is told only when there is a screen being left, while the ad-exposure
  // reporter is told of the first screen too, with a null previous one.
  if (previousScreen && host->engineExists() && host->didInitializeComponents()) {
    if (auto session = host->sessionReporter()) session->handleScreenDidChangeFromScreen(previousScreen, newScreen);
  }
  ZIDAdExposureReporter::sharedInstance()->handleScreenDidChangeFromScreen(previousScreen, newScreen);
}

void ZIDScreenViewReporter::logViewScreenEventWithPreviousScreen(const std::shared_ptr<ZIDScreen>& previousScreen,
                                                                 const std::shared_ptr<ZIDScreen>& newScreen,
                                                                 const Value::Dictionary& parameters) {
  if (!newScreen) return;
  // A refusal here returns before previousScreen_ is updated. The current screen then still
  // differs from it, and handleApplicationDidBecomeActive() uses that difference to log the event
  // later.
  if (!appActive_.load() && appHasBeenInitialized_.load()) {
    ZIDMonitor::sharedMonitor()->logWithLevel(7, 31013, "Screen view event not logged. App is not active.");
    return;
  }
  Value::Dictionary event = parameters;
  event.merge(ZIDCurrentScreenParameters(*newScreen));
  auto host = ZIDReporterHost::shared();
  if (previousScreen) {
    event.merge(ZIDPreviousScreenParameters(*previousScreen));
    if (host->engineExists() && host->didInitializeComponents() && host->efficientEngagementReportingEnabled()) {
      if (auto session = host->sessionReporter()) {
        int64_t millis = session->cutFreerideEngagementTimeMillis();
        // Engagement time is added when there is a previous screen to account for, and less than
        // one millisecond is left out. A cut of 0 gives no "_et"; a cut of 250 gives "_et" 250.
        if (millis >= 1) event.set("_et", Value(millis));
      }
    }
  }
  // Marks screen views logged while automatic reporting is off, which can come from
  // trackScreenWithParameters().
  if (!ZIDIsScreenReportingEnabled()) event.set("_mst", Value(1));
  if (!event.contains("_si") && !event.contains("_sc") && !event.contains("_sn")) {
    ZIDMonitor::sharedMonitor()->logWithLevel(1, 31012, "Screen view event not logged. Screen parameters were empty");
    return;
  }
  // Stores the object itself and not a copy, because the activation handler compares pointers to
  // tell whether the current screen has been logged.
  previousScreen_ = newScreen;
  // A manually tracked screen goes out under the "app" origin with the time given by its caller.
  // Screens from setScreenName() are not flagged as tracked, so they go out as "auto" with the
  // current time.
  if (newScreen->isManuallyTracked()) {
    host->logInternalEvent("app", "_vs", event, newScreen->eventTimestamp());
  } else {
    host->logInternalEvent("auto", "_vs", event, std::nullopt);
  }
}

void ZIDScreenViewReporter::pickAndSetCurrentViewController(ZIDScreenStack& stack) {
  // If the chosen controller is not in the key window, nothing is set and the current screen stays
  // as it was, so there can be a current screen whose controller is gone.
  auto screenController = ZIDTrackedViewControllerFromStack(stack);
  if (screenController && ZIDShouldTrackViewController(*screenController))
    setCurrentViewController(screenController.get());
}

void ZIDScreenViewReporter::viewControllerDidAppear(UIViewController& viewController) {
  auto* application = UIApplication::sharedApplication();
  UIWindow* keyWindow = application ? application->keyWindow() : nullptr;
  auto stack = ZIDKeyWindowScreenStack();
  bool appended = false;
  if (stack) {
    if (keyWindow && keyWindow->rootViewController().get() == &viewController && !stack->empty()) {
      auto bottom = stack->front().lock();
      // When the window's root controller appears and is not the bottom entry, the old entries
      // belong to an earlier hierarchy, so the window gets a fresh stack. A bottom entry that has
      // expired locks to null and is treated the same way.
      if (bottom.get() != &viewController) {
        stack = std::make_shared<ZIDScreenStack>();
        ZIDSetWindowScreenStack(*keyWindow, stack);
      }
    }
    // Removing the controller before adding it keeps it in the stack once, at the top: with [Root,
    // A, B], a new appearance of A gives [Root, B, A]. A controller that should not be tracked is
    // removed and not put back.
    std::erase_if(*stack, [&](const auto& entry) { return entry.lock().get() == &viewController; });
    if (ZIDShouldTrackViewController(viewController)) {
      stack->push_back(strongViewController(viewController));
      appended = true;
    }
    ZIDCompactScreenStack(*stack);
    pickAndSetCurrentViewController(*stack);
  }
  // The delegate is told of each appearance, tracked or not; the second argument says whether the
  // controller entered the stack.
  if (auto delegate = delegate_.lock()) delegate->viewControllerDidAppear(viewController, appended);
}

void ZIDScreenViewReporter::viewControllerDidDisappear(UIViewController& viewController) {
  if (auto stack = ZIDKeyWindowScreenStack()) {
    // The flag lives outside the predicate, so it carries over from one entry to the next and
    // marks the first one visited as the bottom. With [Root, A, B], the disappearance of B leaves
    // [Root, A], while that of Root removes nothing and keeps a fallback for the search.
    bool first = true;
    std::erase_if(*stack, [&](const auto& entry) {
      bool isBottom = first;
      first = false;
      return !isBottom && entry.lock().get() == &viewController;
    });
    ZIDCompactScreenStack(*stack);
    pickAndSetCurrentViewController(*stack);
  }
  if (auto delegate = delegate_.lock()) delegate->viewControllerDidDisappear(viewController);
}

void ZIDScreenViewReporter::handleWindowDidResign(const Notification&) {
  // Works on whichever window is key at this moment. If that window has no entries yet, the choice
  // waits for a controller to appear in it.
  auto stack = ZIDKeyWindowScreenStack();
  if (stack && !stack->empty()) pickAndSetCurrentViewController(*stack);
}

void ZIDScreenViewReporter::handleApplicationDidBecomeActive(const Notification&) {
  // The flags are set before anything else, since the posting and logging methods check them and
  // would turn away work started by this activation.
  appActive_.store(true);
  appHasBeenInitialized_.store(true);
  auto host = ZIDReporterHost::shared();
  if (host->engineExists() && host->didInitializeComponents()) {
    if (auto session = host->sessionReporter()) session->handleAppDidBecomeActive();
  }
  ZIDAdExposureReporter::sharedInstance()->handleAppDidBecomeActive();
  std::weak_ptr<ZIDScreenViewReporter> weak = weak_from_this();
  queue_->async([weak] {
    auto self = weak.lock();
    if (!self || !ZIDIsScreenReportingEnabled()) return;
    // Catches up on a screen that became current without being logged, for example a controller
    // that appeared in the background. A screen already logged is the same object as
    // previousScreen_, so returning to the app does not repeat its event.
    if (self->currentScreen_ && self->currentScreen_ != self->previousScreen_) {
      self->logViewScreenEventWithPreviousScreen(self->previousScreen_, self->currentScreen_, {});
    }
  });
}

void ZIDScreenViewReporter::handleApplicationWillResignActive(const Notification&) {
  std::shared_ptr<ZIDScreen> screen;
  // The reporters below receive a null screen when automatic reporting is off or the app is
  // already inactive. appActive_ is left alone, because resigning can be brief; entering the
  // background is what clears it.
  if (ZIDIsScreenReportingEnabled() && appActive_.load()) onQueue([&] { screen = currentScreen_; });
  auto host = ZIDReporterHost::shared();
  if (host->engineExists() && host->didInitializeComponents()) {
    if (auto session = host->sessionReporter()) session->handleAppWillResignActiveWithScreen(screen);
  }
  ZIDAdExposureReporter::sharedInstance()->handleAppWillResignActiveWithScreen(screen);
}

// From here until the next activation, screen parameters are withheld and "_vs" events are
// refused. The current screen is kept, so the activation handler can tell whether it changed
// meanwhile.
void ZIDScreenViewReporter::handleApplicationDidEnterBackground(const Notification&) { appActive_.store(false); }

void ZIDScreenViewReporter::setZodevozoPerfDelegate(const std::shared_ptr<ZIDScreenViewReporterDelegate>& delegate) {
  if (!delegate) {
    delegate_.reset();
    return;
  }
  // The first live delegate stays until it is cleared with null or is destroyed. Setting the same
  // one again is accepted, and a different one is logged and ignored. The reference is weak, so
  // the caller must keep the delegate alive.
  auto current = delegate_.lock();
  if (current && current != delegate) {
    ZIDMonitor::sharedMonitor()->logWithLevel(3, 31016, "Tried to override screen reporter delegate");
    return;
  }
  delegate_ = delegate;
}
