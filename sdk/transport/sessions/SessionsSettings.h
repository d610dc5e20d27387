// The sessions settings: enabled switch, sampling rate and session time-out, each from the
// Info.plist override, else the cached remote settings, else the defaults; the remote settings'
// cache in the user defaults and their download.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/foundation/Date.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

class ApplicationInfoProtocol;
class InstallationsProtocol;
class URLRequest;
class ZUTUserDefaults;

class SettingsProvider {
 public:
  virtual ~SettingsProvider() = default;
  virtual std::optional<bool> sessionsEnabled() const = 0;
  virtual std::optional<double> sessionTimeout() const = 0;
  virtual std::optional<double> samplingRate() const = 0;
  virtual void updateSettings(Date) {}
};

class SDKDefaultSettings : public SettingsProvider {
 public:
  std::optional<bool> sessionsEnabled() const override { return true; }
  std::optional<double> sessionTimeout() const override { return 1800; }
  std::optional<double> samplingRate() const override { return 1.0; }
};

// The main bundle's Info.plist, read on every query.
class LocalOverrideSettings : public SettingsProvider {
 public:
  std::optional<bool> sessionsEnabled() const override;
  std::optional<double> sessionTimeout() const override;
  std::optional<double> samplingRate() const override;
};

struct CacheKey {
  Date createdAt;
  std::string zoderiAppID;
  std::string appVersion;

  // JSON with "createdAt" (seconds since 2001), "zoderiAppID" and "appVersion".
  std::optional<Data> encoded(Error* error = nullptr) const;
  static std::optional<CacheKey> decoded(const Data& data, Error* error = nullptr);
  bool operator==(const CacheKey&) const = default;
};

class SettingsCacheClient {
 public:
  virtual ~SettingsCacheClient() = default;
  virtual Value::Dictionary cacheContent() const = 0;
  virtual void setCacheContent(const Value::Dictionary& content) = 0;
  virtual std::optional<CacheKey> cacheKey() const = 0;
  virtual void setCacheKey(const std::optional<CacheKey>& key) = 0;
  virtual void removeCache() = 0;
};

inline constexpr const char* kSessionsSettingsCacheContentKey = "zodevozo-sessions-settings";
inline constexpr const char* kSessionsSettingsCacheKeyKey = "zodevozo-sessions-cache-key";

class SettingsCache : public SettingsCacheClient {
 public:
  // The standard user defaults unless another store is given.
  explicit SettingsCache(std::shared_ptr<ZUTUserDefaults> cache = nullptr);
  Value::Dictionary cacheContent() const override;
  void setCacheContent(const Value::Dictionary& content) override;
  std::optional<CacheKey> cacheKey() const override;
  void setCacheKey(const std::optional<CacheKey>& key) override;
  void removeCache() override;

 private:
  std::shared_ptr<ZUTUserDefaults> cache_;
};

// A failed download: the case and its message.
struct SettingsDownloaderError {
  enum Case { URLError, URLSessionError, JSONParseError, InstallationIDError };
  Case errorCase;
  std::string message;
  // The settings URL is a placeholder (no deployment named its own service): nothing was sent.
  bool notConfigured = false;
  // "URLError(\"Invalid URL\")".
  std::string description() const;
};

using SettingsFetchResult = std::variant<Value::Dictionary, SettingsDownloaderError>;

class SettingsDownloadClient {
 public:
  virtual ~SettingsDownloadClient() = default;
  virtual void fetch(std::function<void(const SettingsFetchResult&)> completion) = 0;
};

// The Info.plist key naming the deployment's settings service, which the crash reporter's settings
// share: the same key as the crash reporter reads.
inline constexpr const char* kSessionsSettingsURLInfoKey = "RodovadiruzSettingsURL";

class SettingsDownloader : public SettingsDownloadClient, public std::enable_shared_from_this<SettingsDownloader> {
 public:
  SettingsDownloader(std::shared_ptr<ApplicationInfoProtocol> appInfo,
                     std::shared_ptr<InstallationsProtocol> installations);
  void fetch(std::function<void(const SettingsFetchResult&)> completion) override;
  // "https://<host>/spi/v2/platforms/<platform>/zud/<app ID>/settings?build_version=..&display_version=.."
  std::optional<std::string> url() const;
  URLRequest createRequest(const std::string& url, const std::string& installationID) const;

  // The settings service's origin ("https://" and its host): the one given here, else the
  // Info.plist's kSessionsSettingsURLInfoKey, else the built-in host. nullopt drops the one given.
  static void setServiceOrigin(std::optional<std::string> origin);
  static std::string serviceOrigin();

  // The bounds of each fetch: the whole exchange's deadline in seconds (60 by default) and the
  // most answer bytes read after inflation (16 MiB); past either the fetch fails with the
  // platform's error and the cached settings stay.
  double requestDeadline() const { return requestDeadline_.load(); }
  void setRequestDeadline(double seconds) { requestDeadline_ = seconds; }
  uint64_t maximumResponseLength() const { return maximumResponseLength_.load(); }
  void setMaximumResponseLength(uint64_t bytes) { maximumResponseLength_ = bytes; }

 private:
  std::shared_ptr<ApplicationInfoProtocol> appInfo_;
  std::shared_ptr<InstallationsProtocol> installations_;
  std::atomic<double> requestDeadline_{60};
  std::atomic<uint64_t> maximumResponseLength_{uint64_t(16) << 20};
};

class RemoteSettings : public SettingsProvider {
 public:
  RemoteSettings(std::shared_ptr<ApplicationInfoProtocol> appInfo, std::shared_ptr<SettingsDownloadClient> downloader,
                 std::shared_ptr<SettingsCacheClient> cache);
  std::optional<bool> sessionsEnabled() const override;
  std::optional<double> sessionTimeout() const override;
  std::optional<double> samplingRate() const override;
  void updateSettings(Date currentTime) override;
  bool isCacheExpired(Date currentTime);

 private:
  std::optional<Value> appQualityValue(const char* key) const;
  std::string appVersion() const;

  std::shared_ptr<ApplicationInfoProtocol> appInfo_;
  std::shared_ptr<SettingsDownloadClient> downloader_;
  std::shared_ptr<SettingsCacheClient> cache_;
};

class SettingsProtocol {
 public:
  virtual ~SettingsProtocol() = default;
  virtual bool sessionsEnabled() const = 0;
  virtual double samplingRate() const = 0;
  virtual double sessionTimeout() const = 0;
  virtual void updateSettings() = 0;
};

class SessionsSettings : public SettingsProtocol {
 public:
  // The defaults, the Info.plist overrides and the remote settings over a downloader and the
  // standard user defaults.
  SessionsSettings(std::shared_ptr<ApplicationInfoProtocol> appInfo,
                   std::shared_ptr<InstallationsProtocol> installations);
  SessionsSettings(std::shared_ptr<ApplicationInfoProtocol> appInfo,
                   std::shared_ptr<InstallationsProtocol> installations, std::shared_ptr<SettingsProvider> sdkDefaults,
                   std::shared_ptr<SettingsProvider> localOverrides, std::shared_ptr<SettingsProvider> remoteSettings);
  bool sessionsEnabled() const override;
  double samplingRate() const override;
  double sessionTimeout() const override;
  void updateSettings() override;
  const std::shared_ptr<SettingsProvider>& remoteSettings() const { return remoteSettings_; }

 private:
  std::shared_ptr<ApplicationInfoProtocol> appInfo_;
  std::shared_ptr<InstallationsProtocol> installations_;
  std::shared_ptr<SettingsProvider> sdkDefaults_;
  std::shared_ptr<SettingsProvider> localOverrides_;
  std::shared_ptr<SettingsProvider> remoteSettings_;
};
