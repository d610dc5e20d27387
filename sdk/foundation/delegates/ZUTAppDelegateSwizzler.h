// Lets SDK components see some of the application delegate's callbacks (URLs opened, user
// activities, background URL-session events, remote notifications) without the application
// forwarding them: once per process the application's delegate is replaced by a proxy of a class
// made at run time ("ZUT_<real class>-<UUID>", registered as a subclass of the real class) that
// tells every registered interceptor first and then calls the delegate's own implementation.
//
// The platform changes the class of the live delegate object; C++ objects cannot change class,
// so the proxy is a forwarding delegate installed in the delegate's place: every other callback
// goes straight to the real delegate, and the application holds the proxy, which holds the
// real delegate.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "platform/foundation/Value.h"
#include "platform/uikit/UIApplicationDelegate.h"
#include "sdk/foundation/logger/ZUTLogger.h"

class RuntimeClass;
class UIApplication;
class ZUTMutableDictionary;

inline constexpr const char* kZUTAppDelegateSwizzlerService = "[ZoderiUtilities/AppDelegateSwizzler]";

// An interceptor held weakly by the table.
class ZUTZeroingWeakContainer {
 public:
  std::weak_ptr<UIApplicationDelegate> object;
};

class ZUTAppDelegateSwizzler {
 public:
  static bool isAppDelegateProxyEnabled();

  // The identifier ("ZUT_" and the object's address), or none: 1000 without an object, 1001 for
  // an object that does not adopt UIApplicationDelegate.
  static std::optional<std::string>
  registerAppDelegateInterceptor(const std::shared_ptr<UIApplicationDelegate>& interceptor);
  template <class T>
  static std::optional<std::string> registerAppDelegateInterceptor(const std::shared_ptr<T>& object) {
    if constexpr (std::is_base_of_v<UIApplicationDelegate, T>) {
      return registerAppDelegateInterceptor(std::static_pointer_cast<UIApplicationDelegate>(object));
    } else if constexpr (std::is_polymorphic_v<T>) {
      if (auto interceptor = std::dynamic_pointer_cast<UIApplicationDelegate>(object))
        return registerAppDelegateInterceptor(interceptor);
      return refuseInterceptor(object != nullptr);
    } else {
      return refuseInterceptor(object != nullptr);
    }
  }
  static void unregisterAppDelegateInterceptorWithID(const std::optional<std::string>& interceptorID);

  // Installs the proxy, at most once per process, never in an application extension.
  static void proxyOriginalDelegate();
  // The same, then (once) adds the remote-notification callbacks.
  static void proxyOriginalDelegateIncludingAPNSMethods();

  // None in an application extension.
  static UIApplication* sharedApplication();
  // The made class, or none (1005 when the name exists).
  static const RuntimeClass* createSubclassWithObject(const std::shared_ptr<UIApplicationDelegate>& appDelegate);
  static void reassignAppDelegate();

  static ZUTMutableDictionary& interceptors();
  static void clearInterceptors();
  // Whether the real class implements the selector (a boolean), as recorded at proxying; null
  // when nothing was recorded for it.
  static Value originalImplementationForSelector(const std::string& selector, const void* object);
  // Calls back with every live interceptor that answers the selector; freed ones are dropped
  // with warning 1010.
  static void notifyInterceptorsWithMethodSelector(const std::string& selector,
                                                   const std::function<void(UIApplicationDelegate&)>& callback);

  static std::string correctAppDelegateProxyKey();
  static std::string correctAlternativeWhenAppDelegateProxyNotCreated();
  static void resetProxyOriginalDelegateOnceToken();
  // The delegate that was proxied, held until the application sets another delegate.
  static std::shared_ptr<UIApplicationDelegate> originalDelegate();

  // Returns the process-wide state to that of a new process (tests).
  static void resetForTesting();

 private:
  static std::optional<std::string> refuseInterceptor(bool hadObject);
  static void proxyAppDelegate(const std::shared_ptr<UIApplicationDelegate>& appDelegate);
  static void log(ZUTLoggerLevel level, long code, const std::string& message);
  friend class ZUTAppDelegateProxy;
};
