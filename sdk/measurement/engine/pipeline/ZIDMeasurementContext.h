// What the engine's components need of the engine itself: its worker queue, database, remote and
// persisted configuration, and the few engine operations they hand work on to. The engine object
// implements it; tests implement it with fakes.
#pragma once

#include <memory>

class ZIDDatabase;
class ZIDMeasurementSettings;
class ZIDPersistedConfig;
class ZIDScheduler;

class ZIDMeasurementContext {
 public:
  virtual ~ZIDMeasurementContext() = default;

  // nullptr until the engine's components are initialized.
  virtual std::shared_ptr<ZIDDatabase> database() = 0;
  virtual ZIDMeasurementSettings& remoteSettings() = 0;
  virtual std::shared_ptr<ZIDPersistedConfig> persistedConfig() = 0;
  virtual ZIDScheduler& scheduler() = 0;
  // The measurement monitor's debug mode.
  virtual bool isDebugModeEnabled() { return false; }
};
