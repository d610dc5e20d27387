// The one random sample of monitorable messages that the measurement monitor keeps between uploads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

class ZIDMonitoringSampledData {
 public:
  // A uniform random number below bound (bound >= 1).
  using RandomSource = std::function<uint64_t(uint64_t bound)>;

  // Takes the persisted array when it is exactly [context, population, key, timestamp].
  explicit ZIDMonitoringSampledData(const Value& array = Value());

  // Reservoir sampling of one: the first message starts the sample, each later one replaces key
  // and context with chance 1/population; the timestamp stays that of the first.
  void insertOrUpdateSampledDataWithKey(const std::string& key, const std::string& encodedContext);
  // The same with the time the message was logged, which the queue may run well after.
  void insertOrUpdateSampledDataWithKey(const std::string& key, const std::string& encodedContext, Date loggedAt);
  // The text to upload once the sample is older than the period (then the sample is dropped);
  // "0:" when nothing was sampled for longer than a period since the last upload.
  std::optional<std::string> monitoringDataForDispatchWithSamplePeriod(double samplePeriod,
                                                                       double lastSampledTimestamp);
  // A copy of the array, or nullopt with no sample.
  std::optional<Value::Array> sampledData() const;

  static bool isValidUserDefaultsArrayEntry(const Value& entry);
  static Value::Array sampledDataEntryWithKey(const std::string& key, Date timestamp, const std::string& context,
                                              int64_t population);
  static std::string monitoringURLParamWithKey(const std::string& key, int64_t population, const std::string& context);

  // Replaces the secure random source (tests).
  void setRandomSource(RandomSource source) { random_ = std::move(source); }

 private:
  std::optional<Value::Array> sample_;
  RandomSource random_;
};
