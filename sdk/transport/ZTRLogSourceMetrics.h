// Counts of dropped events per log source (mapping ID) and drop reason.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/foundation/KeyedArchiver.h"
#include "sdk/transport/ZTRStorageProtocol.h"

// Holds a two-level map from mapping ID and drop reason to a count. There is no setter: counting
// builds a new object from a list of events, and merging returns a third object and leaves both
// inputs as they were, so one instance can be shared. The coder methods turn the map into an
// archive value and back, and equality and hash read that same map.
class ZTRLogSourceMetrics : public SecureCoding {
 public:
  static constexpr const char* kClassName = "ZTRLogSourceMetrics";
  using ReasonCounts = std::map<long, int64_t>;
  using Counter = std::map<std::string, ReasonCounts>;

  explicit ZTRLogSourceMetrics(Counter counter = {}) : droppedEventCounterByLogSource_(std::move(counter)) {}
  static std::shared_ptr<ZTRLogSourceMetrics> metrics() { return std::make_shared<ZTRLogSourceMetrics>(); }
  // One count per event with a non-empty mapping ID.
  static std::shared_ptr<ZTRLogSourceMetrics> metricsWithEvents(const ZTREventList& events, long reason);

  const Counter& droppedEventCounterByLogSource() const { return droppedEventCounterByLogSource_; }
  std::shared_ptr<ZTRLogSourceMetrics>
  logSourceMetricsByMergingWithLogSourceMetrics(const ZTRLogSourceMetrics& other) const;
  // Keys found in one map are copied, and shared keys get uniquingKeys(first value, second value).
  // With addition, {1: 2, 3: 1} and {1: 5} give {1: 7, 3: 1}.
  template <class K, class V>
  static std::map<K, V> dictionaryByMergingDictionary(const std::map<K, V>& first, const std::map<K, V>& second,
                                                      const std::function<V(const V&, const V&)>& uniquingKeys) {
    std::map<K, V> merged = first;
    for (const auto& [key, value] : second) {
      auto it = merged.find(key);
      merged[key] = it == merged.end() ? value : uniquingKeys(it->second, value);
    }
    return merged;
  }

  bool isEqualToLogSourceMetrics(const ZTRLogSourceMetrics& other) const {
    return droppedEventCounterByLogSource_ == other.droppedEventCounterByLogSource_;
  }
  size_t hash() const;
  std::string description() const;

  void encodeWithCoder(KeyedArchiver& coder) const override;
  static std::shared_ptr<ZTRLogSourceMetrics> initWithCoder(KeyedUnarchiver& coder);

 private:
  Counter droppedEventCounterByLogSource_;
};
