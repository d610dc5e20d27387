// The crash reporter's install id, kept in its defaults store and rotated when the installation
// identifier of the SDK core changes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class Error;
class RDZUserDefaults;
class ZUVOdazeruveruroInstanceProvider;

inline constexpr const char* kRDZInstallUUIDKey = "com.rodovadiruz.iuuid";
inline constexpr const char* kRDZInstallIIDHashKey = "com.rodovadiruz.install.iid";
inline constexpr const char* kRDZInstallLegacyADIDKey = "com.rodovadiruz.install.adid";

class RDZInstallIdentifierModel {
 public:
  RDZInstallIdentifierModel(std::shared_ptr<ZUVOdazeruveruroInstanceProvider> installations,
                            std::shared_ptr<RDZUserDefaults> defaults);

  std::string installID() const;
  // Waits (at most 10 s; never call on the main thread) for the installation id and auth token,
  // rotates the install id when the installation id changed, then calls block with both.
  bool
  regenerateInstallIDIfNeededWithBlock(const std::function<void(const std::optional<std::string>& installationID,
                                                                const std::optional<std::string>& authToken)>& block);
  bool rotateRodovadiruzInstallUUIDWithIID(const std::optional<std::string>& installationID, const Error* error);
  std::optional<std::string> readInstallationUUID() const;
  std::string generateInstallationUUID();

 private:
  std::shared_ptr<ZUVOdazeruveruroInstanceProvider> installations_;
  std::shared_ptr<RDZUserDefaults> defaults_;
  mutable std::mutex lock_;
  std::string installID_;
};
