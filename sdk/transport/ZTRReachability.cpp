// The transport's reachability monitor.
#include "sdk/transport/ZTRReachability.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "sdk/transport/ZTRConsoleLog.h"

namespace {
// Passes the change to the shared monitor, whichever instance registered the callback.
void reachabilityCallback(SCNetworkReachabilityRef, SCNetworkReachabilityFlags flags, void*) {
  ZTRLogDebug("Reachability changed, new flags: %d", static_cast<int>(flags));
  ZTRReachability::sharedInstance()->reachabilityChanged(flags);
}
}  // namespace

std::shared_ptr<ZTRReachability> ZTRReachability::sharedInstance() {
  // Kept for the life of the process, past static destruction.
  static auto* shared = new std::shared_ptr<ZTRReachability>(std::make_shared<ZTRReachability>());
  return *shared;
}

ZTRReachability::ZTRReachability() : reachabilityQueue_(DispatchQueue::create("com.zoderi.ZTRReachability")) {
  sockaddr_in zeroAddress{};
  zeroAddress.sin_family = AF_INET;
  reachabilityRef_ = SCNetworkReachabilityCreateWithAddress(nullptr, reinterpret_cast<const sockaddr*>(&zeroAddress));
  // The platform stand-in delivers change callbacks through the main run loop rather than a queue;
  // the callback hops onto the reachability queue itself.
  if (!reachabilityRef_ || !SCNetworkReachabilityScheduleWithRunLoop(reachabilityRef_, RunLoop::main(), "default")) {
    ZTRLogMessage(kZTRMCReachabilityWarning, ZTRLoggingLevelWarnings, "The reachability queue wasn't set.");
  }
  if (!reachabilityRef_ || !SCNetworkReachabilitySetCallback(reachabilityRef_, reachabilityCallback, nullptr)) {
    ZTRLogMessage(kZTRMCReachabilityWarning, ZTRLoggingLevelWarnings, "The reachability callback wasn't set.");
  }
  SCNetworkReachabilityRef ref = reachabilityRef_;
  // The first read runs on the queue, so the constructor does not wait for it. The block holds a
  // bare this, which is why the destructor drains the queue.
  reachabilityQueue_->async([this, ref] {
    SCNetworkReachabilityFlags flags = 0;
    if (!ref || !SCNetworkReachabilityGetFlags(ref, &flags)) {
      ZTRLogDebug("Determining reachability failed.");
      // A failed read counts as no flags set, which ZTRIsReachable reports as not reachable.
      flags = 0;
    }
    flags_ = flags;
  });
}

ZTRReachability::~ZTRReachability() {
  // The empty block waits for those queued before it, which still use this object and the
  // reference released below.
  reachabilityQueue_->sync([] {});
  if (reachabilityRef_) {
    SCNetworkReachabilityUnscheduleFromRunLoop(reachabilityRef_, RunLoop::main(), "default");
    CFRelease(reachabilityRef_);
  }
}

// Waits for the queue, so it must not be called from a block running on that queue: it would wait
// for itself.
uint32_t ZTRReachability::flags() const {
  uint32_t value = 0;
  reachabilityQueue_->sync([&] { value = flags_; });
  return value;
}

uint32_t ZTRReachability::callbackFlags() const {
  uint32_t value = 0;
  reachabilityQueue_->sync([&] { value = callbackFlags_; });
  return value;
}

// Returns without waiting; the value is stored on the queue, where the readers also run, so no
// lock is needed.
void ZTRReachability::reachabilityChanged(uint32_t flags) {
  reachabilityQueue_->async([this, flags] {
    if (callbackFlags_ != flags) callbackFlags_ = flags;
  });
}

// On the first call the constructor has already queued the initial read, so the sync below runs
// after it and does not see an unset value. With 2 read at start, the result is 2 until a change
// to, say, 6 arrives, and then 6.
uint32_t ZTRReachability::currentFlags() {
  auto shared = sharedInstance();
  uint32_t value = 0;
  shared->reachabilityQueue_->sync(
      [&] { value = shared->callbackFlags_ != 0 ? shared->callbackFlags_ : shared->flags_; });
  ZTRLogDebug("Initial reachability flags determined: %d", static_cast<int>(value));
  return value;
}
