// The class-based SDK code's face of a heartbeats payload.
#pragma once

#include <string>

#include "sdk/core/heartbeat/HTTPHeaderRepresentable.h"
#include "sdk/core/heartbeat/HeartbeatsPayload.h"

// Wraps a heartbeats payload for class-based code; the header text is not kept but encoded again
// at each call.
class ZDRHeartbeatsPayload : public HTTPHeaderRepresentable {
 public:
  explicit ZDRHeartbeatsPayload(HeartbeatsPayload heartbeatsPayload)
      : heartbeatsPayload_(std::move(heartbeatsPayload)) {}

  const HeartbeatsPayload& heartbeatsPayload() const { return heartbeatsPayload_; }

  std::string headerValue() const override { return heartbeatsPayload_.headerValue(); }
  bool isEmpty() const { return heartbeatsPayload_.isEmpty(); }

 private:
  // Const, so holders of a shared wrapper see one unchanging payload; it also rules out
  // assignment.
  const HeartbeatsPayload heartbeatsPayload_;
};
