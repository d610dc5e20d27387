// A named one-shot timer on a dispatch queue, for upload, configuration, session and engagement
// timing. Not locked: its owner schedules and cancels it on the alarm's own queue, where it fires.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"

class DispatchQueue;
class DispatchSourceTimer;

class ZIDAlarm {
 public:
  // An empty name becomes "Timer".
  ZIDAlarm(std::shared_ptr<DispatchQueue> queue, const std::string& name);
  ~ZIDAlarm();  // cancels
  ZIDAlarm(const ZIDAlarm&) = delete;
  ZIDAlarm& operator=(const ZIDAlarm&) = delete;

  // Replaces any pending schedule; an empty block is refused (logged) and the pending one stays.
  void runAfterDelay(double seconds, std::function<void()> block);
  void cancel();
  bool hasActiveTimer() const;
  // When the timer is due; nullopt when nothing is scheduled.
  std::optional<Date> scheduledTimestamp() const { return scheduledTimestamp_; }
  const std::string& name() const { return name_; }

 private:
  std::shared_ptr<DispatchQueue> queue_;
  std::shared_ptr<DispatchSourceTimer> timer_;
  std::string name_;
  std::optional<Date> scheduledTimestamp_;
  // Lets a firing timer find its alarm without keeping it alive.
  std::shared_ptr<ZIDAlarm*> self_;
};
