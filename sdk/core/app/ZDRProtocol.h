// A protocol as the component container knows it: its name (the container's key) and, when made
// for a C++ interface, a test of whether an instance adopts it.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "sdk/core/app/ZDRComponentInstance.h"

class ZDRProtocol {
 public:
  // A protocol known by name only; every instance counts as adopting it.
  explicit ZDRProtocol(std::string name) : name_(std::move(name)) {}

  // The protocol of the interface P (any polymorphic class); an instance adopts it when the object
  // derives from P.
  template <class P> static ZDRProtocol of(std::string name) {
    ZDRProtocol protocol(std::move(name));
    protocol.adopts_ = [](const ZDRComponentInstance& instance) {
      return dynamic_cast<const P*>(&instance) != nullptr;
    };
    return protocol;
  }

  const std::string& name() const { return name_; }
  bool isAdoptedBy(const ZDRComponentInstance& instance) const { return !adopts_ || adopts_(instance); }

 private:
  std::string name_;
  std::function<bool(const ZDRComponentInstance&)> adopts_;
};
