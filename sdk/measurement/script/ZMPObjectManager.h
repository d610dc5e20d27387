// Tracks the maps, arrays and functions of a runtime for mark-and-sweep collection, and keeps the
// run's budget: the instruction counter and the allocation tally live here, out of reach of scripts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPRuntimeValue.h"

class ZMPObjectManager {
 public:
  ZMPObjectManager() = default;
  ZMPObjectManager(const ZMPObjectManager&) = delete;
  ZMPObjectManager& operator=(const ZMPObjectManager&) = delete;

  // Factories: the value is registered with the manager of the scope (if it has one).
  static ZMPValueRef mapValueWithScope(const ZMPScopeRef& scope);
  static ZMPValueRef arrayValueWithScope(const ZMPScopeRef& scope);
  static ZMPValueRef arrayValueWithArray(ZMPValueArray elements, const ZMPScopeRef& scope);
  // A new array of part of array (which must be an array value; anything else gives an empty one).
  static ZMPValueRef subarrayWithArray(const ZMPValueRef& array, size_t location, size_t length,
                                       const ZMPScopeRef& scope);
  static ZMPValueRef functionValueWithFunctionName(ZMPString functionName, std::vector<ZMPString> parameterNames,
                                                   ZMPValueArray statements, const ZMPScopeRef& definingScope);

  void addRoot(const std::shared_ptr<ZMPMarkable>& root);
  void addObject(const ZMPValueRef& object);
  void collectGarbage();
  // Drops the contents of every tracked object, reachable or not: the end of a runtime, whose
  // scopes and objects may reference each other in cycles that no collection would break.
  void releaseAllObjects();
  void mark();
  void sweep();
  // The tracked objects still alive, and the live roots.
  ZMPValueArray trackedObjects() const;
  std::vector<std::shared_ptr<ZMPMarkable>> roots() const;

  // The instruction budget step: fails with code 18 once the budget or the allocation tally is
  // used up; otherwise counts one evaluation. Does nothing while an error is pending.
  bool incrementInstructionCounter(Error* error);
  int64_t instructionCount() const { return instructionCount_; }
  // Evaluations allowed between resets: the standard budget unless the host (or a test that needs
  // many short runs) sets a smaller one.
  int64_t instructionLimit() const { return instructionLimit_; }
  void setInstructionLimit(int64_t limit);
  // A new run: the counter starts from zero, the allocation tally from the retained memory.
  void resetInstructionCount();
  size_t allocatedBytes() const { return allocatedBytes_; }
  // Estimate of the memory reachable from the roots at the last collection. A new run starts its
  // allocation tally from it, so that what programs keep from event to event counts too.
  size_t retainedBytes() const { return retainedBytes_; }

  // Adds to the tally of the manager whose run is evaluating on this thread (if any).
  static void noteAllocation(size_t bytes);
  // The manager whose run is evaluating on this thread, set by the outermost evaluation.
  static ZMPObjectManager* active();
  static void setActive(ZMPObjectManager* manager);
  static uint64_t nextMarkPass();

 private:
  std::vector<std::weak_ptr<ZMPMarkable>> roots_;
  std::vector<std::weak_ptr<ZMPRuntimeValue>> trackedObjects_;
  size_t compactionThreshold_ = 1024;
  int64_t instructionCount_ = 0;
  int64_t instructionLimit_ = kZMPInstructionBudget;
  size_t allocatedBytes_ = 0;
  size_t retainedBytes_ = 0;
};
