// require: module lookup by name through the runtime's provider, cached per name.
#include "sdk/measurement/script/ZMPRequire.h"

#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPCommandSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPReleaseQueue.h"

// Answers script calls to require. A call with unevaluated arguments evaluates them in the
// caller's scope and passes the values to the evaluated form, which does the lookup. That form
// tries modules_ first, then the provider, and stores what the provider returns. The stored
// references are pushed to the marker during collection and are dropped by releaseModules.
ZMPRequire::ZMPRequire(std::shared_ptr<ZMPDynamicProvider> provider)
    : ZMPFunctionValue(u"require"), provider_(std::move(provider)) {}

ZMPValueRef ZMPRequire::invokeWithArguments(const ZMPValueArray& arguments, const ZMPScopeRef& scope, Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error) || !ZMPCheckArgumentCount(arguments, 1, error)) return ZMPUndefined();
  // The argument count is checked first, so a call with the wrong number of arguments fails before
  // any argument is evaluated.
  ZMPValueArray values = ZMPEvaluateArguments(arguments, scope, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return invokeWithEvaluatedArguments(values, error);
}

ZMPValueRef ZMPRequire::invokeWithEvaluatedArguments(const ZMPValueArray& arguments, Error* error) {
  Error local;
  if (!error) error = &local;
  if (ZMPHasError(error) || !ZMPCheckArgumentCount(arguments, 1, error)) return ZMPUndefined();
  ZMPString name = arguments[0]->stringValueOrError(error);
  if (ZMPHasError(error)) return ZMPUndefined();
  auto it = modules_.find(name);
  if (it != modules_.end()) return it->second;
  if (!provider_) return ZMPUndefined();
  ZMPValueRef module = provider_->moduleForName(name, error);
  // An error, a null or an undefined result is not stored, so the next call with that name asks
  // the provider again.
  if (ZMPHasError(error) || !module || module->kind() == ZMPValueKind::Undefined) return ZMPUndefined();
  modules_.emplace(std::move(name), module);
  return module;
}

void ZMPRequire::releaseModules() {
  // Taking the map out first means that modules_ is already empty when the modules are freed.
  auto modules = std::move(modules_);
  modules_.clear();
  for (auto& entry : modules) {
    ZMPValueRef module = std::move(entry.second);
    switch (module->kind()) {
      case ZMPValueKind::Map:
      // A module whose property refers back to itself would otherwise keep its own count above
      // zero.
      case ZMPValueKind::Function: static_cast<ZMPObjectValue&>(*module).propertyMap().clear(); break;
      case ZMPValueKind::Array: static_cast<ZMPArrayValue&>(*module).propertyMap().clear(); break;
      default: break;
    }
    ZMPReleaseQueue::release(std::move(module));
  }
}

void ZMPRequire::pushReferences(ZMPMarker& marker) {
  ZMPFunctionValue::pushReferences(marker);
  for (const auto& entry : modules_) marker.push(entry.second.get());
}
