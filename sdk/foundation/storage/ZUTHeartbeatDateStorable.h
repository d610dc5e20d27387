// The protocol of a persistent map from a tag to the date of its last heartbeat.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Date.h"

class ZUTHeartbeatDateStorable {
 public:
  virtual ~ZUTHeartbeatDateStorable() = default;
  virtual std::optional<Date> heartbeatDateForTag(const std::string& tag) = 0;
  // Whether the date was stored.
  virtual bool setHearbeatDate(const Date& date, const std::string& tag) = 0;
};
