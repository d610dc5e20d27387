// The client-metrics payload: the collection window, dropped counts, storage figures and bundle ID.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/foundation/Date.h"
#include "sdk/transport/ZTREventDataObject.h"

// Describes a finished snapshot of client metrics that an event can carry as its data object. The
// factory combines stored metadata with storage figures and closes the window at the current time;
// transportBytes later turns the snapshot into the message to send. There are no setters, so the
// values stay as constructed.
class ZTRLogSourceMetrics;
class ZTRMetricsMetadata;
class ZTRStorageMetadata;

class ZTRMetrics : public ZTREventDataObject {
 public:
  ZTRMetrics(Date collectionStartDate, Date collectionEndDate, std::shared_ptr<ZTRLogSourceMetrics> logSourceMetrics,
             uint64_t currentCacheSize, uint64_t maxCacheSize, std::string bundleID);
  // End date now; bundle ID of the main bundle ("" when none).
  static std::shared_ptr<ZTRMetrics> metricsWithMetricsMetadata(const ZTRMetricsMetadata& metricsMetadata,
                                                                const ZTRStorageMetadata& storageMetadata);

  Date collectionStartDate() const { return collectionStartDate_; }
  Date collectionEndDate() const { return collectionEndDate_; }
  const std::shared_ptr<ZTRLogSourceMetrics>& logSourceMetrics() const { return logSourceMetrics_; }
  uint64_t currentCacheSize() const { return currentCacheSize_; }
  uint64_t maxCacheSize() const { return maxCacheSize_; }
  const std::string& bundleID() const { return bundleID_; }

  // Compares all six fields, with the log source metrics by content.
  bool isEqual(const ZTRMetrics& other) const;
  size_t hash() const;
  std::string description() const;

  // The ClientMetrics protocol-buffer message.
  std::optional<Data> transportBytes() const override;

 private:
  Date collectionStartDate_;
  Date collectionEndDate_;
  // Never null after construction: the constructor puts empty metrics in place of a null argument,
  // and the methods dereference it unchecked.
  std::shared_ptr<ZTRLogSourceMetrics> logSourceMetrics_;
  uint64_t currentCacheSize_;
  uint64_t maxCacheSize_;
  std::string bundleID_;
};
