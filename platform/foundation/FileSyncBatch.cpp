// Batched syncs through the kernel's asynchronous I/O interface (one submission, one wait).
#include "platform/foundation/FileSyncBatch.h"

#include <linux/aio_abi.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace FileSyncBatch {

namespace {

// A context for n requests, destroyed with the batch.
class Context {
 public:
  explicit Context(unsigned n) { ok_ = ::syscall(SYS_io_setup, n, &id_) == 0; }
  ~Context() {
    if (ok_) ::syscall(SYS_io_destroy, id_);
  }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  bool ok() const { return ok_; }
  aio_context_t id() const { return id_; }

 private:
  aio_context_t id_ = 0;
  bool ok_ = false;
};

}  // namespace

bool dataSync(const std::vector<int>& fds, std::vector<int>& errors) {
  errors.assign(fds.size(), 0);
  if (fds.empty()) return true;
  Context context(static_cast<unsigned>(fds.size()));
  if (!context.ok()) return false;
  std::vector<iocb> requests(fds.size());
  std::vector<iocb*> pointers(fds.size());
  for (size_t i = 0; i < fds.size(); ++i) {
    std::memset(&requests[i], 0, sizeof requests[i]);
    requests[i].aio_data = i;
    requests[i].aio_lio_opcode = IOCB_CMD_FDSYNC;
    requests[i].aio_fildes = static_cast<std::uint32_t>(fds[i]);
    pointers[i] = &requests[i];
  }
  long submitted;
  do {
    submitted = ::syscall(SYS_io_submit, context.id(), static_cast<long>(fds.size()), pointers.data());
  } while (submitted < 0 && errno == EINTR);
  // A kernel without asynchronous syncs refuses the first request: nothing is in flight then.
  if (submitted <= 0) return false;
  // Requests the kernel did not take are synced here while the others are in flight.
  for (size_t i = static_cast<size_t>(submitted); i < fds.size(); ++i) errors[i] = ::fdatasync(fds[i]) == 0 ? 0 : errno;
  std::vector<io_event> events(static_cast<size_t>(submitted));
  long done = 0;
  while (done < submitted) {
    long n = ::syscall(SYS_io_getevents, context.id(), 1L, submitted - done, events.data(), nullptr);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The context cannot be waited on: its destruction waits for what is in flight, whose
      // outcome is unknown, so every file still owed counts as failed.
      int e = errno;
      for (size_t i = 0; i < static_cast<size_t>(submitted); ++i)
        if (errors[i] == 0) errors[i] = e;
      return true;
    }
    for (long k = 0; k < n; ++k) {
      const io_event& event = events[static_cast<size_t>(k)];
      if (event.res < 0) errors[static_cast<size_t>(event.data)] = static_cast<int>(-event.res);
    }
    done += n;
  }
  return true;
}

}  // namespace FileSyncBatch
