// Network type from one process-wide reachability handle; radio and carrier from telephony.
#include "sdk/foundation/network/ZUTNetworkInfo.h"

#include <mutex>

#include "platform/network/SCNetworkReachability.h"
#include "platform/telephony/CTTelephonyNetworkInfo.h"

// Answers questions about the device's connection by asking the platform at the time of each call,
// without caching the answers. What is kept is the source: one telephony object and one
// reachability handle, each made on first use and shared by later calls. The carrier codes and the
// radio technology come through the former, the connection type from the flags of the latter.
std::shared_ptr<CTTelephonyNetworkInfo> ZUTNetworkInfo::getNetworkInfo() {
  static std::shared_ptr<CTTelephonyNetworkInfo> info = std::make_shared<CTTelephonyNetworkInfo>();
  return info;
}

std::optional<std::string> ZUTNetworkInfo::getNetworkMobileCountryCode() {
  auto carrier = getNetworkInfo()->subscriberCellularProvider();
  return carrier ? carrier->mobileCountryCode : std::nullopt;
}

std::optional<std::string> ZUTNetworkInfo::getNetworkMobileNetworkCode() {
  auto carrier = getNetworkInfo()->subscriberCellularProvider();
  return carrier ? carrier->mobileNetworkCode : std::nullopt;
}

std::optional<std::string> ZUTNetworkInfo::formatMccAndMNC(const std::optional<std::string>& mcc,
                                                           const std::optional<std::string>& mnc) {
  // The fixed width of the first part lets the joined text be split again without a separator:
  // "310" and "26" give "31026".
  if (!mcc || !mnc || mcc->size() != 3 || mnc->size() < 2 || mnc->size() > 3) return std::nullopt;
  std::string joined = *mcc + *mnc;
  for (char c : joined) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return joined;
}

ZUTNetworkType ZUTNetworkInfo::getNetworkType() {
  static SCNetworkReachabilityRef handle =
      SCNetworkReachabilityCreateWithName(nullptr, kZUTNetworkInfoReachabilityHost);
  if (!handle) return ZUTNetworkTypeNone;
  SCNetworkReachabilityFlags flags = 0;
  SCNetworkReachabilityGetFlags(handle, &flags);
  // Tested before the WWAN bit, which says which way a connection would go and not that there is
  // one.
  if (!(flags & kSCNetworkReachabilityFlagsReachable)) return ZUTNetworkTypeNone;
  return (flags & kSCNetworkReachabilityFlagsIsWWAN) ? ZUTNetworkTypeMobile : ZUTNetworkTypeWIFI;
}

std::optional<std::string> ZUTNetworkInfo::getNetworkRadioType() {
  return getNetworkInfo()->currentRadioAccessTechnology();
}
