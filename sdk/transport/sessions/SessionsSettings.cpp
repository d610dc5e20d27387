// The sessions settings, their cache in the user defaults and their download.
#include "sdk/transport/sessions/SessionsSettings.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/network/HTTPURLResponse.h"
#include "platform/network/SecureTransport.h"
#include "platform/network/URLError.h"
#include "platform/network/URLOrigin.h"
#include "platform/network/URLRequest.h"
#include "platform/network/URLSession.h"
#include "sdk/core/app/ZDRZodevozoVersion.h"
#include "sdk/core/logging/ZDRLogger.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"
#include "sdk/foundation/storage/ZUTUserDefaults.h"
#include "sdk/transport/sessions/SessionStartEvent.h"
#include "sdk/transport/sessions/SessionsAdapters.h"

namespace {

// Anything but a boolean is absent, not converted: a text such as "YES" gives nullopt, so the
// lookup falls through to the next provider instead of being read as true or false.
std::optional<bool> boolValue(const Value& value) {
  if (!value.isBool()) return std::nullopt;
  return value.boolValue();
}

// Integers and reals are both accepted, since JSON and property lists may hold a whole number as
// either. Text such as "0.5" is not parsed and counts as absent.
std::optional<double> numberValue(const Value& value) {
  if (!value.isInteger() && !value.isReal()) return std::nullopt;
  return value.doubleValue();
}

// A number the settings service sent, within [lowest, highest]: negative, not-a-number and
// infinite values count as absent, and a value above the range is held at its top.
std::optional<double> serverNumber(const Value& value, double lowest, double highest) {
  // The finiteness test comes before the clamp, so infinity is dropped rather than turned into the
  // highest value. With the range 0 to 1, 1.5 becomes 1, 0 stays 0, and -0.2 gives nullopt, which
  // lets the caller use its fallback.
  auto number = numberValue(value);
  if (!number || !std::isfinite(*number) || *number < lowest) return std::nullopt;
  return std::min(*number, highest);
}

// The longest a settings answer may be kept, and the longest session time-out it may set: a week.
constexpr double kMaximumCacheDuration = 7 * 24 * 3600;
constexpr double kMaximumSessionTimeout = 7 * 24 * 3600;

// Without a main bundle the result is a default-constructed Value, which the callers' type checks
// are left to sort out, so they need no bundle check of their own.
Value infoValue(const char* key) {
  auto bundle = Bundle::mainBundle();
  return bundle ? bundle->objectForInfoDictionaryKey(key) : Value();
}

// Unreserved characters stay; every other byte is percent-encoded.
std::string percentEncoded(const std::string& text) {
  // Built once, on the first call, and reused for each later one.
  static const CharacterSet unreserved = CharacterSet::URLUnreservedCharacterSet();
  return Text::addingPercentEncoding(text, unreserved);
}

// Guards gOrigin, which is process-wide: setServiceOrigin is static, so one call affects every
// SettingsDownloader. Take the lock for any read or write of it.
std::mutex gOriginMutex;
std::optional<std::string> gOrigin;
// The settings service shared with the crash reporter's settings; the host is the deployment's.
constexpr const char* kDefaultSettingsOrigin = "https://settings.zodevozo-transport.invalid";

}  // namespace

// ---- Local overrides ----

std::optional<bool> LocalOverrideSettings::sessionsEnabled() const {
  return boolValue(infoValue("ZodevozoSessionsEnabled"));
}
// The number is returned as found; the range limits of serverNumber apply to the remote settings
// alone.
std::optional<double> LocalOverrideSettings::sessionTimeout() const {
  return numberValue(infoValue("ZodevozoSessionsTimeout"));
}
std::optional<double> LocalOverrideSettings::samplingRate() const {
  return numberValue(infoValue("ZodevozoSessionsSampingRate"));
}

// ---- Cache key ----

std::optional<Data> CacheKey::encoded(Error* error) const {
  // These three names are the stored format and must match the ones decoded reads. If one is
  // renamed on one side, a stored key no longer decodes, and isCacheExpired then drops the whole
  // cache.
  Value::Dictionary object{{"createdAt", Value(createdAt.timeIntervalSinceReferenceDate())},
                           {"zoderiAppID", Value(zoderiAppID)},
                           {"appVersion", Value(appVersion)}};
  return JSONSerialization::dataWithJSONObject(Value(object), 0, error);
}

// Gives nullopt both for data that is not JSON and for JSON of the wrong shape. In the first case
// the error comes from the parser, in the second it is the "not a cache key" error set here.
std::optional<CacheKey> CacheKey::decoded(const Data& data, Error* error) {
  auto object = JSONSerialization::JSONObjectWithData(data, 0, error);
  if (!object) return std::nullopt;
  const Value& created = (*object)["createdAt"];
  const Value& appID = (*object)["zoderiAppID"];
  const Value& version = (*object)["appVersion"];
  // All three fields are required, with their types. createdAt goes through numberValue because a
  // time on a whole second may come back from JSON as an integer.
  if (!object->isDictionary() || !numberValue(created) || !appID.isString() || !version.isString()) {
    setError(error, Error::withDescription("CacheKey", 1, "The data is not a cache key."));
    return std::nullopt;
  }
  return CacheKey{Date::dateWithTimeIntervalSinceReferenceDate(created.doubleValue()), appID.asString(),
                  version.asString()};
}

// ---- Cache ----

SettingsCache::SettingsCache(std::shared_ptr<ZUTUserDefaults> cache)
    : cache_(cache ? std::move(cache) : ZUTUserDefaults::standardUserDefaults()) {}

// A missing entry and one of another type both read as an empty dictionary, which isCacheExpired
// takes as no cache at all.
Value::Dictionary SettingsCache::cacheContent() const {
  Value content = cache_->objectForKey(kSessionsSettingsCacheContentKey);
  return content.isDictionary() ? content.asDictionary() : Value::Dictionary{};
}

void SettingsCache::setCacheContent(const Value::Dictionary& content) {
  cache_->setObject(Value(content), kSessionsSettingsCacheContentKey);
}

// No stored data gives nullopt silently, as on a first launch; data that does not decode is logged
// as well. RemoteSettings treats the two alike and removes the cache.
std::optional<CacheKey> SettingsCache::cacheKey() const {
  Value stored = cache_->objectForKey(kSessionsSettingsCacheKeyKey);
  if (!stored.isData()) return std::nullopt;
  Error error;
  auto key = CacheKey::decoded(stored.asData(), &error);
  if (!key)
    ZDRSessionsLog(ZDRLoggerLevelError, "[Settings] Decoding CacheKey failed with error: " + error.description());
  return key;
}

// Passing nullopt removes the stored key. If encoding fails, the function returns before writing,
// so whatever key was stored earlier stays in place.
void SettingsCache::setCacheKey(const std::optional<CacheKey>& key) {
  if (!key) {
    cache_->removeObjectForKey(kSessionsSettingsCacheKeyKey);
    return;
  }
  Error error;
  auto data = key->encoded(&error);
  if (!data) {
    ZDRSessionsLog(ZDRLoggerLevelError, "[Settings] Encoding CacheKey failed with error: " + error.description());
    return;
  }
  cache_->setObject(Value(*data), kSessionsSettingsCacheKeyKey);
}

// Content and key go together because isCacheExpired accepts neither without the other: a key
// needs content to describe, and content without a key has no known age, app or version.
void SettingsCache::removeCache() {
  cache_->removeObjectForKey(kSessionsSettingsCacheContentKey);
  cache_->removeObjectForKey(kSessionsSettingsCacheKeyKey);
}

// ---- Download ----

std::string SettingsDownloaderError::description() const {
  // Indexed by errorCase, so the order must follow the Case enum, from URLError at 0 to
  // InstallationIDError at 3. A new case needs its name at the same position.
  static const char* names[] = {"URLError", "URLSessionError", "JSONParseError", "InstallationIDError"};
  return std::string(names[errorCase]) + "(\"" + message + "\")";
}

SettingsDownloader::SettingsDownloader(std::shared_ptr<ApplicationInfoProtocol> appInfo,
                                       std::shared_ptr<InstallationsProtocol> installations)
    : appInfo_(std::move(appInfo)), installations_(std::move(installations)) {}

// Takes effect from the next serviceOrigin call; a fetch already under way keeps the address it
// built at its start. The text is stored as given, without the trimming of trailing slashes that
// the Info.plist value gets.
void SettingsDownloader::setServiceOrigin(std::optional<std::string> origin) {
  std::lock_guard lock(gOriginMutex);
  gOrigin = std::move(origin);
}

std::string SettingsDownloader::serviceOrigin() {
  {
    // The inner block releases the lock before the bundle is read, so the lookup does not hold up
    // other threads using the origin.
    std::lock_guard lock(gOriginMutex);
    if (gOrigin) return *gOrigin;
  }
  // The deployment's own settings service, as its Info.plist names it for the crash reporter too.
  auto bundle = Bundle::mainBundle();
  Value configured = bundle ? bundle->objectForInfoDictionaryKey(kSessionsSettingsURLInfoKey) : Value();
  // A value that is not text, or is empty, falls back to the built-in origin. A value made of
  // slashes alone passes this test but is trimmed to nothing below, and url() then gives nullopt.
  if (!configured.isString() || configured.asString().empty()) return kDefaultSettingsOrigin;
  std::string origin = configured.asString();
  while (!origin.empty() && origin.back() == '/') origin.pop_back();
  return origin;
}

// Gives nullopt for an empty origin or a missing appInfo_, which fetch reports as "Invalid URL".
std::optional<std::string> SettingsDownloader::url() const {
  std::string origin = serviceOrigin();
  if (origin.empty() || !appInfo_) return std::nullopt;
  // Each inserted value is encoded on its own, so a slash or an ampersand in it cannot add a path
  // segment or a query parameter. A build version of "1 2" appears as build_version=1%202.
  return origin + "/spi/v2/platforms/" + percentEncoded(ZUTAppEnvironmentUtil::appleDevicePlatform()) + "/zud/" +
         percentEncoded(appInfo_->appID()) + "/settings?build_version=" + percentEncoded(appInfo_->appBuildVersion()) +
         "&display_version=" + percentEncoded(appInfo_->appDisplayVersion());
}

URLRequest SettingsDownloader::createRequest(const std::string& url, const std::string& installationID) const {
  URLRequest request(url, URLRequestCachePolicy::UseProtocolCachePolicy, 60);
  request.setHTTPMethod("GET");
  request.setValueForHTTPHeaderField("application/json", "Accept");
  request.setValueForHTTPHeaderField(installationID, "X-Rodovadiruz-Installation-ID");
  request.setValueForHTTPHeaderField(ZUTAppEnvironmentUtil::deviceSimulatorModel(), "X-Rodovadiruz-Device-Model");
  // If the system does not give the build number, an empty string is passed instead, and the
  // request still goes ahead.
  request.setValueForHTTPHeaderField(ZDRSESSysctlString("kern.osversion").value_or(""),
                                     "X-Rodovadiruz-OS-Build-Version");
  request.setValueForHTTPHeaderField(ZUTAppEnvironmentUtil::systemVersion(), "X-Rodovadiruz-OS-Display-Version");
  request.setValueForHTTPHeaderField(ZDRZodevozoVersion(), "X-Rodovadiruz-API-Client-Version");
  return request;
}

// The checks run from cheapest to dearest, and the installation ID is requested after the address
// has passed them. Failures found before that call the completion on the caller's thread before
// fetch returns, so a caller must not hold a lock that its completion also takes.
void SettingsDownloader::fetch(std::function<void(const SettingsFetchResult&)> completion) {
  auto address = url();
  if (!address) {
    completion(SettingsDownloaderError{SettingsDownloaderError::URLError, "Invalid URL"});
    return;
  }
  // No deployment named its settings service: nothing is asked, not even the installation ID.
  if (URLServiceIsNotConfigured(*address)) {
    SettingsDownloaderError failure{SettingsDownloaderError::URLSessionError, "The settings service is not configured"};
    // Lets updateSettings log this at debug level instead of as an error, since an unconfigured
    // service is an expected state.
    failure.notConfigured = true;
    completion(failure);
    return;
  }
  // The request carries the installation ID: HTTPS only, plain HTTP to a local server.
  if (!SecureTransport::allows(*address)) {
    completion(SettingsDownloaderError{SettingsDownloaderError::URLError, "The settings URL is not HTTPS"});
    return;
  }
  // Keeps the downloader alive until the installation ID arrives, as the callback uses it to build
  // the request. This requires the object to be owned by a shared_ptr; otherwise shared_from_this
  // throws std::bad_weak_ptr.
  auto self = shared_from_this();
  std::string target = *address;
  installations_->fetchInstallationID([self, target, completion](const std::optional<std::string>& installationID,
                                                                 const std::optional<Error>& error) {
    // The ID decides, not the error: without an ID the fetch ends here, with an empty message if
    // no error came either.
    if (!installationID) {
      completion(SettingsDownloaderError{SettingsDownloaderError::InstallationIDError,
                                         error ? error->localizedDescription() : std::string()});
      return;
    }
    URLRequest request = self->createRequest(target, *installationID);
    URLSessionConfiguration configuration = URLSessionConfiguration::defaultSessionConfiguration();
    // Deadline and size limit are read when the request is built, so a setter called while the
    // installation ID is still awaited applies to this fetch too.
    configuration.setTimeoutIntervalForResource(self->requestDeadline());
    configuration.setMaximumResponseBodyLength(self->maximumResponseLength());
    auto session = URLSession::sessionWithConfiguration(configuration);
    // Copied so that the answer handler can set its decoding limits without holding the
    // downloader.
    uint64_t maximumLength = self->maximumResponseLength();
    auto task = session->dataTaskWithRequest(request, [completion, target,
                                                       maximumLength](const std::optional<Data>& data,
                                                                      const std::shared_ptr<HTTPURLResponse>& response,
                                                                      const std::optional<Error>& error) {
      // Only a successful answer is settings: an error page (a 500 with a JSON body) must not
      // replace the cache. Every path ends in exactly one completion.
      int64_t status = response ? response->statusCode() : 0;
      // Tested before the status so that a failed transfer reports the platform's own message.
      // Without a response the status is 0, and the next branch would describe it as an answer
      // with status 0.
      if (error && !data) {
        SettingsDownloaderError failure{SettingsDownloaderError::URLSessionError, error->localizedDescription()};
        failure.notConfigured = URLErrorIsServiceNotConfigured(*error);
        completion(failure);
      } else if (status < 200 || status > 299) {
        completion(SettingsDownloaderError{SettingsDownloaderError::URLSessionError,
                                           "The settings service answered with status " + std::to_string(status)});
      } else if (data) {
        // Decoded within a budget of values for the answer's size, and given up with the
        // transfers at the process's end: a half-decoded answer is never stored.
        auto limits = JSONSerialization::limitsForAnswer(data->size(), maximumLength);
        limits.shouldStop = [] { return URLSession::isPastProcessEndGrace(); };
        Error decodeError;
        auto object = JSONSerialization::JSONObjectWithData(*data, 0, limits, &decodeError);
        // The top level must be an object: valid JSON such as a list is a parse failure too,
        // though only undecodable data is logged here.
        if (object && object->isDictionary()) {
          completion(std::move(object->mutableDictionary()));
        } else {
          if (!object)
            ZDRSessionsLog(ZDRLoggerLevelDebug, "[Settings] The answer was not decoded: " + decodeError.description());
          completion(
              SettingsDownloaderError{SettingsDownloaderError::JSONParseError, "Failed to parse JSON to dictionary"});
        }
      } else {
        completion(
            SettingsDownloaderError{SettingsDownloaderError::JSONParseError, "Failed to parse JSON to dictionary"});
      }
    });
    // The answer handler cannot run without a task, so the completion has to be called here to
    // keep the caller from waiting for ever.
    if (!task) {
      completion(SettingsDownloaderError{SettingsDownloaderError::URLSessionError, "Could not start the request"});
      return;
    }
    task->resume();
    session->finishTasksAndInvalidate();  // the session goes once its one task has ended
  });
}

// ---- Remote settings ----

RemoteSettings::RemoteSettings(std::shared_ptr<ApplicationInfoProtocol> appInfo,
                               std::shared_ptr<SettingsDownloadClient> downloader,
                               std::shared_ptr<SettingsCacheClient> cache)
    : appInfo_(std::move(appInfo)), downloader_(std::move(downloader)), cache_(std::move(cache)) {}

// Looks up a key inside the "app_quality" object of the cached content. The cache is read anew on
// each call, so a finished download shows at once. The value is returned by copy because the
// pointer refers into the local dictionary.
std::optional<Value> RemoteSettings::appQualityValue(const char* key) const {
  Value::Dictionary content = cache_->cacheContent();
  const Value* appQuality = content.find("app_quality");
  if (!appQuality || !appQuality->isDictionary()) return std::nullopt;
  const Value* value = appQuality->asDictionary().find(key);
  if (!value) return std::nullopt;
  return *value;
}

// Expiry is not checked here or in the two getters below: settings past their time stay in use
// until a download replaces them or isCacheExpired removes them.
std::optional<bool> RemoteSettings::sessionsEnabled() const {
  auto value = appQualityValue("sessions_enabled");
  return value ? boolValue(*value) : std::nullopt;
}

// Zero is a valid answer and is returned as 0. A longer time than a week is cut: 1,000,000 seconds
// becomes 604,800.
std::optional<double> RemoteSettings::sessionTimeout() const {
  auto value = appQualityValue("session_timeout_seconds");
  return value ? serverNumber(*value, 0, kMaximumSessionTimeout) : std::nullopt;
}

std::optional<double> RemoteSettings::samplingRate() const {
  auto value = appQualityValue("sampling_rate");
  return value ? serverNumber(*value, 0, 1) : std::nullopt;
}

// Joins both versions, for example "2.1 (45)", so that a change of the build alone also makes the
// cache key differ.
std::string RemoteSettings::appVersion() const {
  return appInfo_->appDisplayVersion() + " (" + appInfo_->appBuildVersion() + ")";
}

// Has side effects besides its answer. Missing content, an unusable key or another app ID remove
// the cache, since those settings cannot be trusted to belong to this app. Expiry by age or app
// version leaves it, so the old settings still serve while the new ones are fetched, or if that
// fails.
bool RemoteSettings::isCacheExpired(Date currentTime) {
  // The cache's content and key come from one look at the preferences file, and a removal of both
  // writes it at most once.
  UserDefaults::WriteBatch oneWrite;
  UserDefaults::ReadScope lookOnce;
  Value::Dictionary content = cache_->cacheContent();
  if (content.empty()) {
    cache_->removeCache();
    return true;
  }
  auto key = cache_->cacheKey();
  if (!key) {
    ZDRSessionsLog(ZDRLoggerLevelError, "[Settings] Could not load settings cache key");
    cache_->removeCache();
    return true;
  }
  if (key->zoderiAppID != appInfo_->appID()) {
    ZDRSessionsLog(ZDRLoggerLevelDebug, "[Settings] Cache expired because Zoderi App ID changed");
    cache_->removeCache();
    return true;
  }
  double age = currentTime.timeIntervalSinceDate(key->createdAt);
  const Value* duration = content.find("cache_duration");
  // An absent or unusable duration means an hour, and a longer one than a week is cut to 604,800
  // seconds. An age equal to the limit is still fresh: with 3600 allowed, 3600 passes and 3601
  // expires.
  double allowed = (duration ? serverNumber(*duration, 0, kMaximumCacheDuration) : std::nullopt).value_or(3600);
  // A key made "in the future" (the clock was set back) counts as expired rather than as fresh for
  // ever.
  if (age > allowed || age < 0 || !std::isfinite(age)) {
    ZDRSessionsLog(ZDRLoggerLevelDebug, "[Settings] Cache TTL expired");
    return true;
  }
  if (key->appVersion != appVersion()) {
    ZDRSessionsLog(ZDRLoggerLevelDebug, "[Settings] Cache expired because app version changed");
    return true;
  }
  return false;
}

// Returns without waiting for the download. On failure nothing is written, so cached settings that
// were kept stay in use and the next call tries again.
void RemoteSettings::updateSettings(Date currentTime) {
  if (!isCacheExpired(currentTime)) {
    ZDRSessionsLog(ZDRLoggerLevelDebug, "[Settings] Cache is not expired, no fetch will be made.");
    return;
  }
  // Captured in place of this, so the answer can still be stored if this object is gone by then.
  auto cache = cache_;
  // The key carries the time the refresh started, not the time the answer came.
  CacheKey key{currentTime, appInfo_->appID(), appVersion()};
  downloader_->fetch([cache, key](const SettingsFetchResult& result) {
    if (const auto* failure = std::get_if<SettingsDownloaderError>(&result)) {
      // The network layer has said once that services are not configured.
      ZDRSessionsLog(failure->notConfigured ? ZDRLoggerLevelDebug : ZDRLoggerLevelError,
                     "[Settings] Fetching newest settings failed with error: " + failure->description());
      return;
    }
    // Content goes before the key: in the reverse order, a stop between the two writes could leave
    // old settings under a fresh key, counted as current. An empty answer is stored as well, but
    // the next isCacheExpired finds no content and asks for a new fetch.
    cache->setCacheContent(std::get<Value::Dictionary>(result));
    cache->setCacheKey(key);
  });
}

// ---- Combined ----

SessionsSettings::SessionsSettings(std::shared_ptr<ApplicationInfoProtocol> appInfo,
                                   std::shared_ptr<InstallationsProtocol> installations)
    : SessionsSettings(
          appInfo, installations, std::make_shared<SDKDefaultSettings>(), std::make_shared<LocalOverrideSettings>(),
          std::make_shared<RemoteSettings>(appInfo, std::make_shared<SettingsDownloader>(appInfo, installations),
                                           std::make_shared<SettingsCache>())) {}

// Takes the three providers ready-made, which allows substitutes. None may be null, as the getters
// call them without a check.
SessionsSettings::SessionsSettings(std::shared_ptr<ApplicationInfoProtocol> appInfo,
                                   std::shared_ptr<InstallationsProtocol> installations,
                                   std::shared_ptr<SettingsProvider> sdkDefaults,
                                   std::shared_ptr<SettingsProvider> localOverrides,
                                   std::shared_ptr<SettingsProvider> remoteSettings)
    : appInfo_(std::move(appInfo)), installations_(std::move(installations)), sdkDefaults_(std::move(sdkDefaults)),
      localOverrides_(std::move(localOverrides)), remoteSettings_(std::move(remoteSettings)) {}

// The first provider holding a value wins, even if that value is false: an override of false beats
// a remote true. The final true applies if the defaults provider given has no value.
bool SessionsSettings::sessionsEnabled() const {
  if (auto local = localOverrides_->sessionsEnabled()) return *local;
  if (auto remote = remoteSettings_->sessionsEnabled()) return *remote;
  return sdkDefaults_->sessionsEnabled().value_or(true);
}

// The optional is tested, not the number, so a rate of 0 counts as set and does not fall through
// to the next provider.
double SessionsSettings::samplingRate() const {
  if (auto local = localOverrides_->samplingRate()) return *local;
  if (auto remote = remoteSettings_->samplingRate()) return *remote;
  return sdkDefaults_->samplingRate().value_or(1.0);
}

// Same order as the other two getters. The providers are asked on each call, so the result may
// change between calls once a download has been stored.
double SessionsSettings::sessionTimeout() const {
  if (auto local = localOverrides_->sessionTimeout()) return *local;
  if (auto remote = remoteSettings_->sessionTimeout()) return *remote;
  return sdkDefaults_->sessionTimeout().value_or(1800);
}

// The current time is passed in, so the expiry test and the new cache key use the same moment.
void SessionsSettings::updateSettings() { remoteSettings_->updateSettings(Date::now()); }
