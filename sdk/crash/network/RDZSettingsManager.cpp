// The settings URL, the download start and the reaction to its result.
#include "sdk/crash/network/RDZSettingsManager.h"

#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Date.h"
#include "platform/network/URLError.h"
#include "platform/network/URLOrigin.h"
#include "platform/network/URLSession.h"
#include "sdk/crash/network/RDZBaseNetworkClient.h"
#include "sdk/crash/network/RDZURLBuilder.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZLogging.h"
#include "sdk/crash/reports/RDZSettings.h"

namespace {

// Builds the settings URL, starts the download when transfers may go, and deals with its outcome.
// Control runs from beginSettingsDownload through startSettingsDownload to an operation, which
// reports back to the manager as its delegate; failure, cancellation and success then meet in
// settingsDownloadEnded, which closes the network session. The base URL is shared by the whole
// process and guarded by a lock. A manager must be owned by a shared_ptr before a download begins.
std::mutex& baseURLLock() {
  static std::mutex lock;
  return lock;
}

// Hands out a reference to the shared string, so the caller must hold baseURLLock for as long as
// it uses it.
std::string& baseURLSetting() {
  // Runs once, on the first use. An Info.plist entry that is missing, not text or empty gives the
  // default. If the first use is a set, the value found here is overwritten at once.
  static std::string url = [] {
    auto bundle = Bundle::mainBundle();
    Value configured = bundle ? bundle->objectForInfoDictionaryKey(kRDZSettingsURLInfoKey) : Value();
    return configured.isString() && !configured.asString().empty() ? configured.asString()
                                                                   : std::string(kRDZDefaultSettingsBaseURL);
  }();
  return url;
}

}  // namespace

std::string RDZSettingsBaseURL() {
  // The return value is copied while the lock is held, so the caller's string is untouched by a
  // later set.
  std::lock_guard<std::mutex> lock(baseURLLock());
  return baseURLSetting();
}

// Takes effect for URLs built afterwards. beginSettingsDownload reads the base for its check and
// settingsURL reads it again when the transfers go, so a change made in between is used for the
// request.
void RDZSetSettingsBaseURL(const std::string& baseURL) {
  std::lock_guard<std::mutex> lock(baseURLLock());
  baseURLSetting() = baseURL;
}

namespace {

// An answer larger than the cache would read back is cut off as it arrives, never stored.
URLSessionConfiguration settingsSessionConfiguration() {
  URLSessionConfiguration configuration = URLSessionConfiguration::defaultSessionConfiguration();
  configuration.setMaximumResponseBodyLength(RDZSettings::kMaximumDocumentBytes);
  return configuration;
}

}  // namespace

// The network client is made here, once, with a session that limits the size of the answer.
// appIDModel may be null, which settingsURL allows for; settings and fileManager are used without
// a check during a download and must not be null.
RDZSettingsManager::RDZSettingsManager(std::shared_ptr<RDZApplicationIdentifierModel> appIDModel,
                                       std::shared_ptr<RDZInstallIdentifierModel> installIDModel,
                                       std::shared_ptr<RDZSettings> settings,
                                       std::shared_ptr<RDZFileManager> fileManager, std::string zoderiAppID)
    : appIDModel_(std::move(appIDModel)), installIDModel_(std::move(installIDModel)), settings_(std::move(settings)),
      fileManager_(std::move(fileManager)), zoderiAppID_(std::move(zoderiAppID)),
      networkClient_(RDZBaseNetworkClient::initWithSessionConfiguration(settingsSessionConfiguration(), nullptr)) {}

void RDZSettingsManager::beginSettingsWithZoderiAppId(const std::string& zoderiAppID,
                                                      const std::shared_ptr<RDZDataCollectionToken>& token) {
  // Stored before the download begins, because the URL, the operation and the cache entry all take
  // the ID from this field.
  zoderiAppID_ = zoderiAppID;
  beginSettingsDownload(token);
}

void RDZSettingsManager::beginSettingsDownload(const std::shared_ptr<RDZDataCollectionToken>& token) {
  // No deployment named its settings service: there is nothing to wait for, nor anything that
  // failed, and the request's URL is never made (the build instance's digest in it loads the
  // digest library). The network layer says once that services are not configured.
  if (URLServiceIsNotConfigured(RDZSettingsBaseURL())) {
    RDZDebugLog("Settings not downloaded: the settings service is not configured");
    // No operation will run and report back on this path, so the session is closed here.
    finishNetworkingSession();
    return;
  }
  // The download starts when the process's transfers may go: its URL carries the build instance's
  // digest, which a run that ends before showing anything then never computes.
  // A run that ends before they go ends the download as cancelled, as a transfer cut by the end
  // is: the cache stays expired, so the next start fetches the settings.
  auto self = shared_from_this();
  // Both callbacks hold a strong reference, which keeps the manager alive while it waits.
  // shared_from_this throws when no shared_ptr owns the manager.
  URLSession::whenTransfersGo(
      [self, token] { self->startSettingsDownload(token); },
      [self] {
        // Takes the same way out as a failed download: the error is logged, the cache is not
        // stamped and the session is closed.
        self->settingsDownloadEnded(Error(
            kURLErrorDomain, kURLErrorCancelled,
            Value::Dictionary{{kLocalizedDescriptionKey, "The process ended before the settings request was made"}}));
      });
}

void RDZSettingsManager::startSettingsDownload(const std::shared_ptr<RDZDataCollectionToken>& token) {
  std::optional<std::string> url = settingsURL();
  if (!url) {
    RDZErrorLog("Failed to download settings. The settings URL is not valid.");
    return;
  }
  // The operation gets only a weak pointer to its delegate, so another owner must keep the manager
  // alive until the result arrives; otherwise nobody is left to stamp the cache.
  auto operation = RDZDownloadAndSaveSettingsOperation::create(
      zoderiAppID_, weak_from_this(), *url, fileManager_->settingsDirectoryPath(), fileManager_->settingsFilePath(),
      installIDModel_, networkClient_, token);
  if (operation) operation->startWithToken(token);
}

std::optional<std::string> RDZSettingsManager::settingsURL() const {
  // Without a model the platform is empty and the four query values are left out, so the URL ends
  // in "/settings".
  if (!appIDModel_) {
    return settingsURLWith(RDZSettingsBaseURL(), "", zoderiAppID_, std::nullopt, std::nullopt, std::nullopt,
                           std::nullopt);
  }
  const std::string& instance = appIDModel_->buildInstanceID();
  // An empty instance ID becomes nullopt, which drops the parameter instead of sending "instance="
  // with nothing after it.
  return settingsURLWith(RDZSettingsBaseURL(), appIDModel_->platform(), zoderiAppID_, appIDModel_->buildVersion(),
                         appIDModel_->displayVersion(), instance.empty() ? std::nullopt : std::optional(instance),
                         appIDModel_->installSource());
}

// Platform "ios", ID "app1", build "42", display version "1.0", no instance and source 4 give the
// base followed by
// "/spi/v2/platforms/ios/zud/app1/settings?build_version=42&display_version=1.0&source=4". The
// path must be complete before the first value, since that value writes the "?".
std::optional<std::string> RDZSettingsManager::settingsURLWith(const std::string& base, const std::string& platform,
                                                               const std::string& zoderiAppID,
                                                               const std::optional<std::string>& buildVersion,
                                                               const std::optional<std::string>& displayVersion,
                                                               const std::optional<std::string>& buildInstanceID,
                                                               std::optional<int> installSource) {
  auto builder = RDZURLBuilder::URLWithBase(base);
  builder->appendComponent("/spi/v2/platforms/");
  builder->escapeAndAppendComponent(platform);
  builder->appendComponent("/zud/");
  builder->escapeAndAppendComponent(zoderiAppID);
  builder->appendComponent("/settings");
  // A null Value is the builder's sign to skip a parameter, so a missing text is turned into one.
  auto optionalValue = [](const std::optional<std::string>& text) { return text ? Value(*text) : Value(); };
  builder->appendValue(optionalValue(buildVersion), "build_version");
  builder->appendValue(optionalValue(displayVersion), "display_version");
  builder->appendValue(optionalValue(buildInstanceID), "instance");
  // The test is for presence, not for the number: a source of 0 is still sent.
  builder->appendValue(installSource ? Value(*installSource) : Value(), "source");
  return builder->URL();
}

void RDZSettingsManager::operationDidDownloadAndSaveSettingsWithError(RDZDownloadAndSaveSettingsOperation&,
                                                                      const std::optional<Error>& error) {
  // Joins the path that a cancelled wait takes too, so both kinds of ending are handled in one
  // place.
  settingsDownloadEnded(error);
}

void RDZSettingsManager::settingsDownloadEnded(const std::optional<Error>& error) {
  if (error) {
    std::string message = "Failed to download settings.";
    // Errors built by errorForResponse carry this key. The cancellation made above does not, hence
    // the check for a number before it is read.
    const Value& status = error->userInfo()["status_code"];
    // A 404 only lengthens the logged message; it is otherwise handled like the other failures.
    if (status.isNumber() && status.integerValue() == 404) {
      message += " If this is your first time launching the app, make sure you have enabled Rodovadiruz in the "
                 "Zodevozo Console.";
    }
    RDZErrorLog("%s %s", message.c_str(), error->description().c_str());
    finishNetworkingSession();
    return;
  }
  RDZDebugLog("Settings downloaded successfully");
  // Ties the cache to the app ID and the present time. The time counts from the platform's
  // reference date, not from 1970, so whatever compares it must use the same epoch.
  settings_->cacheSettingsWithZoderiAppID(zoderiAppID_, Date::now().timeIntervalSinceReferenceDate());
  finishNetworkingSession();
}

// The client is invalidated but neither released nor replaced, so networkClient() still returns it
// afterwards.
void RDZSettingsManager::finishNetworkingSession() {
  if (networkClient_) networkClient_->invalidateAndCancel();
}
