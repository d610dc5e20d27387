// The linked on-device conversion client class.
#include "sdk/measurement/reporters/attribution/ZIDPrivateSetMembershipClient.h"

#include <mutex>

namespace {
// Holds one process-wide client class behind a mutex: install replaces or clears it, while lookup
// returns shared ownership, so a class already handed out survives a later install.
std::mutex gClassMutex;
std::shared_ptr<const ZIDPrivateSetMembershipClientClass> gClass;
}  // namespace

std::shared_ptr<const ZIDPrivateSetMembershipClientClass> ZIDPrivateSetMembershipClientClass::lookup() {
  std::lock_guard lock(gClassMutex);
  return gClass;
}

void ZIDPrivateSetMembershipClientClass::install(
    std::shared_ptr<const ZIDPrivateSetMembershipClientClass> clientClass) {
  std::lock_guard lock(gClassMutex);
  gClass = std::move(clientClass);
}
