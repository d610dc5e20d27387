// Network reachability (the platform's SCNetworkReachability): handles for a host name or an
// address whose flags come from settings that tests change; a scheduled handle's callback runs on
// the main thread (through the main queue) once after scheduling and at every change of its flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/dispatch/RunLoop.h"

struct sockaddr;

using SCNetworkReachabilityFlags = uint32_t;

inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsTransientConnection = 1u << 0;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsReachable = 1u << 1;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsConnectionRequired = 1u << 2;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsConnectionOnTraffic = 1u << 3;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsInterventionRequired = 1u << 4;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsConnectionOnDemand = 1u << 5;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsIsLocalAddress = 1u << 16;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsIsDirect = 1u << 17;
inline constexpr SCNetworkReachabilityFlags kSCNetworkReachabilityFlagsIsWWAN = 1u << 18;

struct SCNetworkReachability;
using SCNetworkReachabilityRef = SCNetworkReachability*;
using SCNetworkReachabilityCallBack = void (*)(SCNetworkReachabilityRef target, SCNetworkReachabilityFlags flags,
                                               void* info);

struct SCNetworkReachabilityContext {
  long version = 0;
  void* info = nullptr;
  const void* (*retain)(const void* info) = nullptr;
  void (*release)(const void* info) = nullptr;
  const char* (*copyDescription)(const void* info) = nullptr;
};

// A handle (owned by the caller, freed with CFRelease); null for a null or empty host.
SCNetworkReachabilityRef SCNetworkReachabilityCreateWithName(const void* allocator, const char* nodename);
// A handle for an IPv4 or IPv6 address; null for a null address.
SCNetworkReachabilityRef SCNetworkReachabilityCreateWithAddress(const void* allocator, const sockaddr* address);
bool SCNetworkReachabilitySetCallback(SCNetworkReachabilityRef target, SCNetworkReachabilityCallBack callout,
                                      const SCNetworkReachabilityContext* context);
bool SCNetworkReachabilityScheduleWithRunLoop(SCNetworkReachabilityRef target, RunLoop& runLoop, const char* mode);
bool SCNetworkReachabilityUnscheduleFromRunLoop(SCNetworkReachabilityRef target, RunLoop& runLoop, const char* mode);
bool SCNetworkReachabilityGetFlags(SCNetworkReachabilityRef target, SCNetworkReachabilityFlags* flags);
void CFRelease(SCNetworkReachabilityRef target);

// The settings the stand-in answers from.
namespace ReachabilitySettings {
// Flags of every target without flags of its own (reachable by default).
void setDefaultFlags(SCNetworkReachabilityFlags flags);
SCNetworkReachabilityFlags defaultFlags();
// Flags of one host name (or of an address's numeric text); nullopt returns it to the default.
void setFlagsForHost(const std::string& host, std::optional<SCNetworkReachabilityFlags> flags);
// Whether creating a handle fails (tests of failing starts), and whether setting a callback or
// scheduling fails.
void setCreateFails(bool fails);
void setScheduleFails(bool fails);
// Back to the defaults: reachable, no host flags, nothing failing.
void reset();
}  // namespace ReachabilitySettings
