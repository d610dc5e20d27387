// Internal: whether any thread of this process (or a process it started) other than the caller
// could be making progress right now, read from the kernel's own scheduling state.
#pragma once

namespace ProcessActivity {

// True when every other thread of this process, and every child process of its threads, is
// asleep (waiting on a lock, a condition, a poll, a timer) at this moment. A runnable thread counts
// as busy even while a loaded machine keeps it off every core, and so does one in uninterruptible
// sleep (disk). Threads that end or start while they are read count as busy.
bool othersAsleep();

}  // namespace ProcessActivity
