// The SQLite table layer of the measurement SDK: the SQL helpers for outside text, opening,
// checking and closing the database file, and the errors of its operations.
#include "sdk/measurement/engine/storage/ZIDSqliteStore.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <sqlite3.h>

#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "sdk/measurement/engine/storage/ZIDEngineLog.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"

namespace {

// Nanoseconds of waits for other connections' locks, each pause counted as it begins.
std::atomic<int64_t> gNanosecondsWaitedForLocks{0};

std::string lowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

bool ZIDSqliteStoreSupport::containsCaseInsensitive(const std::string& text, const std::string& word) {
  return lowercased(text).find(lowercased(word)) != std::string::npos;
}

bool ZIDSqliteStoreSupport::startsWithCaseInsensitive(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && lowercased(text.substr(0, prefix.size())) == lowercased(prefix);
}

bool ZIDSqliteStoreSupport::checkIdentifier(const std::string& name, Error* error, const std::string& what) {
  if (ZIDSqliteIsPlainIdentifier(name)) return true;
  ZIDSetError(error, kZIDErrorCodeInvalidArgument, "Received invalid " + what + " name");
  return false;
}

bool ZIDSqliteStoreSupport::refuse(bool fault, Error* error, const char* message) {
  if (fault) ZIDSetError(error, kZIDErrorCodeInvalidArgument, message);
  return fault;
}

bool ZIDSqliteIsPlainIdentifier(const std::string& name) {
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

std::string ZIDSqliteLikePrefixPattern(const std::string& prefix) {
  std::string pattern;
  pattern.reserve(prefix.size() + 2);
  for (char c : prefix) {
    if (c == '%' || c == '_' || c == '!') pattern.push_back('!');
    pattern.push_back(c);
  }
  pattern.push_back('%');
  return pattern;
}

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
std::string ZIDSqliteCaseSensitivePrefixCondition(const std::string& column, int parameterPosition) {
  std::string parameter = "?" + std::to_string(parameterPosition);
  return "substr(" + column + ", 1, length(" + parameter + ")) = " + parameter;
}
CORV_GCC_FALSE_POSITIVE_END

// ---- Life cycle ----

ZIDSqliteStore::ZIDSqliteStore(const std::string& databasePath)
    : cacheLife_(nextSerial()), databasePath_(databasePath) {}

std::shared_ptr<ZIDSqliteStore> ZIDSqliteStore::create(const std::string& databasePath, Error* error,
                                                       const SQLiteFileImage* newFileImage) {
  if (refuse(databasePath.empty(), error, "Received empty database path on init")) return nullptr;
  auto store = std::make_shared<ZIDSqliteStore>(databasePath);
  store->newFileImage_ = newFileImage;
  if (store->openAndValidateDatabase(error)) return store;
  // A damaged file is replaced by a new empty database, once.
  if (!store->closeAndDeleteDatabase()) return nullptr;
  if (store->openAndValidateDatabase(error)) return store;
  return nullptr;
}

ZIDSqliteStore::~ZIDSqliteStore() { closeDatabase(); }

bool ZIDSqliteStore::closeAndDeleteDatabase() {
  closeDatabase();
  FileManager fileManager;
  // The journal files go with the database: a leftover journal would be played back onto the new file.
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    std::string companion = databasePath_ + suffix;
    if (fileManager.fileExistsAtPath(companion)) fileManager.removeItemAtPath(companion);
  }
  if (!fileManager.fileExistsAtPath(databasePath_)) return true;
  Error removeError;
  if (!fileManager.removeItemAtPath(databasePath_, &removeError)) {
    ZIDMonitorLog(1, 34019, "Failed to delete database. Error", {removeError.description()});
    return false;
  }
  return true;
}

bool ZIDSqliteStore::writeNewFileImage() const {
  // Before the first commit into it a loss of power can leave a damaged file with nothing stored in
  // it yet, which the next open finds and makes again. (A descriptor kept for a sync at the end
  // would release SQLite's locks on the file when it is closed.)
  return newFileImage_ && newFileImage_->writeNewFile(databasePath_);
}

bool ZIDSqliteStore::openAndValidateDatabase(Error* error) {
  FileManager fileManager;
  bool existed = fileManager.fileExistsAtPath(databasePath_);
  bool fromImage = false;
  if (existed) {
    if (!fileManager.attributesOfItemAtPath(databasePath_, error)) return false;
  } else {
    if (!fileManager.createDirectoryAtPath(PathUtil::deletingLastPathComponent(databasePath_), true, {}, error))
      return false;
    fromImage = writeNewFileImage();
  }
  // The serialized mode, although the store is used from one serial queue: each call on the
  // connection then takes SQLite's own mutex (a few hundred instructions per logged event), which
  // keeps a connection reached from another thread by mistake from corrupting itself.
  if (connection_.open(databasePath_, {.threading = SQLiteThreading::Serialized}) != SQLiteStatement::kOk) {
    const std::string operation = "initialize sqlite handle";
    if (error)
      ZIDSetErrorWithMonitorContext(error, kZIDErrorCodeDatabaseFailure, failureDescription(operation),
                                    monitorContext(operation, connection_.errorCode()));
    closeDatabase();
    return false;
  }
  // Another process reading or writing the file (a backup, a diagnostic reader) holds its lock
  // for a moment: a statement waits for it rather than failing at once and losing its events.
  // The time waited is added up for the whole process.
  setBusyTimeout(busyTimeoutMilliseconds_);
  Error backupError;
  if (!ZIDExcludePathFromBackup(databasePath_, &backupError)) {
    ZIDMonitorLog(4, 34017, "Failed to exclude database file from backup", {backupError.description()});
  }
  // A file that did not exist until this open is empty, or the image as SQLite made it: there is
  // nothing in it to check.
  if (existed && !validateDatabaseWithError(error)) {
    closeDatabase();
    return false;
  }
  installRowCountHooks();
  openedNewFile_ = !existed && !fromImage;
  return true;
}

void ZIDSqliteStore::setBusyTimeout(int milliseconds) {
  busyTimeoutMilliseconds_ = milliseconds;
  connection_.setBusyTimeout(busyTimeoutMilliseconds_, [](int pauseMilliseconds) {
    gNanosecondsWaitedForLocks.fetch_add(int64_t(pauseMilliseconds) * 1'000'000, std::memory_order_relaxed);
  });
}

double ZIDSqliteStore::secondsWaitedForOtherConnections() {
  return double(gNanosecondsWaitedForLocks.load(std::memory_order_relaxed)) / 1e9;
}

bool ZIDSqliteStore::validateDatabaseWithError(Error* error) {
  if (!checkOpen(error, "Validate database failed. Database not open.")) return false;
  // The check walks every page and every row of every table: some 1,240 instructions per stored
  // event (callgrind, a store of 100,000 events: 124 M). The quick check would spare a tenth of
  // that (113 M); an index on a large table makes the check look each of its rows up in it.
  SQLiteStatement statement = prepareSQL("PRAGMA integrity_check", nullptr);
  bool ok = statement.ok() && stepStatement(statement) == SQLiteStatement::kRow && statement.columnCount() == 1 &&
            statement.text(0) == "ok";
  if (!ok) setDatabaseError(error, "validate database");
  return ok;
}

void ZIDSqliteStore::closeDatabase() {
  if (!isOpen()) return;
  finalizeAndClearStatements();
  // Statements handed out and never returned keep the connection; it goes once they are finalized.
  int result = connection_.close();
  if (result != SQLiteStatement::kOk)
    ZIDMonitorLog(1, 34018, "Failed to close database. Got error code", {std::to_string(result)});
  inTransaction_ = false;
  forgetContents();
}

void ZIDSqliteStore::finalizeAndClearStatements() {
  recentStatements_ = {};
  statementCache_.clear();
  cacheLife_ = nextSerial();
}

// ---- Errors ----

std::optional<std::string> ZIDSqliteStore::lastErrorMessage() const {
  if (!isOpen()) {
    ZIDMonitorLog(1, 34022, "Failed to get last error message. Database not open");
    return std::nullopt;
  }
  return connection_.errorMessage();
}

std::optional<std::string> ZIDSqliteStore::errorDescriptionForDatabaseOperation(const std::string& operation) const {
  if (!isOpen()) return std::nullopt;
  return failureDescription(operation);
}

std::string ZIDSqliteStore::failureDescription(const std::string& operation) const {
  return "Database operation \"" + operation + "\" failed with sqlite code " + std::to_string(connection_.errorCode()) +
         " and error message \"" + connection_.errorMessage() + "\"";
}

std::string ZIDSqliteStore::monitorContextForDatabaseOperation(const std::string& operation) const {
  return monitorContext(operation, isOpen() ? connection_.errorCode() : 0);
}

std::string ZIDSqliteStore::monitorContext(const std::string& operation, int code) const {
  std::string name = operation.empty() ? "Unknown operation" : operation;
  bool writable = FileManager::defaultManager()->isWritableFileAtPath(databasePath_);
  return name + "," + std::to_string(code) + "," + (writable ? "A" : "NA");
}

void ZIDSqliteStore::setDatabaseError(Error* error, const std::string& operation) const {
  if (isOpen()) {
    switch (connection_.errorCode() & 0xff) {
      case SQLITE_FULL:
      case SQLITE_IOERR:
      case SQLITE_BUSY:
      case SQLITE_LOCKED:
      case SQLITE_NOMEM:
      case SQLITE_CANTOPEN:
      case SQLITE_READONLY:
      case SQLITE_PROTOCOL: ++storageFailures_; break;
      default: break;
    }
  }
  if (!error) return;
  ZIDSetErrorWithMonitorContext(error, kZIDErrorCodeDatabaseFailure,
                                errorDescriptionForDatabaseOperation(operation).value_or(""),
                                monitorContextForDatabaseOperation(operation));
}
