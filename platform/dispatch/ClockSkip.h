// Letting time pass at once on the system clock, for a scripted user who waits.
//
//   ClockSkip::skipTo(DispatchQueue::main()->nextScheduledUptime());   // the next timer is due now
//   ClockSkip::runDueMainWork(5.0);                                     // and has run
//
// Only uptime moves (see Clock::skipAhead): timers, animations and timed presentations fall due
// as they would after a real wait, while the dates the application writes stay true.
#pragma once

namespace ClockSkip {
// Moves the uptime on to uptime (nothing when it is there already) and wakes the timer thread.
void skipTo(double uptime);
// Pumps the main queue until no main-queue timer is overdue (its work has been enqueued and run),
// within boundSeconds of real time. Whether none is overdue.
bool runDueMainWork(double boundSeconds);
}  // namespace ClockSkip
