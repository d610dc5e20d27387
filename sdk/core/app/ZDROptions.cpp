// SDK app options: the options property list, key properties, analytics switches, editing lock.
#include "sdk/core/app/ZDROptions.h"

#include <cstdio>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileStamp.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/app/ZDRBundleUtil.h"
#include "sdk/core/app/ZDRZodevozoVersion.h"
#include "sdk/core/logging/ZDRLogger.h"

namespace {

// Builds app options from a property list or from explicit IDs, and answers queries about them.
// The default list is found through the bundle lookup, read once on first use, and kept with its
// path and file stamp in the globals below, all guarded by this mutex until resetDefaultOptions
// clears them. Each options object holds its own dictionary, which can be edited until its editing
// lock is set. The analytics switches combine that dictionary with the main bundle's info
// dictionary, and the merged result is cached per object.
std::mutex gDefaultMutex;
// Separate from the results so that failure is remembered too: a missing or malformed file is not
// searched for and logged again on every call.
bool gDefaultComputed = false;
std::optional<Value::Dictionary> gDefaultDictionary;
// The file the default options list was read from, and its stamp before the read.
std::string gDefaultPath;
std::optional<FileStamp> gDefaultStamp;
std::shared_ptr<ZDROptions> gDefaultOptions;

// An unreadable file, an unparsable list and a list whose root is not a dictionary all give
// nullopt; callers cannot tell them apart.
std::optional<Value::Dictionary> readDictionary(const std::string& path) {
  std::optional<Data> data = FileManager::readData(path);
  if (!data) return std::nullopt;
  std::optional<Value> plist = PropertyListSerialization::propertyListWithData(*data);
  if (!plist || !plist->isDictionary()) return std::nullopt;
  return plist->asDictionary();
}

// Reads the options list once; callers hold gDefaultMutex.
void computeDefaultsLocked() {
  if (gDefaultComputed) return;
  gDefaultComputed = true;
  std::optional<std::string> path = ZDROptions::plistFilePathWithName(kZDRServiceInfoFileName);
  if (!path) return;
  gDefaultPath = *path;
  // Taken before the read: if the file changes during or after it, the later stamp differs and the
  // cached dictionary is not passed off as the file's current content.
  gDefaultStamp = FileStamp::of(*path);
  gDefaultDictionary = readDictionary(*path);
  if (!gDefaultDictionary) {
    ZDRLogError(kZDRLoggerServiceCore, "I-COR000011", "The configuration file is not a dictionary: '%s.%s'.",
                kZDRServiceInfoFileName, kZDRServiceInfoFileType);
    // The path and stamp stay set here, but the empty dictionary still makes
    // defaultOptionsDictionaryReadFrom return nullopt.
    return;
  }
  gDefaultOptions = ZDROptions::initInternalWithOptionsDictionary(*gDefaultDictionary);
}

bool sameOptionalText(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  // An absent value and an empty string count as different. Once presence agrees, testing a alone
  // is enough before both are dereferenced.
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

std::shared_ptr<ZDROptions> ZDROptions::defaultOptions() {
  std::lock_guard lock(gDefaultMutex);
  computeDefaultsLocked();
  // Hands out the shared object itself, not a copy, so an edit by one caller is seen by the
  // others; copy() gives an independent one.
  return gDefaultOptions;
}

std::optional<Value::Dictionary> ZDROptions::defaultOptionsDictionary() {
  std::lock_guard lock(gDefaultMutex);
  computeDefaultsLocked();
  return gDefaultDictionary;
}

std::optional<Value::Dictionary> ZDROptions::defaultOptionsDictionaryReadFrom(const std::string& path) {
  std::lock_guard lock(gDefaultMutex);
  // The cached dictionary stands in for a fresh read only if it was read from this very path and
  // the file's stamp is unchanged. Nothing is computed here, so before the first default lookup
  // the answer is nullopt.
  if (!gDefaultDictionary || !gDefaultStamp || path != gDefaultPath || FileStamp::of(path) != gDefaultStamp)
    return std::nullopt;
  return gDefaultDictionary;
}

std::optional<std::string> ZDROptions::plistFilePathWithName(const std::string& fileName) {
  std::optional<std::string> path = ZDRBundleUtil::optionsDictionaryPathWithResourceName(
      fileName, kZDRServiceInfoFileType, ZDRBundleUtil::relevantBundles());
  if (!path)
    ZDRLogError(kZDRLoggerServiceCore, "I-COR000012", "Could not locate configuration file: '%s.%s'.", fileName.c_str(),
                kZDRServiceInfoFileType);
  return path;
}

void ZDROptions::resetDefaultOptions() {
  std::lock_guard lock(gDefaultMutex);
  // With the flag cleared, the next default lookup searches and reads again. Options already
  // handed out live on with their holders.
  gDefaultComputed = false;
  gDefaultDictionary.reset();
  gDefaultOptions.reset();
  gDefaultPath.clear();
  gDefaultStamp.reset();
}

std::shared_ptr<ZDROptions> ZDROptions::initWithContentsOfFile(const std::optional<std::string>& plistPath) {
  if (!plistPath) {
    ZDRLogError(kZDRLoggerServiceCore, "I-COR000013", "The plist file path is nil.");
    return nullptr;
  }
  std::optional<Value::Dictionary> dictionary = readDictionary(*plistPath);
  if (!dictionary) {
    ZDRLogError(kZDRLoggerServiceCore, "I-COR000014",
                "The configuration file at %s does not exist or is not a well-formed plist file.", plistPath->c_str());
    return nullptr;
  }
  // Unlike the default list, options from an explicit path do not get
  // usingOptionsFromDefaultPlist_ set to true here.
  return std::make_shared<ZDROptions>(std::move(*dictionary));
}

std::shared_ptr<ZDROptions> ZDROptions::initWithZoderiAppID(const std::string& zoderiAppID,
                                                            const std::string& ZCMSenderID) {
  Value::Dictionary dictionary;
  dictionary.set(kZDRZoderiAppID, zoderiAppID);
  dictionary.set(kZDRZCMSenderID, ZCMSenderID);
  dictionary.set(kZDRBundleID, Bundle::mainBundle()->bundleIdentifier());
  return std::make_shared<ZDROptions>(std::move(dictionary));
}

std::shared_ptr<ZDROptions> ZDROptions::initInternalWithOptionsDictionary(const Value::Dictionary& optionsDictionary) {
  auto options = std::make_shared<ZDROptions>(optionsDictionary);
  options->usingOptionsFromDefaultPlist_ = true;
  return options;
}

std::shared_ptr<ZDROptions> ZDROptions::copy() const {
  std::shared_ptr<ZDROptions> copy = initInternalWithOptionsDictionary(optionsDictionary_);
  copy->setDeepLinkURLScheme(deepLinkURLScheme_);
  copy->setAppGroupID(appGroupID_);
  // Must follow the setters above: they raise once the lock is set, so copying locked options
  // would fail if this came first. The copy of a locked object is itself locked.
  copy->editingLocked_ = editingLocked_;
  // The factory used above sets this flag to true, so the source's own value has to be put back.
  copy->usingOptionsFromDefaultPlist_ = usingOptionsFromDefaultPlist_;
  return copy;
}

bool ZDROptions::isEqual(const ZDROptions& other) const {
  if (this == &other) return true;
  // The analytics dictionaries are compared as merged with the info dictionary. The editing lock
  // and the default-plist flag play no part, so a locked object can equal an unlocked one.
  return optionsDictionary_ == other.optionsDictionary_ &&
         sameOptionalText(deepLinkURLScheme_, other.deepLinkURLScheme_) &&
         sameOptionalText(appGroupID_, other.appGroupID_) &&
         analyticsOptionsDictionary() == other.analyticsOptionsDictionary();
}

size_t ZDROptions::hash() const {
  // Over the keys only, so that equal dictionaries in another order hash alike.
  size_t dictionaryHash = optionsDictionary_.size();
  for (const auto& [key, value] : optionsDictionary_) dictionaryHash ^= std::hash<std::string>{}(key);
  std::hash<std::string> text;
  // Absent texts contribute 0. Analytics values are left out, which keeps the rule that equal
  // options hash alike; options that differ only in values collide, and isEqual separates them.
  return dictionaryHash ^ (deepLinkURLScheme_ ? text(*deepLinkURLScheme_) : 0) ^ (appGroupID_ ? text(*appGroupID_) : 0);
}

std::optional<std::string> ZDROptions::stringForKey(const char* key) const {
  const Value* value = optionsDictionary_.find(key);
  // A value of another type, such as a number, is treated like a missing key.
  if (!value || !value->isString()) return std::nullopt;
  return value->asString();
}

void ZDROptions::checkEditingLocked() const {
  if (editingLocked_)
    Exception::raise(kZDRCoreExceptionName,
                     "Attempted to modify options after it's set on ZDRApp. Please modify all properties before "
                     "initializing ZDRApp.");
}

void ZDROptions::setValueForKey(const std::optional<std::string>& value, const char* key) {
  checkEditingLocked();
  // An absent value removes the key rather than storing an empty one, so a later stringForKey
  // gives nullopt.
  if (value) optionsDictionary_.set(key, *value);
  else optionsDictionary_.remove(key);
}

void ZDROptions::setDeepLinkURLScheme(const std::optional<std::string>& value) {
  checkEditingLocked();
  deepLinkURLScheme_ = value;
}

void ZDROptions::setAppGroupID(const std::optional<std::string>& value) {
  checkEditingLocked();
  appGroupID_ = value;
}

Value::Dictionary ZDROptions::analyticsOptionsDictionary() const {
  std::lock_guard lock(analyticsMutex_);
  if (analyticsOptionsDictionary_) return *analyticsOptionsDictionary_;
  Value::Dictionary result;
  std::shared_ptr<Bundle> main = Bundle::mainBundle();
  for (const char* key :
       {kZDRIsMeasurementEnabled, kZDRIsAnalyticsCollectionEnabled, kZDRIsAnalyticsCollectionDeactivated}) {
    Value value = main->objectForInfoDictionaryKey(key);
    // The info dictionary wins and the options list only fills gaps: if the first says false and
    // the second true, the result is false. A key found in neither is left out, which lets the
    // getters tell unset from false.
    if (value.isNull()) value = optionsDictionary_[key];
    if (!value.isNull()) result.set(key, value);
  }
  analyticsOptionsDictionary_ = result;
  return result;
}

bool ZDROptions::isAnalyticsCollectionDeactivated() const {
  // Held by value because the dictionary it comes from is a temporary that ends with this
  // statement.
  Value value = analyticsOptionsDictionary()[kZDRIsAnalyticsCollectionDeactivated];
  return !value.isNull() && value.boolValue();
}

bool ZDROptions::isMeasurementEnabled() const {
  // Deactivation overrides everything else; next comes an explicit measurement value, and last the
  // default app's data collection setting. With no value and no default app, the answer is false.
  if (isAnalyticsCollectionDeactivated()) return false;
  Value value = analyticsOptionsDictionary()[kZDRIsMeasurementEnabled];
  if (!value.isNull()) return value.boolValue();
  if (!ZDRApp::isDefaultAppConfigured()) return false;
  // Read without logging: a default app is recorded.
  std::shared_ptr<ZDRApp> app = ZDRApp::defaultApp();
  return app && app->isDataCollectionDefaultEnabled();
}

bool ZDROptions::isAnalyticsCollectionEnabled() const {
  if (isAnalyticsCollectionDeactivated()) return false;
  Value value = analyticsOptionsDictionary()[kZDRIsAnalyticsCollectionEnabled];
  if (!value.isNull()) return value.boolValue();
  // With no collection value of its own, this follows the measurement switch: measurement true and
  // collection unset gives true.
  return isMeasurementEnabled();
}

bool ZDROptions::isAnalyticsCollectionExplicitlySet() const {
  // Deactivation is itself an explicit choice, so it counts as set even though collection is then
  // off.
  if (isAnalyticsCollectionDeactivated()) return true;
  Value::Dictionary analytics = analyticsOptionsDictionary();
  return analytics[kZDRIsAnalyticsCollectionEnabled].isNumber() || analytics[kZDRIsMeasurementEnabled].isNumber();
}

std::string ZDROptions::libraryVersionID() {
  // A function-local static, so the string is built once, and concurrent first calls wait for it.
  static const std::string versionID = [] {
    std::string version = ZDRZodevozoVersion();
    std::stringstream parts(version);
    std::string part, result;
    // Takes at most three parts, each padded to two digits: 8.12.3 gives 08, 12 and 03, and with
    // the suffix 081203000. A fourth part is ignored, and a version with only two parts gives a
    // shorter string.
    for (int i = 0; i < 3 && std::getline(parts, part, '.'); ++i) {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "%02d", std::atoi(part.c_str()));
      result += buffer;
    }
    return result + "000";
  }();
  return versionID;
}
