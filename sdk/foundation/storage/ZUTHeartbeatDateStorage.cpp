// The file store of heartbeat dates, serialised across every file store of the process.
#include "sdk/foundation/storage/ZUTHeartbeatDateStorage.h"

#include <mutex>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "sdk/foundation/storage/ZUTSecureCoding.h"

namespace {

// The most a store's file is read to: one date for each tag, of which a process has a few.
constexpr uint64_t kMostFileBytes = 1024 * 1024;

// One lock for all file stores: two stores may name the same file.
std::mutex& fileStoresLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::shared_ptr<ZUTHeartbeatDateStorage> ZUTHeartbeatDateStorage::initWithFileName(const std::string& fileName) {
  if (fileName.empty() || !PathUtil::isSafePathComponent(fileName)) return nullptr;
  return std::make_shared<ZUTHeartbeatDateStorage>(Token(), fileName);
}

ZUTHeartbeatDateStorage::ZUTHeartbeatDateStorage(Token, std::string fileName) : fileName_(std::move(fileName)) {}

std::string ZUTHeartbeatDateStorage::fileURL() {
  if (!fileURL_) {
    std::string folder =
        PathUtil::appendingPathComponent(Sandbox::applicationSupportPath(), kZUTHeartbeatDateStorageFolder);
    auto files = FileManager::defaultManager();
    if (!files->fileExistsAtPath(folder)) files->createDirectoryAtPath(folder, true);
    fileURL_ = PathUtil::appendingPathComponent(folder, fileName_);
  }
  return *fileURL_;
}

Value::Dictionary ZUTHeartbeatDateStorage::readDictionary() {
  Error error;
  // One date for each tag, of which a process has a few: a larger file is no store of ours, and
  // is read as an empty one (the next write replaces it).
  auto bytes = FileManager::readData(fileURL(), kMostFileBytes, &error);
  if (!bytes || bytes->empty()) return {};
  Error unarchiveError;
  Value object = ZUTSecureCoding::unarchivedObjectOfClasses({kNSDictionaryClass, kNSDateClass, kNSStringClass}, *bytes,
                                                            &unarchiveError);
  if (!object.isDictionary() || object.asDictionary().empty()) return {};
  return object.asDictionary();
}

std::optional<Date> ZUTHeartbeatDateStorage::heartbeatDateForTag(const std::string& tag) {
  std::lock_guard lock(fileStoresLock());
  Value::Dictionary dictionary = readDictionary();
  const Value* entry = dictionary.find(tag);
  if (!entry || !entry->isDate()) return std::nullopt;
  return entry->asDate();
}

bool ZUTHeartbeatDateStorage::setHearbeatDate(const Date& date, const std::string& tag) {
  std::lock_guard lock(fileStoresLock());
  Value::Dictionary dictionary = readDictionary();
  dictionary.set(tag, Value(date));
  auto data = ZUTSecureCoding::archivedDataWithRootObject(Value(std::move(dictionary)));
  if (!data) return false;
  std::string path = fileURL();
  // The folder may have gone since the path was first computed.
  auto files = FileManager::defaultManager();
  std::string folder = PathUtil::deletingLastPathComponent(path);
  if (!files->fileExistsAtPath(folder)) files->createDirectoryAtPath(folder, true);
  return FileManager::writeData(*data, path, DataWritingAtomic | DataWritingSyncAtExit);
}
