// Module creators by name: what require hands to scripts is made here on first use.
#pragma once

#include <functional>
#include <unordered_map>

#include "sdk/measurement/script/ZMPRuntimeValue.h"

class ZMPDynamicProvider {
 public:
  using ZMPModuleCreator = std::function<ZMPValueRef()>;

  // Registers (or replaces) the creator of a module.
  void setModuleCreator(ZMPModuleCreator creator, const ZMPString& name);
  // A new module from its creator; undefined without error when no creator is registered under
  // the name; code 15 when the creator made nothing.
  ZMPValueRef moduleForName(const ZMPString& name, Error* error) const;

 private:
  std::unordered_map<ZMPString, ZMPModuleCreator> moduleCreators_;
};
