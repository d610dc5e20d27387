// Internal: the first-in first-out store of the queues and the worker pool.
//
//   RingQueue<Item> items;
//   items.push_back(std::move(item));
//   Item next = std::move(items.front());
//   items.pop_front();
//
// One ring of slots that keeps its room while it is in use: once it has grown to its load, pushing
// and popping allocate and free nothing. A queue that one thread fills and another empties then
// frees nothing across threads (each such free takes the filling thread's malloc arena lock). A
// ring grown large by a burst lets its room go when the burst has been taken.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

template <class T> class RingQueue {
 public:
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  T& front() { return slots_[head_]; }

  void push_back(T value) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) & (slots_.size() - 1)] = std::move(value);
    ++count_;
  }

  // Lets go of what the front slot still holds (a value moved from it holds nothing).
  void pop_front() {
    slots_[head_] = T{};
    head_ = (head_ + 1) & (slots_.size() - 1);
    if (--count_ == 0) {
      head_ = 0;
      if (slots_.size() > kKeptRoom) std::vector<T>().swap(slots_);
    }
  }

 private:
  static constexpr size_t kFirstRoom = 8;
  static constexpr size_t kKeptRoom = 1024;

  void grow() {
    std::vector<T> bigger(slots_.empty() ? kFirstRoom : slots_.size() * 2);
    for (size_t i = 0; i < count_; ++i) bigger[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<T> slots_;  // a power of two in size
  size_t head_ = 0;
  size_t count_ = 0;
};
