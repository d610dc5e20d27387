// The linked on-device conversion client class.
#include "sdk/measurement/reporters/attribution/ZIDPrivateSetMembershipClient.h"

#include <mutex>

namespace {
std::mutex gMutex;
std::shared_ptr<const ZIDPrivateSetMembershipClientClass> gClass;
}  // namespace

std::shared_ptr<const ZIDPrivateSetMembershipClientClass> ZIDPrivateSetMembershipClientClass::lookup() {
  std::lock_guard lock(gMutex);
  return gClass;
}

void ZIDPrivateSetMembershipClientClass::install(
    std::shared_ptr<const ZIDPrivateSetMembershipClientClass> clientClass) {
  std::lock_guard lock(gMutex);
  gClass = std::move(clientClass);
}
