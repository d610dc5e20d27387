// Internal: whether any thread of this process (or a process it started) other than the caller
// could be making progress right now, read from the kernel's own scheduling state.
#pragma once

namespace ProcessActivity {

// True when every other thread of this process, and every child process of its threads, is
// asleep (waiting on a lock, a condition, a poll, a timer) at this moment. A runnable thread counts
// as busy even while a loaded machine keeps it off every core, and so does one in uninterruptible
// sleep (disk). Threads that end or start while they are read count as busy.
bool othersAsleep();

// The caller's kernel thread id.
long currentThread();
// True when the thread of this process (a kernel thread id) is runnable at this moment: running,
// or waiting for a core on a loaded machine. False when it is blocked (asleep, stopped, in
// uninterruptible sleep on a disk) or its state cannot be read.
bool threadRunnable(long thread);

}  // namespace ProcessActivity
