// The application launched in the test's own process, as the launch tests start and end it: its
// measurement endpoints on a host of the test's, its launch with the engine's start-up work done,
// and the end of its process with the queued work finished.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "app/browser/launch/AppDelegate.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/uikit/UIApplication.h"
#include "platform/uikit/UIKitDriver.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/measurement/engine/core/ZIDMeasurement.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"
#include "tests/support/TestWait.h"

namespace launched_application {

// Every measurement endpoint on the host (a loopback server's "127.0.0.1:port"), over plain HTTP.
inline void useEndpointsAt(const std::string& host) {
  ZIDMeasurementEndpoints endpoints;
  endpoints.scheme = "http";
  endpoints.configHost = endpoints.uploadHost = endpoints.uploadHostSecondFamily = endpoints.experimentsHost =
      endpoints.adServicesHost = host;
  ZIDMeasurementEndpoints::setCurrent(endpoints);
}

// Waits until the engine's worker queue has run what was queued on it before.
inline void drain(ZIDMeasurement& engine) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  engine.schedulerInstance()->scheduleOnWorkerQueueBlockID("test", [done] { *done = true; });
  EXPECT_TRUE(RunLoop::main().runUntil([done] { return done->load(); }, kTestWaitSeconds));
}

// Launches the application; its configuration starts the measurement engine, whose start-up work
// is done when this answers it (nullptr when no engine started).
inline std::shared_ptr<ZIDMeasurement> launch(UIKitDriver& driver) {
  char name[] = "corvantis";
  char* argv[] = {name, nullptr};
  UIApplicationMain(
      1, argv, "", [] { return std::make_shared<AppDelegate>(); }, false);
  driver.settle();
  ZIDAnalytics::drainForTesting();
  auto engine = ZIDMeasurement::hasSharedInstance() ? ZIDMeasurement::sharedInstance() : nullptr;
  if (engine) drain(*engine);
  return engine;
}

// What a process exit leaves behind: the home with its files and nothing else, the work that the
// SDKs queued done as the process's end does it, within the bound in seconds.
inline void quit(UIKitDriver& driver, double bound) {
  if (auto engine = ZIDMeasurement::hasSharedInstance() ? ZIDMeasurement::sharedInstance() : nullptr) drain(*engine);
  UIApplication::sharedApplication()->setDelegate(nullptr);
  driver.settle(0.1);
  ZDRApp::resetApps();
  ZIDMeasurement::resetSharedInstanceForTesting();
  ZIDAnalytics::resetForTesting();
  ZIDIdentity::setSharedInstance(nullptr);
  EXPECT_TRUE(DispatchRunUntilIdle(bound)) << "the queued work did not end";
}

}  // namespace launched_application
