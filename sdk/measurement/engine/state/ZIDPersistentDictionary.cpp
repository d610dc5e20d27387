// The persisted-state property list and its deferred writes.
#include "sdk/measurement/engine/state/ZIDPersistentDictionary.h"

#include "platform/dispatch/DispatchLastAtExit.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"

namespace {

void logError(int64_t code, const std::string& message) { ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Error, code, message); }
void logWarning(int64_t code, const std::string& message) {
  ZIDUtilitiesLog(ZIDUtilitiesLogLevel::Warning, code, message);
}

Value::Dictionary loadContent(const std::string& path) {
  // A file past what a defaults file may hold is refused unread, and read as a damaged one.
  auto bytes = FileManager::readData(path, UserDefaults::kMaximumFileSize);
  if (!bytes) return {};
  auto decoded = PropertyListSerialization::propertyListWithData(*bytes);
  if (!decoded || !decoded->isDictionary()) return {};
  return decoded->asDictionary();
}

// Writes to a temporary file that is renamed over the old one, so that a crash at any moment
// leaves either the previous or the new content, never a mix. The binary form keeps dates to
// the fraction of a second, which the XML form would round.
bool writeContent(const Value::Dictionary& content, const std::string& path) {
  Error error;
  auto bytes = PropertyListSerialization::dataWithPropertyList(Value(content), PropertyListFormat::Binary, 0, &error);
  if (!bytes) return false;
  return FileManager::writeData(*bytes, path, DataWritingAtomic | DataWritingSyncAtExit, &error);
}

}  // namespace

std::shared_ptr<ZIDPersistentDictionary> ZIDPersistentDictionary::create(const std::string& fileName) {
  if (fileName.empty()) return nullptr;
  std::string path = ZIDApplicationSupportPlistPath(fileName);
  if (path.empty()) return nullptr;
  if (!FileManager::defaultManager()->createDirectoryAtPath(PathUtil::deletingLastPathComponent(path), true)) {
    logError(43004, "Cannot create subdirectories for config plist files.");
    return nullptr;
  }
  return std::make_shared<ZIDPersistentDictionary>(Token{}, path, loadContent(path));
}

ZIDPersistentDictionary::ZIDPersistentDictionary(Token, std::string filePath, Value::Dictionary content)
    : filePath_(std::move(filePath)), content_(std::move(content)),
      serialQueue_(DispatchQueue::create("ZIDPersistentDictionary")) {}

ZIDPersistentDictionary::~ZIDPersistentDictionary() {
  bool pending;
  Value::Dictionary snapshot;
  {
    std::lock_guard lock(lock_);
    pending = hasPendingPersistence_;
    snapshot = content_;
  }
  if (!pending) return;
  std::lock_guard write(writeLock_);
  if (!writeContent(snapshot, filePath_)) logError(43000, "Cannot persist configs to disk");
}

bool ZIDPersistentDictionary::hasPendingPersistence() const {
  std::lock_guard lock(lock_);
  return hasPendingPersistence_;
}

Value::Dictionary ZIDPersistentDictionary::content() const {
  std::lock_guard lock(lock_);
  return content_;
}

Value ZIDPersistentDictionary::objectForKey(const std::string& key) const {
  if (key.empty()) {
    logWarning(43001, "Cannot get object for invalid config key.");
    return Value();
  }
  std::lock_guard lock(lock_);
  return content_[key];
}

void ZIDPersistentDictionary::setObject(const Value& object, const std::string& key) {
  if (key.empty()) {
    logWarning(43002, "Cannot set object for invalid config key.");
    return;
  }
  if (object.isNull()) {
    std::lock_guard lock(lock_);
    if (content_.remove(key)) schedulePersistToDiskLocked();
    return;
  }
  if (!ZIDIsStorableConfigValue(object) ||
      !PropertyListSerialization::propertyListIsValidForFormat(object, PropertyListFormat::Binary)) {
    logWarning(43003,
               "Cannot set invalid object to config. Must be a string, number, array, dictionary, date, or data. "
               "Value " +
                   object.description());
    return;
  }
  std::lock_guard lock(lock_);
  if (const Value* stored = content_.find(key); stored && *stored == object) return;
  content_.set(key, object);
  schedulePersistToDiskLocked();
}

void ZIDPersistentDictionary::clearAllData() {
  std::lock_guard lock(lock_);
  if (content_.empty()) return;
  content_.clear();
  schedulePersistToDiskLocked();
}

void ZIDPersistentDictionary::schedulePersistToDisk() {
  std::lock_guard lock(lock_);
  schedulePersistToDiskLocked();
}

void ZIDPersistentDictionary::schedulePersistToDiskLocked() {
  if (hasPendingPersistence_) return;  // changes within the second go out with the scheduled write
  hasPendingPersistence_ = true;
  std::weak_ptr<ZIDPersistentDictionary> weakSelf = weak_from_this();
  // A normal end of the process within the second runs the write then instead of dropping it.
  // A write made meanwhile (writeNow) took the pending changes with it: the scheduled one then finds
  // nothing pending and leaves the file as it is.
  DispatchAfterOrLastAtExit(serialQueue_, kPersistDelay, [weakSelf] {
    if (auto self = weakSelf.lock(); self && self->hasPendingPersistence()) self->persistToDisk();
  });
}

void ZIDPersistentDictionary::writeNow() {
  if (hasPendingPersistence()) persistToDisk();
}

void ZIDPersistentDictionary::persistToDisk() {
  std::lock_guard write(writeLock_);
  Value::Dictionary snapshot;
  {
    std::lock_guard lock(lock_);
    snapshot = content_;
    hasPendingPersistence_ = false;
  }
  // On failure the content stays in memory and goes out with the next change.
  if (!writeContent(snapshot, filePath_)) logError(43000, "Cannot persist configs to disk");
}
