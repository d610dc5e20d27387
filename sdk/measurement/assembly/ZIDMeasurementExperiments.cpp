// The measurement SDK's handle on the experiment manager.
#include "sdk/measurement/assembly/ZIDMeasurementExperiments.h"

#include "sdk/measurement/model/identity/ZIDIdentity.h"
#include "sdk/measurement/reporters/experiments/ZMEClient.h"
#include "sdk/measurement/reporters/experiments/ZMEManager.h"
#include "sdk/measurement/reporters/experiments/ZMESDKProperty.h"

// Stands between the experiment manager and the remote configuration. Construction registers the
// SDK with its version and keeps the resulting client; flags are then read through the manager,
// snapshots are activated through the client, and the client's callbacks are forwarded to the
// configuration given to setDelegate. Without a manager or client, calls fall back to false, an
// empty value or no action.
ZIDMeasurementExperiments::ZIDMeasurementExperiments(std::shared_ptr<ZMEManager> manager)
    : manager_(std::move(manager)) {
  if (!manager_) return;
  auto property = ZMESDKProperty::initWithName(Value(kZIDMeasurementExperimentsSDKName));
  if (!property) return;
  property->setVersion(ZIDIdentity::ruvEvavivadodaLibraryVersion());
  client_ = manager_->registerSDKPropertyDefaultFlags(property, {});
}

bool ZIDMeasurementExperiments::activateLatestSnapshot(Error* error) {
  return client_ && client_->activateLatestSnapshot(error);
}

Value ZIDMeasurementExperiments::flagValue(const std::string& name) {
  return manager_ ? manager_->flagValueForFlagNameSDKName(Value(name), Value(kZIDMeasurementExperimentsSDKName))
                  : Value();
}

std::vector<int64_t> ZIDMeasurementExperiments::experimentIDs() {
  return manager_ ? manager_->experimentIDs() : std::vector<int64_t>{};
}

void ZIDMeasurementExperiments::reset() {
  if (manager_) manager_->reset();
}

void ZIDMeasurementExperiments::setDelegate(std::weak_ptr<ZIDRemoteConfig> configuration) {
  {
    // The configuration is stored before the client learns of its delegate, so the first callback
    // finds it. The lock ends before setDelegate, since a callback made from inside that call
    // would take the same mutex in configuration().
    std::lock_guard lock(mutex_);
    configuration_ = std::move(configuration);
  }
  if (client_) client_->setDelegate(weak_from_this());
}

std::shared_ptr<ZIDRemoteConfig> ZIDMeasurementExperiments::configuration() const {
  std::lock_guard lock(mutex_);
  // Returns a strong pointer, so the configuration survives the forwarded call, which runs without
  // the lock.
  return configuration_.lock();
}

void ZIDMeasurementExperiments::clientDidReceiveNewSnapshot(const std::shared_ptr<ZMEClient>&) {
  if (auto config = configuration()) config->clientDidReceiveNewSnapshot();
}

void ZIDMeasurementExperiments::clientDidReceiveFetchError(const std::shared_ptr<ZMEClient>&, const Error& error) {
  if (auto config = configuration()) config->clientDidReceiveFetchError(error);
}

bool ZIDMeasurementExperiments::shouldFetchExperimentsForClient(const std::shared_ptr<ZMEClient>&) {
  auto config = configuration();
  // Once the configuration is gone the answer is false, so nothing is fetched on its behalf.
  return config && config->shouldFetchExperimentsForClient();
}
