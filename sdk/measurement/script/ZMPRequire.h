// The script's require function: one module object per name for the life of the runtime.
#pragma once

#include <memory>
#include <unordered_map>

#include "sdk/measurement/script/ZMPDynamicProvider.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"

class ZMPRequire : public ZMPFunctionValue {
 public:
  explicit ZMPRequire(std::shared_ptr<ZMPDynamicProvider> provider);

  const std::shared_ptr<ZMPDynamicProvider>& provider() const { return provider_; }
  // Exactly one argument, the module name; a module made before is returned again.
  ZMPValueRef invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) override;
  ZMPValueRef invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) override;
  // Forgets the modules and empties their properties: the end of the runtime, whose scripts may
  // have made modules reference each other or themselves.
  void releaseModules();

 protected:
  // The modules are reachable through require: properties scripts set on them stay alive.
  void pushReferences(ZMPMarker& marker) override;

 private:
  std::shared_ptr<ZMPDynamicProvider> provider_;
  std::unordered_map<ZMPString, ZMPValueRef> modules_;
};
