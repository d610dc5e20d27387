// What the app- and scene-delegate proxies share: interceptor identifiers, class names of live
// objects, the names of the classes made at run time, the associated-value keys and the
// Info.plist switches.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "platform/foundation/Value.h"
#include "sdk/foundation/logger/ZUTLogger.h"
#include "sdk/foundation/storage/ZUTMutableDictionary.h"

inline constexpr const char* kZUTInterceptorIDPrefix = "ZUT_";
inline constexpr const char* kZUTRealIMPBySelectorKey = "ZUT_realIMPBySelector";
inline constexpr const char* kZUTRealClassKey = "ZUT_realClass";
inline constexpr const char* kZUTAppDelegateProxyEnabledPlistKey = "ZodevozoAppDelegateProxyEnabled";
inline constexpr const char* kZUTUtilitiesAppDelegateProxyEnabledPlistKey = "ZoderiUtilitiesAppDelegateProxyEnabled";
// The analytics class whose presence changes the proxy key and the hint.
inline constexpr const char* kZUTAnalyticsClassName = "ZARIziz";

namespace ZUTDelegateProxySupport {

// "ZUT_" and the object's address.
std::string interceptorID(const void* object);
// The class name of a live object: its runtime class when registered, else its C++ type name.
std::string classNameOfType(const std::type_info& type);
// "ZUT_<class>-<new UUID>".
std::string subclassNameForClassName(const std::string& className);
// Both Info.plist switches count as true unless they hold a false boolean.
bool isProxyEnabled();
std::string correctProxyKey();
std::string correctAlternativeWhenProxyNotCreated();

// Associated-value keys (their addresses identify them).
const void* realIMPBySelectorKey();
const void* realClassKey();

// "I-SWZ" and the code in six digits.
std::string messageCode(long code);
// What was recorded at proxying about the real class's implementation of the selector: a
// boolean, or null when nothing was recorded.
Value recordedImplementation(const std::string& selector, const void* object);

// How one proxy names itself in its log lines: service, "AppDelegate" or "SceneDelegate", and the
// code base (1000 or 1100) to which each message adds its own number.
struct ProxyLog {
  const char* service;
  const char* name;
  long codeBase;
  void operator()(ZUTLoggerLevel level, long offset, const std::string& message) const {
    ZUTLogBasic(level, service, false, messageCode(codeBase + offset), message);
  }
};

// The interceptor tables of both proxies: identifier -> Container (with a weak `object`).
template <class Container, class Interceptor>
std::optional<std::string> registerInterceptor(ZUTMutableDictionary& table, const ProxyLog& log,
                                               const std::shared_ptr<Interceptor>& interceptor) {
  if (!interceptor) {
    log(ZUTLoggerLevelError, 0, std::string(log.name) + "Proxy cannot add nil interceptor.");
    return std::nullopt;
  }
  // The most derived object's address, so one object always gets one identifier.
  std::string identifier = interceptorID(dynamic_cast<const void*>(interceptor.get()));
  auto container = std::make_shared<Container>();
  container->object = interceptor;
  table.setObject(Value::object(container), identifier);
  return identifier;
}

template <class Container>
void unregisterInterceptor(ZUTMutableDictionary& table, const ProxyLog& log,
                           const std::optional<std::string>& identifier) {
  if (!identifier || identifier->empty()) {
    log(ZUTLoggerLevelError, 3, std::string(log.name) + "Proxy cannot unregister empty interceptor ID.");
    return;
  }
  auto container = table.objectForKey(*identifier).asObject<Container>();
  if (!container || container->object.expired()) {
    log(ZUTLoggerLevelError, 4,
        std::string(log.name) + "Proxy cannot unregister interceptor that was not registered. Interceptor ID " +
            *identifier);
    return;
  }
  table.removeObjectForKey(*identifier);
}

// Calls back with every live interceptor that answers the selector, on a snapshot of the table;
// entries whose object is gone are logged and removed.
template <class Container, class Interceptor>
void notifyInterceptors(ZUTMutableDictionary& table, const ProxyLog& log, const std::string& selector,
                        const std::function<void(Interceptor&)>& callback) {
  if (!callback) return;
  Value::Dictionary snapshot = table.dictionary();
  for (const auto& [identifier, value] : snapshot) {
    auto container = value.template asObject<Container>();
    std::shared_ptr<Interceptor> interceptor = container ? container->object.lock() : nullptr;
    if (!interceptor) {
      log(ZUTLoggerLevelWarning, 10,
          std::string(log.name) + "Proxy cannot find interceptor with ID " + identifier +
              ". Removing the interceptor.");
      table.removeObjectForKey(identifier);
      continue;
    }
    if (interceptor->respondsToSelector(selector)) callback(*interceptor);
  }
}

}  // namespace ZUTDelegateProxySupport
