// Parking a dispatch thread for the rest of the process.
#include "platform/dispatch/ThreadPark.h"

#include <condition_variable>

void ThreadParkForever(std::unique_lock<std::mutex>& lock) {
  lock.unlock();
  // A mutex and a condition of its own that nothing ever signals: waking spuriously only waits again.
  std::mutex mutex;
  std::condition_variable never;
  std::unique_lock mine(mutex);
  for (;;) never.wait(mine);
}
