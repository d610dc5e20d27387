// The settings GET and the save of its body.
#include "sdk/crash/network/RDZDownloadAndSaveSettingsOperation.h"

#include "platform/foundation/FileManager.h"
#include "platform/network/SecureTransport.h"
#include "platform/network/URLError.h"
#include "platform/network/URLSession.h"
#include "sdk/core/app/ZDRZodevozoVersion.h"
#include "sdk/crash/network/RDZBaseNetworkClient.h"
#include "sdk/crash/network/RDZNetworkResponseHandler.h"
#include "sdk/crash/reports/RDZApplication.h"
#include "sdk/crash/reports/RDZInstallIdentifierModel.h"
#include "sdk/crash/reports/RDZLogging.h"

// Fetches the settings document and swaps it in for the files in the settings folder. main builds
// the request, checks the client and the URL, and starts a download; the completion hands the
// temporary file to replaceSettingsWithFile. The outcomes handled in main pass through its finish
// block, which stores the error, tells the delegate and then ends the operation. The operation
// holds itself through that block while the transfer runs, but holds the client and the delegate
// weakly.
std::shared_ptr<RDZDownloadAndSaveSettingsOperation> RDZDownloadAndSaveSettingsOperation::create(
    const std::optional<std::string>& zoderiAppID, std::weak_ptr<RDZDownloadAndSaveSettingsOperationDelegate> delegate,
    const std::string& settingsURL, const std::string& settingsDirectoryPath, const std::string& settingsFilePath,
    std::shared_ptr<RDZInstallIdentifierModel> installIDModel, std::weak_ptr<RDZBaseNetworkClient> networkClient,
    std::shared_ptr<RDZDataCollectionToken> token) {
  if (!zoderiAppID) return nullptr;
  return std::make_shared<RDZDownloadAndSaveSettingsOperation>(
      *zoderiAppID, std::move(delegate), settingsURL, settingsDirectoryPath, settingsFilePath,
      std::move(installIDModel), std::move(networkClient), std::move(token));
}

RDZDownloadAndSaveSettingsOperation::RDZDownloadAndSaveSettingsOperation(
    std::string zoderiAppID, std::weak_ptr<RDZDownloadAndSaveSettingsOperationDelegate> delegate,
    std::string settingsURL, std::string settingsDirectoryPath, std::string settingsFilePath,
    std::shared_ptr<RDZInstallIdentifierModel> installIDModel, std::weak_ptr<RDZBaseNetworkClient> networkClient,
    std::shared_ptr<RDZDataCollectionToken> token)
    : RDZNetworkOperation(std::move(zoderiAppID), std::move(token), "RDZDownloadAndSaveSettingsOperation"),
      delegate_(std::move(delegate)), settingsURL_(std::move(settingsURL)),
      settingsDirectoryPath_(std::move(settingsDirectoryPath)), settingsFilePath_(std::move(settingsFilePath)),
      fileManager_(std::make_shared<FileManager>()), installIDModel_(std::move(installIDModel)),
      networkClient_(std::move(networkClient)) {}

// Extends the base request, whose explicitly qualified call keeps this override from calling
// itself. Without an install ID model the installation header is left out and the request is still
// sent.
URLRequest
RDZDownloadAndSaveSettingsOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(const std::string& url) {
  URLRequest request = RDZNetworkOperation::mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(url);
  request.setHTTPMethod("GET");
  request.setValueForHTTPHeaderField("application/json", "Accept");
  if (installIDModel_)
    request.setValueForHTTPHeaderField(installIDModel_->installID(), "X-Rodovadiruz-Installation-ID");
  request.setValueForHTTPHeaderField(RDZHostModelInfo(), "X-Rodovadiruz-Device-Model");
  request.setValueForHTTPHeaderField(RDZHostOSBuildVersion(), "X-Rodovadiruz-OS-Build-Version");
  request.setValueForHTTPHeaderField(RDZHostOSVersionString(), "X-Rodovadiruz-OS-Display-Version");
  request.setValueForHTTPHeaderField(ZDRZodevozoVersion(), "X-Rodovadiruz-API-Client-Version");
  return request;
}

void RDZDownloadAndSaveSettingsOperation::main() {
  URLRequest request = mutableRequestWithDefaultHTTPHeaderFieldsAndTimeoutForURL(settingsURL_);
  auto client = networkClient_.lock();
  // shared_from_this needs an operation owned by a shared_ptr, which create provides.
  auto self = std::static_pointer_cast<RDZDownloadAndSaveSettingsOperation>(shared_from_this());
  // The order matters: error_ is set first so the delegate can read it from the operation, and the
  // delegate is told before the operation counts as finished. Anything waiting for the finish
  // therefore runs after the delegate's work. A delegate that has gone is skipped, but the
  // operation still finishes.
  auto finish = [self](const std::optional<Error>& error) {
    self->error_ = error;
    if (auto delegate = self->delegate_.lock()) delegate->operationDidDownloadAndSaveSettingsWithError(*self, error);
    self->finishWithError(error);
  };
  // Failing without a client still goes through finish; a bare return would leave the operation
  // executing and its queue waiting.
  if (!client) {
    finish(Error(kRDZNetworkErrorDomain, kRDZNetworkErrorNoTask));
    return;
  }
  // The request carries the installation ID: HTTPS only, plain HTTP to a local server.
  if (!SecureTransport::allows(settingsURL_)) {
    finish(Error(kURLErrorDomain, kURLErrorUnsupportedURL,
                 Value::Dictionary{{kLocalizedDescriptionKey, "The settings URL is not HTTPS"},
                                   {kURLErrorFailingURLStringErrorKey, settingsURL_}}));
    return;
  }
  // The completion keeps the operation alive until the transfer has ended.
  client->startDownloadTaskWithRequest(request, 1,
                                       [self, finish](const std::optional<std::string>& location,
                                                      const std::shared_ptr<HTTPURLResponse>&,
                                                      const std::optional<Error>& error) {
                                         // A missing location without an error is turned into an
                                         // error, since finish with nullopt would report success.
                                         if (error || !location) {
                                           finish(error ? error : std::optional<Error>(Error(kURLErrorDomain, -1)));
                                           return;
                                         }
                                         // The temporary file is deleted once this handler
                                         // returns, so the move has to happen here and not be put
                                         // off to another queue.
                                         finish(self->replaceSettingsWithFile(*location));
                                       });
}

// Clears the settings folder around the new document, so the folder must hold nothing but settings
// data, and settingsFilePath_ should lie in it. With "settings.json" and "old.json" present, the
// download is staged, both are removed, and the staged file then takes its final name.
std::optional<Error> RDZDownloadAndSaveSettingsOperation::replaceSettingsWithFile(const std::string& location) {
  // The new document is brought into the settings folder first and the old files go only once it
  // is there, so a failed move keeps the settings of the last download.
  const std::string stagedName = ".settings.json.download";
  std::string staged = settingsDirectoryPath_ + "/" + stagedName;
  fileManager_->createDirectoryAtPath(settingsDirectoryPath_, true);
  // Clears the staged name of what an interrupted run may have left, so the move finds it free.
  // The results of these two calls are not checked; a folder that could not be made shows up as a
  // failed move.
  fileManager_->removeItemAtPath(staged);
  Error moveError;
  if (!fileManager_->moveItemAtPath(location, staged, &moveError)) {
    RDZErrorLog("Unable to complete settings download %s", moveError.description().c_str());
    return moveError;
  }
  for (const std::string& name : fileManager_->contentsOfDirectoryAtPath(settingsDirectoryPath_)) {
    // The staged file is itself listed in the folder, and without this test the new document would
    // be deleted along with the old ones.
    if (name != stagedName) fileManager_->removeItemAtPath(settingsDirectoryPath_ + "/" + name);
  }
  // By now the old files have been removed. If this move fails, the document stays under its
  // staged name, and the next run removes it before staging its own.
  if (!fileManager_->moveItemAtPath(staged, settingsFilePath_, &moveError)) {
    RDZErrorLog("Unable to complete settings download %s", moveError.description().c_str());
    return moveError;
  }
  return std::nullopt;
}
