// Decides when an app session starts and how long the user was engaged: logs "_s", "_e" and "_ab",
// keeps the user properties "_sid" and "_sno", and runs the repeating engagement timer on the main
// queue whose every fire is announced with kZIDSessionReporterEngagementTimerDidFire.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/foundation/Value.h"

class ZIDAlarm;
class ZIDEvent;
class ZIDPersistedConfig;
class ZIDScreen;
class ZIDUserAttribute;

inline constexpr const char* kZIDSessionReporterEngagementTimerDidFire = "kZIDSessionReporterEngagementTimerDidFire";
inline constexpr const char* kZIDEngagementTimerName = "Engagement timer";

class ZIDSessionReporter : public std::enable_shared_from_this<ZIDSessionReporter> {
 public:
  static std::shared_ptr<ZIDSessionReporter>
  initWithPersistedConfig(std::shared_ptr<ZIDPersistedConfig> persistedConfig);
  ~ZIDSessionReporter();

  void setReportingEnabled(bool enabled);
  bool isReportingEnabled() const { return reportingEnabled_; }
  void setTimeoutSessionInterval(double seconds);
  double timeoutSessionInterval() const { return timeoutSessionInterval_; }

  bool shouldStartNewSession();
  bool isSessionExpired();
  bool extendSession();
  std::shared_ptr<ZIDUserAttribute> sessionIDPropertyWithTimestamp(double timestamp);
  std::shared_ptr<ZIDUserAttribute> sessionNumberProperty();
  void logSessionStartEvent();
  void logUserEngagementEvent();
  int64_t logEngagementEventAndReturnTimeWithScreen(const std::shared_ptr<ZIDScreen>& screen, bool isRedundant);
  void logAppBackgroundEvent(int64_t millis);
  void handleAppDidBecomeActive();
  void handleAppWillResignActiveWithScreen(const std::shared_ptr<ZIDScreen>& screen);
  void handleScreenDidChangeFromScreen(const std::shared_ptr<ZIDScreen>& previousScreen,
                                       const std::shared_ptr<ZIDScreen>& newScreen);
  void rescheduleUserEngagementTimer();
  void cancelUserEngagementTimer();
  bool hasScheduledEngagementTimer() const;

  // Uptime as wall time minus boot time (-1 when the boot time is unknown), and wall time.
  static double currentUptime();
  static double currentClockTime();
  double incurredEngagementTime();
  int64_t cutFreerideEngagementTimeMillis();
  void updatePropertiesForNewSessionStart();
  void setSessionID(const Value& sessionID, const Value& sessionNumber);

  const std::shared_ptr<ZIDPersistedConfig>& persistedConfig() const { return persistedConfig_; }

  struct Token {};
  ZIDSessionReporter(Token, std::shared_ptr<ZIDPersistedConfig> persistedConfig);

 private:
  std::shared_ptr<ZIDPersistedConfig> persistedConfig_;
  std::unique_ptr<ZIDAlarm> userEngagementTimer_;
  double engagementStartUptime_ = 0;
  double freerideEngagementStartUptime_ = 0;
  bool reportingEnabled_ = false;
  double timeoutSessionInterval_ = 0;
};

// The session-start event "_s" the engine stores when it starts a session on its worker queue.
class ZIDSessionStartEvent {
 public:
  ZIDSessionStartEvent(Value sessionNumber, bool appInBackground, double timestamp)
      : sessionNumber_(std::move(sessionNumber)), appInBackground_(appInBackground), timestamp_(timestamp) {}
  std::shared_ptr<ZIDEvent> event() const;

 private:
  Value sessionNumber_;
  bool appInBackground_;
  double timestamp_;
};
