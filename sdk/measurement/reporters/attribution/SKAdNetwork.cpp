// The SKAdNetwork stand-in's update entry.
#include "sdk/measurement/reporters/attribution/SKAdNetwork.h"

#include <atomic>
#include <mutex>

namespace {
// Passes conversion updates to one process-wide handler, or reports success at once when none is
// set, and counts registrations in an atomic.
std::mutex gHandlerMutex;
SKAdNetwork::Handler gHandler;
std::atomic<int> gRegistrations{0};
}  // namespace

void SKAdNetwork::updatePostbackConversionValue(int64_t fineValue, const std::string& coarseValue, bool lockWindow,
                                                Completion completion) {
  Handler handler;
  {
    std::lock_guard lock(gHandlerMutex);
    // The copy is called after the lock is released, so a handler may call setHandler without a
    // deadlock. Calling the completion is then up to the handler.
    handler = gHandler;
  }
  if (handler) {
    handler(fineValue, coarseValue, lockWindow, std::move(completion));
  } else if (completion) {
    completion(std::nullopt);
  }
}

void SKAdNetwork::setHandler(Handler handler) {
  std::lock_guard lock(gHandlerMutex);
  gHandler = std::move(handler);
}

void SKAdNetwork::registerAppForAdNetworkAttribution() { ++gRegistrations; }

int SKAdNetwork::registrationCount() { return gRegistrations.load(); }
