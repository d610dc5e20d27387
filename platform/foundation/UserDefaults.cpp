// User defaults over one property-list file per domain.
#include "platform/foundation/UserDefaults.h"

#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <unistd.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FileStamp.h"
#include "platform/foundation/LogLimiter.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SystemLog.h"

namespace {

// The read scopes open on this thread and the domains they have looked at.
thread_local int tReadScopeDepth = 0;
thread_local std::vector<const void*> tReadScopeLooked;

// Whether an open read scope of this thread looked at the domain's file already; notes that it
// looks now otherwise.
bool lookedInReadScope(const void* domain) {
  if (tReadScopeDepth == 0) return false;
  for (const void* looked : tReadScopeLooked)
    if (looked == domain) return true;
  tReadScopeLooked.push_back(domain);
  return false;
}

// How a read treats the file: Reuse takes what this thread's read scope found, Look always checks.
enum class Look { Reuse, Always };

// One domain's values, shared by every instance in the process that names the same file.
struct Domain {
  std::mutex mutex;
  std::string path;  // empty: kept in memory only
  Value::Dictionary values;
  std::optional<FileStamp> stamp;
  bool loaded = false;
  bool readFailed = false;
  // The values as the file last read or written holds them.
  Value::Dictionary onDisk;
  // Changes made inside a write batch and not yet written (nullopt: removed), applied again over
  // the file when another writer replaces it meanwhile.
  std::map<std::string, std::optional<Value>> heldChanges;

  void applyHeldChanges() {
    for (const auto& [key, value] : heldChanges) {
      if (value) values.set(key, *value);
      else values.remove(key);
    }
  }

  // Re-reads the file when another writer changed it. Reads (Look::Reuse) inside a read scope of
  // this thread look only when the scope has not looked at the file yet. Called with mutex held.
  bool refresh(Look look = Look::Always) {
    if (path.empty()) return true;
    bool looked = lookedInReadScope(this);
    if (loaded && looked && look == Look::Reuse) return !readFailed;
    std::optional<FileStamp> now = FileStamp::of(path);
    if (loaded && now == stamp) return !readFailed;
    loaded = true;
    stamp = now;
    readFailed = false;
    if (!now) {
      values.clear();
      onDisk.clear();
      applyHeldChanges();
      return true;
    }
    Error error;
    auto bytes = FileManager::readData(path, UserDefaults::kMaximumFileSize, &error);
    std::optional<Value> decoded =
        bytes ? PropertyListSerialization::propertyListWithData(*bytes, 0, nullptr, &error) : std::nullopt;
    if (decoded && decoded->isDictionary()) {
      values = decoded->asDictionary();
      onDisk = values;
      applyHeldChanges();
      return true;
    }
    // Unreadable: start empty, but keep the damaged file aside at the next write so nothing is lost.
    values.clear();
    onDisk.clear();
    applyHeldChanges();
    readFailed = true;
    SystemLog::log("UserDefaults: cannot read " + path + ": " +
                   (decoded ? std::string("not a dictionary") : error.localizedDescription()));
    return false;
  }

  // Whether the key holds value (nullptr: no value) as the file reads now.
  bool holds(const std::string& key, const Value* value) {
    std::lock_guard lock(mutex);
    refresh();
    const Value* stored = values.find(key);
    return value ? stored && *stored == *value : !stored;
  }

  // Writes values atomically, holding an advisory lock on the folder so that two processes
  // do not interleave their read-modify-write. Called with mutex held.
  bool write() {
    if (path.empty()) return true;
    if (readFailed) {
      std::string aside = path + ".corrupt";
      ::rename(path.c_str(), aside.c_str());
      readFailed = false;
    }
    Error error;
    auto bytes = PropertyListSerialization::dataWithPropertyList(Value(values), PropertyListFormat::Binary, 0, &error);
    if (!bytes) {
      SystemLog::log("UserDefaults: cannot encode " + path + ": " + error.localizedDescription());
      return false;
    }
    // What no later read would take is not written over what the file holds.
    if (bytes->size() > UserDefaults::kMaximumFileSize) {
      SystemLog::log("UserDefaults: not writing " + path + ": its " + std::to_string(bytes->size()) +
                     " bytes are over the limit of " + std::to_string(UserDefaults::kMaximumFileSize));
      return false;
    }
    bool ok = FileManager::writeData(*bytes, path, DataWritingAtomic | DataWritingSyncAtExit, &error);
    // A full disk fails every write of a busy domain: one line a minute says so.
    static LogLimiter limiter;
    uint64_t heldBack = 0;
    if (!ok && limiter.shouldLog(path, &heldBack)) {
      SystemLog::log("UserDefaults: cannot write " + path + ": " + error.localizedDescription() +
                     LogLimiter::heldBackText(heldBack));
    }
    stamp = FileStamp::of(path);
    if (ok) onDisk = values;
    return ok;
  }

  // Whether the held changes end as the file reads now (they are then dropped): nothing to write.
  bool heldChangesAreOnDisk() {
    std::lock_guard lock(mutex);
    refresh();
    if (readFailed || values != onDisk) return false;
    heldChanges.clear();
    return true;
  }

  // Writes the held changes when the file does not hold them already: a domain without a file that
  // ends empty (a key set and removed again) is not made. Called with mutex held.
  void writeHeldChanges() {
    if (heldChanges.empty()) return;
    refresh();
    heldChanges.clear();
    if (!readFailed && values == onDisk) return;
    write();
  }
};

// The write batches open on this thread and the domains they hold back.
thread_local int tBatchDepth = 0;
thread_local std::vector<std::shared_ptr<Domain>>* tBatchDomains = nullptr;

// Writes a change of one key now, or holds it back to the end of this thread's outermost batch.
// Called with the domain's mutex held (and the folder lock when writing now).
void commitChange(const std::shared_ptr<Domain>& domain, const std::string& key, std::optional<Value> value) {
  if (tBatchDepth == 0 || domain->path.empty()) {
    domain->write();
    return;
  }
  bool first = domain->heldChanges.empty();
  domain->heldChanges[key] = std::move(value);
  if (first) tBatchDomains->push_back(domain);
}

class FolderLock {
 public:
  explicit FolderLock(const std::string& filePath) {
    if (filePath.empty()) return;
    fd_ = ::open(PathUtil::deletingLastPathComponent(filePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

 private:
  int fd_ = -1;
};

std::mutex gDomainsMutex;
std::map<std::string, std::shared_ptr<Domain>>& domains() {
  static std::map<std::string, std::shared_ptr<Domain>> map;
  return map;
}

std::shared_ptr<Domain> domainFor(const std::string& path, const std::string& memoryName) {
  std::string key = path.empty() ? "memory:" + memoryName : path;
  std::lock_guard lock(gDomainsMutex);
  auto& slot = domains()[key];
  if (!slot) {
    slot = std::make_shared<Domain>();
    slot->path = path;
  }
  return slot;
}

std::mutex gRegistrationMutex;
Value::Dictionary& registration() {
  static Value::Dictionary dict;
  return dict;
}

std::mutex gArgumentsMutex;
uint64_t gArgumentsGeneration = 0;
Value::Dictionary gArguments;

std::string applicationDomainName() {
  std::string id = Bundle::mainBundle()->bundleIdentifier();
  if (id.empty()) id = ProcessInfo::processInfo()->processName();
  return id;
}

bool isNumberText(const std::string& text, bool* isInteger) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  std::strtoll(text.c_str(), &end, 10);
  if (end && *end == '\0' && errno == 0) {
    *isInteger = true;
    return true;
  }
  errno = 0;
  std::strtod(text.c_str(), &end);
  if (end && *end == '\0' && errno == 0 && text.find_first_of("0123456789") != std::string::npos &&
      text.find_first_of("xXpPnN") == std::string::npos) {
    *isInteger = false;
    return true;
  }
  return false;
}

bool stringBool(const std::string& s) {
  if (s == "YES" || s == "yes" || s == "Yes" || s == "true" || s == "TRUE" || s == "True") return true;
  return std::strtoll(s.c_str(), nullptr, 10) != 0;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standardUserDefaults() {
  static const auto instance = std::make_shared<UserDefaults>();
  return instance;
}

std::shared_ptr<UserDefaults> UserDefaults::withSuiteName(const std::string& suiteName) {
  if (suiteName.empty()) return std::make_shared<UserDefaults>();
  if (suiteName == kGlobalDomain || suiteName == applicationDomainName()) return nullptr;
  if (!PathUtil::isSafePathComponent(suiteName)) return nullptr;
  return std::make_shared<UserDefaults>(suiteName);
}

UserDefaults::UserDefaults(std::string suiteName) : suiteName_(std::move(suiteName)) {
  if (!suiteName_.empty() && !PathUtil::isSafePathComponent(suiteName_)) {
    inMemoryOnly_ = true;
    SystemLog::log("UserDefaults: suite name \"" + suiteName_ + "\" is not a file name; its values stay in memory");
  }
}

std::string UserDefaults::domainName() const { return suiteName_.empty() ? applicationDomainName() : suiteName_; }

std::string UserDefaults::preferencesFilePath() const {
  if (inMemoryOnly_) return "";
  std::string name = domainName();
  if (!PathUtil::isSafePathComponent(name)) return "";
  // Every read asks for the file: it is named again only when the home or the domain's name changed
  // since the last ask.
  std::string home = Sandbox::home();
  std::lock_guard lock(file_.mutex);
  if (file_.path.empty() || home != file_.home || name != file_.name) {
    // Read after the home above: a home changed in between is seen as a change at the next ask.
    file_.path = PathUtil::appendingPathComponent(Sandbox::preferencesPath(), name + ".plist");
    file_.home = std::move(home);
    file_.name = std::move(name);
  }
  return file_.path;
}

Value UserDefaults::parseArgumentValue(const std::string& text) {
  if (text == "YES" || text == "true") return Value(true);
  if (text == "NO" || text == "false") return Value(false);
  bool integer = false;
  if (isNumberText(text, &integer)) {
    if (integer) return Value(static_cast<long long>(std::strtoll(text.c_str(), nullptr, 10)));
    return Value(std::strtod(text.c_str(), nullptr));
  }
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return Value(text.substr(1, text.size() - 2));
  if (!text.empty() && text.front() == '<') {
    if (auto v = PropertyListSerialization::propertyListWithData(Data(text.begin(), text.end()))) return *v;
  }
  return Value(text);
}

// The launch arguments' pairs, parsed again only when the arguments changed. Called with
// gArgumentsMutex held.
const Value::Dictionary& UserDefaults::argumentsLocked() {
  auto info = ProcessInfo::processInfo();
  uint64_t generation = info->argumentsGeneration();
  if (generation == gArgumentsGeneration) return gArguments;
  std::vector<std::string> args = info->arguments();
  Value::Dictionary parsed;
  // A "-Key" followed by another option (not a number) is a flag without a value and sets nothing.
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-' || i + 1 >= args.size()) continue;
    const std::string& next = args[i + 1];
    bool integer = false;
    if (!next.empty() && next[0] == '-' && !isNumberText(next, &integer)) continue;
    parsed.set(arg.substr(1), parseArgumentValue(next));
    ++i;
  }
  gArguments = std::move(parsed);
  gArgumentsGeneration = generation;
  return gArguments;
}

Value::Dictionary UserDefaults::argumentDomain() {
  std::lock_guard lock(gArgumentsMutex);
  return argumentsLocked();
}

void UserDefaults::resetRegistrationDomain() {
  std::lock_guard lock(gRegistrationMutex);
  registration().clear();
}

Value UserDefaults::objectForKey(const std::string& key) const {
  {
    // Read in place: a copy of every launch argument for each read would cost more than the read.
    std::lock_guard lock(gArgumentsMutex);
    if (const Value* v = argumentsLocked().find(key)) return *v;
  }
  {
    auto domain = domainFor(preferencesFilePath(), domainName());
    std::lock_guard lock(domain->mutex);
    domain->refresh(Look::Reuse);
    if (const Value* v = domain->values.find(key)) return *v;
  }
  std::lock_guard lock(gRegistrationMutex);
  if (const Value* v = registration().find(key)) return *v;
  return Value();
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.isString()) return v.asString();
  if (v.isNumber()) return v.stringValue();
  return std::nullopt;
}

std::optional<Value::Array> UserDefaults::arrayForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (!v.isArray()) return std::nullopt;
  return v.asArray();
}

std::optional<Value::Dictionary> UserDefaults::dictionaryForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (!v.isDictionary()) return std::nullopt;
  return v.asDictionary();
}

std::optional<Data> UserDefaults::dataForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (!v.isData()) return std::nullopt;
  return v.asData();
}

std::optional<std::vector<std::string>> UserDefaults::stringArrayForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (!v.isArray()) return std::nullopt;
  std::vector<std::string> out;
  for (const Value& item : v.asArray()) {
    if (!item.isString()) return std::nullopt;
    out.push_back(item.asString());
  }
  return out;
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.isString()) {
    const std::string& s = v.asString();
    if (s == "YES" || s == "yes" || s == "true") return 1;
    return std::strtoll(s.c_str(), nullptr, 10);
  }
  return v.isNumber() ? v.integerValue() : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.isString()) {
    const std::string& s = v.asString();
    if (s == "YES" || s == "yes" || s == "true") return 1;
    return std::strtod(s.c_str(), nullptr);
  }
  return v.isNumber() ? v.doubleValue() : 0;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  Value v = objectForKey(key);
  if (v.isString()) return stringBool(v.asString());
  return v.isNumber() && v.boolValue();
}

void UserDefaults::setObject(const Value& value, const std::string& key) {
  if (value.isNull()) {
    removeObjectForKey(key);
    return;
  }
  if (!PropertyListSerialization::propertyListIsValidForFormat(value, PropertyListFormat::Binary))
    Exception::raise(kInvalidArgumentException,
                     "Attempt to insert non-property list object " + value.description() + " for key " + key);
  std::string path = preferencesFilePath();
  auto domain = domainFor(path, domainName());
  // The file already holds the value: writing it again would only cost a sync to disk, and asking
  // first spares the folder's lock too. A change held back by a write batch is always held, without
  // the folder's lock and, in a read scope, without looking at the file: the batch's end reads the
  // file again under the lock and writes only what changed.
  bool held = tBatchDepth > 0 && !path.empty();
  if (!held && domain->holds(key, &value)) return;
  FolderLock folderLock(held ? "" : path);
  std::lock_guard lock(domain->mutex);
  domain->refresh(held ? Look::Reuse : Look::Always);
  const Value* stored = domain->values.find(key);
  if (!held && stored && *stored == value) return;
  domain->values.set(key, value);
  commitChange(domain, key, value);
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::string path = preferencesFilePath();
  auto domain = domainFor(path, domainName());
  bool held = tBatchDepth > 0 && !path.empty();
  if (!held && domain->holds(key, nullptr)) return;
  FolderLock folderLock(held ? "" : path);
  std::lock_guard lock(domain->mutex);
  domain->refresh(held ? Look::Reuse : Look::Always);
  if (domain->values.remove(key) || held) commitChange(domain, key, std::nullopt);
}

void UserDefaults::registerDefaults(const Value::Dictionary& registrationDictionary) {
  std::lock_guard lock(gRegistrationMutex);
  registration().merge(registrationDictionary);
}

Value::Dictionary UserDefaults::dictionaryRepresentation() const {
  Value::Dictionary out;
  {
    std::lock_guard lock(gRegistrationMutex);
    out = registration();
  }
  {
    auto domain = domainFor(preferencesFilePath(), domainName());
    std::lock_guard lock(domain->mutex);
    domain->refresh(Look::Reuse);
    out.merge(domain->values);
  }
  out.merge(argumentDomain());
  return out;
}

bool UserDefaults::synchronize() {
  auto domain = domainFor(preferencesFilePath(), domainName());
  std::lock_guard lock(domain->mutex);
  return domain->refresh();
}

std::optional<Value::Dictionary> UserDefaults::persistentDomainForName(const std::string& name) const {
  if (!PathUtil::isSafePathComponent(name)) return std::nullopt;
  std::string path = PathUtil::appendingPathComponent(Sandbox::preferencesPath(), name + ".plist");
  auto domain = domainFor(path, name);
  std::lock_guard lock(domain->mutex);
  domain->refresh(Look::Reuse);
  if (!domain->stamp) return std::nullopt;
  return domain->values;
}

void UserDefaults::setPersistentDomain(const Value::Dictionary& values, const std::string& name) {
  if (!PathUtil::isSafePathComponent(name))
    Exception::raise(kInvalidArgumentException, "Invalid defaults domain name " + name);
  if (!PropertyListSerialization::propertyListIsValidForFormat(Value(values), PropertyListFormat::Binary))
    Exception::raise(kInvalidArgumentException, "Attempt to set a non-property list domain " + name);
  std::string path = PathUtil::appendingPathComponent(Sandbox::preferencesPath(), name + ".plist");
  auto domain = domainFor(path, name);
  FolderLock folderLock(path);
  std::lock_guard lock(domain->mutex);
  domain->refresh();
  domain->values = values;
  domain->heldChanges.clear();
  domain->write();
}

void UserDefaults::removePersistentDomainForName(const std::string& name) {
  if (!PathUtil::isSafePathComponent(name)) return;
  std::string path = PathUtil::appendingPathComponent(Sandbox::preferencesPath(), name + ".plist");
  auto domain = domainFor(path, name);
  FolderLock folderLock(path);
  std::lock_guard lock(domain->mutex);
  domain->values.clear();
  domain->onDisk.clear();
  domain->heldChanges.clear();
  ::unlink(path.c_str());
  domain->stamp = FileStamp::of(path);
  domain->loaded = true;
  domain->readFailed = false;
}

Value::Dictionary UserDefaults::volatileDomainForName(const std::string& name) const {
  if (name == kArgumentDomain) return argumentDomain();
  if (name == kRegistrationDomain) {
    std::lock_guard lock(gRegistrationMutex);
    return registration();
  }
  return {};
}

UserDefaults::ReadScope::ReadScope() { ++tReadScopeDepth; }

UserDefaults::ReadScope::~ReadScope() {
  if (--tReadScopeDepth == 0) tReadScopeLooked.clear();
}

UserDefaults::WriteBatch::WriteBatch() {
  if (tBatchDepth++ == 0) tBatchDomains = new std::vector<std::shared_ptr<Domain>>();
}

UserDefaults::WriteBatch::~WriteBatch() {
  if (--tBatchDepth != 0) return;
  std::unique_ptr<std::vector<std::shared_ptr<Domain>>> held(tBatchDomains);
  tBatchDomains = nullptr;
  for (const auto& domain : *held) {
    if (domain->heldChangesAreOnDisk()) continue;  // nor is the folder's lock taken for them
    FolderLock folderLock(domain->path);
    std::lock_guard lock(domain->mutex);
    domain->writeHeldChanges();
  }
}
