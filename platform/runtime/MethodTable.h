// Replaceable method implementations keyed by class, selector and kind: the explicit hook points
// where code replaces methods (the platform's method swizzling). A class that allows replacement
// installs its own implementation here and calls through implementation(); a replacement gets the
// implementation it displaced so it can call through to it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <tuple>
#include <typeinfo>

#include "platform/foundation/Exception.h"

class MethodTable {
 public:
  static MethodTable& shared();

  // Installs a class's own implementation; it also stays available as originalImplementation.
  template <class Signature>
  void setImplementation(const std::string& className, const std::string& selector, bool classMethod,
                         std::function<Signature> function) {
    store(className, selector, classMethod, wrap(std::move(function)), true);
  }

  // Replaces the implementation and returns the one in force before (own or inherited; empty when
  // none), as the platform's method replacement does.
  template <class Signature>
  std::function<Signature> replaceImplementation(const std::string& className, const std::string& selector,
                                                 bool classMethod, std::function<Signature> function) {
    Entry previous = exchange(className, selector, classMethod, wrap(std::move(function)));
    return unwrap<Signature>(previous, className, selector);
  }

  // The implementation in force for the class, looked up through its superclasses (from the class
  // registry); empty when there is none.
  template <class Signature>
  std::function<Signature> implementation(const std::string& className, const std::string& selector,
                                          bool classMethod = false) const {
    return unwrap<Signature>(lookup(className, selector, classMethod, false), className, selector);
  }
  // The class's first installed implementation, before any replacement.
  template <class Signature>
  std::function<Signature> originalImplementation(const std::string& className, const std::string& selector,
                                                  bool classMethod = false) const {
    return unwrap<Signature>(lookup(className, selector, classMethod, true), className, selector);
  }

  bool hasImplementation(const std::string& className, const std::string& selector, bool classMethod = false) const {
    return static_cast<bool>(lookup(className, selector, classMethod, false).function);
  }

  // Forgets every entry (tests).
  void reset();

 private:
  struct Entry {
    std::shared_ptr<void> function;  // a std::function<Signature>
    const std::type_info* type = nullptr;
  };
  struct Slot {
    Entry current;
    Entry original;
  };
  using Key = std::tuple<std::string, std::string, bool>;

  template <class Signature> static Entry wrap(std::function<Signature> function) {
    if (!function) return Entry{};
    return Entry{std::make_shared<std::function<Signature>>(std::move(function)), &typeid(std::function<Signature>)};
  }
  template <class Signature>
  static std::function<Signature> unwrap(const Entry& entry, const std::string& className,
                                         const std::string& selector) {
    if (!entry.function) return {};
    if (*entry.type != typeid(std::function<Signature>))
      Exception::raise(kInvalidArgumentException,
                       "Implementation of " + className + " " + selector + " has another signature");
    return *static_cast<std::function<Signature>*>(entry.function.get());
  }

  void store(const std::string& className, const std::string& selector, bool classMethod, Entry entry, bool original);
  Entry exchange(const std::string& className, const std::string& selector, bool classMethod, Entry entry);
  Entry lookup(const std::string& className, const std::string& selector, bool classMethod, bool original) const;

  mutable std::shared_mutex mutex_;
  std::map<Key, Slot> slots_;
};
