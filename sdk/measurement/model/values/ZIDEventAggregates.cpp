// Per-event-name counters with wrap-around at the 32-bit maximum.
#include "sdk/measurement/model/values/ZIDEventAggregates.h"

#include <cstdint>

#include "sdk/measurement/model/monitor/ZIDMonitor.h"
#include "sdk/measurement/model/validation/ZIDDataTypeValidator.h"

namespace {

// Builds a set of counts after checking its name and starting values, then steps each count
// through one shared helper. The helper tests for INT32_MAX before adding, because signed overflow
// is undefined in C++: 2147483646 becomes 2147483647, and the next call stores 0 and logs under
// the code its caller passed. The three counts move independently of each other.
void increment(int32_t& counter, int64_t code, const char* message) {
  if (counter == INT32_MAX) {
    counter = 0;
    ZIDMonitor::sharedMonitor()->logWithLevel(5, code, message);
  } else {
    ++counter;
  }
}

}  // namespace

std::shared_ptr<ZIDEventAggregates> ZIDEventAggregates::initWithName(const std::string& name, int32_t lifetimeCount,
                                                                     int32_t currentBundleCount,
                                                                     int32_t currentSessionCount,
                                                                     double lastFireTimestamp) {
  if (!ZIDDataTypeValidator::isValidInternalEventName(Value(name))) return nullptr;
  // Zero passes, but one negative count refuses the whole object, so (5, -1, 0) gives nullptr. The
  // increments guard only the upper end and rely on this check to keep counts at 0 or above.
  if (lifetimeCount < 0 || currentBundleCount < 0 || currentSessionCount < 0) {
    ZIDMonitor::sharedMonitor()->logWithLevel(5, 17000,
                                              "Failed to create event aggregates object. Received negative count.");
    return nullptr;
  }
  // Fields not assigned below keep their header defaults, such as a sampling rate of 1 and no
  // sampled event ID; a caller with other values sets them afterwards.
  auto aggregates = std::make_shared<ZIDEventAggregates>(Token{});
  aggregates->name_ = name;
  aggregates->lifetimeCount_ = lifetimeCount;
  aggregates->currentBundleCount_ = currentBundleCount;
  aggregates->currentSessionCount_ = currentSessionCount;
  aggregates->lastFireTimestamp_ = lastFireTimestamp;
  return aggregates;
}

void ZIDEventAggregates::incrementLifetimeCount() {
  increment(lifetimeCount_, 17001, "Lifetime count overflow. Lifetime count reset to 0.");
}

void ZIDEventAggregates::incrementCurrentBundleCount() {
  increment(currentBundleCount_, 17002, "Bundle count overflow. Bundle count reset to 0.");
}

void ZIDEventAggregates::incrementCurrentSessionCount() {
  increment(currentSessionCount_, 17003, "Session count overflow. Session count reset to 0.");
}
