// Method replacement through the object runtime's hook tables (the platform's method swizzling):
// replace a class's method with a block, read the implementation in force, ask whether a class
// has a method, and list an object's object-valued instance variables. Replacements and reads are serialised on one
// queue, process-wide.
//
//   ZUTSwizzler::swizzleClass<void(Screen&)>("Screen", "viewDidAppear:", false, [](Screen& s) { ... });
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/runtime/MethodTable.h"

class DispatchQueue;

inline constexpr const char* kZUTSwizzlerQueueLabel = "com.zoderi.ZUTSwizzler";

class ZUTSwizzler {
 public:
  // Puts block in the class under the selector when the class has (or inherits) that method: its
  // own method is replaced, an inherited one is added to the class (the superclass keeps its own).
  // Nothing happens when there is no such method. Must not be called from the swizzler's queue.
  template <class Signature>
  static void swizzleClass(const std::string& className, const std::string& selector, bool isClassSelector,
                           std::function<Signature> block) {
    runOnQueue([&] {
      if (!MethodTable::shared().hasImplementation(className, selector, isClassSelector)) return;
      MethodTable::shared().replaceImplementation<Signature>(className, selector, isClassSelector, std::move(block));
    });
  }

  // The implementation in force (own or inherited); empty for a missing class, selector or method.
  template <class Signature>
  static std::function<Signature> currentImplementationForClass(const std::string& className,
                                                                const std::string& selector, bool isClassSelector) {
    if (className.empty() || selector.empty()) return {};
    std::function<Signature> implementation;
    runOnQueue([&] {
      implementation = MethodTable::shared().implementation<Signature>(className, selector, isClassSelector);
    });
    return implementation;
  }

  // Whether the class (or a superclass) declares the method.
  static bool selectorExistsInClass(const std::string& selector, const std::string& className, bool isClassSelector);

  // The current values of the object-reference instance variables that the object's own class
  // declares (not its superclasses'), in declaration order; unset variables are left out. Empty
  // for an object of a class the runtime does not know.
  static std::vector<Value> ivarObjectsForObject(const Value& object);

 private:
  static void runOnQueue(const std::function<void()>& work);
};
