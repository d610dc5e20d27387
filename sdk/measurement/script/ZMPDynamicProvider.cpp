// The module creators of a runtime.
#include "sdk/measurement/script/ZMPDynamicProvider.h"

#include "sdk/measurement/script/ZMPError.h"

// Stores creators and runs one at every lookup; no module is kept, so asking twice runs the
// creator twice.
void ZMPDynamicProvider::setModuleCreator(ZMPModuleCreator creator, const ZMPString& name) {
  moduleCreators_[name] = std::move(creator);
}

ZMPValueRef ZMPDynamicProvider::moduleForName(const ZMPString& name, Error* error) const {
  auto it = moduleCreators_.find(name);
  // An empty std::function counts as unregistered, because calling it would throw.
  if (it == moduleCreators_.end() || !it->second) return ZMPUndefined();
  ZMPValueRef module = it->second();
  if (!module) {
    ZMPSetError(error, kZMPErrorNoModule);
    return ZMPUndefined();
  }
  return module;
}
