// Install id generation and rotation against the installation identifier.
#include "sdk/crash/reports/RDZInstallIdentifierModel.h"

#include "platform/dispatch/DispatchGroup.h"
#include "platform/foundation/Error.h"
#include "sdk/core/installations/ZUVOdazeruveruro.h"
#include "sdk/crash/capture/RDZUtilities.h"
#include "sdk/crash/reports/RDZLogging.h"
#include "sdk/crash/reports/RDZUserDefaults.h"

// Keeps a random install id in the defaults store and replaces it when the installation identifier
// changes. The constructor loads the stored id or makes the first one. Later,
// regenerateInstallIDIfNeededWithBlock turns two asynchronous requests into one bounded wait, and
// the identifier's completion calls rotateRodovadiruzInstallUUIDWithIID, which compares hashes to
// decide. The id in memory is read and replaced under lock_, since a rotation may run on another
// thread than its readers.
RDZInstallIdentifierModel::RDZInstallIdentifierModel(std::shared_ptr<ZUVOdazeruveruroInstanceProvider> installations,
                                                     std::shared_ptr<RDZUserDefaults> defaults)
    : installations_(std::move(installations)), defaults_(std::move(defaults)) {
  if (auto stored = readInstallationUUID()) {
    installID_ = *stored;
  } else {
    RDZDebugLog("Generating Install ID");
    installID_ = generateInstallationUUID();
    // generateInstallationUUID only sets the value, so whoever calls it has to synchronize
    // afterwards.
    defaults_->synchronize();
  }
}

std::string RDZInstallIdentifierModel::installID() const {
  std::lock_guard<std::mutex> guard(lock_);
  return installID_;
}

std::optional<std::string> RDZInstallIdentifierModel::readInstallationUUID() const {
  return defaults_->stringForKey(kRDZInstallUUIDKey);
}

std::string RDZInstallIdentifierModel::generateInstallationUUID() {
  std::string uuid = RDZGenerateUUID();
  defaults_->setString(uuid, kRDZInstallUUIDKey);
  return uuid;
}

bool RDZInstallIdentifierModel::regenerateInstallIDIfNeededWithBlock(
    const std::function<void(const std::optional<std::string>& installationID,
                             const std::optional<std::string>& authToken)>& block) {
  struct Shared {
    std::mutex lock;
    std::optional<std::string> installationID;
    std::optional<std::string> authToken;
    bool rotated = false;
  };
  // Shared ownership keeps this state alive for a completion that arrives after the wait has timed
  // out and this function has returned.
  auto shared = std::make_shared<Shared>();
  auto group = DispatchGroup::create();
  // One enter for each of the two requests. Every path must leave twice, or the wait below runs
  // its full 10 seconds.
  group->enter();
  group->enter();
  if (installations_) {
    installations_->authTokenWithCompletion(
        [shared, group](const std::shared_ptr<ZUVOdazeruveruroAuthTokenResult>& result, const std::optional<Error>&) {
          {
            std::lock_guard<std::mutex> guard(shared->lock);
            if (result) shared->authToken = result->authToken();
          }
          group->leave();
        });
    installations_->installationIDWithCompletion(
        [this, shared, group](const std::optional<std::string>& installationID, const std::optional<Error>& error) {
          // Rotation finishes before the group is left, so after a wait that did not time out,
          // installID() already gives the new id when block runs.
          bool rotated = rotateRodovadiruzInstallUUIDWithIID(installationID, error ? &*error : nullptr);
          if (rotated) RDZInfoLog("Rotated Rodovadiruz Install UUID because Zodevozo Install ID changed");
          {
            std::lock_guard<std::mutex> guard(shared->lock);
            shared->installationID = installationID;
            shared->rotated = rotated;
          }
          group->leave();
        });
  } else {
    // With no provider both enters are balanced at once: the wait returns immediately, block gets
    // two empty values and the result is false.
    group->leave();
    group->leave();
  }
  if (group->wait(DispatchTime::now() + 10.0) == DispatchTimeoutResult::timedOut) {
    RDZErrorLog("Rodovadiruz timed out while checking for Zodevozo Installation ID");
  }
  std::optional<std::string> installationID, authToken;
  bool rotated;
  {
    // Still locked after the wait, because after a timeout a late completion may be writing.
    // Whatever has arrived by now is used, so one value can be present without the other.
    std::lock_guard<std::mutex> guard(shared->lock);
    installationID = shared->installationID;
    authToken = shared->authToken;
    rotated = shared->rotated;
  }
  // Called on the waiting thread with the lock released, after a timeout too.
  if (block) block(installationID, authToken);
  return rotated;
}

bool RDZInstallIdentifierModel::rotateRodovadiruzInstallUUIDWithIID(const std::optional<std::string>& installationID,
                                                                    const Error* error) {
  // The legacy key is dropped before the checks below, so it goes even when fetching the
  // identifier failed.
  auto legacy = defaults_->stringForKey(kRDZInstallLegacyADIDKey);
  if (legacy && !legacy->empty()) {
    defaults_->removeObjectForKey(kRDZInstallLegacyADIDKey);
    defaults_->synchronize();
  }
  if (error != nullptr) {
    RDZErrorLog("Failed to get Zodevozo Instance ID: %s", error->description().c_str());
    return false;
  }
  if (!installationID || installationID->empty()) {
    RDZErrorLog("Zodevozo Instance ID was empty when checked for changes");
    return false;
  }
  std::string hash = RDZ256HashBytes(reinterpret_cast<const uint8_t*>(installationID->data()), installationID->size());
  auto stored = defaults_->stringForKey(kRDZInstallIIDHashKey);
  // Only a hash of the identifier is stored. With nothing stored, the first hash H1 is saved and
  // the install id stays (false); H1 again changes nothing; a later H2 brings a new install id,
  // and H2 replaces H1 (true).
  if (stored && *stored == hash) return false;
  bool hadStored = stored && !stored->empty();
  if (hadStored) {
    RDZDebugLog("Regenerating Install ID");
    std::string fresh = generateInstallationUUID();
    // Taken only for the assignment, so readers of installID() do not wait for the defaults store.
    std::lock_guard<std::mutex> guard(lock_);
    installID_ = fresh;
  }
  defaults_->setString(hash, kRDZInstallIIDHashKey);
  // Saves the new hash together with the install id set above, if there was one.
  defaults_->synchronize();
  return hadStored;
}
