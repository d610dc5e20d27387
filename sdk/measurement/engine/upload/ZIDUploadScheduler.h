// When the next upload runs: the next uploading time from the data waiting, the last successful and
// failed uploads, real-time data, debug mode and the conversion-value window, with server back-off
// and local suspension, and the one-shot upload alarm ("Measurement timer") armed for it.
// Worker queue only.
#pragma once

#include <memory>

class ZIDAlarm;
class ZIDMeasurementContext;

// What scheduling needs of the engine beyond the context.
class ZIDUploadSchedulingHost {
 public:
  virtual ~ZIDUploadSchedulingHost() = default;
  virtual ZIDAlarm& alarm() = 0;
  virtual bool hasDataToUpload() = 0;
  virtual bool isNetworkConnected() = 0;
  // Makes the engine the network's reachability delegate (YES) or removes it (NO).
  virtual void setObservesReachability(bool observes) = 0;
  virtual bool isInFirstSKANPostbackWindow() { return false; }
  virtual void terminateBackgroundTask() = 0;
  // A platform background task is held.
  virtual bool holdsBackgroundTask() = 0;
  virtual void uploadData() = 0;
};

// Seconds since boot: the current time minus the boot time; -1 when the boot time is unknown.
double ZIDSystemUptime();

class ZIDUploadScheduler : public std::enable_shared_from_this<ZIDUploadScheduler> {
 public:
  static constexpr double kSuspensionInterval = 3600;

  // Neither is owned; both must outlive the scheduler.
  ZIDUploadScheduler(ZIDMeasurementContext& context, ZIDUploadSchedulingHost& host) : context_(context), host_(host) {}

  void updateSchedule();
  // Seconds since 1970; 0 when no upload is due.
  double nextUploadingTime();
  void uploadDataOrRegisterAlarm();
  bool shouldUseBackgroundSession();

  // System uptime in seconds when uploads were suspended; 0 when they are not.
  double suspendedUploadTimestamp() const { return suspendedUploadTimestamp_; }
  void setSuspendedUploadTimestamp(double uptime) { suspendedUploadTimestamp_ = uptime; }

 private:
  void stopScheduling();

  ZIDMeasurementContext& context_;  // unretained: the engine owns the scheduler
  ZIDUploadSchedulingHost& host_;   // unretained
  double suspendedUploadTimestamp_ = 0;
};
