// One class as the object runtime knows it: name, superclass, protocols, selectors and a factory.
#pragma once

#include <functional>
#include <set>
#include <shared_mutex>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/foundation/Value.h"

class RuntimeClass {
 public:
  using Factory = std::function<Value()>;

  // An instance variable a class declares: its name, its type encoding ("@" or "@\"Name\"" for
  // an object reference, "q", "i", "B"... for plain values) and how to read it from an instance.
  struct InstanceVariable {
    std::string name{};
    std::string typeEncoding{};
    std::function<Value(const Value& object)> read{};
  };

  struct Description {
    std::string name{};
    std::string superclassName{};  // empty for a root class
    std::vector<std::string> protocols{};
    std::vector<std::string> instanceSelectors{};
    std::vector<std::string> classSelectors{};
    Factory factory{};                                  // makes a new instance (Value::object), may be empty
    const std::type_info* type = nullptr;               // the C++ type of instances, for classOfObject
    std::vector<InstanceVariable> instanceVariables{};  // declared by this class itself, in order
  };

  explicit RuntimeClass(Description description);

  const std::string& name() const { return d_.name; }
  const std::string& superclassName() const { return d_.superclassName; }
  // The registered superclass, nullptr for a root class or one not (yet) registered.
  const RuntimeClass* superclass() const;
  const std::type_info* type() const { return d_.type; }
  // The variables this class declares itself (not its superclasses'), in declaration order.
  const std::vector<InstanceVariable>& instanceVariables() const { return d_.instanceVariables; }

  // These walk the superclass chain, as the platform's runtime does.
  bool conformsToProtocol(const std::string& protocol) const;
  bool instancesRespondToSelector(const std::string& selector) const;
  bool respondsToSelector(const std::string& classSelector) const;
  bool isSubclassOfClass(const std::string& className) const;

  // A new instance from the factory; null when the class has none.
  Value createInstance() const;
  bool hasFactory() const { return static_cast<bool>(d_.factory); }

 private:
  friend class ClassRegistry;
  Description d_;
  bool hasSelector(const std::set<std::string>& set, const std::string& selector) const;
  void addSelector(std::set<std::string>& set, const std::string& selector);

  // Selectors can be added while others ask (methods added at run time).
  mutable std::shared_mutex mutex_;
  std::set<std::string> protocols_;
  std::set<std::string> instanceSelectors_;
  std::set<std::string> classSelectors_;
};
