// The engine's per-event-name counters.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// Keeps one event name with its three counts and the details of its last firing, bundling and
// sampling. The factory fixes the name and the starting counts, which then change only through the
// increments, while the other fields are replaced by setters that check nothing. No method updates
// a second field: counting an event leaves its last fire timestamp alone, so the caller sets that
// too.
class ZIDEventAggregates {
 public:
  // nullptr for an invalid internal name or a negative count (logged).
  static std::shared_ptr<ZIDEventAggregates> initWithName(const std::string& name, int32_t lifetimeCount,
                                                          int32_t currentBundleCount, int32_t currentSessionCount,
                                                          double lastFireTimestamp);

  // Each adds 1; at the 32-bit maximum the counter wraps to 0 (logged).
  void incrementLifetimeCount();
  // No setter puts a count back to 0, so starting one afresh takes a new object from initWithName,
  // and the bundling and sampling fields must then be carried over by hand.
  void incrementCurrentBundleCount();
  void incrementCurrentSessionCount();

  const std::string& name() const { return name_; }
  int32_t lifetimeCount() const { return lifetimeCount_; }
  int32_t currentBundleCount() const { return currentBundleCount_; }
  int32_t currentSessionCount() const { return currentSessionCount_; }
  double lastFireTimestamp() const { return lastFireTimestamp_; }
  void setLastFireTimestamp(double t) { lastFireTimestamp_ = t; }
  double lastBundledTimestamp() const { return lastBundledTimestamp_; }
  void setLastBundledTimestamp(double t) { lastBundledTimestamp_ = t; }
  // Empty means that no ID has been set, which stays distinct from an ID of 0.
  std::optional<int64_t> lastSampledComplexEventID() const { return lastSampledComplexEventID_; }
  void setLastSampledComplexEventID(std::optional<int64_t> id) { lastSampledComplexEventID_ = id; }
  int32_t lastSamplingRate() const { return lastSamplingRate_; }
  void setLastSamplingRate(int32_t rate) { lastSamplingRate_ = rate; }
  bool lastExemptFromSampling() const { return lastExemptFromSampling_; }
  void setLastExemptFromSampling(bool exempt) { lastExemptFromSampling_ = exempt; }
  int32_t lastBundledDay() const { return lastBundledDay_; }
  void setLastBundledDay(int32_t day) { lastBundledDay_ = day; }

  // Public because std::make_shared needs a constructor it can reach; the name and count checks
  // run only in initWithName.
  struct Token {};
  explicit ZIDEventAggregates(Token) {}

 private:
  std::string name_;
  int32_t lifetimeCount_ = 0;
  int32_t currentBundleCount_ = 0;
  int32_t currentSessionCount_ = 0;
  double lastFireTimestamp_ = 0;
  double lastBundledTimestamp_ = 0;
  std::optional<int64_t> lastSampledComplexEventID_;
  int32_t lastSamplingRate_ = 1;
  bool lastExemptFromSampling_ = false;
  int32_t lastBundledDay_ = 0;
};
