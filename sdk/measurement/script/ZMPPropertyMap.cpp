// Property maps.
#include "sdk/measurement/script/ZMPPropertyMap.h"

#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPReleaseQueue.h"

namespace {
// One access: the probe, and the name read to compare it (and to hash it, unless its hash is known).
void chargeAccess(const ZMPName& name) {
  ZMPObjectManager::chargeWork(kZMPWorkPerBinding + ZMPObjectManager::priced(name.text.size(), kZMPWorkPerNameUnit));
}
// A binding that takes a table past its load factor rehashes it: a new bucket array about twice as
// large, and every binding relinked into it (each a visit of a node somewhere in memory).
template <class Table> void chargeRehash(const Table& table) {
  if (static_cast<float>(table.size() + 1) <= static_cast<float>(table.bucket_count()) * table.max_load_factor())
    return;
  ZMPObjectManager::chargeBlock(2 * table.bucket_count() * sizeof(void*));
  ZMPObjectManager::chargeElements(table.size());
}
}  // namespace

ZMPPropertyMap::~ZMPPropertyMap() { clear(); }

bool ZMPPropertyMap::isImmutableName(const ZMPName& name) const {
  if (immutableNames_.empty()) return false;
  chargeAccess(name);
  return immutableNames_.find(name) != immutableNames_.end();
}

const ZMPValueRef& ZMPPropertyMap::valueForName(std::u16string_view name) const {
  const ZMPValueRef* value = findValue(name);
  return value ? *value : ZMPUndefined();
}

const ZMPValueRef* ZMPPropertyMap::findValue(const ZMPName& name) const {
  chargeAccess(name);
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

void ZMPPropertyMap::setValue(ZMPValueRef value, const ZMPName& name) {
  if (immutable_ || isImmutableName(name)) return;
  chargeAccess(name);
  auto it = values_.find(name);
  if (it != values_.end()) {
    ZMPValueRef old = std::move(it->second);
    it->second = std::move(value);
    ZMPReleaseQueue::release(std::move(old));
    return;
  }
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfProperty(name.text.size()));
  ZMPObjectManager::chargeWork(kZMPWorkPerBindingMade);
  chargeRehash(values_);
  values_.emplace(ZMPString(name.text), std::move(value));
}

bool ZMPPropertyMap::replaceValue(ZMPValueRef& value, const ZMPName& name, bool refused) {
  chargeAccess(name);
  auto it = values_.find(name);
  if (it == values_.end()) return false;
  if (refused || immutable_ || isImmutableName(name)) return true;
  ZMPValueRef old = std::move(it->second);
  it->second = std::move(value);
  ZMPReleaseQueue::release(std::move(old));
  return true;
}

void ZMPPropertyMap::setImmutableValue(ZMPValueRef value, std::u16string_view name) {
  if (immutable_ || isImmutableName(ZMPName(name))) return;
  setValue(std::move(value), name);
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfProperty(name.size()));
  chargeRehash(immutableNames_);
  immutableNames_.emplace(name);
}

void ZMPPropertyMap::removeValueForName(std::u16string_view name) {
  ZMPName hashed(name);
  if (immutable_ || isImmutableName(hashed)) return;
  chargeAccess(hashed);
  auto it = values_.find(hashed);
  if (it == values_.end()) return;
  ZMPValueRef old = std::move(it->second);
  values_.erase(it);
  ZMPReleaseQueue::release(std::move(old));
}

std::vector<ZMPString> ZMPPropertyMap::allNames(Error* error) const {
  std::vector<ZMPString> names;
  ZMPObjectManager::noteAllocation(values_.size() * sizeof(ZMPString));
  names.reserve(values_.size());
  for (const auto& entry : values_) {
    // Each name is visited and copied into a new string.
    if (!ZMPObjectManager::chargeWork(kZMPWorkPerBinding + kZMPWorkPerAllocation +
                                          ZMPObjectManager::priced(entry.first.size(), kZMPWorkPerCodeUnitMade),
                                      error))
      return {};
    names.push_back(entry.first);
  }
  return names;
}

void ZMPPropertyMap::pushValues(ZMPMarker& marker) const {
  for (const auto& entry : values_) {
    marker.push(entry.second.get());
    if (marker.stopped()) return;
  }
}

void ZMPPropertyMap::clear() {
  auto values = std::move(values_);
  values_.clear();
  immutableNames_.clear();
  for (auto& entry : values) ZMPReleaseQueue::release(std::move(entry.second));
}
