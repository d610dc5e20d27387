// Syncs of many open files on a few threads at once.
//
// The kernel's asynchronous syncs (one submission, one wait) would need no threads of ours, but
// their context's teardown, at its destruction or at the process's exit, waits for a grace period
// of the kernel's read-copy-update: 60-80 ms on a busy machine, for any number of files, where
// the syncs themselves take a few milliseconds.
#include "platform/foundation/FileSyncBatch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace FileSyncBatch {

void dataSync(const std::vector<int>& fds, std::vector<int>& errors) {
  errors.assign(fds.size(), 0);
  std::atomic<size_t> next{0};
  // Each file's outcome is written by the one thread that took it; the joins publish them.
  auto work = [&] {
    for (size_t i = next++; i < fds.size(); i = next++) errors[i] = ::fdatasync(fds[i]) == 0 ? 0 : errno;
  };
  constexpr size_t kThreads = 8;
  std::vector<std::thread> helpers;
  for (size_t k = 1; k < std::min(kThreads, fds.size()); ++k) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer helpers only make it slower
    }
  }
  work();
  for (auto& helper : helpers) helper.join();
}

}  // namespace FileSyncBatch
