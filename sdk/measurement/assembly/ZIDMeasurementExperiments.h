// The remote configuration's experiments, answered by the process-wide experiment manager under the
// SDK name "app_measurement". It is also the client's observer on behalf of the configuration that
// holds it: a new snapshot marks the configuration, which activates it at the next schedule or upload.
#pragma once

#include <memory>
#include <mutex>

#include "sdk/measurement/engine/config/ZIDRemoteConfig.h"
#include "sdk/measurement/reporters/experiments/ZMEProtocols.h"

class ZMEClient;
class ZMEManager;

inline constexpr const char* kZIDMeasurementExperimentsSDKName = "app_measurement";

class ZIDMeasurementExperiments : public ZIDRemoteConfigExperiments,
                                  public ZMEExperimentObserverDelegate,
                                  public std::enable_shared_from_this<ZIDMeasurementExperiments> {
 public:
  // Registers "app_measurement" with the manager (no default flags).
  explicit ZIDMeasurementExperiments(std::shared_ptr<ZMEManager> manager);

  bool activateLatestSnapshot(Error* error) override;
  Value flagValue(const std::string& name) override;
  std::vector<int64_t> experimentIDs() override;
  void reset() override;
  void setDelegate(std::weak_ptr<ZIDRemoteConfig> configuration) override;

  bool respondsToClientDidReceiveNewSnapshot() const override { return true; }
  void clientDidReceiveNewSnapshot(const std::shared_ptr<ZMEClient>& client) override;
  bool respondsToClientDidReceiveFetchError() const override { return true; }
  void clientDidReceiveFetchError(const std::shared_ptr<ZMEClient>& client, const Error& error) override;
  bool respondsToShouldFetchExperimentsForClient() const override { return true; }
  bool shouldFetchExperimentsForClient(const std::shared_ptr<ZMEClient>& client) override;

 private:
  std::shared_ptr<ZIDRemoteConfig> configuration() const;

  std::shared_ptr<ZMEManager> manager_;
  std::shared_ptr<ZMEClient> client_;
  // The configuration of the running engine; each start-up makes a new one.
  mutable std::mutex mutex_;
  std::weak_ptr<ZIDRemoteConfig> configuration_;
};
