// A fixed-size ring buffer of optional slots that overwrites the oldest slot once full.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"
#include "sdk/core/heartbeat/HeartbeatCoding.h"

// A push found the tail outside the slots (only a damaged stored buffer can have such a tail).
struct RingBufferError {
  enum class Kind { outOfBoundsPush };
  Kind kind = Kind::outOfBoundsPush;
  int64_t pushIndex = 0;
  int64_t endIndex = 0;

  std::string localizedDescription() const {
    return "Out-of-bounds push at index " + std::to_string(pushIndex) + " to ring buffer with end index of " +
           std::to_string(endIndex) + ".";
  }
  bool operator==(const RingBufferError&) const = default;
};

template <class Element> class RingBuffer {
 public:
  using Error = RingBufferError;

  // capacity empty slots (none for a capacity below 1), tail at slot 0.
  explicit RingBuffer(int64_t capacity) : circularQueue_(capacity > 0 ? static_cast<size_t>(capacity) : 0) {}
  RingBuffer(std::vector<std::optional<Element>> slots, int64_t tailIndex)
      : circularQueue_(std::move(slots)), tailIndex_(tailIndex) {}

  const std::vector<std::optional<Element>>& circularQueue() const { return circularQueue_; }
  int64_t tailIndex() const { return tailIndex_; }
  int64_t endIndex() const { return static_cast<int64_t>(circularQueue_.size()); }

  // Writes the tail slot and advances the tail. Returns false (with *error) when the tail lies
  // outside the slots; otherwise *overwritten receives the slot's former content. A buffer without
  // slots stores nothing and succeeds.
  bool push(Element element, std::optional<Element>* overwritten = nullptr, Error* error = nullptr) {
    if (overwritten) overwritten->reset();
    if (circularQueue_.empty()) return true;
    if (tailIndex_ < 0 || tailIndex_ >= endIndex()) {
      if (error) *error = Error{Error::Kind::outOfBoundsPush, tailIndex_, endIndex()};
      return false;
    }
    auto& slot = circularQueue_[static_cast<size_t>(tailIndex_)];
    if (overwritten) *overwritten = std::move(slot);
    slot = std::move(element);
    tailIndex_ += 1;
    if (tailIndex_ == endIndex()) tailIndex_ = 0;
    return true;
  }

  // Moves the tail back one slot and empties it, returning its element. The tail moves even when
  // the slot is empty.
  std::optional<Element> pop() {
    if (circularQueue_.empty()) return std::nullopt;
    // A stored tail may be anything; the subtraction must neither overflow nor leave the slots.
    tailIndex_ = tailIndex_ <= 0 ? endIndex() - 1 : tailIndex_ - 1;
    if (tailIndex_ >= endIndex()) return std::nullopt;
    auto& slot = circularQueue_[static_cast<size_t>(tailIndex_)];
    std::optional<Element> element = std::move(slot);
    slot.reset();
    return element;
  }

  // The elements of the non-empty slots in slot order (not push order once the buffer wrapped).
  std::vector<Element> elements() const {
    std::vector<Element> out;
    for (const auto& slot : circularQueue_)
      if (slot) out.push_back(*slot);
    return out;
  }

  Value encoded(const std::function<Value(const Element&)>& encodeElement) const {
    Value::Array slots;
    slots.reserve(circularQueue_.size());
    for (const auto& slot : circularQueue_) slots.push_back(slot ? encodeElement(*slot) : Value());
    return Value::dictionary(
        {{"circularQueue", Value(std::move(slots))}, {"tailIndex", Value(static_cast<long long>(tailIndex_))}});
  }

  static std::optional<RingBuffer> decoded(const Value& value,
                                           const std::function<std::optional<Element>(const Value&)>& decodeElement) {
    const Value* queue = HeartbeatCoding::requiredKey(value, "circularQueue");
    const Value* tail = HeartbeatCoding::requiredKey(value, "tailIndex");
    if (!queue || !tail || !queue->isArray()) return std::nullopt;
    auto tailIndex = HeartbeatCoding::decodeInteger(*tail);
    if (!tailIndex) return std::nullopt;
    std::vector<std::optional<Element>> slots;
    slots.reserve(queue->asArray().size());
    for (const Value& item : queue->asArray()) {
      if (item.isNull()) {
        slots.emplace_back();
        continue;
      }
      auto element = decodeElement(item);
      if (!element) return std::nullopt;
      slots.emplace_back(std::move(*element));
    }
    return RingBuffer(std::move(slots), *tailIndex);
  }

  bool operator==(const RingBuffer&) const = default;

 private:
  std::vector<std::optional<Element>> circularQueue_;
  int64_t tailIndex_ = 0;
};
