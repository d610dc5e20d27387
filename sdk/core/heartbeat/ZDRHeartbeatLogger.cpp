// The heartbeat logger: user agent at logging time, flushes, and the header-value rule.
#include "sdk/core/heartbeat/ZDRHeartbeatLogger.h"

#include <mutex>

#include "sdk/core/heartbeat/ZDRHeartbeatController.h"
#include "sdk/core/heartbeat/ZDRHeartbeatsPayload.h"

namespace {

// Records heartbeats for one app with the user agent of the moment, and hands them out through the
// controller's flushes. The default provider looks up a process-wide source, guarded by one mutex,
// at each call, so a source installed after a logger was built still takes effect.
std::mutex& sourceMutex() {
  static std::mutex mutex;
  return mutex;
}

std::function<std::string()>& userAgentSource() {
  // Never deleted, so the function object outlives static destruction.
  static auto* source = new std::function<std::string()>();
  return *source;
}

}  // namespace

ZDRHeartbeatLogger::ZDRHeartbeatLogger(const std::string& appID)
    : ZDRHeartbeatLogger(appID, currentUserAgentProvider()) {}

ZDRHeartbeatLogger::ZDRHeartbeatLogger(const std::string& appID, UserAgentProvider userAgentProvider)
    : heartbeatController_(std::make_shared<ZDRHeartbeatController>(std::string(appID))),
      userAgentProvider_(std::move(userAgentProvider)) {}

ZDRHeartbeatLogger::UserAgentProvider ZDRHeartbeatLogger::currentUserAgentProvider() {
  return [] {
    std::function<std::string()> source;
    {
      std::lock_guard<std::mutex> lock(sourceMutex());
      // Copied under the lock but called after its release: a source that itself installs another
      // source would otherwise deadlock on this mutex.
      source = userAgentSource();
    }
    return source ? source() : std::string();
  };
}

void ZDRHeartbeatLogger::setUserAgentSource(std::function<std::string()> source) {
  std::lock_guard<std::mutex> lock(sourceMutex());
  userAgentSource() = std::move(source);
}

void ZDRHeartbeatLogger::log() {
  // Calling an empty std::function throws, so a logger without a provider records empty text.
  std::string agent = userAgentProvider_ ? userAgentProvider_() : std::string();
  heartbeatController_->log(agent);
}

std::shared_ptr<ZDRHeartbeatsPayload> ZDRHeartbeatLogger::flushHeartbeatsIntoPayload() {
  return heartbeatController_->flush();
}

ZDRDailyHeartbeatCode ZDRHeartbeatLogger::heartbeatCodeForToday() {
  return heartbeatController_->flushHeartbeatFromToday()->isEmpty() ? ZDRDailyHeartbeatCodeNone
                                                                    : ZDRDailyHeartbeatCodeSome;
}

std::optional<std::string> ZDRHeaderValueFromHeartbeatsPayload(const ZDRHeartbeatsPayload& heartbeatsPayload) {
  // Even an empty payload encodes to header text, so it has to be filtered out here.
  if (heartbeatsPayload.isEmpty()) return std::nullopt;
  return heartbeatsPayload.headerValue();
}
