// The iterative mark loop.
#include "sdk/measurement/script/ZMPMarker.h"

void ZMPMarker::drain() {
  while (!stack_.empty()) {
    ZMPMarkable* next = stack_.back();
    stack_.pop_back();
    ++visits_;
    next->markInto(*this);
  }
}
