// The process clock: wall time, monotonic uptime and boot time, from a source tests can replace.
#pragma once

class ClockSource {
 public:
  virtual ~ClockSource() = default;
  virtual double now() const = 0;       // wall time, seconds since 1970
  virtual double uptime() const = 0;    // monotonic seconds since boot
  virtual double bootTime() const = 0;  // wall time of boot, seconds since 1970
};

namespace Clock {
double now();
double uptime();
double bootTime();
// Replaces the source (nullptr restores the system clock). The caller keeps the source alive
// while it is installed; the dispatch layer's virtual clock installs itself here.
void setSource(const ClockSource* source);
const ClockSource* source();
const ClockSource& systemSource();
}  // namespace Clock
