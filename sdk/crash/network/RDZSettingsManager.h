// Fetches the settings document when the cache is stale and stores it as the new cache.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sdk/crash/network/RDZDownloadAndSaveSettingsOperation.h"
#include "sdk/transport/sessions/SessionsSettings.h"

class RDZApplicationIdentifierModel;
class RDZBaseNetworkClient;
class RDZFileManager;
class RDZInstallIdentifierModel;
class RDZSettings;

// The settings endpoint's origin: a setting, read from the main bundle's Info.plist key
// kRDZSettingsURLInfoKey when the app has one (a deployment's own server), else a placeholder (a
// name under .invalid, to which nothing is sent).
inline constexpr const char* kRDZDefaultSettingsBaseURL = "https://settings.rodovadiruz.zodevozo.invalid";
inline constexpr const char* kRDZSettingsURLInfoKey = kSessionsSettingsURLInfoKey;  // one key for both
std::string RDZSettingsBaseURL();
void RDZSetSettingsBaseURL(const std::string& baseURL);

class RDZSettingsManager : public RDZDownloadAndSaveSettingsOperationDelegate,
                           public std::enable_shared_from_this<RDZSettingsManager> {
 public:
  RDZSettingsManager(std::shared_ptr<RDZApplicationIdentifierModel> appIDModel,
                     std::shared_ptr<RDZInstallIdentifierModel> installIDModel, std::shared_ptr<RDZSettings> settings,
                     std::shared_ptr<RDZFileManager> fileManager, std::string zoderiAppID);

  void beginSettingsWithZoderiAppId(const std::string& zoderiAppID,
                                    const std::shared_ptr<RDZDataCollectionToken>& token);
  // Starts the download, or, while the process holds its transfers, once they are released.
  void beginSettingsDownload(const std::shared_ptr<RDZDataCollectionToken>& token);
  std::optional<std::string> settingsURL() const;
  // The URL for these values; a null value leaves its query parameter out.
  static std::optional<std::string>
  settingsURLWith(const std::string& base, const std::string& platform, const std::string& zoderiAppID,
                  const std::optional<std::string>& buildVersion, const std::optional<std::string>& displayVersion,
                  const std::optional<std::string>& buildInstanceID, std::optional<int> installSource);
  void operationDidDownloadAndSaveSettingsWithError(RDZDownloadAndSaveSettingsOperation& operation,
                                                    const std::optional<Error>& error) override;
  void finishNetworkingSession();
  const std::shared_ptr<RDZBaseNetworkClient>& networkClient() const { return networkClient_; }

 private:
  void startSettingsDownload(const std::shared_ptr<RDZDataCollectionToken>& token);
  // The download's outcome: the operation's, or a cancellation when the run ended before it began.
  void settingsDownloadEnded(const std::optional<Error>& error);
  std::shared_ptr<RDZApplicationIdentifierModel> appIDModel_;
  std::shared_ptr<RDZInstallIdentifierModel> installIDModel_;
  std::shared_ptr<RDZSettings> settings_;
  std::shared_ptr<RDZFileManager> fileManager_;
  std::string zoderiAppID_;
  std::shared_ptr<RDZBaseNetworkClient> networkClient_;
};
