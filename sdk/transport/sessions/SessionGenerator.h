// What a session is and when one starts: session identifiers and counts with the process's
// sampling decision, the start at launch and after a long background, and the completion of a
// session-start event with the installation identity before it is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "sdk/transport/sessions/SessionsAdapters.h"

class SettingsProtocol;
class SessionStartEvent;

struct SessionInfo {
  std::string sessionId;
  std::string firstSessionId;
  bool shouldDispatchEvents = true;
  int32_t sessionIndex = 0;
};

// The sampling decision, taken once per process: a uniform draw in [0, 1] at most the rate.
bool shouldCollectEvents(const SettingsProtocol& settings);
// The draw itself: n in 0 ... 2^53 from the system's random source, n * 2^-53.
double uniformRandomUnitInterval();

class SessionGenerator {
 public:
  explicit SessionGenerator(bool collectEvents) : collectEvents_(collectEvents) {}
  SessionInfo generateNewSession();
  const std::optional<SessionInfo>& currentSession() const { return thisSession_; }
  bool collectEvents() const { return collectEvents_; }

 private:
  std::optional<SessionInfo> thisSession_;
  std::string firstSessionId_;
  int32_t sessionIndex_ = -1;
  bool collectEvents_;
};

class SessionInitiator {
 public:
  SessionInitiator(
      std::shared_ptr<SettingsProtocol> settings, std::function<Date()> currentTime = [] { return Date::now(); });
  ~SessionInitiator();
  SessionInitiator(const SessionInitiator&) = delete;
  SessionInitiator& operator=(const SessionInitiator&) = delete;

  // Keeps the callback, calls it once and observes the application's background and active
  // notifications on the default centre.
  void beginListening(std::function<void()> initiateSessionStart);
  void appBackgrounded();
  void appForegrounded();

 private:
  std::function<Date()> currentTime_;
  std::shared_ptr<SettingsProtocol> settings_;
  Date backgroundTime_ = Date::distantFuture();
  std::function<void()> initiateSessionStart_ = [] {};
  bool listening_ = false;
};

class SessionCoordinatorProtocol {
 public:
  virtual ~SessionCoordinatorProtocol() = default;
  virtual void attemptLoggingSessionStart(const std::shared_ptr<SessionStartEvent>& event,
                                          SessionsResultCallback callback) = 0;
};

class SessionCoordinator : public SessionCoordinatorProtocol {
 public:
  SessionCoordinator(std::shared_ptr<InstallationsProtocol> installations,
                     std::shared_ptr<EventZTRLoggerProtocol> fireLogger)
      : installations_(std::move(installations)), fireLogger_(std::move(fireLogger)) {}
  void attemptLoggingSessionStart(const std::shared_ptr<SessionStartEvent>& event,
                                  SessionsResultCallback callback) override;

 private:
  std::shared_ptr<InstallationsProtocol> installations_;
  std::shared_ptr<EventZTRLoggerProtocol> fireLogger_;
};
