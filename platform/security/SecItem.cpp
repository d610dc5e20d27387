// The keychain stand-in: items kept as a binary property list in Library/Keychains of the sandbox,
// the folder mode 0700 and the file mode 0600, rewritten whole and renamed into place on change.
#include "platform/security/SecItem.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileStamp.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Sandbox.h"
#include "platform/security/SecItemTesting.h"

namespace {

// The largest keychain file read: items are keys, passwords and tokens of a few kilobytes at most,
// far less than this. A larger file is refused unread, as one that cannot be read.
constexpr uint64_t kMostKeychainFileBytes = 16 * 1024 * 1024;

std::mutex& keychainMutex() {
  static std::mutex mutex;
  return mutex;
}

std::array<std::atomic<OSStatus>, 4> gForced{};
std::array<std::atomic<uint64_t>, 4> gCalls{};

size_t indexOf(SecItemFunction function) { return static_cast<size_t>(function); }

// Counts the call and gives the forced status, or success when none is set.
OSStatus enter(SecItemFunction function) {
  gCalls[indexOf(function)]++;
  return gForced[indexOf(function)].load();
}

std::string folderPath() { return Sandbox::libraryPath() + "/Keychains"; }
std::string filePath() { return folderPath() + "/keychain.plist"; }

bool isControlKey(const std::string& key) {
  return key == kSecReturnData || key == kSecReturnAttributes || key == kSecReturnRef || key == kSecMatchLimit ||
         key == kSecUseDataProtectionKeychain;
}

// The items as the file of one version holds them, so that a look-up and the write that follows it
// (and the next look-up) read the file once; a change by another process gives a new stamp and is
// read again. Guarded by keychainMutex.
struct LoadedItems {
  std::string path;
  FileStamp stamp;
  Value::Array items;
};

std::optional<LoadedItems>& loadedItems() {
  static std::optional<LoadedItems> loaded;
  return loaded;
}

// Loads the items; nullopt when the file exists but cannot be read as a keychain.
std::optional<Value::Array> loadItems(OSStatus* status) {
  const std::string path = filePath();
  auto& loaded = loadedItems();
  // The stamp is taken before the read: a file replaced between the two is read again next time.
  std::optional<FileStamp> stamp = FileStamp::of(path);
  if (!stamp) {
    loaded.reset();
    return Value::Array{};
  }
  if (loaded && loaded->path == path && loaded->stamp == *stamp) return loaded->items;
  loaded.reset();
  Error error;
  auto data = FileManager::readData(path, kMostKeychainFileBytes, &error);
  if (!data) {
    if (!FileManager::defaultManager()->fileExistsAtPath(path)) return Value::Array{};
    *status = errSecIO;
    return std::nullopt;
  }
  // A keychain that a power cut left empty after its first write (which owes the disk no sync:
  // PendingFileSyncs.h) holds nothing, as a missing one.
  if (data->empty()) return Value::Array{};
  auto plist = PropertyListSerialization::propertyListWithData(*data, 0, nullptr, nullptr);
  if (!plist || !plist->isArray()) {
    *status = errSecDecode;
    return std::nullopt;
  }
  loaded = LoadedItems{path, *stamp, plist->asArray()};
  return loaded->items;
}

bool ensureFolder() {
  const std::string folder = folderPath();
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    // The library folder itself may be missing in a fresh home.
    if (!Sandbox::createFolders() || (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)) return false;
  }
  return ::chmod(folder.c_str(), 0700) == 0;
}

OSStatus storeItems(const Value::Array& items) {
  if (!ensureFolder()) return errSecIO;
  auto data = PropertyListSerialization::dataWithPropertyList(Value(items), PropertyListFormat::Binary);
  if (!data) return errSecParam;
  // A temporary file of a unique name renamed over the store: readers see the old items or the
  // new ones, and two writers never share a half-written file.
  const std::string path = filePath();
  auto& loaded = loadedItems();
  loaded.reset();
  if (!FileManager::writeData(*data, path,
                              DataWritingAtomic | DataWritingFileProtectionComplete | DataWritingSyncAtExit, nullptr))
    return errSecIO;
  // The file just written holds these items, unless another process replaced it since: one of
  // another size is then read again.
  std::optional<FileStamp> stamp = FileStamp::of(path);
  if (stamp && stamp->size == static_cast<off_t>(data->size())) loaded = LoadedItems{path, *stamp, items};
  return errSecSuccess;
}

bool matches(const Value::Dictionary& item, const Value::Dictionary& query) {
  for (const auto& [key, value] : query) {
    if (isControlKey(key) || key == kSecValueData) continue;
    const Value* have = item.find(key);
    if (!have || !(*have == value)) return false;
  }
  return true;
}

// The attributes that make an item unique within its class.
std::vector<std::string> primaryKeys(const std::string& itemClass) {
  if (itemClass == kSecClassKey)
    return {kSecClass, kSecAttrApplicationTag, kSecAttrKeyType, kSecAttrKeyClass, kSecAttrAccessGroup};
  return {kSecClass, kSecAttrService, kSecAttrAccount, kSecAttrAccessGroup};
}

bool samePrimaryKey(const Value::Dictionary& a, const Value::Dictionary& b) {
  for (const auto& key : primaryKeys(a[kSecClass].asString())) {
    const Value* x = a.find(key);
    const Value* y = b.find(key);
    if ((x == nullptr) != (y == nullptr)) return false;
    if (x && !(*x == *y)) return false;
  }
  return true;
}

bool validClass(const Value::Dictionary& query) {
  const Value& c = query[kSecClass];
  return c.isString() && (c.asString() == kSecClassGenericPassword || c.asString() == kSecClassKey);
}

Value resultFor(const Value::Dictionary& item, const Value::Dictionary& query) {
  bool wantData = query[kSecReturnData].boolValue();
  bool wantAttributes = query[kSecReturnAttributes].boolValue() || query[kSecReturnRef].boolValue();
  if (wantData && !wantAttributes) return item[kSecValueData];
  Value::Dictionary attributes;
  for (const auto& [key, value] : item) {
    if (key == kSecValueData && !wantData) continue;
    attributes.set(key, value);
  }
  return Value(attributes);
}

bool wantsResult(const Value::Dictionary& query) {
  return query[kSecReturnData].boolValue() || query[kSecReturnAttributes].boolValue() ||
         query[kSecReturnRef].boolValue();
}

}  // namespace

OSStatus SecItemCopyMatching(const Value::Dictionary& query, Value* result) {
  if (result) *result = Value();
  if (OSStatus forced = enter(SecItemFunction::copyMatching)) return forced;
  if (!validClass(query)) return errSecParam;
  std::lock_guard<std::mutex> lock(keychainMutex());
  OSStatus status = errSecSuccess;
  auto items = loadItems(&status);
  if (!items) return status;
  bool all = query[kSecMatchLimit].isString() && query[kSecMatchLimit].asString() == kSecMatchLimitAll;
  Value::Array found;
  for (const auto& item : *items) {
    if (!item.isDictionary() || !matches(item.asDictionary(), query)) continue;
    found.push_back(resultFor(item.asDictionary(), query));
    if (!all) break;
  }
  if (found.empty()) return errSecItemNotFound;
  if (result && wantsResult(query)) *result = all ? Value(found) : found.front();
  return errSecSuccess;
}

OSStatus SecItemAdd(const Value::Dictionary& attributes, Value* result) {
  if (result) *result = Value();
  if (OSStatus forced = enter(SecItemFunction::add)) return forced;
  if (!validClass(attributes)) return errSecParam;
  Value::Dictionary item;
  for (const auto& [key, value] : attributes) {
    if (!isControlKey(key)) item.set(key, value);
  }
  if (!item.contains(kSecAttrAccessible)) item.set(kSecAttrAccessible, kSecAttrAccessibleWhenUnlocked);
  if (const Value* data = item.find(kSecValueData); data && !data->isData()) return errSecParam;
  std::lock_guard<std::mutex> lock(keychainMutex());
  OSStatus status = errSecSuccess;
  auto items = loadItems(&status);
  if (!items) return status;
  for (const auto& existing : *items) {
    if (existing.isDictionary() && samePrimaryKey(existing.asDictionary(), item)) return errSecDuplicateItem;
  }
  items->push_back(Value(item));
  status = storeItems(*items);
  if (status == errSecSuccess && result && wantsResult(attributes)) *result = resultFor(item, attributes);
  return status;
}

OSStatus SecItemUpdate(const Value::Dictionary& query, const Value::Dictionary& attributesToUpdate) {
  if (OSStatus forced = enter(SecItemFunction::update)) return forced;
  if (!validClass(query)) return errSecParam;
  for (const auto& [key, value] : attributesToUpdate) {
    if (isControlKey(key) || key == kSecClass) return errSecParam;
  }
  std::lock_guard<std::mutex> lock(keychainMutex());
  OSStatus status = errSecSuccess;
  auto items = loadItems(&status);
  if (!items) return status;
  bool any = false;
  for (auto& item : *items) {
    if (!item.isDictionary() || !matches(item.asDictionary(), query)) continue;
    auto& dictionary = item.mutableDictionary();
    for (const auto& [key, value] : attributesToUpdate) dictionary.set(key, value);
    any = true;
  }
  if (!any) return errSecItemNotFound;
  return storeItems(*items);
}

OSStatus SecItemDelete(const Value::Dictionary& query) {
  if (OSStatus forced = enter(SecItemFunction::remove)) return forced;
  if (!validClass(query)) return errSecParam;
  std::lock_guard<std::mutex> lock(keychainMutex());
  OSStatus status = errSecSuccess;
  auto items = loadItems(&status);
  if (!items) return status;
  Value::Array kept;
  for (const auto& item : *items) {
    if (!item.isDictionary() || !matches(item.asDictionary(), query)) kept.push_back(item);
  }
  if (kept.size() == items->size()) return errSecItemNotFound;
  return storeItems(kept);
}

namespace SecItemTesting {

void setForcedStatus(SecItemFunction function, OSStatus status) { gForced[indexOf(function)] = status; }
void clearForcedStatuses() {
  for (auto& forced : gForced) forced = 0;
}
uint64_t callCount(SecItemFunction function) { return gCalls[indexOf(function)].load(); }
void resetCallCounts() {
  for (auto& count : gCalls) count = 0;
}
std::string keychainFilePath() { return filePath(); }
void removeAllItems() {
  std::lock_guard<std::mutex> lock(keychainMutex());
  loadedItems().reset();
  ::unlink(filePath().c_str());
}

}  // namespace SecItemTesting
