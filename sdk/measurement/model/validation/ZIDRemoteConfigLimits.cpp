// The installed remote-configuration limits.
#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"

#include "sdk/measurement/model/util/ZIDInstalledObject.h"

namespace {

ZIDInstalledObject<const ZIDRemoteConfigLimits>& installedLimits() {
  // Never destroyed: worker threads read the limits while the process exits.
  static auto* installed =
      new ZIDInstalledObject<const ZIDRemoteConfigLimits>(std::make_shared<ZIDRemoteConfigLimits>());
  return *installed;
}

}  // namespace

void ZIDSetRemoteConfigLimits(std::shared_ptr<const ZIDRemoteConfigLimits> limits) {
  installedLimits().install(limits ? std::move(limits) : std::make_shared<ZIDRemoteConfigLimits>());
}

const std::shared_ptr<const ZIDRemoteConfigLimits>& ZIDCurrentRemoteConfigLimits() {
  return installedLimits().current();
}
