// Property maps.
#include "sdk/measurement/script/ZMPPropertyMap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPReleaseQueue.h"
#include "sdk/measurement/script/ZMPStorage.h"

namespace {
// One access: the probe, and the name read to compare it (and to hash it, unless its hash is known).
void chargeAccess(const ZMPName& name) {
  ZMPObjectManager::chargeWork(kZMPWorkPerBinding + ZMPObjectManager::priced(name.text.size(), kZMPWorkPerNameUnit));
}
// Bindings moved into a growing index by each binding made: the new index is twice as large, so it
// is complete long before the bindings made meanwhile fill it.
constexpr size_t kMovedPerBinding = 8;
// The first index, when a scanned map grows past its bindings.
constexpr size_t kFirstIndexSlots = 32;

uint64_t slotOf(uint32_t binding, size_t hash) { return (uint64_t(uint32_t(hash)) << 32) | (uint64_t(binding) + 1); }
uint32_t bindingOfSlot(uint64_t slot) { return uint32_t(slot) - 1; }
size_t homeOfSlot(uint64_t slot, size_t mask) { return size_t(slot >> 32) & mask; }
}  // namespace

ZMPPropertyMap::~ZMPPropertyMap() { clear(); }

uint64_t* ZMPPropertyMap::allocateSlots(size_t count, size_t* bytes) {
  // Zeroing a kept block touches memory already in place, which costs far less than faulting in a
  // fresh one page by page (as the scope of every call that binds many names would).
  const size_t size = count * sizeof(uint64_t);
  auto* slots = ZMPStorageAllocator<uint64_t>().allocate(count);
  std::memset(slots, 0, size);
  *bytes = size;
  return slots;
}

void ZMPPropertyMap::FreeSlots::operator()(uint64_t* slots) const {
  ZMPStorageAllocator<uint64_t>().deallocate(slots, bytes / sizeof(uint64_t));
}

ZMPPropertyMap::Segment ZMPPropertyMap::makeSegment(size_t count) {
  Binding* bindings = ZMPStorageAllocator<Binding>().allocate(count);
  std::uninitialized_value_construct_n(bindings, count);
  return Segment(bindings, FreeSegment{count});
}

void ZMPPropertyMap::FreeSegment::operator()(Binding* bindings) const {
  std::destroy_n(bindings, count);
  ZMPStorageAllocator<Binding>().deallocate(bindings, count);
}

uint32_t ZMPPropertyMap::findIn(const uint64_t* slots, size_t mask, const ZMPName& name, bool unmoved) const {
  const auto tag = uint32_t(name.hash);
  for (size_t pos = name.hash & mask;; pos = (pos + 1) & mask) {
    const uint64_t slot = slots[pos];
    if (slot == 0) return kNone;
    if (uint32_t(slot >> 32) != tag) continue;
    const uint32_t b = bindingOfSlot(slot);
    const Binding& binding = at(b);
    // The index being replaced still holds the bindings removed since the move began.
    if (!binding.live || binding.hash != name.hash || !ZMPTextsEqual(binding.name, name.text)) continue;
    if (unmoved && (b < moved_ || b >= moveEnd_)) continue;
    return b;
  }
}

uint32_t ZMPPropertyMap::find(const ZMPName& name) const {
  if (!index_) {
    for (size_t i = 0; i < used_; ++i) {
      const Binding& binding = at(i);
      if (binding.live && binding.hash == name.hash && ZMPTextsEqual(binding.name, name.text)) return uint32_t(i);
    }
    return kNone;
  }
  const uint32_t found = findIn(index_.get(), mask_, name, false);
  if (found != kNone || !oldIndex_) return found;
  return findIn(oldIndex_.get(), oldMask_, name, true);
}

void ZMPPropertyMap::addToIndex(uint64_t* slots, size_t mask, uint32_t binding, size_t hash) {
  size_t pos = hash & mask;
  while (slots[pos] != 0) pos = (pos + 1) & mask;
  slots[pos] = slotOf(binding, hash);
}

void ZMPPropertyMap::removeFromIndex(uint64_t* slots, size_t mask, uint32_t binding, size_t hash) {
  size_t hole = hash & mask;
  while (slots[hole] != 0 && bindingOfSlot(slots[hole]) != binding) hole = (hole + 1) & mask;
  if (slots[hole] == 0) return;
  // Later slots of the same run move back into the hole when their home allows it, so that no
  // marker of a removed slot is ever needed.
  for (size_t next = (hole + 1) & mask; slots[next] != 0; next = (next + 1) & mask) {
    const size_t home = homeOfSlot(slots[next], mask);
    if (((next - home) & mask) >= ((next - hole) & mask)) {
      slots[hole] = slots[next];
      hole = next;
    }
  }
  slots[hole] = 0;
}

uint32_t ZMPPropertyMap::place() {
  // While an index is being filled, bindings are only added at the end: the bindings before the
  // move's end are the ones it has to move.
  if (!holes_.empty() && !oldIndex_) {
    const uint32_t b = holes_.back();
    holes_.pop_back();
    return b;
  }
  if (used_ >= UINT32_MAX - 1) throw std::bad_alloc();
  if (used_ == capacity_) {
    const size_t size = segmentSize(segments_.size());
    // The full-size segments of a large map are memory the run touches for the first time, page
    // by page as bindings land in it: priced as fresh, like any large block (a map filled in
    // memory handed back between events took twice its other units' worth of time).
    if (size == kSegmentSize)
      ZMPObjectManager::chargeWork(kZMPWorkPerAllocation +
                                   ZMPObjectManager::priced(size * sizeof(Binding), kZMPWorkPerFreshByte));
    else ZMPObjectManager::chargeBlock(size * sizeof(Binding));
    segments_.push_back(makeSegment(size));
    capacity_ += size;
  }
  return uint32_t(used_++);
}

void ZMPPropertyMap::growIndex(size_t capacity) {
  if (oldIndex_) moveBindings(SIZE_MAX);
  size_t slots = kFirstIndexSlots;
  while (slots < capacity) slots *= 2;
  // A block kept from before (zeroed here) or faulted in fresh, priced as fresh either way.
  ZMPObjectManager::chargeBlock(slots * sizeof(uint64_t));
  size_t bytes = 0;
  uint64_t* block = allocateSlots(slots, &bytes);
  Slots fresh(block, FreeSlots{bytes});
  const bool small = !index_;
  oldIndex_ = std::move(index_);
  oldMask_ = mask_;
  index_ = std::move(fresh);
  mask_ = slots - 1;
  indexed_ = 0;
  moved_ = 0;
  moveEnd_ = used_;
  if (small) {
    oldIndex_.reset();
    oldMask_ = 0;
    moveBindings(SIZE_MAX);
  }
}

void ZMPPropertyMap::moveBindings(size_t bindings) {
  const size_t end = moveEnd_ - moved_ > bindings ? moved_ + bindings : moveEnd_;
  ZMPObjectManager::chargeElements(end - moved_);
  for (; moved_ < end; ++moved_) {
    const Binding& binding = at(moved_);
    if (!binding.live) continue;
    addToIndex(index_.get(), mask_, uint32_t(moved_), binding.hash);
    ++indexed_;
  }
  if (moved_ == moveEnd_) {
    oldIndex_.reset();
    oldMask_ = 0;
  }
  // A move scatters its bindings over a large index, whose cache misses its price may not cover:
  // the clock is read after each step of a large index's move, not only after so much priced work.
  if ((mask_ + 1) * sizeof(uint64_t) >= kZMPFreshAllocationBytes) ZMPObjectManager::checkTime(nullptr);
}

void ZMPPropertyMap::reserve(size_t n) {
  if (n <= kScannedBindings || index_) return;
  growIndex(n + n / 3 + 1);
}

bool ZMPPropertyMap::isImmutableName(const ZMPName& name) const {
  if (immutableNames_ == 0) return false;
  chargeAccess(name);
  const uint32_t b = find(name);
  return b != kNone && at(b).immutable;
}

const ZMPValueRef& ZMPPropertyMap::valueForName(std::u16string_view name) const {
  const ZMPValueRef* value = findValue(name);
  return value ? *value : ZMPUndefined();
}

const ZMPValueRef* ZMPPropertyMap::findValue(const ZMPName& name) const {
  chargeAccess(name);
  const uint32_t b = find(name);
  return b == kNone ? nullptr : &at(b).value;
}

void ZMPPropertyMap::insert(ZMPValueRef value, const ZMPName& name) {
  // An index three quarters full is replaced by one twice as large before the binding lands.
  if (index_ && (indexed_ + 1) * 4 > (mask_ + 1) * 3) growIndex(2 * (mask_ + 1));
  if (oldIndex_) moveBindings(kMovedPerBinding);
  const uint32_t b = place();
  Binding& binding = at(b);
  binding.name.assign(name.text.begin(), name.text.end());
  binding.value = std::move(value);
  binding.hash = name.hash;
  binding.live = true;
  binding.immutable = false;
  ++count_;
  if (index_) {
    addToIndex(index_.get(), mask_, b, name.hash);
    ++indexed_;
  } else if (used_ > kScannedBindings) {
    growIndex(kFirstIndexSlots);
  }
}

void ZMPPropertyMap::setValue(ZMPValueRef value, const ZMPName& name) {
  if (immutable_ || isImmutableName(name)) return;
  chargeAccess(name);
  const uint32_t b = find(name);
  if (b != kNone) {
    ZMPValueRef old = std::move(at(b).value);
    at(b).value = std::move(value);
    ZMPReleaseQueue::release(std::move(old));
    return;
  }
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfProperty(name.text.size()));
  ZMPObjectManager::chargeWork(kZMPWorkPerBindingMade);
  insert(std::move(value), name);
}

bool ZMPPropertyMap::replaceValue(ZMPValueRef& value, const ZMPName& name, bool refused) {
  chargeAccess(name);
  const uint32_t b = find(name);
  if (b == kNone) return false;
  if (refused || immutable_ || at(b).immutable) return true;
  ZMPValueRef old = std::move(at(b).value);
  at(b).value = std::move(value);
  ZMPReleaseQueue::release(std::move(old));
  return true;
}

void ZMPPropertyMap::setImmutableValue(ZMPValueRef value, std::u16string_view name) {
  const ZMPName hashed(name);
  if (immutable_ || isImmutableName(hashed)) return;
  setValue(std::move(value), hashed);
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfProperty(name.size()));
  const uint32_t b = find(hashed);
  if (b == kNone || at(b).immutable) return;
  at(b).immutable = true;
  ++immutableNames_;
}

void ZMPPropertyMap::removeValueForName(std::u16string_view name) {
  const ZMPName hashed(name);
  if (immutable_ || isImmutableName(hashed)) return;
  chargeAccess(hashed);
  const uint32_t b = find(hashed);
  if (b == kNone) return;
  // A binding the index being replaced still holds is only marked removed: that index goes soon.
  const bool unmoved = oldIndex_ && b >= moved_ && b < moveEnd_;
  if (index_ && !unmoved) {
    removeFromIndex(index_.get(), mask_, b, hashed.hash);
    --indexed_;
  }
  Binding& binding = at(b);
  ZMPValueRef old = std::move(binding.value);
  binding.value = nullptr;
  binding.name = ZMPString();
  binding.live = false;
  --count_;
  holes_.push_back(b);
  ZMPReleaseQueue::release(std::move(old));
}

std::vector<ZMPString> ZMPPropertyMap::allNames(Error* error) const {
  std::vector<ZMPString> names;
  ZMPObjectManager::noteAllocation(count_ * sizeof(ZMPString));
  names.reserve(count_);
  for (size_t i = 0; i < used_; ++i) {
    // The list is fresh memory, and the names of a large map are many: the clock is read between
    // chunks of them, as a copy of the slots of a long array reads it.
    if (i > 0 && i % kZMPElementsPerChunk == 0 && !ZMPObjectManager::checkTime(error)) return {};
    const Binding& binding = at(i);
    if (!binding.live) continue;
    // Each name is visited and copied into a new string.
    if (!ZMPObjectManager::chargeWork(kZMPWorkPerBinding + kZMPWorkPerAllocation +
                                          ZMPObjectManager::priced(binding.name.size(), kZMPWorkPerCodeUnitMade),
                                      error))
      return {};
    names.push_back(binding.name);
  }
  return names;
}

void ZMPPropertyMap::pushValues(ZMPMarker& marker) const {
  for (size_t i = 0; i < used_; ++i) {
    const Binding& binding = at(i);
    if (!binding.live) continue;
    marker.push(binding.value.get());
    if (marker.stopped()) return;
  }
}

void ZMPPropertyMap::clear() {
  Segments segments = std::move(segments_);
  const size_t used = used_;
  segments_.clear();
  used_ = 0;
  capacity_ = 0;
  count_ = 0;
  holes_.clear();
  immutableNames_ = 0;
  index_.reset();
  oldIndex_.reset();
  mask_ = oldMask_ = indexed_ = moved_ = moveEnd_ = 0;
  for (size_t i = 0; i < used; ++i) ZMPReleaseQueue::release(std::move(bindingAt(segments, i).value));
}
