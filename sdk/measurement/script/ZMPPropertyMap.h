// The name-to-value store under scopes and objects, with per-name and whole-map immutability.
#pragma once

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "sdk/measurement/script/ZMPRuntimeValue.h"

// A name with its hash, computed once for a lookup through many maps (a chain of scopes), or once
// for good by the name literal that holds it.
struct ZMPName {
  std::u16string_view text;
  size_t hash;
  explicit ZMPName(std::u16string_view name) : text(name), hash(std::hash<std::u16string_view>()(name)) {}
  ZMPName(std::u16string_view name, size_t knownHash) : text(name), hash(knownHash) {}
};

// Names are looked up by view or by hashed name, without making a string of the name first.
struct ZMPNameHash {
  using is_transparent = void;
  size_t operator()(std::u16string_view name) const { return std::hash<std::u16string_view>()(name); }
  size_t operator()(const ZMPName& name) const { return name.hash; }
};
struct ZMPNameEqual {
  using is_transparent = void;
  bool operator()(std::u16string_view a, std::u16string_view b) const { return ZMPTextsEqual(a, b); }
  bool operator()(const ZMPName& a, std::u16string_view b) const { return ZMPTextsEqual(a.text, b); }
  bool operator()(std::u16string_view a, const ZMPName& b) const { return ZMPTextsEqual(a, b.text); }
};

class ZMPPropertyMap {
 public:
  using Values = std::unordered_map<ZMPString, ZMPValueRef, ZMPNameHash, ZMPNameEqual>;

  ZMPPropertyMap() = default;
  ZMPPropertyMap(const ZMPPropertyMap&) = delete;
  ZMPPropertyMap& operator=(const ZMPPropertyMap&) = delete;
  ~ZMPPropertyMap();

  // Every access hashes and compares the name and probes the table: each is charged to the run.
  bool hasName(const ZMPName& name) const { return findValue(name) != nullptr; }
  bool hasName(std::u16string_view name) const { return hasName(ZMPName(name)); }
  // The bound value, or undefined.
  const ZMPValueRef& valueForName(std::u16string_view name) const;
  // The bound value, or null when unbound (no shared undefined is handed out).
  const ZMPValueRef* findValue(const ZMPName& name) const;
  const ZMPValueRef* findValue(std::u16string_view name) const { return findValue(ZMPName(name)); }
  // Refused silently when the map or the name is immutable.
  void setValue(ZMPValueRef value, const ZMPName& name);
  void setValue(ZMPValueRef value, std::u16string_view name) { setValue(std::move(value), ZMPName(name)); }
  void setImmutableValue(ZMPValueRef value, std::u16string_view name);
  void removeValueForName(std::u16string_view name);
  // Rebinds a name this map binds, unless the map or the name is immutable; false when the map
  // does not bind it.
  bool replaceValue(ZMPValueRef& value, const ZMPName& name, bool refused);
  void makeImmutable() { immutable_ = true; }
  bool isImmutable() const { return immutable_; }
  bool isImmutableName(const ZMPName& name) const;
  // The names, each charged to the run as it is copied; when the run cannot pay for them all, the
  // list stops empty with code 18 in *error (when given).
  std::vector<ZMPString> allNames(Error* error = nullptr) const;
  size_t count() const { return values_.size(); }
  // Room for n bindings, so that binding many names at once does not grow the table step by step.
  void reserve(size_t n) { values_.reserve(n); }
  const Values& values() const { return values_; }

  void pushValues(ZMPMarker& marker) const;
  // Drops every binding (the collector uses it to break cycles).
  void clear();

 private:
  Values values_;
  std::unordered_set<ZMPString, ZMPNameHash, ZMPNameEqual> immutableNames_;
  bool immutable_ = false;
};
