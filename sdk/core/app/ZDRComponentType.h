// Typed access to a container's instances.
#pragma once

#include <memory>

#include "sdk/core/app/ZDRComponentContainer.h"

class ZDRComponentType {
 public:
  static std::shared_ptr<ZDRComponentInstance> instanceForProtocol(const ZDRProtocol& protocol,
                                                                   ZDRComponentContainer* container) {
    return container ? container->instanceForProtocol(protocol) : nullptr;
  }
  // The instance as P; nullptr when there is none or it does not derive from P.
  template <class P>
  static std::shared_ptr<P> instanceForProtocol(const ZDRProtocol& protocol, ZDRComponentContainer* container) {
    return std::dynamic_pointer_cast<P>(instanceForProtocol(protocol, container));
  }
};
