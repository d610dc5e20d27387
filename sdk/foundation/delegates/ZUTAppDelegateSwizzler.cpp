// Installing the application-delegate proxy and the interceptor table.
#include "sdk/foundation/delegates/ZUTAppDelegateSwizzler.h"

#include <mutex>

#include "platform/foundation/Exception.h"
#include "platform/runtime/AssociatedObjects.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/UIApplication.h"
#include "sdk/foundation/delegates/ZUTAppDelegateProxy.h"
#include "sdk/foundation/delegates/ZUTDelegateProxySupport.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"
#include "sdk/foundation/storage/ZUTMutableDictionary.h"

namespace {

// Puts a ZUTAppDelegateProxy in place of the application's delegate and keeps the table of
// interceptors that it tells. Installation runs once: it builds the proxy, records which selectors
// the real delegate answers, registers a run-time subclass, sets the proxy and reassigns the
// delegate. A second once-only step adds the remote-notification selectors to the same proxy. Both
// share one process-wide state, whose mutex is released before the application's delegate or its
// observers are changed, because the delegate observer takes the same non-recursive mutex.
struct SwizzlerState {
  std::mutex mutex;
  // The real delegate while the proxy is the application's delegate, otherwise whatever delegate
  // the application had at the last reassignment.
  std::shared_ptr<UIApplicationDelegate> heldDelegate;
  std::shared_ptr<ZUTAppDelegateProxy> proxy;
  std::string realClassName;
  // Null until a subclass is registered; the remote-notification step does nothing without it.
  const RuntimeClass* subclass = nullptr;
  bool proxyInstalled = false;      // once-only guard of the proxy
  bool remoteMethodsAdded = false;  // once-only guard of the remote-notification callbacks
  uint64_t delegateObserver = 0;    // the shared observer of the application's delegate
};

SwizzlerState& swizzlerState() {
  // Never freed, so a callback that runs while the process exits still finds a live mutex.
  static SwizzlerState* s = new SwizzlerState();
  return *s;
}

// Proxied at installation. The remote-notification selectors are left out and come only with
// proxyOriginalDelegateIncludingAPNSMethods.
constexpr const char* kProxiedSelectors[] = {kUIApplicationContinueUserActivitySelector,
                                             kUIApplicationOpenURLOptionsSelector,
                                             kUIApplicationHandleEventsForBackgroundURLSessionSelector,
                                             kUIApplicationOpenURLSourceApplicationAnnotationSelector};

const ZUTDelegateProxySupport::ProxyLog kAppLog{kZUTAppDelegateSwizzlerService, "AppDelegate", 1000};

// Records whether the real class implements each selector, on the real delegate object.
void recordRealImplementations(UIApplicationDelegate& realDelegate, const std::vector<std::string>& selectors) {
  Value::Dictionary table;
  // Starts from the table already on the object, so the later remote-notification call adds to the
  // selectors recorded at installation instead of replacing them.
  Value existing = AssociatedObjects::get(&realDelegate, ZUTDelegateProxySupport::realIMPBySelectorKey());
  if (existing.isDictionary()) table = existing.asDictionary();
  for (const std::string& selector : selectors) table.set(selector, realDelegate.respondsToSelector(selector));
  AssociatedObjects::set(&realDelegate, ZUTDelegateProxySupport::realIMPBySelectorKey(), Value(std::move(table)));
}

// Stops holding the proxied delegate once the application sets another one.
void observeUIApplication(UIApplication* application) {
  SwizzlerState& s = swizzlerState();
  {
    std::lock_guard lock(s.mutex);
    // A token of 0 means no observer; a second one would handle the same change twice.
    if (s.delegateObserver) return;
  }
  uint64_t token =
      application->addDelegateObserver([application](const std::shared_ptr<UIApplicationDelegate>& oldDelegate,
                                                     const std::shared_ptr<UIApplicationDelegate>& newDelegate) {
        SwizzlerState& s = swizzlerState();
        std::unique_lock lock(s.mutex);
        // Setting the same delegate again, or setting one where there was none, replaces nothing.
        if (oldDelegate == newDelegate || !oldDelegate) return;
        // Only the departure of the delegate held here or of its proxy counts; a change between
        // two unrelated delegates leaves the state alone.
        if (oldDelegate != s.heldDelegate && oldDelegate != s.proxy) return;
        s.heldDelegate.reset();
        s.proxy.reset();
        // The token is taken and zeroed under the lock, so that no other path removes the same
        // observer again.
        uint64_t observer = s.delegateObserver;
        s.delegateObserver = 0;
        // Unlocked first, so the application is not called with the mutex held.
        lock.unlock();
        application->removeDelegateObserver(observer);
      });
  std::lock_guard lock(s.mutex);
  s.delegateObserver = token;
}

}  // namespace

void ZUTAppDelegateSwizzler::log(ZUTLoggerLevel level, long code, const std::string& message) {
  // Callers pass full codes and kAppLog takes offsets from its base: 1014 is passed on as 14.
  kAppLog(level, code - kAppLog.codeBase, message);
}

bool ZUTAppDelegateSwizzler::isAppDelegateProxyEnabled() { return ZUTDelegateProxySupport::isProxyEnabled(); }

// Both refusals give no ID; hadObject only selects the message, for nothing passed or for an
// object of the wrong type.
std::optional<std::string> ZUTAppDelegateSwizzler::refuseInterceptor(bool hadObject) {
  if (!hadObject) {
    log(ZUTLoggerLevelError, 1000, "AppDelegateProxy cannot add nil interceptor.");
  } else {
    log(ZUTLoggerLevelError, 1001, "AppDelegateProxy interceptor does not conform to UIApplicationDelegate");
  }
  return std::nullopt;
}

std::optional<std::string>
ZUTAppDelegateSwizzler::registerAppDelegateInterceptor(const std::shared_ptr<UIApplicationDelegate>& interceptor) {
  return ZUTDelegateProxySupport::registerInterceptor<ZUTZeroingWeakContainer>(interceptors(), kAppLog, interceptor);
}

void ZUTAppDelegateSwizzler::unregisterAppDelegateInterceptorWithID(const std::optional<std::string>& interceptorID) {
  ZUTDelegateProxySupport::unregisterInterceptor<ZUTZeroingWeakContainer>(interceptors(), kAppLog, interceptorID);
}

ZUTMutableDictionary& ZUTAppDelegateSwizzler::interceptors() {
  // Kept for the life of the process, like the state, and apart from it: interceptors can be
  // registered before a proxy exists.
  static ZUTMutableDictionary* table = new ZUTMutableDictionary();
  return *table;
}

void ZUTAppDelegateSwizzler::clearInterceptors() { interceptors().removeAllObjects(); }

Value ZUTAppDelegateSwizzler::originalImplementationForSelector(const std::string& selector, const void* object) {
  return ZUTDelegateProxySupport::recordedImplementation(selector, object);
}

void ZUTAppDelegateSwizzler::notifyInterceptorsWithMethodSelector(
    const std::string& selector, const std::function<void(UIApplicationDelegate&)>& callback) {
  ZUTDelegateProxySupport::notifyInterceptors<ZUTZeroingWeakContainer>(interceptors(), kAppLog, selector, callback);
}

UIApplication* ZUTAppDelegateSwizzler::sharedApplication() {
  // App extensions have no shared application on this platform, so callers must handle null.
  if (ZUTAppEnvironmentUtil::isAppExtension()) return nullptr;
  return UIApplication::sharedApplication();
}

void ZUTAppDelegateSwizzler::proxyOriginalDelegate() {
  if (ZUTAppEnvironmentUtil::isAppExtension()) return;
  {
    std::lock_guard lock(swizzlerState().mutex);
    if (swizzlerState().proxyInstalled) return;
    // Set before the work starts, so a concurrent call returns at once. An attempt that fails is
    // not repeated until the once-only flags are reset.
    swizzlerState().proxyInstalled = true;
  }
  UIApplication* application = sharedApplication();
  // A missing application or delegate is passed on as null, so that proxyAppDelegate logs it.
  proxyAppDelegate(application ? application->delegate() : nullptr);
}

void ZUTAppDelegateSwizzler::proxyOriginalDelegateIncludingAPNSMethods() {
  // Installs the proxy first if that has not been done, as the steps below extend that proxy.
  proxyOriginalDelegate();
  if (ZUTAppEnvironmentUtil::isAppExtension()) return;
  std::shared_ptr<ZUTAppDelegateProxy> proxy;
  {
    std::lock_guard lock(swizzlerState().mutex);
    if (swizzlerState().remoteMethodsAdded) return;
    swizzlerState().remoteMethodsAdded = true;
    // The copy keeps the proxy alive through the unlocked steps below, even if the observer drops
    // it from the state meanwhile.
    proxy = swizzlerState().proxy;
  }
  // Nothing to extend: there was no delegate, the proxy is disabled, or creating it failed.
  if (!proxy || !swizzlerState().subclass) return;
  std::vector<std::string> selectors = {kUIApplicationDidRegisterForRemoteNotificationsSelector,
                                        kUIApplicationDidFailToRegisterForRemoteNotificationsSelector,
                                        kUIApplicationDidReceiveRemoteNotificationSelector};
  // The proxy answers yes to each selector added. Adding the fetch variant for a delegate without
  // it would make the system choose it over the plain callback, which that delegate may implement.
  if (proxy->realDelegate()->respondsToSelector(kUIApplicationDidReceiveRemoteNotificationFetchSelector))
    selectors.push_back(kUIApplicationDidReceiveRemoteNotificationFetchSelector);
  for (const std::string& selector : selectors) {
    if (!proxy->addProxiedSelector(selector))
      log(ZUTLoggerLevelWarning, 1009,
          "Cannot copy method to destination selector " + selector + " as it already exists");
    ClassRegistry::shared().addInstanceSelector(proxy->className(), selector);
  }
  // Asked of the real delegate, because the proxy would by now answer yes to all of these.
  recordRealImplementations(*proxy->realDelegate(), selectors);
  // The application has already asked the proxy about its callbacks, so it must be made to ask
  // again.
  reassignAppDelegate();
}

void ZUTAppDelegateSwizzler::proxyAppDelegate(const std::shared_ptr<UIApplicationDelegate>& appDelegate) {
  std::string hint = correctAlternativeWhenAppDelegateProxyNotCreated();
  if (!appDelegate) {
    log(ZUTLoggerLevelNotice, 1014, "App Delegate does not conform to UIApplicationDelegate protocol. " + hint);
    return;
  }
  if (!isAppDelegateProxyEnabled()) {
    log(ZUTLoggerLevelNotice, 1011, "App Delegate Proxy is disabled. " + hint);
    return;
  }
  try {
    {
      // typeid on a dereferenced polymorphic object gives its run-time class, not
      // UIApplicationDelegate; the null check above makes the dereference valid.
      const UIApplicationDelegate& object = *appDelegate;
      std::lock_guard lock(swizzlerState().mutex);
      swizzlerState().realClassName = ZUTDelegateProxySupport::classNameOfType(typeid(object));
    }
    const RuntimeClass* subclass = createSubclassWithObject(appDelegate);
    {
      std::lock_guard lock(swizzlerState().mutex);
      swizzlerState().subclass = subclass;
    }
    // A null subclass means creation was refused and logged; the application then keeps its
    // delegate untouched.
    if (subclass) reassignAppDelegate();
  } catch (const std::exception&) { log(ZUTLoggerLevelError, 1013, "Cannot create App Delegate Proxy. " + hint); }
}

const RuntimeClass*
ZUTAppDelegateSwizzler::createSubclassWithObject(const std::shared_ptr<UIApplicationDelegate>& appDelegate) {
  const UIApplicationDelegate& object = *appDelegate;
  std::string realClassName = ZUTDelegateProxySupport::classNameOfType(typeid(object));
  std::string subclassName = ZUTDelegateProxySupport::subclassNameForClassName(realClassName);
  // Checked before anything is built or recorded, so a refusal leaves the delegate and the state
  // as they were.
  if (ClassFromString(subclassName)) {
    log(ZUTLoggerLevelError, 1005,
        "Cannot create a proxy for App Delegate. Subclass already exists. Original Class: " + realClassName +
            ", subclass: " + subclassName);
    return nullptr;
  }
  auto proxy = std::make_shared<ZUTAppDelegateProxy>(appDelegate, subclassName, realClassName);
  std::vector<std::string> selectors;
  // The selector is compared as a std::string, since == on two char pointers compares addresses. A
  // delegate without the options form of URL opening gets three of the four selectors.
  for (const char* selector : kProxiedSelectors) {
    // The URL-open callback is proxied only when the delegate has one.
    if (std::string(selector) == kUIApplicationOpenURLOptionsSelector && !appDelegate->respondsToSelector(selector))
      continue;
    if (!proxy->addProxiedSelector(selector))
      log(ZUTLoggerLevelWarning, 1009,
          std::string("Cannot copy method to destination selector ") + selector + " as it already exists");
    selectors.push_back(selector);
  }
  // Must come before setDelegate: the proxy reads this record on its first callback to decide
  // whether to call the real delegate.
  recordRealImplementations(*appDelegate, selectors);
  AssociatedObjects::set(appDelegate.get(), ZUTDelegateProxySupport::realClassKey(), Value(realClassName));

  RuntimeClass::Description description;
  description.name = subclassName;
  description.superclassName = realClassName;
  description.protocols = {"UIApplicationDelegate"};
  description.instanceSelectors = selectors;
  // The class lists description as its own method, but it is not a proxied selector, so it is
  // added after the selectors were recorded.
  description.instanceSelectors.push_back("description");
  const RuntimeClass* subclass = ClassRegistry::shared().registerClass(std::move(description));

  UIApplication* application = sharedApplication();
  // The proxy is set only if the delegate is still the application's current one; otherwise it is
  // just kept in the state and a newer delegate is not overwritten.
  if (application && application->delegate() == appDelegate) {
    {
      std::lock_guard lock(swizzlerState().mutex);
      swizzlerState().proxy = proxy;
    }
    // Called outside the lock, as changing the delegate can run observers that need the mutex.
    application->setDelegate(proxy);
    log(ZUTLoggerLevelDebug, 1008,
        "Successfully created App Delegate Proxy automatically. To disable the proxy, set the flag " +
            correctAppDelegateProxyKey() + " to NO (Boolean) in the Info.plist");
  } else {
    std::lock_guard lock(swizzlerState().mutex);
    swizzlerState().proxy = proxy;
  }
  return subclass;
}

void ZUTAppDelegateSwizzler::reassignAppDelegate() {
  UIApplication* application = sharedApplication();
  if (!application) return;
  // This reference keeps the delegate alive while the application has none.
  std::shared_ptr<UIApplicationDelegate> delegate = application->delegate();
  uint64_t observer;
  {
    std::lock_guard lock(swizzlerState().mutex);
    // Zeroed as well as taken, or observeUIApplication at the end would see a token and not
    // observe again.
    observer = swizzlerState().delegateObserver;
    swizzlerState().delegateObserver = 0;
  }
  // The observation pauses so that setting none and back is not read as a replacement.
  if (observer) application->removeDelegateObserver(observer);
  // Set to none and back, so the application asks again which callbacks its delegate answers.
  application->setDelegate(nullptr);
  application->setDelegate(delegate);
  {
    std::lock_guard lock(swizzlerState().mutex);
    // With the proxy in place this holds the real delegate behind it, so originalDelegate does not
    // hand out the proxy.
    swizzlerState().heldDelegate =
        (swizzlerState().proxy && delegate == swizzlerState().proxy) ? swizzlerState().proxy->realDelegate() : delegate;
  }
  // Last, so that the new observer does not see the two assignments above.
  observeUIApplication(application);
}

std::string ZUTAppDelegateSwizzler::correctAppDelegateProxyKey() { return ZUTDelegateProxySupport::correctProxyKey(); }

std::string ZUTAppDelegateSwizzler::correctAlternativeWhenAppDelegateProxyNotCreated() {
  return ZUTDelegateProxySupport::correctAlternativeWhenProxyNotCreated();
}

// Resets only the two flags; the proxy, the observer and the interceptors stay.
void ZUTAppDelegateSwizzler::resetProxyOriginalDelegateOnceToken() {
  std::lock_guard lock(swizzlerState().mutex);
  swizzlerState().proxyInstalled = false;
  swizzlerState().remoteMethodsAdded = false;
}

// Null before a delegate was reassigned here, and again once the application has replaced it.
std::shared_ptr<UIApplicationDelegate> ZUTAppDelegateSwizzler::originalDelegate() {
  std::lock_guard lock(swizzlerState().mutex);
  return swizzlerState().heldDelegate;
}

void ZUTAppDelegateSwizzler::resetForTesting() {
  // Asks UIApplication directly, so the app-extension check does not stop the cleanup.
  UIApplication* application = UIApplication::sharedApplication();
  uint64_t token;
  {
    std::lock_guard lock(swizzlerState().mutex);
    token = swizzlerState().delegateObserver;
    swizzlerState().delegateObserver = 0;
    swizzlerState().heldDelegate.reset();
    swizzlerState().proxy.reset();
    swizzlerState().subclass = nullptr;
    swizzlerState().realClassName.clear();
    swizzlerState().proxyInstalled = false;
    swizzlerState().remoteMethodsAdded = false;
  }
  // Removed after the lock is released, with the token taken above. The application's current
  // delegate and the registered subclass stay as they are.
  if (application && token) application->removeDelegateObserver(token);
  clearInterceptors();
}
