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

class SystemClock final : public ClockSource {
 public:
  double now() const override { return readClock(CLOCK_REALTIME); }
  double uptime() const override { return readClock(CLOCK_MONOTONIC); }
  double bootTime() const override { return readClock(CLOCK_REALTIME) - readClock(CLOCK_BOOTTIME); }
};

const SystemClock kSystemClock;
std::atomic<const ClockSource*> gSource{&kSystemClock};

}  // namespace

namespace Clock {
double now() { return gSource.load(std::memory_order_acquire)->now(); }
double uptime() { return gSource.load(std::memory_order_acquire)->uptime(); }
double bootTime() { return gSource.load(std::memory_order_acquire)->bootTime(); }
void setSource(const ClockSource* source) { gSource.store(source ? source : &kSystemClock, std::memory_order_release); }
const ClockSource* source() { return gSource.load(std::memory_order_acquire); }
const ClockSource& systemSource() { return kSystemClock; }
}  // namespace Clock

Date Date::now() { return Date(Clock::now()); }
Date Date::dateWithTimeIntervalSinceNow(double s) { return Date(Clock::now() + s); }
double Date::timeIntervalSinceNow() const { return seconds_ - Clock::now(); }
