// The engine's launch events: the install's first open with its first-open and first-install user
// properties, the launch's session start, app and OS updates since the last launch, the session
// number backfill and the first-open time.
#pragma once

#include <cstdint>
#include <memory>

class ZIDEventRoadContext;
class ZIDEventWritePipeline;
class ZIDUserPropertyIntake;

// Milliseconds rounded up to the next whole hour (a time on the hour goes to the following one).
int64_t ZIDTimestampMillisRoundedUpToNextHour(int64_t milliseconds);

class ZIDLaunchEvents {
 public:
  // None is owned; all must outlive this object.
  ZIDLaunchEvents(ZIDEventRoadContext& context, ZIDEventWritePipeline& pipeline, ZIDUserPropertyIntake& properties)
      : context_(context), pipeline_(pipeline), properties_(properties) {}

  void reportFirstOpenOnWorkerQueue();
  void reportAppUpdateOnWorkerQueue();
  void reportOSUpdateOnWorkerQueue();
  void backfillSessionNumber();
  // Seconds since 1970; 0 when no user property can tell.
  double firstOpenTimestamp();
  // The Info.plist switch for the ad network registration; YES when missing or not a number.
  static bool shouldAllowAdNetworkRegistration();

 private:
  ZIDEventRoadContext& context_;
  ZIDEventWritePipeline& pipeline_;
  ZIDUserPropertyIntake& properties_;
};
