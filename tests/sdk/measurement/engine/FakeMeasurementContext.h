// A stand-in engine for the component tests: settings the test sets, a real worker queue and the
// test's database and persisted state.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "sdk/measurement/engine/database/ZIDDatabase.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementContext.h"
#include "sdk/measurement/engine/pipeline/ZIDMeasurementSettings.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/model/scheduler/ZIDScheduler.h"

// Lets a component run against plain public fields instead of a real engine. A test changes a
// field of the settings, and the component sees the new value at its next call, because the
// context hands the settings out by reference. The database and the persisted state have no
// default and must be assigned by the test that needs them.
struct FakeMeasurementSettings : ZIDMeasurementSettings {
  bool samplingEnabled = true;
  std::map<std::string, int32_t> samplingRates;
  int32_t offsetMinutes = 0;
  int32_t currencies = 4;
  bool dmaRegion = true;
  std::set<std::string> services;
  double interval = 3600, realTimeInterval = 10, initialDelay = 15, retryInterval = 1800, debugInterval = 1;
  double backoffInterval = 43200;
  int32_t retryCount = 6;
  bool blocklist = false;
  double lastConfigUpdate = 0;
  int snapshotActivations = 0;

  bool isEventSamplingEnabled() const override { return samplingEnabled; }
  // Tells a configured rate of 1 from no rate at all; samplingRateForEvent answers 1 in both
  // cases.
  bool eventHasSamplingRate(const std::string& name) const override { return samplingRates.count(name) > 0; }
  int32_t samplingRateForEvent(const std::string& name) const override {
    auto found = samplingRates.find(name);
    return found == samplingRates.end() ? 1 : found->second;
  }
  int32_t analyticsAccountTimeZoneOffsetMinutes() const override { return offsetMinutes; }
  int32_t maxTrackedCurrencies() const override { return currencies; }
  bool isDMARegion() const override { return dmaRegion; }
  std::set<std::string> corePlatformServices() const override { return services; }
  double uploadingInterval() const override { return interval; }
  double uploadingRealTimeInterval() const override { return realTimeInterval; }
  double uploadingInitialDelayInterval() const override { return initialDelay; }
  double uploadingRetryInterval() const override { return retryInterval; }
  int32_t uploadingRetryCount() const override { return retryCount; }
  double uploadingDebugModeInterval() const override { return debugInterval; }
  double uploadingBackoffInterval() const override { return backoffInterval; }
  bool blocklistInternal() const override { return blocklist; }
  double lastRemoteConfigUpdateTimestamp() const override { return lastConfigUpdate; }
  // Reports success each time and counts the calls, so a test can check how often activation was
  // asked for.
  bool activateNewSnapshot() override {
    ++snapshotActivations;
    return true;
  }
};

// The virtual base lets a test class join this context with other interfaces that derive from the
// same one and still have a single context object.
class FakeMeasurementContext : public virtual ZIDMeasurementContext {
 public:
  std::shared_ptr<ZIDDatabase> database() override { return database_; }
  ZIDMeasurementSettings& remoteSettings() override { return settings_; }
  std::shared_ptr<ZIDPersistedConfig> persistedConfig() override { return persistedConfig_; }
  ZIDScheduler& scheduler() override { return scheduler_; }
  bool isDebugModeEnabled() override { return debugMode_; }

  // Null until the test assigns it, as is the persisted state below.
  std::shared_ptr<ZIDDatabase> database_;
  std::shared_ptr<ZIDPersistedConfig> persistedConfig_;
  FakeMeasurementSettings settings_;
  // Declared after the database, persisted state and settings, so it is destroyed before them.
  // Work runs on a real queue, so a test must drain it before reading results.
  ZIDScheduler scheduler_{"com.zoderi.dozu.worker.test"};
  bool debugMode_ = false;
};
