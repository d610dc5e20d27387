// The interpreter instance.
#include "sdk/measurement/script/ZMPRuntime.h"

#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPEvaluator.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPRequire.h"
#include "sdk/measurement/script/ZMPRuntimeEntityConverter.h"
#include "sdk/measurement/script/ZMPRuntimePlatform.h"
#include "sdk/measurement/script/ZMPScope.h"

// Owns the state of one interpreter and runs program entities in two steps: conversion to a
// runtime value, then evaluation in the global scope. One object manager serves the whole runtime:
// it is activated around each statement, keeps the instruction count and holds the collection
// roots. Modules are registered with the provider that require also holds, so a creator added
// after construction is still within its reach.
ZMPRuntime::ZMPRuntime()
    : objectManager_(std::make_shared<ZMPObjectManager>()), initialScope_(std::make_shared<ZMPScope>()),
      moduleProvider_(std::make_shared<ZMPDynamicProvider>()) {
  initialScope_->setObjectManager(objectManager_);
  globalScope_ = initialScope_->createChildScope();
  objectManager_->addRoot(initialScope_);
  objectManager_->addRoot(globalScope_);
  require_ = std::make_shared<ZMPRequire>(moduleProvider_);
  globalScope_->addValue(require_, u"require");
  setModuleCreator([] { return std::make_shared<ZMPRuntimePlatform>(); }, u"internal.platform");
  resetInstructionCount();
}

ZMPRuntime::~ZMPRuntime() {
  // Destroying the members alone would not free a cycle: a closure stored in a scope and referring
  // back to it keeps both counts above zero. The modules and both scopes are therefore emptied
  // while the manager still exists, and the manager releases its objects last.
  require_->releaseModules();
  globalScope_->propertyMap().clear();
  initialScope_->propertyMap().clear();
  objectManager_->releaseAllObjects();
}

void ZMPRuntime::setModuleCreator(ZMPDynamicProvider::ZMPModuleCreator creator, const ZMPString& name) {
  moduleProvider_->setModuleCreator(std::move(creator), name);
}

ZMPValueRef ZMPRuntime::executeStatements(const std::vector<ZMPRuntimeEntity>& statements, Error* error) {
  Error local;
  if (!error) error = &local;
  ZMPValueRef result = ZMPUndefined();
  for (const auto& entity : statements) {
    // Each result replaces the one before: three statements give the third one's value, and an
    // empty list gives undefined. After an error the remaining statements are not run, but what
    // earlier ones did to the global scope stays.
    result = executeStatement(entity, error);
    if (ZMPHasError(error)) return ZMPUndefined();
  }
  return result;
}

ZMPValueRef ZMPRuntime::executeStatement(const ZMPRuntimeEntity& entity, Error* error) {
  Error local;
  if (!error) error = &local;
  // The statement is converted within the run, at its charge and under its CPU clock.
  ZMPObjectManager::Activation activation(objectManager_.get());
  ZMPValueRef statement = ZMPRuntimeEntityConverter::runtimeValueFromRuntimeEntity(entity, error);
  // A failed conversion returns here, so a partly converted statement is never evaluated.
  if (ZMPHasError(error)) return ZMPUndefined();
  ZMPValueRef result = ZMPEvaluator::evaluateStatement(statement, globalScope_, error);
  if (ZMPHasError(error)) return ZMPUndefined();
  return result;
}

ZMPScopeRef ZMPRuntime::getRunScope() const { return globalScope_->createChildScope(); }

int64_t ZMPRuntime::getInstructionCount() const { return objectManager_->instructionCount(); }

void ZMPRuntime::resetInstructionCount() { objectManager_->resetInstructionCount(); }

void ZMPRuntime::addGarbageCollectionRoot(const std::shared_ptr<ZMPMarkable>& root) { objectManager_->addRoot(root); }

void ZMPRuntime::collectGarbage() { objectManager_->collectGarbage(); }
