// Logs at most one heartbeat per UTC day and hands stored heartbeats back as payloads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Date.h"
#include "sdk/core/heartbeat/HeartbeatStorageProtocol.h"
#include "sdk/core/heartbeat/HeartbeatsPayload.h"

class HeartbeatController {
 public:
  using DateSource = std::function<Date()>;

  static constexpr int64_t kHeartbeatsStorageCapacity = 30;

  // The shared storage of the id; the current time of the platform clock.
  explicit HeartbeatController(const std::string& id);
  HeartbeatController(std::shared_ptr<HeartbeatStorageProtocol> storage, DateSource dateSource);

  const std::shared_ptr<HeartbeatStorageProtocol>& storage() const { return storage_; }
  int64_t heartbeatsStorageCapacity() const { return heartbeatsStorageCapacity_; }
  // Today: midnight UTC of the date source's current date.
  Date dateProvider() const;

  // Records a heartbeat for today when one is due; returns at once.
  void log(const std::string& agent);
  // Every stored heartbeat, removed from storage; the last-added dates stay.
  HeartbeatsPayload flush();
  // Today's heartbeat alone, removed from storage.
  HeartbeatsPayload flushHeartbeatFromToday();

  // The start of the day containing date in the heartbeat day calendar (ISO 8601, GMT).
  static Date startOfDay(Date date);

 private:
  const std::shared_ptr<HeartbeatStorageProtocol> storage_;
  const int64_t heartbeatsStorageCapacity_ = kHeartbeatsStorageCapacity;
  const DateSource dateSource_;
};
