// The object runtime's table of classes by name, filled at start-up from one explicit load list
// (standing in for class loading, so nothing depends on the order of static initialisation).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/runtime/RuntimeClass.h"

class ClassRegistry {
 public:
  // A function of the load list: registers its library's classes (and does whatever its library
  // did at class-load time).
  using Loader = void (*)(ClassRegistry& registry);

  static ClassRegistry& shared();

  // Runs each loader once, in order; loaders already run are skipped, so loading twice is harmless.
  void load(const std::vector<Loader>& loaders);

  // Registers (or replaces) a class; returns it. Classes stay alive for the life of the registry.
  const RuntimeClass* registerClass(RuntimeClass::Description description);
  // Convenience for a class whose instances are T made with make_shared<T>().
  template <class T> const RuntimeClass* registerClass(RuntimeClass::Description description) {
    description.type = &typeid(T);
    if (!description.factory) description.factory = [] { return Value::object(std::make_shared<T>()); };
    return registerClass(std::move(description));
  }
  // Adds selectors to a registered class (a method added at run time); false when the class is unknown.
  bool addInstanceSelector(const std::string& className, const std::string& selector);
  bool addClassSelector(const std::string& className, const std::string& selector);

  // The platform's NSClassFromString: nullptr when no class has the name.
  const RuntimeClass* classNamed(const std::string& name) const;
  // The class registered for the dynamic C++ type of object; nullptr when none.
  template <class T> const RuntimeClass* classOfObject(const T& object) const { return classForType(typeid(object)); }
  const RuntimeClass* classForType(const std::type_info& type) const;
  // The platform's -respondsToSelector: on an instance: asks the class registered for its type.
  template <class T> bool objectRespondsToSelector(const T& object, const std::string& selector) const {
    const RuntimeClass* c = classOfObject(object);
    return c && c->instancesRespondToSelector(selector);
  }
  std::vector<std::string> classNames() const;

  // Answers by class name; all false for unknown classes.
  bool instancesRespondToSelector(const std::string& className, const std::string& selector) const;
  bool respondsToSelector(const std::string& className, const std::string& classSelector) const;
  bool conformsToProtocol(const std::string& className, const std::string& protocol) const;

  // Forgets every class and loader (tests).
  void reset();

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<RuntimeClass>> classes_;
  std::unordered_map<std::type_index, const RuntimeClass*> byType_;
  std::vector<Loader> loaded_;
  std::mutex loadMutex_;
  // Replaced classes are kept so that pointers handed out stay valid.
  std::vector<std::unique_ptr<RuntimeClass>> retired_;
};

// The platform's NSClassFromString over the shared registry.
inline const RuntimeClass* ClassFromString(const std::string& name) { return ClassRegistry::shared().classNamed(name); }
