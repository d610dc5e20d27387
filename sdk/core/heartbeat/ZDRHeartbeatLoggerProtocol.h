// What an app needs of its heartbeat logger.
#pragma once

#include <memory>

class ZDRHeartbeatsPayload;

// Whether a heartbeat is stored for today.
enum ZDRDailyHeartbeatCode : long {
  ZDRDailyHeartbeatCodeNone = 0,
  ZDRDailyHeartbeatCodeSome = 2,
};

class ZDRHeartbeatLoggerProtocol {
 public:
  virtual ~ZDRHeartbeatLoggerProtocol() = default;
  virtual void log() = 0;
  virtual std::shared_ptr<ZDRHeartbeatsPayload> flushHeartbeatsIntoPayload() = 0;
  virtual ZDRDailyHeartbeatCode heartbeatCodeForToday() = 0;
};
