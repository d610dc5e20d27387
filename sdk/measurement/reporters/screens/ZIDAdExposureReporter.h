// Measures how long ads and single ad units stay on screen and logs "_xa" and "_xu" with the
// exposure time and the screen they were shown on; open exposures are closed and restarted at every
// screen change, engagement-timer fire and resign-active, so each exposure belongs to one screen.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class DispatchQueue;
class ZIDScreen;
struct Notification;

class ZIDAdExposureReporter : public std::enable_shared_from_this<ZIDAdExposureReporter> {
 public:
  static constexpr size_t kMaxAdUnits = 100;

  static std::shared_ptr<ZIDAdExposureReporter> sharedInstance();
  static void setSharedInstanceForTesting(std::shared_ptr<ZIDAdExposureReporter> reporter);
  // A new reporter observing the session reporter's engagement timer.
  static std::shared_ptr<ZIDAdExposureReporter> create();
  virtual ~ZIDAdExposureReporter();

  void beginAdUnitExposure(const std::string& adUnitID);
  void endAdUnitExposure(const std::string& adUnitID);
  void handleScreenDidChangeFromScreen(const std::shared_ptr<ZIDScreen>& previousScreen,
                                       const std::shared_ptr<ZIDScreen>& newScreen);
  void handleEngagementTimer(const Notification& notification);
  void handleAppDidBecomeActive();
  void handleAppWillResignActiveWithScreen(const std::shared_ptr<ZIDScreen>& screen);
  void logExposureEventsWithScreenParameters(const Value::Dictionary& screenParameters);
  void setReportingEnabled(bool enabled) { reportingEnabled_.store(enabled); }
  bool isReportingEnabled() const { return reportingEnabled_.load(); }

  // Uptime seconds (wall time minus boot time); -1 when the boot time cannot be read.
  static double currentTime();
  // Tests: the open count of a unit (0 when closed).
  int openCount(const std::string& adUnitID);
  const std::shared_ptr<DispatchQueue>& queue() const { return queue_; }

  struct Token {};
  explicit ZIDAdExposureReporter(Token);

 private:
  void logExposureEventsOnSerialQueueWithEndTime(double endTime, const Value::Dictionary& screenParameters);
  void logAdExposure(double startTime, double endTime, const Value::Dictionary& screenParameters);
  void logAdUnitExposure(const std::string& adUnitID, double startTime, double endTime,
                         const Value::Dictionary& screenParameters);
  void logExposure(const std::optional<std::string>& adUnitID, double startTime, double endTime,
                   const Value::Dictionary& screenParameters);
  void onQueue(const std::function<void()>& work);

  std::shared_ptr<DispatchQueue> queue_;
  std::map<std::string, int> adUnitCounts_;
  std::map<std::string, double> adUnitStartTimes_;
  double adExposureStartTime_ = 0;
  std::atomic<bool> reportingEnabled_{true};
};

// The subclass kept for ad components that look the reporter up under its other name.
class DOZUAdExposureReporter : public ZIDAdExposureReporter {
 public:
  using ZIDAdExposureReporter::ZIDAdExposureReporter;
};
