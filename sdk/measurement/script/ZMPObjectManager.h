// Tracks the maps, arrays and functions of a runtime for mark-and-sweep collection, and keeps the
// run's budget: the instruction counter and the allocation tally live here, out of reach of scripts.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPMarker.h"
#include "sdk/measurement/script/ZMPRegularExpression.h"
#include "sdk/measurement/script/ZMPRuntimeValue.h"
#include "sdk/measurement/script/ZMPStorage.h"

class ZMPObjectManager {
 public:
  // The manager's allocation limit joins the capacity of the large-block cache while it lives.
  ZMPObjectManager();
  ~ZMPObjectManager();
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
  // Collects what the roots no longer reach, within the CPU time of the run that just ended (its
  // limit and kZMPCollectionCpuTimeNanoseconds besides; the smaller allowance of
  // kZMPCollectionCpuTimeAfterDeadlineNanoseconds after a run that the deadline stopped). False
  // when time ran out first: nothing unreachable was freed, and the next run starts by collecting
  // again.
  bool collectGarbage();
  // Thread CPU time the last collection took, in nanoseconds.
  int64_t lastCollectionCpuTime() const { return lastCollectionCpuTime_; }
  // Thread CPU time a collection may add to its run's: kZMPCollectionCpuTimeNanoseconds unless the
  // host (or a test) sets less.
  int64_t collectionCpuTimeLimit() const { return collectionCpuTimeLimit_; }
  void setCollectionCpuTimeLimit(int64_t nanoseconds);
  // True while a collection that ran out of time waits for the next run.
  bool collectionPending() const { return collectionPending_; }
  // Drops the contents of every tracked object, reachable or not: the end of a runtime, whose
  // scopes and objects may reference each other in cycles that no collection would break.
  void releaseAllObjects();
  // A whole collection, without any bound of time (tests and tools).
  void mark();
  void sweep();
  // The tracked objects still alive, and the live roots.
  ZMPValueArray trackedObjects() const;
  std::vector<std::shared_ptr<ZMPMarkable>> roots() const;

  // The instruction budget step: fails with code 18 once the budget or the allocation tally is
  // used up; otherwise counts one evaluation. Does nothing while an error is pending.
  bool incrementInstructionCounter(Error* error) {
    if (ZMPHasError(error)) return false;
    if (work_ >= nextClockRead_ && !readClock(error)) return false;
    if (work_ >= instructionLimit_ * kZMPWorkPerInstruction || allocatedBytes_ > allocationLimit_)
      return failSpent(error);
    work_ += kZMPWorkPerInstruction;
    return true;
  }
  // Evaluations so far, with the other work of the run counted at its price (ZMPLimits.h).
  int64_t instructionCount() const { return work_ / kZMPWorkPerInstruction; }
  int64_t work() const { return work_; }
  // Evaluations allowed between resets: the standard budget unless the host (or a test that needs
  // many short runs) sets a smaller one.
  int64_t instructionLimit() const { return instructionLimit_; }
  void setInstructionLimit(int64_t limit);
  // A new run: the counter starts from the work of the last collection (zero before any), the
  // allocation tally from the retained memory.
  void resetInstructionCount();
  size_t allocatedBytes() const { return allocatedBytes_; }
  // Bytes a run may allocate (with what it starts from): kZMPDefaultRunAllocation unless the host
  // sets another limit, clamped to [kZMPMinimumRunAllocation, kZMPMaximumRunAllocation].
  size_t allocationLimit() const { return allocationLimit_; }
  void setAllocationLimit(size_t bytes);
  // True while neither the instruction budget, the allocation limit nor the CPU time is used up
  // (the time as of the last read of the clock).
  bool withinBudget() const {
    return work_ <= instructionLimit_ * kZMPWorkPerInstruction && allocatedBytes_ <= allocationLimit_ && !outOfTime_;
  }
  // Thread CPU time a run may take: kZMPRunCpuTimeNanoseconds unless the host (or a test) sets
  // less.
  int64_t cpuTimeLimit() const { return cpuTimeLimit_; }
  void setCpuTimeLimit(int64_t nanoseconds);
  // Thread CPU time the run has taken so far (read now), and whether the run was stopped by it.
  int64_t cpuTimeUsed();
  // Whether the run's CPU time is past `until`. The thread's CPU clock is a system call (on a
  // virtual machine an exit to the host, where a loaded host may take the processor away); the
  // monotonic clock is not, and the thread cannot have run longer than the monotonic time since
  // its clock was last read: while that bound stays under `until`, the clock is not read at all.
  bool pastCpuTime(int64_t until);
  bool isOutOfTime() const { return outOfTime_; }
  // Reads the clock of the run evaluating on this thread (none: true): false, with the budget
  // error stated as a time, once the run has taken its CPU time. Native operations that work
  // through long inputs call it between chunks, whatever their work is priced at.
  static bool checkTime(Error* error);
  // Whether the CPU time left to the run evaluating on this thread (none: true) covers work of
  // that price, at the rate at which the standard budget's work is given the run's CPU time: work
  // that cannot be stopped once it starts (the engine's compile of a pattern) starts only then,
  // so that it cannot carry the run past its time. False with the budget error when it does not.
  static bool hasTimeFor(int64_t work, Error* error);
  // Freeing within the run's time. What a run drops is freed as it drops it, one object at a time
  // through the release queue (ZMPReleaseQueue), which asks here before each object: once the run
  // (or the collection after it) is past its CPU time, what is left is put off instead, so that
  // freeing the large texts, arrays and maps an event made cannot stretch its time without bound.
  // What was put off is freed by the collection after the run as far as its time allows, and the
  // rest first thing in the next run, under that run's clock; until then the next run's
  // allocation tally starts from all the memory the last one ended with.
  bool mayReleaseNow();
  void deferReleases(std::vector<std::shared_ptr<void>>& objects);
  size_t deferredReleases() const { return deferred_.size(); }
  // Estimate of the memory reachable from the roots at the last collection. A new run starts its
  // allocation tally from it, so that what programs keep from event to event counts too.
  size_t retainedBytes() const { return retainedBytes_; }
  ZMPRegularExpressionCache& regularExpressions() { return regularExpressions_; }

  // Adds to the tally of the manager whose run is evaluating on this thread (if any), and charges
  // the allocation as work.
  static void noteAllocation(size_t bytes);
  // A block of that many bytes allocated and filled at once when a table or an element list grows
  // (its new buckets or slots): charged as work at what it costs, fresh memory from the system when
  // large. The tally counts the slots where they are added.
  static void chargeBlock(size_t bytes) { chargeWork(blockWork(bytes)); }
  static bool chargeBlock(size_t bytes, Error* error) { return chargeWork(blockWork(bytes), error); }
  static int64_t blockWork(size_t bytes) {
    return kZMPWorkPerAllocation +
           priced(bytes, bytes >= kZMPFreshAllocationBytes ? kZMPWorkPerFreshByte : kZMPWorkPerAllocatedByte);
  }
  // Charges work to the run evaluating on this thread (none: nothing happens). The forms with an
  // error fail with code 18 when the run's budget or memory is then used up, so that the caller
  // can stop before doing the work; the others leave the failure to the next evaluation.
  static void chargeWork(int64_t units);
  static bool chargeWork(int64_t units, Error* error);
  // `count` things at `price` units each (saturating: the count only has to pass the budget).
  static void charge(size_t count, int64_t price) { chargeWork(priced(count, price)); }
  static bool charge(size_t count, int64_t price, Error* error) { return chargeWork(priced(count, price), error); }
  // A text of that many code units made: its memory is tallied (temporary texts too, so that no
  // run holds more than its allocation limit at once) and filling it is charged.
  static bool chargeTextMade(size_t codeUnits, Error* error = nullptr) {
    noteAllocation(codeUnits * sizeof(char16_t));
    return charge(codeUnits, kZMPWorkPerCodeUnitMade, error);
  }
  // Code units read, compared or hashed at memory speed.
  static void chargeText(size_t codeUnits) { charge(codeUnits, kZMPWorkPerCodeUnit); }
  static void chargeElements(size_t steps) { charge(steps, kZMPWorkPerElement); }
  static bool chargeElements(size_t steps, Error* error) { return charge(steps, kZMPWorkPerElement, error); }
  static bool chargeInstructions(int64_t count, Error* error) {
    return chargeWork(count > 0 ? priced(static_cast<size_t>(count), kZMPWorkPerInstruction) : 0, error);
  }
  static int64_t priced(size_t count, int64_t price) {
    constexpr size_t kSaturated = size_t(1) << 50;
    return static_cast<int64_t>(count > kSaturated / static_cast<size_t>(price) ? kSaturated
                                                                                : count * static_cast<size_t>(price));
  }

  // What the allocator spends on the runtime's objects (object, control block, allocator header,
  // heap storage), for the allocation tally and the retained-memory estimate.
  // An object of that size with the header and control block that come with it.
  static constexpr size_t bytesOfObject(size_t size) { return size + kAllocationOverhead; }
  static size_t bytesOfString(size_t length);
  static size_t bytesOfNumber();
  static size_t bytesOfMap();
  static size_t bytesOfArray();
  static size_t bytesOfFunction(size_t statements, size_t parameters);
  // One property binding (hash node, bucket, heap name).
  static size_t bytesOfProperty(size_t nameLength);
  // One element slot, with the spare capacity a growing vector keeps.
  static constexpr size_t bytesOfSlots(size_t n) { return n * 2 * sizeof(ZMPValueRef); }
  // The manager whose run is evaluating on this thread, set by the outermost evaluation.
  static ZMPObjectManager* active() { return activeManager_; }
  static void setActive(ZMPObjectManager* manager) { activeManager_ = manager; }
  // Makes a manager the active one (unless it is null or active already) for the life of the
  // object, and then restores the one that was active.
  class Activation {
   public:
    explicit Activation(ZMPObjectManager* manager) : saved_(activeManager_) {
      if (manager && manager != saved_) activeManager_ = manager;
    }
    ~Activation() {
      if (activeManager_ != saved_) activeManager_ = saved_;
    }
    Activation(const Activation&) = delete;
    Activation& operator=(const Activation&) = delete;

   private:
    ZMPObjectManager* saved_;
  };
  static uint64_t nextMarkPass();

 private:
  // The allocator's header and the shared pointer's control block that come with every value.
  static constexpr size_t kAllocationOverhead = 16 + 16;

  static bool failSpent(Error* error);
  // One collection that stops once the run's CPU clock passes `until`: false then.
  bool collectUntil(int64_t until);
  bool markUntil(int64_t until);
  bool sweepUntil(int64_t until);
  // Frees what was put off, a chunk at a time, until the run's CPU clock passes `until`: true once
  // nothing is left.
  bool releaseDeferredUntil(int64_t until);
  // Lets releases go on until the run's CPU clock passes `until`.
  void allowReleasesUntil(int64_t until);
  // Reads the thread's CPU clock; false (with the error) when the run is past its time. The next
  // read is due after kZMPWorkPerClockRead more work.
  bool readClock(Error* error);
  void failOutOfTime(Error* error) const;
  static int64_t wallClock();
  static inline thread_local ZMPObjectManager* activeManager_ = nullptr;

  std::vector<std::weak_ptr<ZMPMarkable>> roots_;
  // The tracking list of a program that keeps many objects is a large block: kept by the
  // large-block cache from one event to the next instead of faulted in afresh when it grows.
  using TrackedObjects =
      std::vector<std::weak_ptr<ZMPRuntimeValue>, ZMPStorageAllocator<std::weak_ptr<ZMPRuntimeValue>>>;
  TrackedObjects trackedObjects_;
  size_t compactionThreshold_ = 1024;
  int64_t work_ = 0;
  int64_t instructionLimit_ = kZMPInstructionBudget;
  size_t allocatedBytes_ = 0;
  size_t allocationLimit_ = kZMPDefaultRunAllocation;
  size_t retainedBytes_ = 0;
  // Work of the last collection, in work units.
  int64_t collectionWork_ = 0;
  // The work count at which the CPU clock is next read.
  int64_t nextClockRead_ = 0;
  // The last collection's CPU time, whether it stopped short and waits to finish, and its limit.
  int64_t lastCollectionCpuTime_ = 0;
  bool collectionPending_ = false;
  int64_t collectionCpuTimeLimit_ = kZMPCollectionCpuTimeNanoseconds;
  // The run's CPU time: its limit, the thread it runs on, that thread's clock when the run started
  // there, and the time it took on threads it ran on before (a run normally stays on one).
  int64_t cpuTimeLimit_ = kZMPRunCpuTimeNanoseconds;
  int64_t cpuStart_ = 0;
  int64_t cpuEarlier_ = 0;
  int64_t cpuLastRead_ = 0;
  // The monotonic clock just before the last read of the thread's.
  int64_t wallLastRead_ = 0;
  unsigned long runThread_ = 0;
  bool outOfTime_ = false;
  ZMPRegularExpressionCache regularExpressions_;
  // Objects whose freeing was put off, the CPU time until which releases may go on, whether they
  // were stopped, and the objects freed since the clock was last read for them.
  std::vector<std::shared_ptr<void>> deferred_;
  int64_t releaseUntil_ = kZMPRunCpuTimeNanoseconds;
  bool releasesStopped_ = false;
  size_t releasesSinceClockRead_ = 0;
  // The mark pass's work list, kept from one collection to the next so that its memory is not
  // fresh (and faulted in page by page) each time.
  std::vector<ZMPMarkable*> markStack_;
};
