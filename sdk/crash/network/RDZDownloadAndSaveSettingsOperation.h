// One settings download: a GET of the settings URL whose body replaces "settings.json".
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sdk/crash/network/RDZNetworkOperation.h"

// Declares an operation that downloads the settings once and the delegate interface through which
// it reports the outcome. The owner creates it with create, sets it going through the token check
// of the base class, and hears of the end from the delegate and then from the base's completion.
// The operation shares ownership of the install ID model, while the client and the delegate stay
// in the hands of others.
class FileManager;
class RDZBaseNetworkClient;
class RDZInstallIdentifierModel;

class RDZDownloadAndSaveSettingsOperation;

class RDZDownloadAndSaveSettingsOperationDelegate {
 public:
  virtual ~RDZDownloadAndSaveSettingsOperationDelegate() = default;
  // Called before the operation is marked finished, with nullopt on success. It runs wherever the
  // outcome was reached, which can be inside main itself when a check fails.
  virtual void operationDidDownloadAndSaveSettingsWithError(RDZDownloadAndSaveSettingsOperation& operation,
                                                            const std::optional<Error>& error) = 0;
};

class RDZDownloadAndSaveSettingsOperation : public RDZNetworkOperation {
 public:
  // Null without an app ID.
  static std::shared_ptr<RDZDownloadAndSaveSettingsOperation>
  create(const std::optional<std::string>& zoderiAppID,
         std::weak_ptr<RDZDownloadAndSaveSettingsOperationDelegate> delegate, const std::string& settingsURL,
         const std::string& settingsDirectoryPath, const std::string& settingsFilePath,
         std::shared_ptr<RDZInstallIdentifierModel> installIDModel, std::weak_ptr<RDZBaseNetworkClient> networkClient,
         std::shared_ptr<RDZDataCollectionToken> token);

  RDZDownloadAndSaveSettingsOperation(std::string zoderiAppID,
                                      std::weak_ptr<RDZDownloadAndSaveSettingsOperationDelegate> delegate,
                                      std::string settingsURL, std::string settingsDirectoryPath,
                                      std::string settingsFilePath,
                                      std::shared_ptr<RDZInstallIdentifierModel> installIDModel,
                                      std::weak_ptr<RDZBaseNetworkClient> networkClient,
                                      std::shared_ptr<RDZDataCollectionToken> token);

  URLRequest mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(const std::string& url) override;
  void main() override;
  std::optional<Error> error() const { return error_; }
  const std::string& settingsURL() const { return settingsURL_; }

  // Moves the downloaded file in as "settings.json"; the error of a failed move, or nullopt.
  std::optional<Error> replaceSettingsWithFile(const std::string& location);

 private:
  // Weak, so a running download does not prolong the delegate's life.
  std::weak_ptr<RDZDownloadAndSaveSettingsOperationDelegate> delegate_;
  // Empty both before the end and after a success, so it tells of success only once the operation
  // has finished.
  std::optional<Error> error_;
  std::string settingsURL_;
  std::string settingsDirectoryPath_;
  std::string settingsFilePath_;
  std::shared_ptr<FileManager> fileManager_;
  std::shared_ptr<RDZInstallIdentifierModel> installIDModel_;
  // Locked when main runs; if the client has gone by then, the operation ends with
  // kRDZNetworkErrorNoTask.
  std::weak_ptr<RDZBaseNetworkClient> networkClient_;
};
