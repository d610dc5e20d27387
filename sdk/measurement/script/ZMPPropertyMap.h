// The name-to-value store under scopes and objects, with per-name and whole-map immutability.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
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

// The bindings live in insertion order in segments that never move (the names bound since the
// map began, a binding removed leaving a hole that a later one reuses), so that a map of a
// million names grows without ever copying them all at once. A map of a few names finds them by
// scanning; a larger one keeps an open-addressed index of its bindings, and when that index
// fills, the next one, twice as large, is filled a few bindings at a time by the bindings made
// after it, lookups reading both until it is complete. No step of growth is longer than a fixed
// number of bindings, so the run's clock is read between any two of them.
class ZMPPropertyMap {
 public:
  struct Binding {
    ZMPString name;
    ZMPValueRef value;
    size_t hash = 0;
    bool live = false;
    bool immutable = false;
  };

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
  // The names in the order they were bound (no order is promised to scripts), each charged to the
  // run as it is copied; when the run cannot pay for them all, the list stops empty with code 18
  // in *error (when given).
  std::vector<ZMPString> allNames(Error* error = nullptr) const;
  size_t count() const { return count_; }
  // Room for n bindings, so that binding many names at once does not grow the index step by step.
  void reserve(size_t n);
  // Calls f(name, value) for every binding, in the order of allNames.
  template <class F> void forEachBinding(F&& f) const {
    for (size_t i = 0; i < used_; ++i) {
      const Binding& binding = at(i);
      if (binding.live) f(binding.name, binding.value);
    }
  }

  void pushValues(ZMPMarker& marker) const;
  // Drops every binding (the collector uses it to break cycles).
  void clear();

 private:
  // Slots of a large index are a block of the runtimes' cache (ZMPStorage.h), so that the scope of
  // a call that binds many names does not map and unmap fresh memory on every call.
  struct FreeSlots {
    size_t bytes;  // the block's request
    void operator()(uint64_t* slots) const;
  };
  static uint64_t* allocateSlots(size_t count, size_t* bytes);
  using Slots = std::unique_ptr<uint64_t[], FreeSlots>;
  static constexpr uint32_t kNone = UINT32_MAX;

  // Segments of bindings live in storage of the runtimes too (ZMPStorage.h).
  struct FreeSegment {
    size_t count;
    void operator()(Binding* bindings) const;
  };
  using Segment = std::unique_ptr<Binding[], FreeSegment>;
  static Segment makeSegment(size_t count);
  using Segments = std::vector<Segment>;
  // Segment k holds 8 bindings for k = 0, 2^(k+2) for k = 1..6 (up to 512 bindings in all), and
  // kSegmentSize from there on: small maps stay small, and no segment is ever moved.
  static size_t segmentSize(size_t k) { return k == 0 ? 8 : k < 7 ? size_t(1) << (k + 2) : kSegmentSize; }
  static Binding& bindingAt(const Segments& segments, size_t i) {
    if (i < 8) return segments[0][i];
    if (i < kSegmentSize) {
      const int log = 63 - __builtin_clzll(static_cast<unsigned long long>(i));
      return segments[static_cast<size_t>(log - 2)][i - (size_t(1) << log)];
    }
    return segments[6 + (i >> kSegmentShift)][i & (kSegmentSize - 1)];
  }
  Binding& at(size_t i) { return bindingAt(segments_, i); }
  const Binding& at(size_t i) const { return bindingAt(segments_, i); }
  // The binding of the name, or kNone.
  uint32_t find(const ZMPName& name) const;
  uint32_t findIn(const uint64_t* slots, size_t mask, const ZMPName& name, bool unmoved) const;
  // A new binding's place: a hole, or the end (a new segment when the last is full).
  uint32_t place();
  void addToIndex(uint64_t* slots, size_t mask, uint32_t binding, size_t hash);
  void removeFromIndex(uint64_t* slots, size_t mask, uint32_t binding, size_t hash);
  // A new index of at least `capacity` slots; the bindings of the one it replaces move over to it
  // a few at a time (all at once when there was no index, the map being small).
  void growIndex(size_t capacity);
  void insert(ZMPValueRef value, const ZMPName& name);
  // Moves up to `bindings` bindings of the old index into the new one.
  void moveBindings(size_t bindings);

  static constexpr size_t kSegmentShift = 9;
  static constexpr size_t kSegmentSize = size_t(1) << kSegmentShift;
  // Maps of at most this many bindings (holes included) have no index: they are scanned.
  static constexpr size_t kScannedBindings = 8;

  Segments segments_;
  size_t used_ = 0;  // bindings in the segments, holes included
  size_t capacity_ = 0;
  size_t count_ = 0;  // live bindings
  std::vector<uint32_t> holes_;
  size_t immutableNames_ = 0;
  // The index (slots of the name's 32 low hash bits over binding + 1; 0 is empty) and its mask;
  // while it is being filled, the one it replaces, which still finds the bindings of
  // [moved_, moveEnd_).
  Slots index_;
  size_t mask_ = 0;
  size_t indexed_ = 0;
  Slots oldIndex_;
  size_t oldMask_ = 0;
  size_t moved_ = 0;
  size_t moveEnd_ = 0;
  bool immutable_ = false;
};
