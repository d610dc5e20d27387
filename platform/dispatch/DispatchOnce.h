// One-time initialisation (dispatch_once): a predicate struct and a function taking it.
//
//   static DispatchOnce once;
//   dispatchOnce(once, [] { shared = make(); });
//
// If the block throws, the predicate stays unset and the next caller runs it again; callers that
// came while it ran wait for it, and one of them runs it then. A call once the block has run costs
// one load, and the call that runs it makes no system call unless another caller waits for it (the
// C library's once wakes possible waiters with one every time: some twenty per start of the app).
#pragma once

#include <atomic>
#include <utility>

struct DispatchOnce {
  enum : int { idle, running, waited, done };
  std::atomic<int> state{idle};
};

template <class Block> void dispatchOnce(DispatchOnce& predicate, Block&& block) {
  std::atomic<int>& state = predicate.state;
  int seen = state.load(std::memory_order_acquire);
  for (;;) {
    if (seen == DispatchOnce::done) return;
    if (seen == DispatchOnce::idle) {
      if (state.compare_exchange_weak(seen, DispatchOnce::running, std::memory_order_acquire)) break;
      continue;
    }
    // Running: marked as waited for, so that its end wakes this caller.
    if (seen == DispatchOnce::running &&
        !state.compare_exchange_weak(seen, DispatchOnce::waited, std::memory_order_acquire))
      continue;
    state.wait(DispatchOnce::waited, std::memory_order_acquire);
    seen = state.load(std::memory_order_acquire);
  }
  // Done when the block returns, idle again when it throws; either wakes the callers that wait.
  struct Finish {
    std::atomic<int>& state;
    int next;
    ~Finish() {
      if (state.exchange(next, std::memory_order_acq_rel) == DispatchOnce::waited) state.notify_all();
    }
  } finish{state, DispatchOnce::idle};
  std::forward<Block>(block)();
  finish.next = DispatchOnce::done;
}
