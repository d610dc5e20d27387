// Settings cache: load within the document's budget, validate against the cache key, write a fresh
// key, delete; and the getters over the values read once from the document.
#include "sdk/crash/reports/RDZSettings.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/ErrorCodes.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZLogging.h"

namespace {

// A member of the document, or of one of its sections; null when either is missing.
const Value& member(const Value& document, const char* section, const char* key) {
  static const Value kAbsent;
  // A null section means the member sits at the top level of the document.
  const Value& scope = section != nullptr ? document[section] : document;
  // A section that is present but is a string, number or array counts as missing, so a malformed
  // document falls back to defaults instead of being indexed by key.
  return scope.isDictionary() ? scope[key] : kAbsent;
}

// Only a number replaces the fallback: with a fallback of 3600, a member holding the string "60"
// still gives 3600.
uint32_t u32(const Value& value, uint32_t fallback) {
  return value.isNumber() ? static_cast<uint32_t>(value.unsignedValue()) : fallback;
}
bool flag(const Value& value, bool fallback) { return value.isNumber() ? value.boolValue() : fallback; }
double real(const Value& value, double fallback) { return value.isNumber() ? value.doubleValue() : fallback; }

}  // namespace

ReadingLimits RDZSettings::documentLimits(size_t documentBytes) {
  ReadingLimits limits = JSONSerialization::limitsForAnswer(documentBytes, kMaximumDocumentBytes);
  // 64 << 10 is 65,536. This replaces the limit on a single string that the size-based calculation
  // gave, while the other limits stay as calculated.
  limits.maximumStringLength = 64 << 10;
  return limits;
}

// Starts from the default member initialisers and passes each current value as its own fallback,
// so a missing or mistyped member leaves the default standing. A document of {"session":
// {"log_buffer_size": 1000}} gives a logBufferSize of 1000 while maxCustomKeys stays 64. A 0 is a
// number too and does replace the default.
RDZSettings::Values RDZSettings::Values::from(const Value& document) {
  Values values;
  values.cacheDuration = u32(member(document, nullptr, "cache_duration"), values.cacheDuration);
  values.errorReporting = flag(member(document, "features", "collect_logged_exceptions"), values.errorReporting);
  values.collectReports = flag(member(document, "features", "collect_reports"), values.collectReports);
  values.metricKitCollection = flag(member(document, "features", "collect_metric_kit"), values.metricKitCollection);
  values.logBufferSize = u32(member(document, "session", "log_buffer_size"), values.logBufferSize);
  values.maxCustomExceptions =
      u32(member(document, "session", "max_custom_exception_events"), values.maxCustomExceptions);
  values.maxCustomKeys = u32(member(document, "session", "max_custom_key_value_pairs"), values.maxCustomKeys);
  values.onDemandUploadRate =
      real(member(document, nullptr, "on_demand_upload_rate_per_minute"), values.onDemandUploadRate);
  values.onDemandBackoffBase = real(member(document, nullptr, "on_demand_backoff_base"), values.onDemandBackoffBase);
  values.onDemandBackoffStepDuration =
      u32(member(document, nullptr, "on_demand_backoff_step_duration_seconds"), values.onDemandBackoffStepDuration);
  return values;
}

// Reads nothing from disk. Until a reload succeeds the getters answer with the built-in defaults,
// and isCacheExpired is true because no document is held.
RDZSettings::RDZSettings(std::shared_ptr<RDZFileManager> fileManager,
                         std::shared_ptr<RDZApplicationIdentifierModel> appIDModel)
    : fileManager_(std::move(fileManager)), appIDModel_(std::move(appIDModel)) {}

// The document within its budget: one larger than a settings document can be is refused before it
// is read, one that holds more than its size allows is refused as it is read.
std::shared_ptr<const Value> RDZSettings::decodeDocument(const Data& data, Error* error) {
  // The limits follow from the actual byte count, so a small document is held to a smaller budget
  // than the maximum one. The error must not be null, since the check below writes through it.
  auto parsed = JSONSerialization::JSONObjectWithData(data, 0, documentLimits(data.size()), error);
  if (!parsed) return nullptr;
  // The document is a JSON object; anything else counts as unreadable.
  if (!parsed->isDictionary()) {
    *error = Error::withDescription("RDZSettings", 0, "The settings document is not a JSON object.");
    return nullptr;
  }
  // Held as const behind a shared pointer, so readers can keep using it without a copy or a lock
  // after a later reload has replaced it.
  return std::make_shared<const Value>(std::move(*parsed));
}

// Failures come in two grades. An unreadable document, a missing key or another app ID deletes
// both files and returns to the defaults. An elapsed time to live, or another build or version,
// only marks the cache expired, and the document stays in use until a new one arrives. Nothing
// here clears the expired mark; only cacheSettingsWithZoderiAppID does.
void RDZSettings::reloadFromCacheWithZoderiAppID(const std::string& zoderiAppID, double currentTimestamp) {
  const std::string path = fileManager_->settingsFilePath();
  // A first start has no cache: nothing to size or read, and nothing to report.
  if (!fileManager_->fileExistsAtPath(path)) {
    RDZDebugLog("[Rodovadiruz:Settings] No settings were cached");
    return;
  }
  Error error;
  std::optional<Data> data = fileManager_->dataWithContentsOfFile(path, kMaximumDocumentBytes, &error);
  // Too large is told apart from the other read failures because it condemns the file: it goes on
  // to the deletion below. Any other read failure returns early and leaves the files and the
  // values in memory as they are.
  const bool tooLarge = !data && error.domain() == kCocoaErrorDomain && error.code() == kFileReadTooLargeError;
  if (!data && !tooLarge) {
    RDZDebugLog("[Rodovadiruz:Settings] No settings were cached");
    return;
  }
  std::shared_ptr<const Value> document;
  if (data) {
    document = decodeDocument(*data, &error);
  } else {
    // The file was refused without its contents, so its size is asked for separately, only for the
    // message. If that fails too, the text says "more" in place of a number.
    auto size = fileManager_->fileSizeAtPath(path);
    error = Error::withDescription("RDZSettings", 0,
                                   "The settings document is " + (size ? std::to_string(*size) : std::string("more")) +
                                       " bytes long, more than " + std::to_string(kMaximumDocumentBytes) + " bytes.");
  }
  if (!document) {
    // The reader's own account of what the document passed, beside the platform's general text.
    std::string reason = error.localizedDescription();
    const Value& detail = error.userInfo()[kDebugDescriptionErrorKey];
    if (detail.isString()) reason += " (" + detail.asString() + ")";
    RDZErrorLog("Could not load settings file data with error: %s", reason.c_str());
    // Without the deletion, the same unreadable file would be met again at each reload.
    deleteCachedSettings();
    return;
  }
  // The document goes live before its key is checked. The two failures below take it back through
  // deleteCachedSettings, which also resets the values.
  setDocument(document);
  auto key = loadCacheKey();
  // Without a key there is no telling which app, build or time the document belongs to, so it is
  // not kept.
  if (!key) {
    RDZErrorLog("Could not load settings cache key");
    deleteCachedSettings();
    return;
  }
  const Value& appID = (*key)["zoderi_app_id"];
  if (!appID.isString() || appID.asString() != zoderiAppID) {
    RDZDebugLog("[Rodovadiruz:Settings] Invalidating settings cache because Zoderi App ID changed");
    deleteCachedSettings();
    return;
  }
  // The time to live comes from the document just loaded.
  double createdAt = static_cast<double>(static_cast<uint32_t>((*key)["created_at"].doubleValue()));
  // The duration is taken from the local document and not from values(): that getter waits for
  // background reloads to end, and this code may be running inside one, so it would wait for
  // itself. The comparison is strict: with created_at 1000 and a duration of 3600, the cache is
  // still fresh at 4600 and expired at 4601.
  if (createdAt + static_cast<double>(Values::from(*document).cacheDuration) < currentTimestamp) {
    RDZDebugLog("[Rodovadiruz:Settings] Settings TTL expired");
    setCacheKeyExpired(true);
  }
  // The fallbacks for a null model match those used when the key is written, so the comparison
  // still holds without a model.
  std::string buildInstanceID = appIDModel_ ? appIDModel_->buildInstanceID() : std::string();
  std::string appVersion = appIDModel_ ? appIDModel_->synthesizedVersion() : std::string();
  // A member that is missing or not a string counts as changed.
  if (!(*key)["build_instance_id"].isString() || (*key)["build_instance_id"].asString() != buildInstanceID) {
    RDZDebugLog("[Rodovadiruz:Settings] Settings expired because build instance changed");
    setCacheKeyExpired(true);
  }
  if (!(*key)["app_version"].isString() || (*key)["app_version"].asString() != appVersion) {
    RDZDebugLog("[Rodovadiruz:Settings] Settings expired because app version changed");
    setCacheKeyExpired(true);
  }
}

void RDZSettings::reloadFromCacheInBackgroundWithZoderiAppID(const std::string& zoderiAppID, double currentTimestamp) {
  {
    std::lock_guard<std::mutex> guard(reloadMutex_);
    // Counted before the work is queued, so that a getter called right after this method already
    // waits. Counting inside the block would let it answer with the defaults before the block had
    // started.
    ++reloadsRunning_;
  }
  // The block owns a reference, so the settings outlive the reload. This needs the object to be
  // held by a std::shared_ptr.
  auto self = shared_from_this();
  DispatchQueue::global(DispatchQoS::userInitiated)->async([self, zoderiAppID, currentTimestamp] {
    self->reloadFromCacheWithZoderiAppID(zoderiAppID, currentTimestamp);
    std::lock_guard<std::mutex> guard(self->reloadMutex_);
    // A count and not a flag, because reloads can overlap: with two running, the first to end
    // takes it from 2 to 1 and wakes nobody, and the second reaches 0 and releases the waiting
    // getters.
    if (--self->reloadsRunning_ == 0) self->reloadEnded_.notify_all();
  });
}

// Returns at once when no background reload is running. Call it before taking lock_: the reload
// needs lock_ to publish its result, so waiting with it held would deadlock. Nothing that the
// reload itself runs may call it either.
void RDZSettings::awaitReload() const {
  std::unique_lock<std::mutex> guard(reloadMutex_);
  reloadEnded_.wait(guard, [this] { return reloadsRunning_ == 0; });
}

// Writes the key only. The settings file must already be in place, because the reload at the end
// reads it back and checks it against this key.
void RDZSettings::cacheSettingsWithZoderiAppID(const std::string& zoderiAppID, double currentTimestamp) {
  Value key = Value::dictionary({
      {"created_at", Value(currentTimestamp)},
      {"zoderi_app_id", Value(zoderiAppID)},
      {"build_instance_id", Value(appIDModel_ ? appIDModel_->buildInstanceID() : std::string())},
      {"app_version", Value(appIDModel_ ? appIDModel_->synthesizedVersion() : std::string())},
  });
  Error error;
  auto data = JSONSerialization::dataWithJSONObject(key, 0, &error);
  // Returns before the old key is touched, so a failure here leaves the cache as it was.
  if (!data) {
    RDZErrorLog("Could not create settings cache key with error: %s", error.localizedDescription().c_str());
    return;
  }
  std::string path = fileManager_->settingsCacheKeyPath();
  if (fileManager_->fileExistsAtPath(path)) fileManager_->removeItemAtPath(path);
  fileManager_->createFileAtPath(path, *data);
  // Cleared before the reload, which can only set the mark. In the opposite order, an expiry that
  // the reload had just found would be wiped out.
  setCacheKeyExpired(false);
  reloadFromCacheWithZoderiAppID(zoderiAppID, currentTimestamp);
}

std::optional<Value> RDZSettings::loadCacheKey() const {
  const std::string path = fileManager_->settingsCacheKeyPath();
  // The key is four short members: anything larger than a small document is not one.
  if (!fileManager_->fileExistsAtPath(path)) return std::nullopt;
  // The limit is 65,536 bytes. The reason for a failure is dropped, since callers only distinguish
  // a usable key from none.
  auto data = fileManager_->dataWithContentsOfFile(path, 64 << 10, nullptr);
  if (!data) return std::nullopt;
  // Fragments are let through by the parser, so a bare string or number parses and is then turned
  // away by the dictionary check below.
  auto key = JSONSerialization::JSONObjectWithData(*data, JSONReadingFragmentsAllowed);
  if (!key || !key->isDictionary()) return std::nullopt;
  return key;
}

void RDZSettings::deleteCachedSettings() {
  // Removed before returning: a removal left pending on another queue could delete the files that
  // the next download writes right after.
  for (const std::string& path : {fileManager_->settingsFilePath(), fileManager_->settingsCacheKeyPath()}) {
    if (fileManager_->fileExistsAtPath(path)) fileManager_->removeItemAtPath(path);
  }
  // Taken only after the files are gone, so that getters do not wait on disk work.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  isCacheKeyExpired_ = true;
  // Drops this object's reference only; a caller that already holds the document keeps a valid
  // one.
  settingsDictionary_.reset();
  values_ = Values();
}

void RDZSettings::setDocument(std::shared_ptr<const Value> document) {
  // Worked out before the lock is taken, which keeps the locked part to two assignments. Both
  // change under one lock, so the document and the values always belong together.
  Values values = Values::from(*document);
  std::lock_guard<std::recursive_mutex> guard(lock_);
  settingsDictionary_ = std::move(document);
  values_ = values;
}

void RDZSettings::setCacheKeyExpired(bool expired) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  isCacheKeyExpired_ = expired;
}

std::shared_ptr<const Value> RDZSettings::settingsDictionary() const {
  // The wait comes before lock_ here and in the other getters, for the reason given at
  // awaitReload.
  awaitReload();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return settingsDictionary_;
}

Value RDZSettings::section(const char* name) const {
  auto document = settingsDictionary();
  // Null when no document is loaded. The result is a copy, so it does not depend on the document's
  // lifetime.
  return document ? (*document)[name] : Value();
}

Value RDZSettings::appSettings() const { return section("app"); }
Value RDZSettings::sessionSettings() const { return section("session"); }
Value RDZSettings::featuresSettings() const { return section("features"); }
Value RDZSettings::zodedeSettings() const { return section("zodede"); }

RDZSettings::Values RDZSettings::values() const {
  awaitReload();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return values_;
}

bool RDZSettings::isCacheExpired() const {
  awaitReload();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  // Having no document counts as expired even when the mark was never set, as on a first start,
  // where the reload returns before reaching any check.
  return !settingsDictionary_ || isCacheKeyExpired_;
}

// Each getter below takes its own snapshot, so two calls in a row can answer from different
// documents when a reload falls between them. Code that needs a consistent pair has to take both
// from one values() copy.
uint32_t RDZSettings::cacheDurationSeconds() const { return values().cacheDuration; }
bool RDZSettings::errorReportingEnabled() const { return values().errorReporting; }
// There is no separate switch for custom exceptions: they follow collect_logged_exceptions.
bool RDZSettings::customExceptionsEnabled() const { return errorReportingEnabled(); }
bool RDZSettings::collectReportsEnabled() const { return values().collectReports; }
bool RDZSettings::metricKitCollectionEnabled() const { return values().metricKitCollection; }
uint32_t RDZSettings::logBufferSize() const { return values().logBufferSize; }
// The error log shares the size of the normal log, so one setting changes both.
uint32_t RDZSettings::errorLogBufferSize() const { return logBufferSize(); }
uint32_t RDZSettings::maxCustomExceptions() const { return values().maxCustomExceptions; }
uint32_t RDZSettings::maxCustomKeys() const { return values().maxCustomKeys; }
double RDZSettings::onDemandUploadRate() const { return values().onDemandUploadRate; }
double RDZSettings::onDemandBackoffBase() const { return values().onDemandBackoffBase; }
uint32_t RDZSettings::onDemandBackoffStepDuration() const { return values().onDemandBackoffStepDuration; }
