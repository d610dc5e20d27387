// Scene-delegate proxying on scene connection.
#include "sdk/foundation/delegates/ZUTSceneDelegateSwizzler.h"

#include "platform/dispatch/NotificationCenter.h"
#include "platform/runtime/AssociatedObjects.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/delegates/ZUTDelegateProxySupport.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"
#include "sdk/foundation/storage/ZUTMutableDictionary.h"

namespace {

// Watches for scenes about to connect and puts a proxy in place of each scene's delegate, so that
// interceptors hear of opened URLs before the delegate does. Starting the watch installs a
// notification observer; its handler records on the real delegate whether it implements the
// callback, registers a made class name and sets the proxy. When URLs arrive, the proxy walks the
// interceptor table and then consults that record. The mutex covers the watching flag and the
// observer token, not the interceptor table.
std::mutex gSceneMutex;
bool gSceneWatching = false;  // the once-only guard
NotificationObserverToken gSceneObserver;

const ZUTDelegateProxySupport::ProxyLog kSceneLog{kZUTSceneDelegateSwizzlerService, "SceneDelegate", 1100};

}  // namespace

// The answer for the URL callback is yes even when the real delegate lacks it; otherwise a caller
// that asks first would skip the call and the interceptors would hear nothing.
bool ZUTSceneDelegateProxy::respondsToSelector(const std::string& selector) const {
  return selector == kUISceneOpenURLContextsSelector || realDelegate_->respondsToSelector(selector);
}

void ZUTSceneDelegateProxy::sceneOpenURLContexts(UIScene* scene, const std::set<UIOpenURLContext>& URLContexts) {
  ZUTSceneDelegateSwizzler::notifyInterceptorsWithMethodSelector(
      kUISceneOpenURLContextsSelector,
      [&](UISceneDelegate& interceptor) { interceptor.sceneOpenURLContexts(scene, URLContexts); });
  // Consults the record made at proxying, which is stored under the real delegate's address, so
  // the lookup must use that pointer and not the proxy's.
  if (ZUTSceneDelegateSwizzler::originalImplementationForSelector(kUISceneOpenURLContextsSelector, realDelegate_.get())
          .boolValue())
    realDelegate_->sceneOpenURLContexts(scene, URLContexts);
}

// Takes a full code and subtracts the base, because the logger adds it again: 1114 goes in as
// offset 14 and comes out as "I-SWZ001114".
void ZUTSceneDelegateSwizzler::log(ZUTLoggerLevel level, long code, const std::string& message) {
  kSceneLog(level, code - kSceneLog.codeBase, message);
}

bool ZUTSceneDelegateSwizzler::isSceneDelegateProxyEnabled() { return ZUTDelegateProxySupport::isProxyEnabled(); }

void ZUTSceneDelegateSwizzler::proxyOriginalSceneDelegate() {
  if (ZUTAppEnvironmentUtil::isAppExtension()) return;
  std::lock_guard lock(gSceneMutex);
  if (gSceneWatching) return;
  // Set before the switches are read, so a disabled process does not look at them again on later
  // calls. The extension check comes earlier and leaves the guard unset.
  gSceneWatching = true;
  if (!isSceneDelegateProxyEnabled()) return;
  gSceneObserver = NotificationCenter::defaultCenter()->addObserverForName(
      UISceneWillConnectNotification, nullptr, nullptr,
      [](const Notification& notification) { handleSceneWillConnectToNotification(notification); });
}

std::optional<std::string> ZUTSceneDelegateSwizzler::refuseInterceptor(bool hadObject) {
  if (!hadObject) {
    log(ZUTLoggerLevelError, 1100, "SceneDelegateProxy cannot add nil interceptor.");
  } else {
    log(ZUTLoggerLevelError, 1101, "SceneDelegateProxy interceptor does not conform to UIApplicationDelegate");
  }
  return std::nullopt;
}

// The table keeps a weak reference, so the caller must keep the interceptor alive. Registering the
// same object again yields the same identifier, since that is made from its address.
std::optional<std::string>
ZUTSceneDelegateSwizzler::registerSceneDelegateInterceptor(const std::shared_ptr<UISceneDelegate>& interceptor) {
  return ZUTDelegateProxySupport::registerInterceptor<ZUTSceneZeroingWeakContainer>(interceptors(), kSceneLog,
                                                                                    interceptor);
}

void ZUTSceneDelegateSwizzler::unregisterSceneDelegateInterceptorWithID(
    const std::optional<std::string>& interceptorID) {
  ZUTDelegateProxySupport::unregisterInterceptor<ZUTSceneZeroingWeakContainer>(interceptors(), kSceneLog,
                                                                               interceptorID);
}

// Allocated once and never freed, so the table stays usable even while other static objects are
// being destroyed at exit.
ZUTMutableDictionary& ZUTSceneDelegateSwizzler::interceptors() {
  static ZUTMutableDictionary* table = new ZUTMutableDictionary();
  return *table;
}

void ZUTSceneDelegateSwizzler::clearInterceptors() { interceptors().removeAllObjects(); }

Value ZUTSceneDelegateSwizzler::originalImplementationForSelector(const std::string& selector, const void* object) {
  return ZUTDelegateProxySupport::recordedImplementation(selector, object);
}

// The walk runs over a copy of the table, so a callback may register or unregister interceptors
// without upsetting the loop.
void ZUTSceneDelegateSwizzler::notifyInterceptorsWithMethodSelector(
    const std::string& selector, const std::function<void(UISceneDelegate&)>& callback) {
  ZUTDelegateProxySupport::notifyInterceptors<ZUTSceneZeroingWeakContainer>(interceptors(), kSceneLog, selector,
                                                                            callback);
}

// A notification whose object is not a scene is ignored.
void ZUTSceneDelegateSwizzler::handleSceneWillConnectToNotification(const Notification& notification) {
  if (auto scene = notification.objectValue.asObject<UIScene>()) proxySceneDelegateIfNeeded(*scene);
}

void ZUTSceneDelegateSwizzler::proxySceneDelegateIfNeeded(UIScene& scene) {
  std::shared_ptr<UISceneDelegate> delegate = scene.delegate();
  if (!delegate) return;
  auto alreadyProxied = std::dynamic_pointer_cast<ZUTSceneDelegateProxy>(delegate);
  const UISceneDelegate& object = *delegate;
  // A proxy reports its made name, which starts with "ZUT_"; for another delegate, typeid on the
  // reference gives the dynamic class rather than UISceneDelegate.
  std::string realClassName =
      alreadyProxied ? alreadyProxied->className() : ZUTDelegateProxySupport::classNameOfType(typeid(object));
  // Tests for the prefix at position 0. This keeps a scene that connects again from having its
  // proxy wrapped in a second proxy, which would tell the interceptors twice.
  if (realClassName.rfind(kZUTInterceptorIDPrefix, 0) == 0) return;
  std::string subclassName = ZUTDelegateProxySupport::subclassNameForClassName(realClassName);
  if (ClassFromString(subclassName)) {
    log(ZUTLoggerLevelError, 1114,
        "Cannot create a proxy for Scene Delegate. Subclass already exists. Original Class: " + realClassName +
            ", subclass: " + subclassName);
    return;
  }
  // Must ask the real delegate, before the proxy replaces it: the proxy answers yes for this
  // selector whatever the real delegate implements.
  Value::Dictionary table{
      {kUISceneOpenURLContextsSelector, delegate->respondsToSelector(kUISceneOpenURLContextsSelector)}};
  // Both records are attached before the proxy is installed, so that a URL delivered straight
  // afterwards already finds them.
  AssociatedObjects::set(delegate.get(), ZUTDelegateProxySupport::realIMPBySelectorKey(), Value(std::move(table)));
  AssociatedObjects::set(delegate.get(), ZUTDelegateProxySupport::realClassKey(), Value(realClassName));
  // Registers the made name as a subclass of the real class. The C++ proxy is not an instance of a
  // new C++ type; it just carries this name.
  RuntimeClass::Description description;
  description.name = subclassName;
  description.superclassName = realClassName;
  description.protocols = {"UISceneDelegate"};
  description.instanceSelectors = {kUISceneOpenURLContextsSelector};
  ClassRegistry::shared().registerClass(std::move(description));
  // The proxy shares ownership of the real delegate, which therefore lives at least as long as the
  // proxy.
  scene.setDelegate(std::make_shared<ZUTSceneDelegateProxy>(delegate, subclassName));
  log(ZUTLoggerLevelDebug, 1114,
      "Successfully created Scene Delegate Proxy automatically. To disable the proxy, set the flag " +
          correctSceneDelegateProxyKey() + " to NO (Boolean) in the Info.plist");
}

std::string ZUTSceneDelegateSwizzler::correctSceneDelegateProxyKey() {
  return ZUTDelegateProxySupport::correctProxyKey();
}

// Clearing the flag lets the watch be started again. Scenes proxied earlier keep their proxies,
// which then find an empty interceptor table.
void ZUTSceneDelegateSwizzler::resetForTesting() {
  std::lock_guard lock(gSceneMutex);
  if (gSceneObserver) NotificationCenter::defaultCenter()->removeObserver(gSceneObserver);
  gSceneObserver = {};
  gSceneWatching = false;
  clearInterceptors();
}
