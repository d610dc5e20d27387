// One interpreter instance: its initial and global scopes, object manager, instruction budget and
// the modules that scripts reach through require.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/measurement/script/ZMPDynamicProvider.h"
#include "sdk/measurement/script/ZMPRuntimeEntity.h"
#include "sdk/measurement/script/ZMPRuntimeValue.h"

class ZMPObjectManager;
class ZMPRequire;

class ZMPRuntime {
 public:
  // The scopes, the object manager (its first roots the two scopes), require over the module
  // provider with the "internal.platform" module, and a counter at zero.
  ZMPRuntime();
  // Drops the contents of every object the runtime made, so that the reference cycles scripts
  // build between scopes, closures, objects and modules are freed with it.
  ~ZMPRuntime();
  ZMPRuntime(const ZMPRuntime&) = delete;
  ZMPRuntime& operator=(const ZMPRuntime&) = delete;

  const ZMPScopeRef& initialScope() const { return initialScope_; }
  const ZMPScopeRef& globalScope() const { return globalScope_; }
  const std::shared_ptr<ZMPDynamicProvider>& moduleProvider() const { return moduleProvider_; }
  ZMPObjectManager& objectManager() const { return *objectManager_; }

  void setModuleCreator(ZMPDynamicProvider::ZMPModuleCreator creator, const ZMPString& name);
  // Converts and evaluates each entity in the global scope; the first error ends the run with
  // undefined. Control values do not stop it: the caller inspects the result.
  ZMPValueRef executeStatements(const std::vector<ZMPRuntimeEntity>& statements, Error* error);
  // One entity as a statement list of its own, in the global scope.
  ZMPValueRef executeStatement(const ZMPRuntimeEntity& statement, Error* error);
  // A new child of the global scope, for one run, so that what a run declares does not outlive it.
  ZMPScopeRef getRunScope() const;

  int64_t getInstructionCount() const;
  void resetInstructionCount();
  void addGarbageCollectionRoot(const std::shared_ptr<ZMPMarkable>& root);
  void collectGarbage();

  static int64_t runtimeVersion() { return 0; }

 private:
  std::shared_ptr<ZMPObjectManager> objectManager_;
  ZMPScopeRef initialScope_;
  ZMPScopeRef globalScope_;
  std::shared_ptr<ZMPDynamicProvider> moduleProvider_;
  std::shared_ptr<ZMPRequire> require_;
};
