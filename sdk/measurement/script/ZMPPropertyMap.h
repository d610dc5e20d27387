// The name-to-value store under scopes and objects, with per-name and whole-map immutability.
#pragma once

#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sdk/measurement/script/ZMPRuntimeValue.h"

class ZMPPropertyMap {
 public:
  ZMPPropertyMap() = default;
  ZMPPropertyMap(const ZMPPropertyMap&) = delete;
  ZMPPropertyMap& operator=(const ZMPPropertyMap&) = delete;
  ~ZMPPropertyMap();

  // Every access hashes and compares the whole name: long names are charged to the run.
  bool hasName(const ZMPString& name) const;
  // The bound value, or undefined.
  const ZMPValueRef& valueForName(const ZMPString& name) const;
  // The bound value, or null when unbound (no shared undefined is handed out).
  const ZMPValueRef* findValue(const ZMPString& name) const;
  // Refused silently when the map or the name is immutable.
  void setValue(ZMPValueRef value, const ZMPString& name);
  void setImmutableValue(ZMPValueRef value, const ZMPString& name);
  void removeValueForName(const ZMPString& name);
  void makeImmutable() { immutable_ = true; }
  bool isImmutable() const { return immutable_; }
  bool isImmutableName(const ZMPString& name) const;
  std::vector<ZMPString> allNames() const;
  size_t count() const { return values_.size(); }
  const std::unordered_map<ZMPString, ZMPValueRef>& values() const { return values_; }

  void pushValues(ZMPMarker& marker) const;
  // Drops every binding (the collector uses it to break cycles).
  void clear();

 private:
  std::unordered_map<ZMPString, ZMPValueRef> values_;
  std::unordered_set<ZMPString> immutableNames_;
  bool immutable_ = false;
};
