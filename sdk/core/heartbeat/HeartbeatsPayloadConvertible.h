// What can be turned into a heartbeats payload (a single heartbeat, a stored bundle).
#pragma once

class HeartbeatsPayload;

class HeartbeatsPayloadConvertible {
 public:
  virtual ~HeartbeatsPayloadConvertible() = default;
  virtual HeartbeatsPayload makePayload() const = 0;
};
