// The crash reporter's property-list store with its access and io queues.
#include "sdk/crash/reports/RDZUserDefaults.h"

#include <algorithm>
#include <mutex>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/crash/reports/RDZLogging.h"

namespace {

std::string applicationSupportDirectory() {
  // The list may come back empty, and front() on an empty vector is undefined, hence the check
  // below.
  auto paths =
      SearchPathForDirectoriesInDomains(SearchPathDirectory::ApplicationSupportDirectory, UserDomainMask, true);
  return PathUtil::appendingPathComponent(paths.empty() ? std::string() : paths.front(), "com.rodovadiruz");
}

}  // namespace

std::shared_ptr<RDZUserDefaults> RDZUserDefaults::standardUserDefaults() {
  static DispatchOnce once;
  static std::shared_ptr<RDZUserDefaults> shared;
  // The block runs once even when several threads ask first at the same time. It uses new because
  // the constructor is private and out of reach for std::make_shared.
  dispatchOnce(once, [] { shared.reset(new RDZUserDefaults(applicationSupportDirectory())); });
  return shared;
}

// Each call builds a separate store. Two stores over one folder do not see each other's unsaved
// values, and the last to write replaces the whole file.
std::shared_ptr<RDZUserDefaults> RDZUserDefaults::userDefaultsWithDirectory(const std::string& directoryPath) {
  return std::shared_ptr<RDZUserDefaults>(new RDZUserDefaults(directoryPath));
}

RDZUserDefaults::RDZUserDefaults(const std::string& directory) {
  serialDictionaryQueue_ = DispatchQueue::create("com.rodovadiruz.ZIVUserDefaults.access");
  synchronizationQueue_ = DispatchQueue::create("com.rodovadiruz.ZIVUserDefaults.io");
  // The load runs on the access queue and waits on the io queue from there. Calling a getter or
  // setter inside this block would wait on the queue it is already running on and never return.
  serialDictionaryQueue_->sync([&] {
    directoryURL_ = directory;
    fileURL_ = PathUtil::appendingPathComponent(directory, "ZIVUserDefaults.plist");
    persistedDataDictionary_ = loadDefaults().value_or(ValueDictionary());
    // Both dictionaries start equal, so a synchronize with no change since the load writes
    // nothing.
    dataDictionary_ = persistedDataDictionary_;
  });
}

// Gives no value for a missing file, a directory in its place or a damaged file, and the
// constructor then starts empty. A damaged file is left on disk until a later synchronize with
// changes replaces it.
std::optional<ValueDictionary> RDZUserDefaults::loadDefaults() {
  std::optional<ValueDictionary> loaded;
  synchronizationQueue_->sync([&] {
    auto files = FileManager::defaultManager();
    bool isDirectory = false;
    // This return leaves only the block, with loaded still empty.
    if (!files->fileExistsAtPath(fileURL_, &isDirectory)) return;
    if (isDirectory) {
      RDZErrorLog("Found directory where file expected. Removing conflicting directory");
      Error error;
      // The directory has to go because a later write needs this very path for its file. A failed
      // removal is only logged, and the store still starts empty.
      if (!files->removeItemAtPath(fileURL_, &error)) {
        RDZErrorLog("Error removing conflicting directory: %s", error.description().c_str());
      }
      return;
    }
    // A file past what a defaults file may hold is refused unread, as a damaged one.
    auto data = FileManager::readData(fileURL_, UserDefaults::kMaximumFileSize);
    std::optional<Value> plist;
    if (data) plist = PropertyListSerialization::propertyListWithData(*data);
    if (!plist || !plist->isDictionary()) {
      RDZErrorLog("Failed to read existing UserDefaults file");
      return;
    }
    loaded = plist->asDictionary();
  });
  return loaded;
}

Value RDZUserDefaults::objectForKey(const std::string& key) const {
  Value value;
  // Copied out on the access queue, so a read never meets a half-finished change from another
  // thread.
  serialDictionaryQueue_->sync([&] { value = dataDictionary_[key]; });
  return value;
}

std::optional<std::string> RDZUserDefaults::stringForKey(const std::string& key) const {
  Value value = objectForKey(key);
  // No conversion takes place: a stored number gives no value here, not its text.
  if (!value.isString()) return std::nullopt;
  return value.asString();
}

// A missing key reads as false, and so does a stored string such as "true".
bool RDZUserDefaults::boolForKey(const std::string& key) const {
  Value value = objectForKey(key);
  return value.isNumber() && value.boolValue();
}

int64_t RDZUserDefaults::integerForKey(const std::string& key) const {
  Value value = objectForKey(key);
  // A missing key and a stored 0 look the same here; use objectForKey to tell them apart.
  return value.isNumber() ? value.integerValue() : 0;
}

// Changes memory only; the value reaches the file at the next synchronize. The call waits for the
// queue, so a read right after it sees the new value.
void RDZUserDefaults::setObject(const Value& value, const std::string& key) {
  serialDictionaryQueue_->sync([&] {
    if (value.isNull()) {
      dataDictionary_.remove(key);
    } else {
      dataDictionary_.set(key, value);
    }
  });
}

void RDZUserDefaults::setString(const std::optional<std::string>& value, const std::string& key) {
  setObject(value ? Value(*value) : Value(), key);
}
void RDZUserDefaults::setBool(bool value, const std::string& key) { setObject(Value(value), key); }
void RDZUserDefaults::setInteger(int64_t value, const std::string& key) {
  // int64_t is a different built-in type from platform to platform, and the cast settles on one
  // Value constructor for all of them.
  setObject(Value(static_cast<long long>(value)), key);
}

void RDZUserDefaults::removeObjectForKey(const std::string& key) {
  serialDictionaryQueue_->sync([&] { dataDictionary_.remove(key); });
}

void RDZUserDefaults::removeAllObjects() {
  // The file keeps its old contents until the next synchronize, which sees the difference and
  // writes the empty dictionary.
  serialDictionaryQueue_->sync([&] { dataDictionary_.clear(); });
}

ValueDictionary RDZUserDefaults::dictionaryRepresentation() const {
  ValueDictionary copy;
  serialDictionaryQueue_->sync([&] { copy = dataDictionary_; });
  return copy;
}

void RDZUserDefaults::synchronize() {
  bool changed = false;
  serialDictionaryQueue_->sync([&] { changed = !(persistedDataDictionary_ == dataDictionary_); });
  synchronizeWroteToDisk_ = changed;
  if (!changed) return;
  // The file is written from a copy, so setters on other threads do not wait for the disk.
  ValueDictionary snapshot = dictionaryRepresentation();
  bool saved = false;
  synchronizationQueue_->sync([&] {
    auto files = FileManager::defaultManager();
    Error error;
    // Makes the folder where missing and takes one that is there as it is, with one look at it.
    if (!files->createDirectoryAtPath(directoryURL_, true, {}, &error)) {
      RDZErrorLog("Failed to create directory with error: %s", error.description().c_str());
    }
    auto data = PropertyListSerialization::dataWithPropertyList(Value(snapshot), PropertyListFormat::XML);
    if (!data || !FileManager::writeData(*data, fileURL_, DataWritingAtomic | DataWritingSyncAtExit)) {
      RDZErrorLog("Unable to open file for writing at path %s", fileURL_.c_str());
      return;
    }
    // Set before the protection attribute is applied, so failing to set the attribute does not
    // cause the contents to be written again.
    saved = true;
    // Readable while the device is locked: the reporter starts before the first unlock.
    Error protectionError;
    if (!files->setAttributes(Value::Dictionary{{kFileProtectionKey, Value(kFileProtectionNone)}}, fileURL_,
                              &protectionError)) {
      RDZErrorLog("Error setting NSFileProtection: %s", protectionError.description().c_str());
    }
  });
  // Only what reached the file counts as saved: after a failed write it is tried again (a lost
  // opt-out would let reports go out against the user's choice at the next launch).
  if (!saved) {
    scheduleSynchronizeRetry();
    return;
  }
  // Records the snapshot and not the live dictionary: a value set while the file was being written
  // still counts as a difference, and the next synchronize saves it.
  serialDictionaryQueue_->sync([&] { persistedDataDictionary_ = snapshot; });
  std::lock_guard<std::mutex> lock(retryLock_);
  // After a success, the next failure starts again from the shortest delay.
  retryDelay_ = 0;
}

void RDZUserDefaults::scheduleSynchronizeRetry() {
  double delay = 0;
  {
    std::lock_guard<std::mutex> lock(retryLock_);
    // One pending retry is enough, because it writes whatever memory holds when it runs, including
    // changes made after the failure that scheduled it.
    if (retryScheduled_ || processEnding_) return;
    retryScheduled_ = true;
    // Repeated failures wait 0.5, 1, 2, 4, 8 and 16 seconds, then 30, since 32 is cut to the cap,
    // and 30 from there on.
    retryDelay_ = retryDelay_ == 0 ? 0.5 : std::min(retryDelay_ * 2, 30.0);
    delay = retryDelay_;
  }
  // A weak reference, so a waiting retry does not keep the store alive. If the store is gone by
  // then, the block does nothing.
  std::weak_ptr<RDZUserDefaults> weakSelf = weak_from_this();
  DispatchTime due = DispatchTime::now() + delay;
  // A normal end of the process before the retry's time runs it then: an opt-out written while
  // the disk was full and freed before the end is not lost.
  DispatchQueue::global()->asyncAfterOrAtExit(due, [weakSelf, due] {
    auto self = weakSelf.lock();
    if (!self) return;
    {
      std::lock_guard<std::mutex> lock(self->retryLock_);
      // Cleared before synchronize runs, otherwise a further failure would find a retry still
      // marked as pending and schedule none.
      self->retryScheduled_ = false;
      // Ahead of its time only at the process's normal end: a failure now is not tried again.
      if (DispatchTime::now() < due) self->processEnding_ = true;
    }
    // Called after the lock's scope has closed: synchronize takes retryLock_ itself, and
    // std::mutex cannot be locked twice by one thread.
    self->synchronize();
  });
}

// A value found in the platform's defaults replaces one already held here under the same key.
void RDZUserDefaults::migrateFromNSUserDefaults(const std::vector<std::string>& keys) {
  auto platform = UserDefaults::standardUserDefaults();
  bool copied = false;
  for (const std::string& key : keys) {
    Value value = platform->objectForKey(key);
    // A key the platform does not have is skipped, because passing null to setObject would remove
    // the value held here.
    if (value.isNull()) continue;
    setObject(value, key);
    copied = true;
  }
  // With nothing to move, neither store is written, so repeating the call at each start costs only
  // the lookups.
  if (!copied) return;
  synchronize();
  for (const std::string& key : keys) platform->removeObjectForKey(key);
  platform->synchronize();
}

Value RDZUserDefaults::objectForKeyByMigratingFromNSUserDefaults(const std::optional<std::string>& key) {
  if (!key) return Value();
  Value value = objectForKey(*key);
  // The value held here wins, unlike in migrateFromNSUserDefaults. Once a key has been moved,
  // later calls end at this line without touching the platform's defaults.
  if (!value.isNull()) return value;
  auto platform = UserDefaults::standardUserDefaults();
  value = platform->objectForKey(*key);
  if (value.isNull()) return value;
  setObject(value, *key);
  synchronize();
  platform->removeObjectForKey(*key);
  platform->synchronize();
  return value;
}
