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
  // The work list is `stack` when given (kept by the caller from pass to pass), else its own.
  explicit ZMPMarker(uint64_t pass, std::vector<ZMPMarkable*>* stack = nullptr)
      : pass_(pass), stack_(stack ? *stack : ownStack_) {
    stack_.clear();
  }
  ZMPMarker(const ZMPMarker&) = delete;
  ZMPMarker& operator=(const ZMPMarker&) = delete;
  // Number of the pass; scopes remember the last pass that visited them.
  uint64_t pass() const { return pass_; }
  // The same value pushed twice in a row (the holes of a sparse array, a value shared by many
  // slots or entries) is pushed once: the second visit would find it marked.
  // Every push counts as a step of the pass, so that one object with a great many references (a
  // map of a million entries) is no single step too long for the pass's deadline.
  void push(ZMPMarkable* object) {
    if (object && object != lastPushed_) stack_.push_back(object);
    lastPushed_ = object;
    if (expired_ && (++pushes_ & (kPushesPerCheck - 1)) == 0 && expired_(deadline_)) stopped_ = true;
  }
  // A deadline for the pass: `expired(context)` is asked every kPushesPerCheck pushes, and once it
  // answers true the pass stops where it is (objects stop pushing their references, drain stops).
  // A stopped pass has marked only part of what is reachable: the caller must not sweep after it.
  void setDeadline(bool (*expired)(void* context), void* context) {
    expired_ = expired;
    deadline_ = context;
  }
  bool stopped() const { return stopped_; }
  // Marks everything pushed and everything reachable from it.
  void drain();
  // Marks at most `visits` objects of the work list: true once it is empty (never after a stop).
  bool drain(size_t visits);

  // An estimate of the memory reachable from what was marked: what the next run starts from.
  void noteBytes(size_t bytes) { bytes_ += bytes; }
  size_t bytes() const { return bytes_; }
  // True the first time a shared part (a long text) is met, so that it is counted once.
  bool firstVisit(const void* part) { return visited_.insert(part).second; }
  // Objects visited so far: the work of the pass.
  size_t visits() const { return visits_; }

 private:
  uint64_t pass_;
  std::vector<ZMPMarkable*> ownStack_;
  std::vector<ZMPMarkable*>& stack_;
  static constexpr size_t kPushesPerCheck = size_t(1) << 12;
  ZMPMarkable* lastPushed_ = nullptr;
  bool (*expired_)(void*) = nullptr;
  void* deadline_ = nullptr;
  size_t pushes_ = 0;
  bool stopped_ = false;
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
