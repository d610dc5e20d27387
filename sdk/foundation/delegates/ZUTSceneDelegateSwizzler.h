// The scene-delegate proxy: for URLs opened into a scene, registered scene interceptors are told
// before the scene delegate's own implementation. Each scene about to connect gets, once, its
// delegate replaced by a forwarding proxy of a class made at run time ("ZUT_<real class>-<UUID>").
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>

#include "platform/dispatch/Notification.h"
#include "platform/foundation/Value.h"
#include "platform/uikit/UIScene.h"
#include "sdk/foundation/logger/ZUTLogger.h"

class ZUTMutableDictionary;

inline constexpr const char* kZUTSceneDelegateSwizzlerService = "[ZoderiUtilities/SceneDelegateSwizzler]";

class ZUTSceneZeroingWeakContainer {
 public:
  std::weak_ptr<UISceneDelegate> object;
};

// A proxied scene delegate: scene:openURLContexts: goes to the interceptors, then to the real
// delegate when it implements it.
class ZUTSceneDelegateProxy : public UISceneDelegate {
 public:
  ZUTSceneDelegateProxy(std::shared_ptr<UISceneDelegate> realDelegate, std::string className)
      : realDelegate_(std::move(realDelegate)), className_(std::move(className)) {}
  const std::shared_ptr<UISceneDelegate>& realDelegate() const { return realDelegate_; }
  const std::string& className() const { return className_; }
  bool respondsToSelector(const std::string& selector) const override;
  void sceneOpenURLContexts(UIScene* scene, const std::set<UIOpenURLContext>& URLContexts) override;

 private:
  const std::shared_ptr<UISceneDelegate> realDelegate_;
  const std::string className_;
};

class ZUTSceneDelegateSwizzler {
 public:
  static bool isSceneDelegateProxyEnabled();
  // Outside extensions, once per process and when enabled: watches scenes about to connect.
  static void proxyOriginalSceneDelegate();

  static std::optional<std::string>
  registerSceneDelegateInterceptor(const std::shared_ptr<UISceneDelegate>& interceptor);
  template <class T>
  static std::optional<std::string> registerSceneDelegateInterceptor(const std::shared_ptr<T>& object) {
    if constexpr (std::is_base_of_v<UISceneDelegate, T>) {
      return registerSceneDelegateInterceptor(std::static_pointer_cast<UISceneDelegate>(object));
    } else if constexpr (std::is_polymorphic_v<T>) {
      if (auto interceptor = std::dynamic_pointer_cast<UISceneDelegate>(object))
        return registerSceneDelegateInterceptor(interceptor);
      return refuseInterceptor(object != nullptr);
    } else {
      return refuseInterceptor(object != nullptr);
    }
  }
  static void unregisterSceneDelegateInterceptorWithID(const std::optional<std::string>& interceptorID);

  static ZUTMutableDictionary& interceptors();
  static void clearInterceptors();
  static Value originalImplementationForSelector(const std::string& selector, const void* object);
  static void notifyInterceptorsWithMethodSelector(const std::string& selector,
                                                   const std::function<void(UISceneDelegate&)>& callback);

  static void handleSceneWillConnectToNotification(const Notification& notification);
  static void proxySceneDelegateIfNeeded(UIScene& scene);
  static std::string correctSceneDelegateProxyKey();

  // Stops watching and forgets interceptors (tests).
  static void resetForTesting();

 private:
  static std::optional<std::string> refuseInterceptor(bool hadObject);
  static void log(ZUTLoggerLevel level, long code, const std::string& message);
};
