// The proxied application-delegate callbacks.
#include "sdk/foundation/delegates/ZUTAppDelegateProxy.h"

#include <atomic>
#include <cstdio>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sdk/foundation/delegates/ZUTAppDelegateSwizzler.h"

// Stands in for the application's delegate. Launch and lifecycle callbacks go straight to the real
// delegate; the others do too until their selector is in proxiedSelectors_, and from then on they
// go through tellAll, which calls the interceptors and then the real delegate. The fetch callback
// also joins the completions of its callees into one. The selector set is the only state that
// changes, under mutex_; the real delegate is fixed at construction and must not be null, as it is
// dereferenced unchecked.
ZUTAppDelegateProxy::ZUTAppDelegateProxy(std::shared_ptr<UIApplicationDelegate> realDelegate, std::string className,
                                         std::string realClassName)
    : realDelegate_(std::move(realDelegate)), className_(std::move(className)),
      realClassName_(std::move(realClassName)) {}

std::string ZUTAppDelegateProxy::description() const {
  char address[32];
  // snprintf bounds the text to the buffer, terminator included.
  std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(realDelegate_.get()));
  return "<" + realClassName_ + ": " + address + ">";
}

// The swizzler adds selectors to a proxy that may already be installed, so the set is locked here
// and in isProxied.
bool ZUTAppDelegateProxy::addProxiedSelector(const std::string& selector) {
  std::lock_guard lock(mutex_);
  return proxiedSelectors_.insert(selector).second;
}

// The lock ends with this call, before any callback runs, so an interceptor can call back into the
// proxy without blocking on mutex_.
bool ZUTAppDelegateProxy::isProxied(const std::string& selector) const {
  std::lock_guard lock(mutex_);
  return proxiedSelectors_.count(selector) > 0;
}

// A proxied selector is answered with yes even when the real delegate lacks it, so that the
// application still sends it for the interceptors. tellAll therefore cannot use this answer to
// decide whether to call the real delegate.
bool ZUTAppDelegateProxy::respondsToSelector(const std::string& selector) const {
  return isProxied(selector) || realDelegate_->respondsToSelector(selector);
}

// Reads what was recorded on the real delegate object at proxying time; the delegate is not asked
// again.
bool ZUTAppDelegateProxy::hasRealImplementation(const std::string& selector) const {
  return ZUTAppDelegateSwizzler::originalImplementationForSelector(selector, realDelegate_.get()).boolValue();
}

// Callbacks without a result share this path: their lambdas return false and the OR is ignored.
bool ZUTAppDelegateProxy::tellAll(const std::string& selector,
                                  const std::function<bool(UIApplicationDelegate&)>& call) {
  bool result = false;
  // call stands left of the || so that it runs for every interceptor. With the operands swapped,
  // the first yes would short-circuit and the rest would not be told: answers false, true, false
  // give true after three calls.
  ZUTAppDelegateSwizzler::notifyInterceptorsWithMethodSelector(
      selector, [&](UIApplicationDelegate& interceptor) { result = call(interceptor) || result; });
  // The real delegate is called even when an interceptor has already answered yes, for the same
  // reason of operand order.
  if (hasRealImplementation(selector)) result = call(*realDelegate_) || result;
  return result;
}

// From here to window() there is no isProxied check, so interceptors do not hear of these
// callbacks even if such a selector were added to the set.
bool ZUTAppDelegateProxy::applicationWillFinishLaunchingWithOptions(UIApplication* app,
                                                                    const Value::Dictionary& options) {
  return realDelegate_->applicationWillFinishLaunchingWithOptions(app, options);
}
bool ZUTAppDelegateProxy::applicationDidFinishLaunchingWithOptions(UIApplication* app,
                                                                   const Value::Dictionary& options) {
  return realDelegate_->applicationDidFinishLaunchingWithOptions(app, options);
}
void ZUTAppDelegateProxy::applicationDidBecomeActive(UIApplication* app) {
  realDelegate_->applicationDidBecomeActive(app);
}
void ZUTAppDelegateProxy::applicationWillResignActive(UIApplication* app) {
  realDelegate_->applicationWillResignActive(app);
}
void ZUTAppDelegateProxy::applicationDidEnterBackground(UIApplication* app) {
  realDelegate_->applicationDidEnterBackground(app);
}
void ZUTAppDelegateProxy::applicationWillEnterForeground(UIApplication* app) {
  realDelegate_->applicationWillEnterForeground(app);
}
void ZUTAppDelegateProxy::applicationWillTerminate(UIApplication* app) { realDelegate_->applicationWillTerminate(app); }
std::shared_ptr<UIWindow> ZUTAppDelegateProxy::window() const { return realDelegate_->window(); }

bool ZUTAppDelegateProxy::applicationOpenURLOptions(UIApplication* app, const std::string& url,
                                                    const Value::Dictionary& options) {
  // Without the selector in the set no interceptor is told, and the real delegate's answer is
  // returned unchanged.
  if (!isProxied(kUIApplicationOpenURLOptionsSelector))
    return realDelegate_->applicationOpenURLOptions(app, url, options);
  return tellAll(kUIApplicationOpenURLOptionsSelector,
                 [&](UIApplicationDelegate& target) { return target.applicationOpenURLOptions(app, url, options); });
}

bool ZUTAppDelegateProxy::applicationOpenURLSourceApplicationAnnotation(UIApplication* app, const std::string& url,
                                                                        const std::string& sourceApplication,
                                                                        const Value& annotation) {
  if (!isProxied(kUIApplicationOpenURLSourceApplicationAnnotationSelector))
    return realDelegate_->applicationOpenURLSourceApplicationAnnotation(app, url, sourceApplication, annotation);
  return tellAll(kUIApplicationOpenURLSourceApplicationAnnotationSelector, [&](UIApplicationDelegate& target) {
    return target.applicationOpenURLSourceApplicationAnnotation(app, url, sourceApplication, annotation);
  });
}

bool ZUTAppDelegateProxy::applicationContinueUserActivity(UIApplication* app, const NSUserActivity& userActivity,
                                                          RestorationHandler restorationHandler) {
  if (!isProxied(kUIApplicationContinueUserActivitySelector))
    return realDelegate_->applicationContinueUserActivity(app, userActivity, restorationHandler);
  return tellAll(kUIApplicationContinueUserActivitySelector, [&](UIApplicationDelegate& target) {
    return target.applicationContinueUserActivity(app, userActivity, restorationHandler);
  });
}

void ZUTAppDelegateProxy::applicationHandleEventsForBackgroundURLSession(UIApplication* app,
                                                                         const std::string& identifier,
                                                                         std::function<void()> completionHandler) {
  if (!isProxied(kUIApplicationHandleEventsForBackgroundURLSessionSelector))
    return realDelegate_->applicationHandleEventsForBackgroundURLSession(app, identifier, completionHandler);
  tellAll(kUIApplicationHandleEventsForBackgroundURLSessionSelector, [&](UIApplicationDelegate& target) {
    target.applicationHandleEventsForBackgroundURLSession(app, identifier, completionHandler);
    return false;
  });
}

void ZUTAppDelegateProxy::applicationDidRegisterForRemoteNotificationsWithDeviceToken(UIApplication* app,
                                                                                      const Data& deviceToken) {
  // The remote-notification selectors join the set only through
  // proxyOriginalDelegateIncludingAPNSMethods; until then this callback is plainly forwarded.
  if (!isProxied(kUIApplicationDidRegisterForRemoteNotificationsSelector))
    return realDelegate_->applicationDidRegisterForRemoteNotificationsWithDeviceToken(app, deviceToken);
  tellAll(kUIApplicationDidRegisterForRemoteNotificationsSelector, [&](UIApplicationDelegate& target) {
    target.applicationDidRegisterForRemoteNotificationsWithDeviceToken(app, deviceToken);
    return false;
  });
}

void ZUTAppDelegateProxy::applicationDidFailToRegisterForRemoteNotificationsWithError(UIApplication* app,
                                                                                      const Error& error) {
  if (!isProxied(kUIApplicationDidFailToRegisterForRemoteNotificationsSelector))
    return realDelegate_->applicationDidFailToRegisterForRemoteNotificationsWithError(app, error);
  tellAll(kUIApplicationDidFailToRegisterForRemoteNotificationsSelector, [&](UIApplicationDelegate& target) {
    target.applicationDidFailToRegisterForRemoteNotificationsWithError(app, error);
    return false;
  });
}

void ZUTAppDelegateProxy::applicationDidReceiveRemoteNotification(UIApplication* app,
                                                                  const Value::Dictionary& userInfo) {
  if (!isProxied(kUIApplicationDidReceiveRemoteNotificationSelector))
    return realDelegate_->applicationDidReceiveRemoteNotification(app, userInfo);
  tellAll(kUIApplicationDidReceiveRemoteNotificationSelector, [&](UIApplicationDelegate& target) {
    target.applicationDidReceiveRemoteNotification(app, userInfo);
    return false;
  });
}

void ZUTAppDelegateProxy::applicationDidReceiveRemoteNotificationFetchCompletionHandler(
    UIApplication* app, const Value::Dictionary& userInfo, FetchCompletionHandler completionHandler) {
  const char* selector = kUIApplicationDidReceiveRemoteNotificationFetchSelector;
  if (!isProxied(selector))
    return realDelegate_->applicationDidReceiveRemoteNotificationFetchCompletionHandler(app, userInfo,
                                                                                        completionHandler);
  // Every callee gets a joining completion; the system's completion is called once, on the main
  // queue, with the best result: new data, else no data, else failed.
  struct Join {
    std::mutex mutex;
    std::vector<UIBackgroundFetchResult> results;
  };
  // Shared, not on the stack: callees may complete long after this method has returned, and the
  // lambdas keep the results and the group alive until then.
  auto join = std::make_shared<Join>();
  auto group = DispatchGroup::create();
  // The result is stored before leave(), because the last leave releases the block below, which
  // must find every result in place.
  FetchCompletionHandler joining = [join, group](UIBackgroundFetchResult result) {
    {
      std::lock_guard lock(join->mutex);
      join->results.push_back(result);
    }
    group->leave();
  };
  tellAll(selector, [&](UIApplicationDelegate& target) {
    // Entered before the callee runs, since it may call its completion at once and leave() needs a
    // matching enter(). A callee that holds back its completion holds back the system's too.
    group->enter();
    // A callee that calls its completion twice counts once.
    auto called = std::make_shared<std::atomic<bool>>(false);
    // Each callee has its own flag, so one that completes twice does not use up another's turn.
    target.applicationDidReceiveRemoteNotificationFetchCompletionHandler(
        app, userInfo, [joining, called](UIBackgroundFetchResult result) {
          // exchange returns the previous value, so just one caller sees false, even with two
          // threads racing. A second leave() for the same enter() would unbalance the group.
          if (!called->exchange(true)) joining(result);
        });
    return false;
  });
  // Registered after tellAll, when every callee has entered the group; earlier, the count could
  // reach zero between two callees and fire too soon.
  group->notify(DispatchQueue::main(), [join, completionHandler] {
    // The lowest rank is the starting value, so it is also the answer when there were no callees
    // and the results are empty.
    UIBackgroundFetchResult combined = UIBackgroundFetchResultFailed;
    {
      std::lock_guard lock(join->mutex);
      // The order of arrival does not matter, as no data cannot replace new data: failed, new
      // data, no data ends as new data, and failed, no data ends as no data.
      for (UIBackgroundFetchResult result : join->results) {
        if (result == UIBackgroundFetchResultNewData) combined = UIBackgroundFetchResultNewData;
        else if (result == UIBackgroundFetchResultNoData && combined != UIBackgroundFetchResultNewData)
          combined = UIBackgroundFetchResultNoData;
      }
    }
    if (completionHandler) completionHandler(combined);
  });
}
