// The class-based SDK code's face of a heartbeat controller.
#pragma once

#include <memory>
#include <string>

class HeartbeatController;
class ZDRHeartbeatsPayload;

class ZDRHeartbeatController {
 public:
  // A controller over the shared storage of the id.
  explicit ZDRHeartbeatController(const std::string& id);

  const std::shared_ptr<HeartbeatController>& heartbeatController() const { return heartbeatController_; }

  void log(const std::string& agent);
  std::shared_ptr<ZDRHeartbeatsPayload> flush();
  std::shared_ptr<ZDRHeartbeatsPayload> flushHeartbeatFromToday();

 private:
  const std::shared_ptr<HeartbeatController> heartbeatController_;
};
