// The installed remote-configuration limits.
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"

#include <mutex>

namespace {

std::mutex& limitsMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const ZIDRemoteConfigLimits>& limitsSlot() {
  static std::shared_ptr<const ZIDRemoteConfigLimits> limits = std::make_shared<ZIDRemoteConfigLimits>();
  return limits;
}

}  // namespace

void ZIDSetRemoteConfigLimits(std::shared_ptr<const ZIDRemoteConfigLimits> limits) {
  std::lock_guard lock(limitsMutex());
  limitsSlot() = limits ? std::move(limits) : std::make_shared<ZIDRemoteConfigLimits>();
}

std::shared_ptr<const ZIDRemoteConfigLimits> ZIDCurrentRemoteConfigLimits() {
  std::lock_guard lock(limitsMutex());
  return limitsSlot();
}
