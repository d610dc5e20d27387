// One component of an SDK library: the protocol it serves, when its instance is made, and how.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "sdk/core/app/ZDRComponentInstance.h"
#include "sdk/core/app/ZDRDependency.h"
#include "sdk/core/app/ZDRProtocol.h"

class ZDRComponentContainer;

// When the container makes a component's instance.
enum ZDRInstantiationTiming : int64_t {
  ZDRInstantiationTimingLazy = 0,               // on first request
  ZDRInstantiationTimingAlwaysEager = 1,        // when the app is configured
  ZDRInstantiationTimingEagerInDefaultApp = 2,  // when the default app is configured; lazy in other apps
};

class ZDRComponent {
 public:
  // Makes the instance; sets *isCacheable (false on entry) when the container should keep it.
  using ZDRComponentCreationBlock =
      std::function<std::shared_ptr<ZDRComponentInstance>(ZDRComponentContainer& container, bool* isCacheable)>;

  ZDRComponent(ZDRProtocol protocol, int64_t instantiationTiming,
               std::vector<std::shared_ptr<ZDRDependency>> dependencies, ZDRComponentCreationBlock creationBlock)
      : protocol_(std::move(protocol)), instantiationTiming_(instantiationTiming),
        dependencies_(std::move(dependencies)), creationBlock_(std::move(creationBlock)) {}

  // Lazy, with no dependencies.
  static std::shared_ptr<ZDRComponent> componentWithProtocol(ZDRProtocol protocol,
                                                             ZDRComponentCreationBlock creationBlock) {
    return componentWithProtocol(std::move(protocol), ZDRInstantiationTimingLazy, {}, std::move(creationBlock));
  }
  static std::shared_ptr<ZDRComponent> componentWithProtocol(ZDRProtocol protocol, int64_t instantiationTiming,
                                                             std::vector<std::shared_ptr<ZDRDependency>> dependencies,
                                                             ZDRComponentCreationBlock creationBlock) {
    return std::make_shared<ZDRComponent>(std::move(protocol), instantiationTiming, std::move(dependencies),
                                          std::move(creationBlock));
  }

  const ZDRProtocol& protocol() const { return protocol_; }
  int64_t instantiationTiming() const { return instantiationTiming_; }
  const std::vector<std::shared_ptr<ZDRDependency>>& dependencies() const { return dependencies_; }
  const ZDRComponentCreationBlock& creationBlock() const { return creationBlock_; }

 private:
  ZDRProtocol protocol_;
  int64_t instantiationTiming_;
  std::vector<std::shared_ptr<ZDRDependency>> dependencies_;
  ZDRComponentCreationBlock creationBlock_;
};
