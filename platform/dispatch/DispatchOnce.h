// One-time initialisation (dispatch_once): a predicate struct and a function taking it.
//
//   static DispatchOnce once;
//   dispatchOnce(once, [] { shared = make(); });
//
// If the block throws, the predicate stays unset and the next caller runs it again.
#pragma once

#include <mutex>
#include <utility>

struct DispatchOnce {
  std::once_flag flag;
};

template <class Block> void dispatchOnce(DispatchOnce& predicate, Block&& block) {
  std::call_once(predicate.flag, std::forward<Block>(block));
}
