// Reset of all collected analytics data: on the app's request (a new app instance ID, then the
// first open again) and as the wipe-out at start-up when the stored data belong to another app.
#pragma once

#include <string>

class ZIDEventIntake;
class ZIDEventRoadContext;
class ZIDLaunchEvents;

class ZIDAnalyticsDataReset {
 public:
  // None is owned; all must outlive this object. The intake's journal is forgotten with the store.
  ZIDAnalyticsDataReset(ZIDEventRoadContext& context, ZIDLaunchEvents& launch, ZIDEventIntake* intake = nullptr)
      : context_(context), launch_(launch), intake_(intake) {}

  // Any thread except the worker queue: runs there synchronously and answers whether it reset.
  bool resetAnalyticsDataWithAppInstanceID(const std::string& appInstanceID);
  // Worker queue.
  bool wipeoutAnalyticsDataAndResetComponents();

 private:
  ZIDEventRoadContext& context_;
  ZIDLaunchEvents& launch_;
  ZIDEventIntake* intake_;
};
