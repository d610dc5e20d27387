// The process clock: wall time, monotonic uptime and boot time, from a source tests can replace.
#pragma once

#include <sys/types.h>

#include <cstdint>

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
// Moves the system source's uptime on by seconds at once (never back): a scripted user who waits
// for an animation or a timer lets that time pass without spending it. Wall time (now) stays the
// real time, so that the dates the application writes are true. Timers on uptime that fell due
// fire when their scheduler looks at the clock again (platform/dispatch's ClockSkip wakes it).
void skipAhead(double seconds);
// The calling thread's CPU time in nanoseconds. No source replaces it: a bound on work is
// measured on the work itself, whatever else the machine runs.
int64_t threadCPUTimeNanoseconds();
// The CPU time a CPU clock has counted (a thread's, from pthread_getcpuclockid, read from any
// thread), in nanoseconds; -1 when it cannot be read (its thread has ended).
int64_t cpuTimeNanoseconds(clockid_t clock);
}  // namespace Clock
