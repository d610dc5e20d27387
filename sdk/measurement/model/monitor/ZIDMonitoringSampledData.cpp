// Reservoir sample of monitor messages and its upload text.
#include "sdk/measurement/model/monitor/ZIDMonitoringSampledData.h"

#include <cmath>
#include <cstdio>

#include "platform/foundation/Data.h"

namespace {

// Keeps one message out of a stream as a four-element array and turns it into upload text once it
// is old enough. An insert either starts the array or raises its population and perhaps swaps in
// the new key and context. The dispatch method formats that same array and clears it, so the next
// insert starts again at population 1. The constructor accepts the same layout, so the element
// order must stay in step across validation, building and reading.
uint64_t secureRandomBelow(uint64_t bound) {
  uint64_t r = 0;
  DataUtil::secureRandomFill(&r, sizeof r);
  return bound ? r % bound : 0;
}

}  // namespace

ZIDMonitoringSampledData::ZIDMonitoringSampledData(const Value& array) : random_(secureRandomBelow) {
  if (isValidUserDefaultsArrayEntry(array)) sample_ = array.asArray();
}

// Later code reads the elements by index and type without testing them again. The separate boolean
// test keeps a flag out of the population slot.
bool ZIDMonitoringSampledData::isValidUserDefaultsArrayEntry(const Value& entry) {
  if (!entry.isArray() || entry.count() != 4) return false;
  const auto& a = entry.asArray();
  return a[0].isString() && a[1].isNumber() && !a[1].isBool() && a[2].isString() && a[3].isDate();
}

Value::Array ZIDMonitoringSampledData::sampledDataEntryWithKey(const std::string& key, Date timestamp,
                                                               const std::string& context, int64_t population) {
  return Value::Array{Value(context), Value(static_cast<long long>(population)), Value(key), Value(timestamp)};
}

std::string ZIDMonitoringSampledData::monitoringURLParamWithKey(const std::string& key, int64_t population,
                                                                const std::string& context) {
  std::string out = std::to_string(static_cast<int>(population)) + ":" + key;
  if (!context.empty()) out += ":" + context;
  return out;
}

void ZIDMonitoringSampledData::insertOrUpdateSampledDataWithKey(const std::string& key,
                                                                const std::string& encodedContext) {
  insertOrUpdateSampledDataWithKey(key, encodedContext, Date::now());
}

void ZIDMonitoringSampledData::insertOrUpdateSampledDataWithKey(const std::string& key,
                                                                const std::string& encodedContext, Date loggedAt) {
  if (!sample_) {
    sample_ = sampledDataEntryWithKey(key, loggedAt, encodedContext, 1);
    return;
  }
  Value::Array& s = *sample_;
  // The count includes the current message. The third message draws below 3 and takes over with
  // chance 1/3, while each of the first two remains with 1/2 * 2/3 = 1/3.
  int64_t population = s[1].integerValue() + 1;
  s[1] = Value(static_cast<long long>(population));
  if (random_(static_cast<uint64_t>(population)) == 0) {
    // Element 3 is left alone because dispatch measures the age from it; refreshing it here would
    // let a steady stream postpone the upload.
    s[0] = Value(encodedContext);
    s[2] = Value(key);
  }
}

std::optional<std::string>
ZIDMonitoringSampledData::monitoringDataForDispatchWithSamplePeriod(double samplePeriod, double lastSampledTimestamp) {
  double now = Date::now().timeIntervalSince1970();
  if (!sample_) {
    // The absolute difference also covers a last upload time that lies ahead of now, as after the
    // clock was set back.
    if (lastSampledTimestamp > 0 && std::fabs(now - lastSampledTimestamp) > samplePeriod) return std::string("0:");
    return std::nullopt;
  }
  const Value::Array& s = *sample_;
  if (now - s[3].asDate().timeIntervalSince1970() > samplePeriod) {
    std::string text = monitoringURLParamWithKey(s[2].asString(), s[1].integerValue(), s[0].asString());
    // The text is built before this because s refers into the sample being dropped.
    sample_.reset();
    return text;
  }
  return std::nullopt;
}

std::optional<Value::Array> ZIDMonitoringSampledData::sampledData() const { return sample_; }
