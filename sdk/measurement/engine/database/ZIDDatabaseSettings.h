// The remote settings the measurement database reads, with their built-in defaults; the remote
// measurement configuration supplies the downloaded values.
#pragma once

#include <cstdint>

class ZIDDatabaseSettings {
 public:
  virtual ~ZIDDatabaseSettings() = default;
  // Raw events kept at most.
  virtual int64_t maxEventsStored() const { return 100000; }
  // Seconds a raw event or a queued bundle may stay.
  virtual double maxQueueTime() const { return 2419200; }
  // Seconds between two removals of stale raw events and bundles.
  virtual double databaseDeleteStaleBundlesInterval() const { return 86400; }
};
