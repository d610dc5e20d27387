// The unit stored per app: a ring buffer of heartbeats and the day each period last got one.
#pragma once

#include <cstdint>
#include <map>
#include <optional>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "sdk/core/heartbeat/Heartbeat.h"
#include "sdk/core/heartbeat/HeartbeatsPayloadConvertible.h"
#include "sdk/core/heartbeat/RingBuffer.h"
#include "sdk/core/heartbeat/TimePeriod.h"

class HeartbeatsBundle : public HeartbeatsPayloadConvertible {
 public:
  using LastAddedDates = std::map<TimePeriod, Date>;

  // Stored bundles with more slots than this are taken for damaged files: a fresh bundle of the
  // stored capacity is built when the stored one cannot be used, and that must stay small.
  static constexpr int64_t kMaximumCapacity = 4096;

  // Every period's last-added date the distant past, capacity empty slots.
  explicit HeartbeatsBundle(int64_t capacity);
  HeartbeatsBundle(int64_t capacity, LastAddedDates lastAddedHeartbeatDates);

  int64_t capacity() const { return capacity_; }
  const LastAddedDates& lastAddedHeartbeatDates() const { return lastAddedHeartbeatDates_; }
  const RingBuffer<Heartbeat>& buffer() const { return buffer_; }

  // Adds the heartbeat, overwriting the oldest slot when full. Never fails: a buffer whose stored
  // tail is out of range is replaced by a fresh one holding a heartbeat that describes the fault.
  void append(const Heartbeat& heartbeat);
  // Removes and returns the heartbeat of that date; the others stay, in their ring order.
  std::optional<Heartbeat> takeHeartbeat(Date date);

  HeartbeatsPayload makePayload() const override;

  // {"capacity", "lastAddedHeartbeatDates" (period and date alternating), "buffer"}.
  Value encoded() const;
  static std::optional<HeartbeatsBundle> decoded(const Value& value);

 private:
  HeartbeatsBundle(int64_t capacity, LastAddedDates dates, RingBuffer<Heartbeat> buffer);

  int64_t capacity_;
  LastAddedDates lastAddedHeartbeatDates_;
  RingBuffer<Heartbeat> buffer_;
};
