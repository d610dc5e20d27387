// Property maps.
#include "sdk/measurement/script/ZMPPropertyMap.h"

#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPReleaseQueue.h"

ZMPPropertyMap::~ZMPPropertyMap() { clear(); }

bool ZMPPropertyMap::hasName(const ZMPString& name) const {
  ZMPObjectManager::chargeText(name.size());
  return values_.count(name) != 0;
}

bool ZMPPropertyMap::isImmutableName(const ZMPString& name) const {
  ZMPObjectManager::chargeText(name.size());
  return immutableNames_.count(name) != 0;
}

const ZMPValueRef& ZMPPropertyMap::valueForName(const ZMPString& name) const {
  ZMPObjectManager::chargeText(name.size());
  auto it = values_.find(name);
  return it == values_.end() ? ZMPUndefined() : it->second;
}

const ZMPValueRef* ZMPPropertyMap::findValue(const ZMPString& name) const {
  ZMPObjectManager::chargeText(name.size());
  auto it = values_.find(name);
  return it == values_.end() ? nullptr : &it->second;
}

void ZMPPropertyMap::setValue(ZMPValueRef value, const ZMPString& name) {
  ZMPObjectManager::chargeText(name.size());
  if (immutable_ || immutableNames_.count(name)) return;
  auto it = values_.find(name);
  if (it != values_.end()) {
    ZMPValueRef old = std::move(it->second);
    it->second = std::move(value);
    ZMPReleaseQueue::release(std::move(old));
    return;
  }
  ZMPObjectManager::noteAllocation(ZMPObjectManager::bytesOfProperty(name.size()));
  values_.emplace(name, std::move(value));
}

void ZMPPropertyMap::setImmutableValue(ZMPValueRef value, const ZMPString& name) {
  if (immutable_ || immutableNames_.count(name)) return;
  setValue(std::move(value), name);
  immutableNames_.insert(name);
}

void ZMPPropertyMap::removeValueForName(const ZMPString& name) {
  ZMPObjectManager::chargeText(name.size());
  if (immutable_ || immutableNames_.count(name)) return;
  auto it = values_.find(name);
  if (it == values_.end()) return;
  ZMPValueRef old = std::move(it->second);
  values_.erase(it);
  ZMPReleaseQueue::release(std::move(old));
}

std::vector<ZMPString> ZMPPropertyMap::allNames() const {
  std::vector<ZMPString> names;
  names.reserve(values_.size());
  ZMPObjectManager::chargeElements(values_.size());
  for (const auto& entry : values_) {
    ZMPObjectManager::chargeText(entry.first.size());
    names.push_back(entry.first);
  }
  return names;
}

void ZMPPropertyMap::pushValues(ZMPMarker& marker) const {
  for (const auto& entry : values_) marker.push(entry.second.get());
}

void ZMPPropertyMap::clear() {
  auto values = std::move(values_);
  values_.clear();
  immutableNames_.clear();
  for (auto& entry : values) ZMPReleaseQueue::release(std::move(entry.second));
}
