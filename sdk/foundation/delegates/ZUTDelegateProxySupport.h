// What the app- and scene-delegate proxies share: interceptor identifiers, class names of live
// objects, the names of the classes made at run time, the associated-value keys and the
// Info.plist switches.
#pragma once

#include <memory>
#include <string>
#include <typeinfo>

#include "platform/foundation/Value.h"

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

}  // namespace ZUTDelegateProxySupport
