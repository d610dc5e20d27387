// The work list of one mark pass: marking is iterative so that deep object graphs cannot
// overflow the native stack.
#pragma once

#include <cstdint>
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

 private:
  uint64_t pass_;
  std::vector<ZMPMarkable*> stack_;
};

// Something the collector can reach: it marks itself and pushes what it references.
class ZMPMarkable {
 public:
  virtual ~ZMPMarkable() = default;
  // Sets the mark; when it was not yet set, pushes the referenced objects onto the marker.
  virtual void markInto(ZMPMarker& marker) = 0;
};
