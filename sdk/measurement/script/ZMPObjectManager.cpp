// Object tracking, mark-and-sweep and the run budget.
#include "sdk/measurement/script/ZMPObjectManager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <pthread.h>
#include <string>

#include "platform/foundation/Clock.h"
#include "sdk/measurement/script/ZMPArrayValue.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPFunctionValue.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPMapValue.h"
#include "sdk/measurement/script/ZMPNumberValue.h"
#include "sdk/measurement/script/ZMPScope.h"
#include "sdk/measurement/script/ZMPStorage.h"
#include "sdk/measurement/script/ZMPStringValue.h"

namespace {
std::atomic<uint64_t> markPasses{0};

// Tracked objects get their own block (not one joint with their reference counts): the tracking
// list holds weak references, and with a joint block a freed object's memory would stay taken
// until the next collection drops the reference.
template <class T, class... Args> std::shared_ptr<T> makeTracked(Args&&... args) {
  return ZMPMakeSharedApart<T>(std::forward<Args>(args)...);
}

// A tracked object is looked at by the sweep of every collection it lives through, and marked by
// each while it is reachable, it and the parts it holds: its first collection is charged when it is
// made.
void track(const ZMPValueRef& object, const ZMPScopeRef& scope) {
  if (!scope) return;
  ZMPObjectManager::chargeWork(kZMPWorkPerSweep + 2 * kZMPWorkPerMarkVisit);
  if (ZMPObjectManager* manager = scope->objectManager()) manager->addObject(object);
}
}  // namespace

ZMPValueRef ZMPObjectManager::mapValueWithScope(const ZMPScopeRef& scope) {
  noteAllocation(bytesOfMap());
  ZMPValueRef map = makeTracked<ZMPMapValue>();
  track(map, scope);
  return map;
}

ZMPValueRef ZMPObjectManager::arrayValueWithScope(const ZMPScopeRef& scope) {
  return arrayValueWithArray(ZMPValueArray(), scope);
}

ZMPValueRef ZMPObjectManager::arrayValueWithArray(ZMPValueArray elements, const ZMPScopeRef& scope) {
  // The elements were copied into the list, or will be freed with the array.
  noteAllocation(bytesOfArray() + bytesOfSlots(elements.size()));
  chargeElements(elements.size());
  ZMPValueRef array = makeTracked<ZMPArrayValue>(std::move(elements));
  track(array, scope);
  return array;
}

ZMPValueRef ZMPObjectManager::subarrayWithArray(const ZMPValueRef& array, size_t location, size_t length,
                                                const ZMPScopeRef& scope) {
  ZMPValueArray elements;
  if (array && array->kind() == ZMPValueKind::Array)
    elements = static_cast<const ZMPArrayValue&>(*array).subarrayWithRange(location, length);
  return arrayValueWithArray(std::move(elements), scope);
}

ZMPValueRef ZMPObjectManager::functionValueWithFunctionName(ZMPString functionName,
                                                            std::vector<ZMPString> parameterNames,
                                                            ZMPValueArray statements,
                                                            const ZMPScopeRef& definingScope) {
  // A function is several allocations (its object, its control block, its parameter list and its
  // shared body) besides the one noted, and a closure keeps its defining scope alive.
  noteAllocation(bytesOfFunction(statements.size(), parameterNames.size()));
  chargeWork(kZMPWorkPerFunctionMade);
  chargeElements(statements.size() + parameterNames.size());
  ZMPValueRef function = makeTracked<ZMPFunctionValue>(std::move(functionName), std::move(parameterNames),
                                                       std::move(statements), definingScope);
  track(function, definingScope);
  return function;
}

ZMPObjectManager::ZMPObjectManager() { ZMPLargeBlocks::addCapacity(allocationLimit_); }

ZMPObjectManager::~ZMPObjectManager() {
  // What was put off is freed now, with no run to bound (the runtime is going away).
  std::vector<std::shared_ptr<void>> deferred = std::move(deferred_);
  deferred.clear();
  ZMPLargeBlocks::removeCapacity(allocationLimit_);
}

void ZMPObjectManager::addRoot(const std::shared_ptr<ZMPMarkable>& root) {
  if (root) roots_.push_back(root);
}

void ZMPObjectManager::addObject(const ZMPValueRef& object) {
  if (!object) return;
  // Drop references of freed objects from time to time, so that a long run that makes many
  // short-lived objects keeps the list proportional to the live ones.
  if (trackedObjects_.size() >= compactionThreshold_) {
    std::erase_if(trackedObjects_, [](const std::weak_ptr<ZMPRuntimeValue>& w) { return w.expired(); });
    compactionThreshold_ = std::max<size_t>(1024, trackedObjects_.size() * 2);
  }
  trackedObjects_.push_back(object);
}

bool ZMPObjectManager::collectGarbage() {
  // The collection belongs to the run that made the garbage: it may take what is left of the
  // run's time, and the allowance of a collection beyond it, and no more: a run that went past its
  // limit (by the last chunk it did) leaves the collection less, and what it cannot finish (its
  // marking, or freeing what was put off) waits for the next run. After a run that the deadline
  // stopped, the allowance is the smaller one.
  const int64_t allowance = outOfTime_
                                ? std::min(collectionCpuTimeLimit_, kZMPCollectionCpuTimeAfterDeadlineNanoseconds)
                                : collectionCpuTimeLimit_;
  return collectUntil(cpuTimeLimit_ + allowance);
}

void ZMPObjectManager::setCollectionCpuTimeLimit(int64_t nanoseconds) {
  collectionCpuTimeLimit_ = std::clamp<int64_t>(nanoseconds, 0, kZMPCollectionCpuTimeNanoseconds);
}

bool ZMPObjectManager::collectUntil(int64_t until) {
  const int64_t started = Clock::threadCPUTimeNanoseconds();
  // What the sweep drops is freed under the same bound, and so is what the run put off.
  Activation activation(this);
  allowReleasesUntil(until);
  const bool done = markUntil(until) && sweepUntil(until);
  collectionPending_ = !done;
  const bool released = releaseDeferredUntil(until);
  // Unfinished, it freed nothing that can be counted on: the next run starts from all the memory
  // this one ended with.
  if (!done || !released) retainedBytes_ = std::max(retainedBytes_, allocatedBytes_);
  lastCollectionCpuTime_ = Clock::threadCPUTimeNanoseconds() - started;
  return done;
}

void ZMPObjectManager::releaseAllObjects() {
  {
    std::vector<std::shared_ptr<void>> deferred = std::move(deferred_);
    deferred_.clear();
  }
  TrackedObjects tracked = std::move(trackedObjects_);
  trackedObjects_.clear();
  for (const auto& weak : tracked) {
    if (ZMPValueRef object = weak.lock()) {
      object->sweep();  // a marked object only loses its mark: sweep once more to drop it
      object->sweep();
    }
  }
}

void ZMPObjectManager::mark() { markUntil(INT64_MAX); }

void ZMPObjectManager::sweep() { sweepUntil(INT64_MAX); }

bool ZMPObjectManager::markUntil(int64_t until) {
  // A mark pass stopped half way is safe to drop: an object it marked that is unreachable by the
  // next pass loses its mark at the next sweep, and is freed by the one after.
  ZMPMarker marker(nextMarkPass(), &markStack_);
  struct Deadline {
    ZMPObjectManager* manager;
    int64_t until;
  } deadline{this, until};
  if (until != INT64_MAX)
    marker.setDeadline(
        [](void* context) {
          auto* d = static_cast<Deadline*>(context);
          return d->manager->pastCpuTime(d->until);
        },
        &deadline);
  std::vector<std::shared_ptr<ZMPMarkable>> alive = roots();
  for (const auto& root : alive) marker.push(root.get());
  bool done;
  while (!(done = marker.drain(kZMPObjectsPerCollectionChunk)) && !marker.stopped() && !pastCpuTime(until)) {}
  collectionWork_ = priced(marker.visits(), kZMPWorkPerMarkVisit);
  if (done) retainedBytes_ = marker.bytes();
  return done;
}

bool ZMPObjectManager::sweepUntil(int64_t until) {
  // The objects the sweep did not reach keep their marks and stay tracked: the next collection
  // looks at them again.
  // The list is compacted in place, in the storage it already has: a list built afresh after every
  // sweep would be new memory, faulted in page by page inside the collection's time. Sweeping makes
  // no object, so the list keeps its length while the sweep walks it.
  const size_t count = trackedObjects_.size();
  size_t swept = 0;
  while (swept < count) {
    const size_t end = std::min(count, swept + kZMPObjectsPerCollectionChunk);
    for (; swept < end; ++swept)
      if (ZMPValueRef object = trackedObjects_[swept].lock()) object->sweep();
    if (swept < count && pastCpuTime(until)) break;
  }
  // Objects freed by the sweep (and by the ones after them) leave expired references behind.
  std::erase_if(trackedObjects_, [](const std::weak_ptr<ZMPRuntimeValue>& weak) { return weak.expired(); });
  collectionWork_ += priced(swept, kZMPWorkPerSweep);
  compactionThreshold_ = std::max<size_t>(1024, trackedObjects_.size() * 2);
  return swept == count;
}

ZMPValueArray ZMPObjectManager::trackedObjects() const {
  ZMPValueArray out;
  for (const auto& weak : trackedObjects_)
    if (ZMPValueRef object = weak.lock()) out.push_back(std::move(object));
  return out;
}

std::vector<std::shared_ptr<ZMPMarkable>> ZMPObjectManager::roots() const {
  std::vector<std::shared_ptr<ZMPMarkable>> out;
  for (const auto& weak : roots_)
    if (auto root = weak.lock()) out.push_back(std::move(root));
  return out;
}

bool ZMPObjectManager::failSpent(Error* error) {
  ZMPSetError(error, kZMPErrorBudgetExhausted);
  return false;
}

void ZMPObjectManager::setInstructionLimit(int64_t limit) {
  instructionLimit_ = std::clamp<int64_t>(limit, 0, kZMPInstructionBudget);
}

void ZMPObjectManager::setAllocationLimit(size_t bytes) {
  ZMPLargeBlocks::removeCapacity(allocationLimit_);
  allocationLimit_ = std::clamp(bytes, kZMPMinimumRunAllocation, kZMPMaximumRunAllocation);
  ZMPLargeBlocks::addCapacity(allocationLimit_);
}

void ZMPObjectManager::resetInstructionCount() {
  work_ = collectionWork_;
  allocatedBytes_ = retainedBytes_;
  outOfTime_ = false;
  cpuEarlier_ = 0;
  cpuLastRead_ = 0;
  runThread_ = static_cast<unsigned long>(pthread_self());
  wallLastRead_ = wallClock();
  cpuStart_ = Clock::threadCPUTimeNanoseconds();
  nextClockRead_ = work_ + kZMPWorkPerClockRead;
  allowReleasesUntil(cpuTimeLimit_);
  if (!collectionPending_ && deferred_.empty()) return;
  // The last collection ran out of time, or left freeing undone: it runs first, within this run's
  // time and at its charge.
  const bool done = collectUntil(cpuTimeLimit_) && deferred_.empty();
  allowReleasesUntil(cpuTimeLimit_);
  work_ = collectionWork_;
  allocatedBytes_ = retainedBytes_;
  nextClockRead_ = work_ + kZMPWorkPerClockRead;
  if (!done) {
    // It could not finish in a whole run's time: the run has none left.
    outOfTime_ = true;
    nextClockRead_ = INT64_MIN;
  }
}

void ZMPObjectManager::setCpuTimeLimit(int64_t nanoseconds) {
  cpuTimeLimit_ = std::clamp<int64_t>(nanoseconds, 0, kZMPRunCpuTimeNanoseconds);
}

int64_t ZMPObjectManager::cpuTimeUsed() {
  const auto self = static_cast<unsigned long>(pthread_self());
  // Read before the thread's clock, so that the time since then bounds what the thread runs after.
  wallLastRead_ = wallClock();
  const int64_t now = Clock::threadCPUTimeNanoseconds();
  if (self != runThread_) {
    // The run moved to another thread: what it took until the last read counts, and the new
    // thread's clock starts here.
    cpuEarlier_ = cpuLastRead_;
    runThread_ = self;
    cpuStart_ = now;
  }
  cpuLastRead_ = cpuEarlier_ + (now - cpuStart_);
  return cpuLastRead_;
}

bool ZMPObjectManager::pastCpuTime(int64_t until) {
  if (static_cast<unsigned long>(pthread_self()) == runThread_ && cpuLastRead_ + (wallClock() - wallLastRead_) <= until)
    return false;
  return cpuTimeUsed() > until;
}

int64_t ZMPObjectManager::wallClock() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ZMPObjectManager::readClock(Error* error) {
  if (!outOfTime_) {
    outOfTime_ = pastCpuTime(cpuTimeLimit_);
    nextClockRead_ = work_ + kZMPWorkPerClockRead;
    // What the run drops from here on waits for the collection.
    if (outOfTime_) releasesStopped_ = true;
  }
  if (!outOfTime_) return true;
  // Every later count reads the state again, and fails.
  nextClockRead_ = INT64_MIN;
  failOutOfTime(error);
  return false;
}

bool ZMPObjectManager::mayReleaseNow() {
  if (releasesStopped_) return false;
  if (++releasesSinceClockRead_ < kZMPReleasesPerClockRead) return true;
  releasesSinceClockRead_ = 0;
  releasesStopped_ = pastCpuTime(releaseUntil_);
  return !releasesStopped_;
}

void ZMPObjectManager::deferReleases(std::vector<std::shared_ptr<void>>& objects) {
  if (deferred_.empty()) {
    deferred_.swap(objects);
    return;
  }
  for (auto& object : objects) deferred_.push_back(std::move(object));
  objects.clear();
}

void ZMPObjectManager::allowReleasesUntil(int64_t until) {
  releaseUntil_ = until;
  releasesStopped_ = false;
  releasesSinceClockRead_ = 0;
}

bool ZMPObjectManager::releaseDeferredUntil(int64_t until) {
  allowReleasesUntil(until);
  // The manager must be active here, so that what each object frees in turn is bounded too: an
  // object whose parts were put off goes back on the list.
  std::vector<std::shared_ptr<void>> work;
  while (!deferred_.empty() && !releasesStopped_) {
    work.swap(deferred_);
    while (!work.empty() && !releasesStopped_) {
      const size_t end = work.size() > kZMPReleasesPerClockRead ? work.size() - kZMPReleasesPerClockRead : 0;
      while (work.size() > end) work.pop_back();
      if (pastCpuTime(until)) releasesStopped_ = true;
    }
    deferReleases(work);
  }
  return deferred_.empty();
}

void ZMPObjectManager::failOutOfTime(Error* error) const {
  if (!error || ZMPHasError(error)) return;
  const std::string description =
      "The run used up its " + std::to_string(cpuTimeLimit_ / 1'000'000) + " ms of CPU time";
  *error = Error(kZMPErrorDomain, kZMPErrorBudgetExhausted, Value::Dictionary{{kLocalizedDescriptionKey, description}});
}

bool ZMPObjectManager::checkTime(Error* error) {
  if (ZMPHasError(error)) return false;
  ZMPObjectManager* manager = activeManager_;
  if (!manager) return true;
  manager->nextClockRead_ = std::min(manager->nextClockRead_, manager->work_);
  return manager->readClock(error);
}

bool ZMPObjectManager::hasTimeFor(int64_t work, Error* error) {
  if (ZMPHasError(error)) return false;
  ZMPObjectManager* manager = activeManager_;
  if (!manager) return true;
  const double share = std::clamp(
      static_cast<double>(work) / static_cast<double>(kZMPInstructionBudget * kZMPWorkPerInstruction), 0.0, 1.0);
  const auto needed = static_cast<int64_t>(share * static_cast<double>(manager->cpuTimeLimit_));
  if (!manager->pastCpuTime(manager->cpuTimeLimit_ - needed)) return true;
  ZMPSetError(error, kZMPErrorBudgetExhausted);
  return false;
}

void ZMPObjectManager::noteAllocation(size_t bytes) {
  if (ZMPObjectManager* manager = activeManager_) {
    manager->allocatedBytes_ += bytes;
    manager->work_ +=
        kZMPWorkPerAllocation +
        priced(bytes, bytes >= kZMPFreshAllocationBytes ? kZMPWorkPerFreshByte : kZMPWorkPerAllocatedByte);
    if (manager->work_ >= manager->nextClockRead_) manager->readClock(nullptr);
  }
}

void ZMPObjectManager::chargeWork(int64_t units) {
  if (ZMPObjectManager* manager = activeManager_) {
    manager->work_ += units;
    // Without an error to report, the next count that has one fails.
    if (manager->work_ >= manager->nextClockRead_) manager->readClock(nullptr);
  }
}

bool ZMPObjectManager::chargeWork(int64_t units, Error* error) {
  if (ZMPHasError(error)) return false;
  ZMPObjectManager* manager = activeManager_;
  if (!manager) return true;
  manager->work_ += units;
  if (manager->work_ >= manager->nextClockRead_ && !manager->readClock(error)) return false;
  if (manager->withinBudget()) return true;
  ZMPSetError(error, kZMPErrorBudgetExhausted);
  return false;
}

namespace {
// Texts longer than the string's inline buffer live on the heap, with their own header.
size_t heapText(size_t length) { return length > 7 ? (length + 1) * sizeof(char16_t) + 16 : 0; }
}  // namespace

size_t ZMPObjectManager::bytesOfString(size_t length) {
  return bytesOfObject(sizeof(ZMPStringValue)) + heapText(length);
}
size_t ZMPObjectManager::bytesOfNumber() { return bytesOfObject(sizeof(ZMPNumberValue)); }
size_t ZMPObjectManager::bytesOfMap() { return bytesOfObject(sizeof(ZMPMapValue)); }
size_t ZMPObjectManager::bytesOfArray() { return bytesOfObject(sizeof(ZMPArrayValue)); }
size_t ZMPObjectManager::bytesOfFunction(size_t statements, size_t parameters) {
  return bytesOfObject(sizeof(ZMPFunctionValue)) + statements * sizeof(ZMPValueRef) +
         parameters * (sizeof(ZMPString) + 16);
}
size_t ZMPObjectManager::bytesOfProperty(size_t nameLength) {
  // Hash node (next pointer, cached hash, name, value), its header, and a bucket.
  return sizeof(void*) + sizeof(size_t) + sizeof(ZMPString) + sizeof(ZMPValueRef) + 16 + sizeof(void*) +
         heapText(nameLength);
}

uint64_t ZMPObjectManager::nextMarkPass() { return ++markPasses; }
