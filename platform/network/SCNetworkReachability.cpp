// Reachability handles answered from settings, with change callbacks through the main queue.
#include "platform/network/SCNetworkReachability.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <map>
#include <mutex>
#include <set>

#include "platform/dispatch/DispatchQueue.h"

// Answers reachability queries from a process-wide table of flags instead of probing the network.
// One mutex guards the table and the set of live handles, and a target passed in is looked up in
// that set before its fields are read. Scheduling a handle or changing the flag settings queues a
// delivery on the main queue, which reads the flags current at that moment and calls back only
// when they differ from the last report. Set the callback before scheduling, since a delivery that
// finds none reports nothing.
struct SCNetworkReachability {
  std::string key;
  SCNetworkReachabilityCallBack callout = nullptr;
  void* info = nullptr;
  bool scheduled = false;
  std::optional<SCNetworkReachabilityFlags> lastReported;
};

namespace {

struct State {
  std::mutex mutex;
  SCNetworkReachabilityFlags defaultFlags = kSCNetworkReachabilityFlagsReachable;
  std::map<std::string, SCNetworkReachabilityFlags> hostFlags;
  // Membership decides whether a pointer may be dereferenced, so a delivery queued before
  // CFRelease finds its target gone and returns.
  std::set<SCNetworkReachabilityRef> handles;
  bool createFails = false;
  bool scheduleFails = false;
};

// Allocated once and never deleted, so calls made during static destruction still find it.
State& state() {
  static auto* s = new State();
  return *s;
}

// The caller holds the mutex. Host names match exactly, case included.
SCNetworkReachabilityFlags flagsLocked(const State& s, const std::string& key) {
  auto it = s.hostFlags.find(key);
  return it == s.hostFlags.end() ? s.defaultFlags : it->second;
}

// Runs on the main queue: reports the handle's flags when they differ from the last report.
void deliver(SCNetworkReachabilityRef target) {
  SCNetworkReachabilityCallBack callout = nullptr;
  void* info = nullptr;
  SCNetworkReachabilityFlags flags = 0;
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.handles.count(target) || !target->scheduled || !target->callout) return;
    flags = flagsLocked(s, target->key);
    // Two changes made before the queue runs give one report: the first delivery takes the final
    // flags, the second finds them already reported.
    if (target->lastReported && *target->lastReported == flags) return;
    target->lastReported = flags;
    callout = target->callout;
    info = target->info;
  }
  // Called after the mutex is released, because a callback may call functions here that lock it
  // again.
  callout(target, flags, info);
}

// Takes the mutex itself, so callers must have released it. Handles whose flags did not change are
// queued too; deliver drops those.
void postDeliveries() {
  std::vector<SCNetworkReachabilityRef> targets;
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (auto* handle : s.handles) {
      if (handle->scheduled) targets.push_back(handle);
    }
  }
  for (auto* target : targets) DispatchQueue::main()->async([target] { deliver(target); });
}

SCNetworkReachabilityRef makeHandle(std::string key) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.createFails) return nullptr;
  auto* handle = new SCNetworkReachability();
  handle->key = std::move(key);
  s.handles.insert(handle);
  return handle;
}

bool known(SCNetworkReachabilityRef target) { return target && state().handles.count(target); }

}  // namespace

SCNetworkReachabilityRef SCNetworkReachabilityCreateWithName(const void*, const char* nodename) {
  if (!nodename || !*nodename) return nullptr;
  return makeHandle(nodename);
}

SCNetworkReachabilityRef SCNetworkReachabilityCreateWithAddress(const void*, const sockaddr* address) {
  if (!address) return nullptr;
  char text[INET6_ADDRSTRLEN] = {0};
  if (address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  } else if (address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, sizeof text);
  } else {
    return nullptr;
  }
  return makeHandle(text);
}

bool SCNetworkReachabilitySetCallback(SCNetworkReachabilityRef target, SCNetworkReachabilityCallBack callout,
                                      const SCNetworkReachabilityContext* context) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!known(target) || s.scheduleFails) return false;
  target->callout = callout;
  // The context's retain and release are not called, so the caller keeps info alive while
  // callbacks can run.
  target->info = context ? context->info : nullptr;
  return true;
}

bool SCNetworkReachabilityScheduleWithRunLoop(SCNetworkReachabilityRef target, RunLoop&, const char*) {
  {
    auto& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!known(target) || s.scheduleFails) return false;
    target->scheduled = true;
    // Forgetting the last report makes a rescheduled handle report again, even with unchanged
    // flags.
    target->lastReported.reset();
  }
  DispatchQueue::main()->async([target] { deliver(target); });
  return true;
}

bool SCNetworkReachabilityUnscheduleFromRunLoop(SCNetworkReachabilityRef target, RunLoop&, const char*) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!known(target)) return false;
  // A delivery already queued sees this and returns without calling back.
  target->scheduled = false;
  return true;
}

// Reads the settings directly, so it can show a change before the callback does.
bool SCNetworkReachabilityGetFlags(SCNetworkReachabilityRef target, SCNetworkReachabilityFlags* flags) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!known(target) || !flags) return false;
  *flags = flagsLocked(s, target->key);
  return true;
}

void CFRelease(SCNetworkReachabilityRef target) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Null or an unknown pointer erases nothing, so nothing is deleted.
  if (s.handles.erase(target)) delete target;
}

namespace ReachabilitySettings {

void setDefaultFlags(SCNetworkReachabilityFlags flags) {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().defaultFlags = flags;
  }
  postDeliveries();
}

SCNetworkReachabilityFlags defaultFlags() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().defaultFlags;
}

void setFlagsForHost(const std::string& host, std::optional<SCNetworkReachabilityFlags> flags) {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    if (flags) {
      state().hostFlags[host] = *flags;
    } else {
      state().hostFlags.erase(host);
    }
  }
  postDeliveries();
}

void setCreateFails(bool fails) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().createFails = fails;
}

void setScheduleFails(bool fails) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().scheduleFails = fails;
}

// Handles keep their callbacks and schedules; a scheduled one is called only if the default flags
// differ from its last report.
void reset() {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().defaultFlags = kSCNetworkReachabilityFlagsReachable;
    state().hostFlags.clear();
    state().createFails = false;
    state().scheduleFails = false;
  }
  postDeliveries();
}

}  // namespace ReachabilitySettings
