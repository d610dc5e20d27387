// The crash reporter's cached server settings: the last downloaded document with its cache key,
// the feature switches and limits read from it with built-in defaults, and the staleness check.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/ReadingLimits.h"
#include "platform/foundation/Value.h"

class RDZApplicationIdentifierModel;
class RDZFileManager;
class Error;

class RDZSettings : public std::enable_shared_from_this<RDZSettings> {
 public:
  // A settings document is a few kilobytes: a larger one, downloaded or cached, is refused.
  static constexpr size_t kMaximumDocumentBytes = size_t(2) << 20;
  // The budget of a settings document of this many bytes.
  static ReadingLimits documentLimits(size_t documentBytes);

  RDZSettings(std::shared_ptr<RDZFileManager> fileManager, std::shared_ptr<RDZApplicationIdentifierModel> appIDModel);

  const std::shared_ptr<RDZApplicationIdentifierModel>& appIDModel() const { return appIDModel_; }

  // Timestamps are seconds since 2001-01-01 00:00:00 UTC.
  void reloadFromCacheWithZoderiAppID(const std::string& zoderiAppID, double currentTimestamp);
  // The same on a background queue, so that start-up never decodes the document on the main
  // queue; every getter waits for it to end.
  void reloadFromCacheInBackgroundWithZoderiAppID(const std::string& zoderiAppID, double currentTimestamp);
  void cacheSettingsWithZoderiAppID(const std::string& zoderiAppID, double currentTimestamp);
  std::optional<Value> loadCacheKey() const;
  void deleteCachedSettings();

  // The document as loaded, shared and never changed (null when none is).
  std::shared_ptr<const Value> settingsDictionary() const;
  // Copies of one section each; no getter reads them.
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
  // What the getters answer, read once from the document as it loads.
  struct Values {
    uint32_t cacheDuration = 3600;
    bool errorReporting = true;
    bool collectReports = true;
    bool metricKitCollection = false;
    uint32_t logBufferSize = 64000;
    uint32_t maxCustomExceptions = 8;
    uint32_t maxCustomKeys = 64;
    double onDemandUploadRate = 10.0;
    double onDemandBackoffBase = 1.5;
    uint32_t onDemandBackoffStepDuration = 6;

    static Values from(const Value& document);
  };

  static std::shared_ptr<const Value> decodeDocument(const Data& data, Error* error);
  void setDocument(std::shared_ptr<const Value> document);
  Value section(const char* name) const;
  Values values() const;
  // Until a background reload has ended.
  void awaitReload() const;
  void setCacheKeyExpired(bool expired);

  std::shared_ptr<RDZFileManager> fileManager_;
  std::shared_ptr<RDZApplicationIdentifierModel> appIDModel_;
  mutable std::recursive_mutex lock_;
  std::shared_ptr<const Value> settingsDictionary_;
  Values values_;
  bool isCacheKeyExpired_ = false;
  mutable std::mutex reloadMutex_;
  mutable std::condition_variable reloadEnded_;
  int reloadsRunning_ = 0;
};
