// The iterative mark loop.
#include "sdk/measurement/script/ZMPMarker.h"

// Both drains pop the newest object before it pushes its references onto the same stack, so
// marking needs no recursion; only the bounded form heeds a stop.
bool ZMPMarker::drain(size_t visits) {
  for (; visits > 0 && !stack_.empty() && !stopped_; --visits) {
    ZMPMarkable* next = stack_.back();
    stack_.pop_back();
    ++visits_;
    next->markInto(*this);
  }
  return stack_.empty() && !stopped_;
}

void ZMPMarker::drain() {
  while (!stack_.empty()) {
    ZMPMarkable* next = stack_.back();
    stack_.pop_back();
    ++visits_;
    next->markInto(*this);
  }
}
