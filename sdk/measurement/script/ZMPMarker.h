// The work list of one mark pass: marking is iterative so that deep object graphs cannot
// overflow the native stack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_set>
#include <vector>

class ZMPMarkable;

class ZMPMarker {
 public:
  explicit ZMPMarker(uint64_t pass) : pass_(pass) {}
  // Number of the pass; scopes remember the last pass that visited them.
  uint64_t pass() const { return pass_; }
  void push(ZMPMarkable* object) {
    if (object) stack_.push_back(object);
  }
  // Marks everything pushed and everything reachable from it.
  void drain();

  // An estimate of the memory reachable from what was marked: what the next run starts from.
  void noteBytes(size_t bytes) { bytes_ += bytes; }
  size_t bytes() const { return bytes_; }
  // True the first time a shared part (a long text) is met, so that it is counted once.
  bool firstVisit(const void* part) { return visited_.insert(part).second; }
  // Objects visited so far: the work of the pass.
  size_t visits() const { return visits_; }

 private:
  uint64_t pass_;
  std::vector<ZMPMarkable*> stack_;
  size_t bytes_ = 0;
  size_t visits_ = 0;
  std::unordered_set<const void*> visited_;
};

// Something the collector can reach: it marks itself and pushes what it references.
class ZMPMarkable {
 public:
  virtual ~ZMPMarkable() = default;
  // Sets the mark; when it was not yet set, pushes the referenced objects onto the marker.
  virtual void markInto(ZMPMarker& marker) = 0;
};
