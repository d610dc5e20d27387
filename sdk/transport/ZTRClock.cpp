// Clock snapshots: wall time, time-zone offset, boot time and uptime.
#include "sdk/transport/ZTRClock.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>

#include "platform/foundation/Clock.h"
#include "platform/foundation/TimeZone.h"

namespace {

// Seconds as the kernel's seconds-and-microseconds pair, in nanoseconds.
int64_t nanosecondsOf(double seconds) {
  // NaN, infinity, zero and negative times all become 0, which also keeps non-finite values away
  // from the integer casts.
  if (!std::isfinite(seconds) || seconds <= 0) return 0;
  double whole = std::floor(seconds);
  // The fraction is cut to whole microseconds and the seconds are scaled as integers, since a
  // present-day time in nanoseconds is too large for a double to hold exactly. For example, 1.25
  // gives 1 second and 250000 microseconds, so 1250000000.
  auto micros = static_cast<int64_t>((seconds - whole) * 1e6);
  return static_cast<int64_t>(whole) * 1000000000LL + micros * 1000LL;
}

// a + b, held at the ends of the 64-bit range instead of wrapping.
int64_t saturatingAdd(int64_t a, int64_t b) {
  int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  // A sum can only overflow when both operands have the same sign, so the sign of b alone picks
  // the end: INT64_MAX + 1 stays INT64_MAX.
  return b > 0 ? INT64_MAX : INT64_MIN;
}

}  // namespace

int64_t ZTRKernelBootTimeNanoseconds() { return nanosecondsOf(Clock::bootTime()); }

ZTRClock::ZTRClock() {
  kernelBootTimeNanoseconds_ = ZTRKernelBootTimeNanoseconds();
  // Read the time of day between two equal boot-time reads, so that a boot-time change (the wall
  // clock being set) cannot land between them.
  int64_t reference = ZTRKernelBootTimeNanoseconds();
  int64_t timeOfDay = 0;
  // If the boot time reads 100 before and 105 after, the time of day is read again against 105,
  // and a second 105 ends the loop. The limit of 16 keeps the constructor finite when the value
  // goes on changing.
  for (int attempt = 0; attempt < 16; ++attempt) {
    timeOfDay = nanosecondsOf(Clock::now());
    int64_t again = ZTRKernelBootTimeNanoseconds();
    if (again == reference) break;
    reference = again;
  }
  // Uptime is derived, not read: a time of day of 1000 s and a boot time of 400 s give 600 s, in
  // nanoseconds.
  uptimeNanoseconds_ = timeOfDay - reference;
  timeMillis_ = static_cast<int64_t>(Clock::now() * 1000.0);
  timezoneOffsetSeconds_ = TimeZone::localTimeZone().secondsFromGMT();
}

ZTRClock::ZTRClock(int64_t timeMillis, int64_t timezoneOffsetSeconds, int64_t kernelBootTimeNanoseconds,
                   int64_t uptimeNanoseconds)
    : timeMillis_(timeMillis), timezoneOffsetSeconds_(timezoneOffsetSeconds),
      kernelBootTimeNanoseconds_(kernelBootTimeNanoseconds), uptimeNanoseconds_(uptimeNanoseconds) {}

std::shared_ptr<ZTRClock> ZTRClock::snapshot() { return std::make_shared<ZTRClock>(); }

// Only the wall time moves forward; the boot time and uptime stay those of the present moment.
std::shared_ptr<ZTRClock> ZTRClock::clockSnapshotInTheFuture(uint64_t millisInTheFuture) {
  auto clock = std::make_shared<ZTRClock>();
  // Clamped before the cast, because a larger unsigned value would turn negative and move the
  // clock back.
  auto millis = static_cast<int64_t>(std::min<uint64_t>(millisInTheFuture, INT64_MAX));
  clock->timeMillis_ = saturatingAdd(clock->timeMillis_, millis);
  return clock;
}

// Boot time decides first: the clock with the later boot is after the other whatever their wall
// times. The comparison is strict, so of two identical clocks neither is after the other, and
// uptime plays no part.
bool ZTRClock::isAfter(const ZTRClock& other) const {
  if (kernelBootTimeNanoseconds_ != other.kernelBootTimeNanoseconds_) {
    return kernelBootTimeNanoseconds_ > other.kernelBootTimeNanoseconds_;
  }
  return saturatingAdd(timeMillis_, timezoneOffsetSeconds_) >
         saturatingAdd(other.timeMillis_, other.timezoneOffsetSeconds_);
}

size_t ZTRClock::hash() const {
  std::hash<int64_t> h;
  return h(timeMillis_) ^ h(timezoneOffsetSeconds_) ^ h(kernelBootTimeNanoseconds_) ^ h(uptimeNanoseconds_);
}

// These keys must match the ones in initWithCoder, or clocks already archived can no longer be
// read back.
void ZTRClock::encodeWithCoder(KeyedArchiver& coder) const {
  coder.encodeInt64(timeMillis_, "ZTRClockTimeMillis");
  coder.encodeInt64(timezoneOffsetSeconds_, "ZTRClockTimezoneOffsetSeconds");
  coder.encodeInt64(kernelBootTimeNanoseconds_, "ZTRClockKernelBootTime");
  coder.encodeInt64(uptimeNanoseconds_, "ZTRClockUptime");
}

std::shared_ptr<ZTRClock> ZTRClock::initWithCoder(KeyedUnarchiver& coder) {
  auto clock = std::make_shared<ZTRClock>(
      coder.decodeInt64ForKey("ZTRClockTimeMillis"), coder.decodeInt64ForKey("ZTRClockTimezoneOffsetSeconds"),
      coder.decodeInt64ForKey("ZTRClockKernelBootTime"), coder.decodeInt64ForKey("ZTRClockUptime"));
  // One check after the four reads covers them all; on an error the partly filled clock is
  // discarded.
  if (coder.error()) return nullptr;
  return clock;
}
