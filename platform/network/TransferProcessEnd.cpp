// The process's end as the transfers see it: when it began, the grace it gives the transfers in
// flight, and the cut after it.
#include "platform/network/TransferProcessEnd.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>

#include "platform/dispatch/DispatchShutdown.h"
#include "platform/network/URLSession.h"

namespace {

using EndClock = std::chrono::steady_clock;

// The process's normal end waits for the transfers in flight, but no longer than this: a quick
// upload still finishes as the run ends, a peer that trickles or stalls no longer holds the
// process up to the request's own deadline. The cut transfer fails as cancelled, and its work is
// retried by the next run as after any failure.
constexpr double kProcessEndGrace = 5;
// When the process's end began (steady-clock ticks); the largest value until then.
std::atomic<EndClock::rep> processEndBegin{std::numeric_limits<EndClock::rep>::max()};
std::atomic<double> processEndGrace{kProcessEndGrace};

// Set once the process's end has begun: a task resumed from then on fails at once.
std::atomic<bool> processEndBegun{false};

// The handles of work on its way to a transfer (URLSession::transferOnItsWay) not yet dropped.
struct OnItsWay {
  std::mutex mutex;
  std::condition_variable dropped;
  size_t count = 0;
};

OnItsWay& onItsWay() {
  static auto* work = new OnItsWay;  // never destroyed: a handle may be dropped during exit
  return *work;
}

// Registered as the program starts, without loading the library, so that the end stops new
// transfers and cuts those in flight whenever the first request was made. The held transfers fail
// first (the work waiting on them ends, dropping its handles), then the work on its way reaches
// its transfer, then the grace begins.
const bool kCutAtTheEnd =
    (DispatchAddProcessEndHandler([] {
       TransferFailHeldAtTheEnd();
       {
         auto& work = onItsWay();
         std::unique_lock lock(work.mutex);
         work.dropped.wait_for(lock, std::chrono::duration<double>(URLSession::kTransferOnItsWayBound),
                               [&] { return work.count == 0; });
       }
       processEndBegin.store(EndClock::now().time_since_epoch().count(), std::memory_order_relaxed);
       processEndBegun.store(true);
     }),
     true);

}  // namespace

std::optional<EndClock::time_point> TransferProcessEndDeadline() {
  EndClock::rep begin = processEndBegin.load(std::memory_order_relaxed);
  if (begin == std::numeric_limits<EndClock::rep>::max()) return std::nullopt;
  return EndClock::time_point(EndClock::duration(begin)) +
         std::chrono::duration_cast<EndClock::duration>(
             std::chrono::duration<double>(processEndGrace.load(std::memory_order_relaxed)));
}

URLSession::TransferOnItsWay URLSession::transferOnItsWay() {
  auto& work = onItsWay();
  {
    std::lock_guard lock(work.mutex);
    ++work.count;
  }
  return TransferOnItsWay(&work, [](OnItsWay* dropped) {
    std::lock_guard lock(dropped->mutex);
    if (--dropped->count == 0) dropped->dropped.notify_all();
  });
}

bool URLSession::hasProcessEndBegun() { return processEndBegun.load(); }

bool URLSession::isPastProcessEndGrace() {
  auto end = TransferProcessEndDeadline();
  return end && EndClock::now() >= *end;
}

void URLSession::setProcessEndGrace(double seconds) {
  processEndGrace.store(std::max(0.0, seconds), std::memory_order_relaxed);
}

std::optional<double> URLSession::processEndCutSeconds() {
  auto end = TransferProcessEndDeadline();
  if (!end) return std::nullopt;
  return std::chrono::duration<double>(end->time_since_epoch()).count();
}
