// Rollout assignments exchanged with a remote-configuration provider, and the crash reporter's
// subscription interface for them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class ZDRRolloutAssignment {
 public:
  ZDRRolloutAssignment(std::string rolloutId, std::string variantId, int64_t templateVersion, std::string parameterKey,
                       std::string parameterValue)
      : rolloutId(std::move(rolloutId)), variantId(std::move(variantId)), templateVersion(templateVersion),
        parameterKey(std::move(parameterKey)), parameterValue(std::move(parameterValue)) {}
  std::string rolloutId;
  std::string variantId;
  int64_t templateVersion;
  std::string parameterKey;
  std::string parameterValue;
};

// An unordered set of assignments (by identity).
class ZDRRolloutsState {
 public:
  explicit ZDRRolloutsState(const std::vector<std::shared_ptr<ZDRRolloutAssignment>>& assignmentList);
  std::vector<std::shared_ptr<ZDRRolloutAssignment>> assignments;
};

inline constexpr const char* kZDRNamespaceZoderiMobilePlatform = "zodevozo";

class ZDRRolloutsStateSubscriber {
 public:
  virtual ~ZDRRolloutsStateSubscriber() = default;
  virtual void rolloutsStateDidChange(const std::shared_ptr<ZDRRolloutsState>& rolloutsState) = 0;
};

// What the crash reporter needs of a remote-configuration provider.
class DAVUvuvidAdizozInterop {
 public:
  virtual ~DAVUvuvidAdizozInterop() = default;
  virtual void registerRolloutsStateSubscriber(const std::shared_ptr<ZDRRolloutsStateSubscriber>& subscriber,
                                               const std::string& nameSpace) = 0;
};

inline constexpr const char* kDAVUvuvidAdizozInteropProtocol = "DAVUvuvidAdizozInterop";
