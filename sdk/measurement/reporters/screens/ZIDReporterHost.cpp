// The installed reporter host, and the detached one that stands in before any is installed.
#include "sdk/measurement/reporters/screens/ZIDReporterHost.h"

#include <mutex>

#include "sdk/measurement/model/validation/ZIDRemoteConfigLimits.h"

namespace {

// No engine: reporters stay quiet, settings are the remote configuration's defaults.
class ZIDDetachedReporterHost : public ZIDReporterHost {
 public:
  bool engineExists() override { return false; }
  bool isEngineEnabled() override { return false; }
  bool didInitializeComponents() override { return false; }
  std::shared_ptr<ZIDSessionReporter> sessionReporter() override { return nullptr; }
  int64_t maxPublicEventParameterValueLength() override {
    // Even with no engine the limit is read from the current remote configuration limits, so class
    // names are trimmed by the same setting before a host is installed.
    return ZIDCurrentRemoteConfigLimits()->maxPublicEventParameterValueLength();
  }
  bool efficientEngagementReportingEnabled() override { return false; }
  bool redundantEngagementRemovalEnabled() override { return false; }
  bool appBackgroundedEventEnabled() override { return false; }
  double sessionDefaultTimeoutInterval() override { return 1800; }
  double sessionEventUserEngagementInterval() override { return 3600; }
  void logInternalEvent(const std::string&, const std::string&, const Value::Dictionary&,
                        std::optional<double>) override {}
  void setInternalUserProperty(const Value&, const std::string&, const std::string&) override {}
};

std::mutex gHostMutex;
std::shared_ptr<ZIDReporterHost> gHost;

}  // namespace

// Returns a counted reference, so a caller can finish its work with a host that setShared() has
// since replaced. The detached host is built on the first call that finds none installed, and
// later calls share it.
std::shared_ptr<ZIDReporterHost> ZIDReporterHost::shared() {
  std::lock_guard lock(gHostMutex);
  if (gHost) return gHost;
  static const auto detached = std::make_shared<ZIDDetachedReporterHost>();
  return detached;
}

void ZIDReporterHost::setShared(std::shared_ptr<ZIDReporterHost> host) {
  std::lock_guard lock(gHostMutex);
  // The displaced host loses this reference while gHostMutex is held, so a host's destructor must
  // not call shared() or setShared(): the mutex is not recursive.
  gHost = std::move(host);
}
