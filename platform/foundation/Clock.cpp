// The process clock and its system source.
#include "platform/foundation/Clock.h"

#include <atomic>
#include <ctime>

#include "platform/foundation/Date.h"

namespace {

double readClock(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Seconds the system source's uptime is ahead of the kernel's monotonic clock (see skipAhead).
std::atomic<double> gSkipped{0};

class SystemClock final : public ClockSource {
 public:
  double now() const override { return readClock(CLOCK_REALTIME); }
  double uptime() const override { return readClock(CLOCK_MONOTONIC) + gSkipped.load(std::memory_order_acquire); }
  double bootTime() const override { return readClock(CLOCK_REALTIME) - readClock(CLOCK_BOOTTIME); }
};

// Never destroyed, so that code running among the exit handlers still reads the time.
const SystemClock& systemClock() {
  static const SystemClock* clock = new SystemClock;
  return *clock;
}

// Null stands for the system clock.
std::atomic<const ClockSource*> gSource{nullptr};

const ClockSource& current() {
  const ClockSource* source = gSource.load(std::memory_order_acquire);
  return source ? *source : systemClock();
}

}  // namespace

namespace Clock {
double now() { return current().now(); }
double uptime() { return current().uptime(); }

int64_t threadCPUTimeNanoseconds() { return cpuTimeNanoseconds(CLOCK_THREAD_CPUTIME_ID); }

int64_t cpuTimeNanoseconds(clockid_t clock) {
  timespec now{};
  if (clock_gettime(clock, &now) != 0) return -1;
  return int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
double bootTime() { return current().bootTime(); }
void setSource(const ClockSource* source) {
  gSource.store(source == &systemClock() ? nullptr : source, std::memory_order_release);
}
const ClockSource* source() { return &current(); }
const ClockSource& systemSource() { return systemClock(); }
void skipAhead(double seconds) {
  if (!(seconds > 0)) return;
  double skipped = gSkipped.load();
  while (!gSkipped.compare_exchange_weak(skipped, skipped + seconds)) {}
}
}  // namespace Clock

Date Date::now() { return Date(Clock::now()); }
Date Date::dateWithTimeIntervalSinceNow(double s) { return Date(Clock::now() + s); }
double Date::timeIntervalSinceNow() const { return seconds_ - Clock::now(); }
