// The class-visible heartbeat controller: forwards to the value-typed controller.
#include "sdk/core/heartbeat/ZDRHeartbeatController.h"

#include "sdk/core/heartbeat/HeartbeatController.h"
#include "sdk/core/heartbeat/ZDRHeartbeatsPayload.h"

// Passes logging and flushing on to one value-typed controller, made for the id, and wraps each
// flushed payload in a new class-based object.
ZDRHeartbeatController::ZDRHeartbeatController(const std::string& id)
    : heartbeatController_(std::make_shared<HeartbeatController>(id)) {}

void ZDRHeartbeatController::log(const std::string& agent) { heartbeatController_->log(agent); }

std::shared_ptr<ZDRHeartbeatsPayload> ZDRHeartbeatController::flush() {
  // The wrapper takes its payload by value and keeps it const, so heartbeats logged later don't
  // change it.
  return std::make_shared<ZDRHeartbeatsPayload>(heartbeatController_->flush());
}

std::shared_ptr<ZDRHeartbeatsPayload> ZDRHeartbeatController::flushHeartbeatFromToday() {
  return std::make_shared<ZDRHeartbeatsPayload>(heartbeatController_->flushHeartbeatFromToday());
}
