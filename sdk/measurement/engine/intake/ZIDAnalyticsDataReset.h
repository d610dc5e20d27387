// Reset of all collected analytics data: on the app's request (a new app instance ID, then the
// first open again) and as the wipe-out at start-up when the stored data belong to another app.
#pragma once

#include <string>

class ZIDEventRoadContext;
class ZIDLaunchEvents;

class ZIDAnalyticsDataReset {
 public:
  // Neither is owned; both must outlive this object.
  ZIDAnalyticsDataReset(ZIDEventRoadContext& context, ZIDLaunchEvents& launch) : context_(context), launch_(launch) {}

  // Any thread except the worker queue: runs there synchronously and answers whether it reset.
  bool resetAnalyticsDataWithAppInstanceID(const std::string& appInstanceID);
  // Worker queue.
  bool wipeoutAnalyticsDataAndResetComponents();

 private:
  ZIDEventRoadContext& context_;
  ZIDLaunchEvents& launch_;
};
