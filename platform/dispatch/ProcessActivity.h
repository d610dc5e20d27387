// Internal: whether any thread of this process (or a process it started) other than the caller
// could be making progress right now, read from the kernel's own scheduling state.
#pragma once

#include <map>
#include <vector>

namespace ProcessActivity {

// True when every other thread of this process, and every child process of its threads, is
// asleep (waiting on a lock, a condition, a poll, a timer) at this moment. A runnable thread counts
// as busy even while a loaded machine keeps it off every core, and so does one in uninterruptible
// sleep (disk). Threads that end or start while they are read count as busy.
bool othersAsleep();

// The caller's kernel thread id.
long currentThread();

// Looks at a few threads of this process again and again, each through its state file kept open:
// a look is one read instead of an open, a read and a close.
class ThreadStates {
 public:
  ThreadStates() = default;
  ~ThreadStates();
  ThreadStates(const ThreadStates&) = delete;
  ThreadStates& operator=(const ThreadStates&) = delete;

  // True when the thread (a kernel thread id) is runnable at this moment: running, or waiting for a
  // core on a loaded machine. False when it is blocked (asleep, stopped, in uninterruptible sleep
  // on a disk) or its state cannot be read.
  bool runnable(long thread);
  // Lets go of the files of every thread but these.
  void keepOnly(const std::vector<long>& threads);

 private:
  std::map<long, int> files_;
};

}  // namespace ProcessActivity
