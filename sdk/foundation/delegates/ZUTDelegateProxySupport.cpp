// Shared helpers of the delegate proxies.
#include "sdk/foundation/delegates/ZUTDelegateProxySupport.h"

#include <cstdio>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/TypeName.h"
#include "platform/foundation/UUID.h"
#include "platform/runtime/AssociatedObjects.h"
#include "platform/runtime/ClassRegistry.h"

namespace ZUTDelegateProxySupport {

// Supplies the naming, switch-reading and record-lookup helpers shared by the delegate proxies. A
// proxy makes its class name from the real class's name, stores a selector table on the real
// delegate under a key from here, and later reads it back through the same key. The one prefix
// marks interceptor identifiers and made class names alike.
std::string interceptorID(const void* object) {
  char address[32];
  std::snprintf(address, sizeof(address), "%p", object);
  return std::string(kZUTInterceptorIDPrefix) + address;
}

std::string classNameOfType(const std::type_info& type) {
  if (const RuntimeClass* cls = ClassRegistry::shared().classForType(type)) return cls->name();
  return TypeName::plain(type);
}

std::string subclassNameForClassName(const std::string& className) {
  return std::string(kZUTInterceptorIDPrefix) + className + "-" + UUID().UUIDString();
}

namespace {
// A missing key, or a value that is not a number, leaves the switch on; turning it off takes a
// number or boolean that reads as false.
bool switchIsOn(const std::string& key) {
  Value value = Bundle::mainBundle()->objectForInfoDictionaryKey(key);
  return !(value.isNumber() && !value.boolValue());
}
}  // namespace

bool isProxyEnabled() {
  return switchIsOn(kZUTAppDelegateProxyEnabledPlistKey) && switchIsOn(kZUTUtilitiesAppDelegateProxyEnabledPlistKey);
}

std::string correctProxyKey() {
  return ClassFromString(kZUTAnalyticsClassName) ? kZUTAppDelegateProxyEnabledPlistKey
                                                 : kZUTUtilitiesAppDelegateProxyEnabledPlistKey;
}

std::string correctAlternativeWhenProxyNotCreated() {
  return ClassFromString(kZUTAnalyticsClassName)
             ? "To log deep link campaigns manually, call the methods in DEDIrerezeva+AppDelegate."
             : "";
}

const void* realIMPBySelectorKey() { return kZUTRealIMPBySelectorKey; }

// For example, 1114 becomes "I-SWZ001114": eleven characters and the terminator, which fit the
// 16-byte buffer.
std::string messageCode(long code) {
  char text[16];
  std::snprintf(text, sizeof(text), "I-SWZ%06ld", code);
  return text;
}

Value recordedImplementation(const std::string& selector, const void* object) {
  Value table = AssociatedObjects::get(object, realIMPBySelectorKey());
  // An object that was never proxied has no table, so the answer is null rather than false.
  if (!table.isDictionary()) return Value();
  return table.asDictionary()[selector];
}
const void* realClassKey() { return kZUTRealClassKey; }

}  // namespace ZUTDelegateProxySupport
