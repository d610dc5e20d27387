// Per-app daily heartbeats for the class-based SDK code, with the source of the user agent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sdk/core/heartbeat/ZDRHeartbeatLoggerProtocol.h"

class ZDRHeartbeatController;
class ZDRHeartbeatsPayload;

class ZDRHeartbeatLogger : public ZDRHeartbeatLoggerProtocol {
 public:
  using UserAgentProvider = std::function<std::string()>;

  // With the class's current provider.
  explicit ZDRHeartbeatLogger(const std::string& appID);
  ZDRHeartbeatLogger(const std::string& appID, UserAgentProvider userAgentProvider);

  // A provider that asks the installed user-agent source each time it is called.
  static UserAgentProvider currentUserAgentProvider();
  // The process's SDK user agent; the app registry installs its own at start-up so that this
  // class needs nothing of it. Without a source the agent is empty text.
  static void setUserAgentSource(std::function<std::string()> source);

  const std::shared_ptr<ZDRHeartbeatController>& heartbeatController() const { return heartbeatController_; }
  const UserAgentProvider& userAgentProvider() const { return userAgentProvider_; }

  // Records today's heartbeat with the agent of this moment (if one is due); returns at once.
  void log() override;
  // Every stored heartbeat, removed from storage.
  std::shared_ptr<ZDRHeartbeatsPayload> flushHeartbeatsIntoPayload() override;
  // Some when today's heartbeat was stored; that heartbeat is removed.
  ZDRDailyHeartbeatCode heartbeatCodeForToday() override;

 private:
  const std::shared_ptr<ZDRHeartbeatController> heartbeatController_;
  const UserAgentProvider userAgentProvider_;
};

// The "X-zodevozo-client" header value, or nothing when the payload is empty.
std::optional<std::string> ZDRHeaderValueFromHeartbeatsPayload(const ZDRHeartbeatsPayload& heartbeatsPayload);
