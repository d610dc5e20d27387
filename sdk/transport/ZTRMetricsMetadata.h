// The stored window of client metrics: when collection started and what was dropped since.
#pragma once

#include <memory>

#include "platform/foundation/Date.h"
#include "platform/foundation/KeyedArchiver.h"

class ZTRLogSourceMetrics;

class ZTRMetricsMetadata : public SecureCoding {
 public:
  static constexpr const char* kClassName = "ZTRMetricsMetadata";

  ZTRMetricsMetadata(Date collectionStartDate, std::shared_ptr<ZTRLogSourceMetrics> logSourceMetrics);
  static std::shared_ptr<ZTRMetricsMetadata>
  metadataWithCollectionStartDate(Date collectionStartDate, std::shared_ptr<ZTRLogSourceMetrics> logSourceMetrics) {
    return std::make_shared<ZTRMetricsMetadata>(collectionStartDate, std::move(logSourceMetrics));
  }

  Date collectionStartDate() const { return collectionStartDate_; }
  const std::shared_ptr<ZTRLogSourceMetrics>& logSourceMetrics() const { return logSourceMetrics_; }
  bool isEqualToMetricsMetadata(const ZTRMetricsMetadata& other) const;
  size_t hash() const;

  void encodeWithCoder(KeyedArchiver& coder) const override;
  // Nothing when either field is missing or of the wrong class.
  static std::shared_ptr<ZTRMetricsMetadata> initWithCoder(KeyedUnarchiver& coder);

 private:
  Date collectionStartDate_;
  std::shared_ptr<ZTRLogSourceMetrics> logSourceMetrics_;
};
