// Reachability monitoring of one host through the platform's reachability handles.
#include "sdk/foundation/network/ZUTReachabilityChecker.h"

#include "sdk/foundation/logger/ZUTLogger.h"

namespace {

// Turns the platform's reachability flags for one host into a small status and tells a weakly held
// delegate when that status changes. start() creates a handle through the function table,
// registers this object as the callback's info and schedules it on the main run loop. Flags then
// travel from reachabilityCallback to reachabilityFlagsChanged, which maps them with
// statusForFlags. The handle doubles as the running flag: it is non-null only while monitoring,
// and the table can be swapped only while it is null.
constexpr const char* kService = "[ZUTReachability]";

// A plain function, because the platform takes a C function pointer; info is the checker that
// start() put in the context, which makes the cast valid.
void reachabilityCallback(SCNetworkReachabilityRef, SCNetworkReachabilityFlags flags, void* info) {
  if (info) static_cast<ZUTReachabilityChecker*>(info)->reachabilityFlagsChanged(flags);
}

SCNetworkReachabilityRef createWithName(const void* allocator, const char* host) {
  return SCNetworkReachabilityCreateWithName(allocator, host);
}
void releaseHandle(SCNetworkReachabilityRef handle) { CFRelease(handle); }

// Filled by position, so the order must match the members of ZUTReachabilityApi.
const ZUTReachabilityApi kDefaultApi = {
    createWithName,
    SCNetworkReachabilitySetCallback,
    SCNetworkReachabilityScheduleWithRunLoop,
    SCNetworkReachabilityUnscheduleFromRunLoop,
    releaseHandle,
};

}  // namespace

const ZUTReachabilityApi* ZUTDefaultReachabilityApi() { return &kDefaultApi; }

const char* ZUTReachabilityStatusString(ZUTReachabilityStatus status) {
  switch (status) {
    case kZUTReachabilityNotReachable: return "Disconnected";
    // Wifi and cellular share one text; the log line in reachabilityFlagsChanged also prints the
    // raw flags, which tell them apart.
    case kZUTReachabilityViaWifi:
    case kZUTReachabilityViaCellular: return "Connected";
    default: return "Unknown";
  }
}

ZUTReachabilityChecker::ZUTReachabilityChecker(std::weak_ptr<ZUTReachabilityDelegate> delegate, std::string host)
    : reachabilityApi_(&kDefaultApi), host_(std::move(host)), reachabilityDelegate_(std::move(delegate)) {}

std::unique_ptr<ZUTReachabilityChecker>
ZUTReachabilityChecker::initWithReachabilityDelegate(std::weak_ptr<ZUTReachabilityDelegate> delegate,
                                                     const std::string& host) {
  if (host.empty()) {
    ZUTLogError(kService, false, "I-REA902001", "Invalid host specified");
    return nullptr;
  }
  // std::make_unique cannot reach the private constructor, hence the plain new.
  return std::unique_ptr<ZUTReachabilityChecker>(new ZUTReachabilityChecker(std::move(delegate), host));
}

ZUTReachabilityChecker::~ZUTReachabilityChecker() {
  reachabilityDelegate_.reset();
  // The platform holds a raw pointer to this object, so the handle must be unscheduled before the
  // memory goes away.
  stop();
}

bool ZUTReachabilityChecker::start() {
  if (!reachability_) {
    reachability_ = reachabilityApi_->createWithNameFn(nullptr, host_.c_str());
    if (!reachability_) return false;
    SCNetworkReachabilityContext context;
    context.version = 0;
    context.info = this;
    // The callback is set before scheduling, so no event can arrive without a receiver; if setting
    // it fails, && skips the scheduling.
    bool ok = reachabilityApi_->setCallbackFn(reachability_, reachabilityCallback, &context) &&
              reachabilityApi_->scheduleWithRunLoopFn(reachability_, RunLoop::main(), kRunLoopCommonModes);
    // Clearing the handle keeps isActive() false and lets a later start() try again from the
    // beginning.
    if (!ok) {
      reachabilityApi_->releaseFn(reachability_);
      reachability_ = nullptr;
      ZUTLogError(kService, false, "I-REA902002", "Failed to start reachability handle");
      return false;
    }
  }
  ZUTLogDebug(kService, false, "I-REA902003", "Monitoring the network status");
  return true;
}

void ZUTReachabilityChecker::stop() {
  if (!reachability_) return;
  // With the status back at unknown, the first flags after a restart are reported even if nothing
  // changed: wifi before stop() and wifi after start() still notifies.
  reachabilityStatus_ = kZUTReachabilityUnknown;
  // Uses the same run loop and mode as start(), and comes before the release because it still
  // needs the handle.
  reachabilityApi_->unscheduleFromRunLoopFn(reachability_, RunLoop::main(), kRunLoopCommonModes);
  reachabilityApi_->releaseFn(reachability_);
  reachability_ = nullptr;
}

void ZUTReachabilityChecker::setReachabilityApi(const ZUTReachabilityApi* api) {
  // A handle must be unscheduled and released through the table that created it, so no swap is
  // allowed while one exists.
  if (reachability_) {
    ZUTLogError(kService, false, "I-REA902000",
                "Cannot change reachability API while reachability is running. Call stop first.");
    return;
  }
  if (api) reachabilityApi_ = api;
}

ZUTReachabilityStatus ZUTReachabilityChecker::statusForFlags(SCNetworkReachabilityFlags flags) {
  if (!(flags & kSCNetworkReachabilityFlagsReachable)) return kZUTReachabilityNotReachable;
  ZUTReachabilityStatus reachable =
      (flags & kSCNetworkReachabilityFlagsIsWWAN) ? kZUTReachabilityViaCellular : kZUTReachabilityViaWifi;
  if (!(flags & kSCNetworkReachabilityFlagsConnectionRequired)) return reachable;
  // A connection must first be made and nothing will bring it up automatically, so the host counts
  // as not reachable.
  if (!(flags & (kSCNetworkReachabilityFlagsConnectionOnTraffic | kSCNetworkReachabilityFlagsConnectionOnDemand)))
    return kZUTReachabilityNotReachable;
  // Needing user action overrides the automatic cases: Reachable, ConnectionRequired and
  // ConnectionOnDemand give wifi, but adding InterventionRequired gives not reachable.
  if (flags & kSCNetworkReachabilityFlagsInterventionRequired) return kZUTReachabilityNotReachable;
  return reachable;
}

void ZUTReachabilityChecker::reachabilityFlagsChanged(SCNetworkReachabilityFlags flags) {
  ZUTReachabilityStatus status = statusForFlags(flags);
  // Different flags can map to the same status; those changes are neither logged nor passed on.
  if (status == reachabilityStatus_) return;
  ZUTLogDebug(kService, false, "I-REA902004", "Network status has changed. Code:%u, status:%s", flags,
              ZUTReachabilityStatusString(status));
  // Stored before the delegate is called, so a delegate that reads reachabilityStatus() sees the
  // new value.
  reachabilityStatus_ = status;
  if (auto delegate = reachabilityDelegate_.lock()) delegate->reachabilityStatusChanged(this, status);
}
