// The current rollout assignments (at most 128, values cut at 256 characters), their JSON forms
// with hex-encoded texts, and their persistence as JSON lines of the report's "rollouts.crashrecord".
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "sdk/crash/rollouts/RDZRolloutAssignment.h"

// Separates holding rollout assignments from storing them, with RDZPersistenceLog as the seam.
// RDZRemoteConfigManager limits and encodes the assignments, then passes the bytes and the report
// ID through that interface; RDZRolloutsPersistenceManager implements it with a file and a
// dispatch queue. Without a delegate the manager still works, but only in memory.
class DispatchQueue;
class RDZFileManager;

inline constexpr size_t kRDZMaxRolloutAssignments = 128;
// Measured in UTF-16 units, so the UTF-8 form of a value at the limit can be longer than 256
// bytes.
inline constexpr size_t kRDZMaxRolloutParameterValueLength = 256;

class RDZPersistenceLog {
 public:
  virtual ~RDZPersistenceLog() = default;
  // rollouts is one complete document without a line end; the file-based implementation adds it.
  virtual void updateRolloutsStateToPersistenceWithRollouts(const Data& rollouts, const std::string& reportID) = 0;
  virtual void debugLogWithMessage(const std::string& message) = 0;
};

// Two lower-case hex digits per UTF-8 byte.
std::string RDZStringToHexConverter(const std::string& text);

class RDZRemoteConfigManager {
 public:
  RDZRemoteConfigManager(std::shared_ptr<DAVUvuvidAdizozInterop> remoteConfig,
                         std::shared_ptr<RDZPersistenceLog> persistenceDelegate);

  void updateRolloutsStateWithRolloutsState(const std::shared_ptr<ZDRRolloutsState>& rolloutsState,
                                            const std::string& reportID);
  // Returns a snapshot: a later update replaces the stored list but not this copy.
  std::vector<std::shared_ptr<ZDRRolloutAssignment>> rolloutAssignment();
  std::optional<std::string> getRolloutAssignmentsEncodedJsonString();
  // The persisted document {"rollouts":[...]} of the current assignments.
  std::optional<Data> encodedPersistedDocument();

 private:
  // Guards rolloutAssignment_. It must not be held while calling rolloutAssignment() or either
  // encoder, since they lock it themselves.
  std::mutex lock_;
  std::vector<std::shared_ptr<ZDRRolloutAssignment>> rolloutAssignment_;
  std::shared_ptr<DAVUvuvidAdizozInterop> remoteConfig_;
  std::shared_ptr<RDZPersistenceLog> persistenceDelegate_;
};

class RDZRolloutsPersistenceManager : public RDZPersistenceLog {
 public:
  // Null without a queue.
  static std::shared_ptr<RDZRolloutsPersistenceManager> create(std::shared_ptr<RDZFileManager> fileManager,
                                                               std::shared_ptr<DispatchQueue> queue);
  // Public because create() goes through std::make_shared; only create() rejects a null queue.
  RDZRolloutsPersistenceManager(std::shared_ptr<RDZFileManager> fileManager, std::shared_ptr<DispatchQueue> queue)
      : fileManager_(std::move(fileManager)), rolloutsLoggingQueue_(std::move(queue)) {}
  void updateRolloutsStateToPersistenceWithRollouts(const Data& rollouts, const std::string& reportID) override;
  void debugLogWithMessage(const std::string& message) override;
  const std::shared_ptr<DispatchQueue>& rolloutsLoggingQueue() const { return rolloutsLoggingQueue_; }

 private:
  std::shared_ptr<RDZFileManager> fileManager_;
  // The writing runs here, while creating and opening the file happen on the calling thread.
  std::shared_ptr<DispatchQueue> rolloutsLoggingQueue_;
};
