// The crash reporter's cached server settings: the last downloaded document with its cache key,
// the feature switches and limits read from it with built-in defaults, and the staleness check.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

class RDZApplicationIdentifierModel;
class RDZFileManager;

class RDZSettings : public std::enable_shared_from_this<RDZSettings> {
 public:
  RDZSettings(std::shared_ptr<RDZFileManager> fileManager, std::shared_ptr<RDZApplicationIdentifierModel> appIDModel);

  const std::shared_ptr<RDZApplicationIdentifierModel>& appIDModel() const { return appIDModel_; }

  // Timestamps are seconds since 2001-01-01 00:00:00 UTC.
  void reloadFromCacheWithZoderiAppID(const std::string& zoderiAppID, double currentTimestamp);
  void cacheSettingsWithZoderiAppID(const std::string& zoderiAppID, double currentTimestamp);
  std::optional<Value> loadCacheKey() const;
  void deleteCachedSettings();

  std::optional<Value> settingsDictionary() const;
  Value appSettings() const;
  Value sessionSettings() const;
  Value featuresSettings() const;
  Value zodedeSettings() const;

  bool isCacheExpired() const;
  uint32_t cacheDurationSeconds() const;
  bool errorReportingEnabled() const;
  bool customExceptionsEnabled() const;
  bool collectReportsEnabled() const;
  bool metricKitCollectionEnabled() const;
  uint32_t logBufferSize() const;
  uint32_t errorLogBufferSize() const;
  uint32_t maxCustomExceptions() const;
  uint32_t maxCustomKeys() const;
  double onDemandUploadRate() const;
  double onDemandBackoffBase() const;
  uint32_t onDemandBackoffStepDuration() const;

 private:
  Value member(const char* section, const char* key) const;
  void setCacheKeyExpired(bool expired);

  std::shared_ptr<RDZFileManager> fileManager_;
  std::shared_ptr<RDZApplicationIdentifierModel> appIDModel_;
  mutable std::recursive_mutex lock_;
  std::optional<Value> settingsDictionary_;
  bool isCacheKeyExpired_ = false;
};
