// The process's default SQLite file layer: the system's own, with runs of adjacent writes joined.
#include "platform/sqlite/SQLiteWriteCoalescing.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <sqlite3.h>
#include <unordered_map>

namespace {

// Our file: the system layer's file lies right after it, in the same block.
struct CoalescedFile {
  sqlite3_file base;
  sqlite3_file* below;
  // Names the connection the file belongs to: the name SQLite opened its database with (a journal
  // and a log find it from their own names), or the file itself for any other file.
  const void* connection;
  bool isDatabase;
  // Written at once (a write-ahead log, or a database whose log index is mapped). Set under gLock.
  bool writeThrough;
};

constexpr int kFileSlotSize = (sizeof(CoalescedFile) + 15) / 16 * 16;

sqlite3_vfs* gBelow = nullptr;
sqlite3_vfs gLayer;

// The held bytes: one run of one file, gHeldSize bytes from gHeldOffset on. gHeldFile is null when
// nothing is held. The buffer is made whole at install, on the main thread: from the main heap, whose
// pages are ready at start, where a buffer grown on a writing thread faulted in a page at a time
// (some fifty faults of 15-20 us each on a virtual machine, more than the calls it saved). Never
// destroyed: a thread may still use a connection while the process exits.
std::mutex& gLock = *new std::mutex;
std::atomic<CoalescedFile*> gHeldFile{nullptr};
sqlite3_int64 gHeldOffset = 0;
unsigned char* gHeld = nullptr;
size_t gHeldSize = 0;
// Failed writes of held bytes not yet answered to their connection, by connection (under gLock).
std::unordered_map<const void*, int>& gUnanswered = *new std::unordered_map<const void*, int>;
std::atomic<size_t> gUnansweredCount{0};

// Writes the held bytes, if any (under gLock). A failure is answered by the caller, and is also kept
// for the connection that wrote them unless the caller is a call of that connection that answers.
int releaseLocked(const CoalescedFile* answeredBy) {
  CoalescedFile* file = gHeldFile.load(std::memory_order_relaxed);
  if (!file) return SQLITE_OK;
  gHeldFile.store(nullptr, std::memory_order_release);
  int rc = file->below->pMethods->xWrite(file->below, gHeld, static_cast<int>(gHeldSize), gHeldOffset);
  gHeldSize = 0;
  if (rc != SQLITE_OK && !(answeredBy && answeredBy->connection == file->connection)) {
    gUnanswered.emplace(file->connection, rc);
    gUnansweredCount.store(gUnanswered.size(), std::memory_order_relaxed);
  }
  return rc;
}

// The failure kept for the file's connection, now answered (under gLock).
int takeUnansweredLocked(const CoalescedFile* file) {
  auto found = gUnanswered.find(file->connection);
  if (found == gUnanswered.end()) return SQLITE_OK;
  int rc = found->second;
  gUnanswered.erase(found);
  gUnansweredCount.store(gUnanswered.size(), std::memory_order_relaxed);
  return rc;
}

// Run before every call of a file but a write: lets the held bytes through and, for a call whose
// failure SQLite acts on (`answers`), answers a failure kept for the file's connection. Calls whose
// result SQLite may drop (an unlock, a close, a file-control hint, the memory barrier) leave it kept.
int settle(CoalescedFile* file, bool answers = true) {
  if (!gHeldFile.load(std::memory_order_acquire) && !gUnansweredCount.load(std::memory_order_relaxed)) return SQLITE_OK;
  std::lock_guard<std::mutex> hold(gLock);
  int earlier = answers ? takeUnansweredLocked(file) : SQLITE_OK;
  int rc = releaseLocked(answers ? file : nullptr);
  return earlier != SQLITE_OK ? earlier : rc;
}

// Before a call of the layer itself (open, delete, access check), which concerns no open file.
int settleAll() {
  if (!gHeldFile.load(std::memory_order_acquire)) return SQLITE_OK;
  std::lock_guard<std::mutex> hold(gLock);
  return releaseLocked(nullptr);
}

CoalescedFile* asFile(sqlite3_file* file) { return reinterpret_cast<CoalescedFile*>(file); }
sqlite3_file* below(sqlite3_file* file) { return asFile(file)->below; }

int fileWrite(sqlite3_file* handle, const void* bytes, int amount, sqlite3_int64 offset) {
  CoalescedFile* file = asFile(handle);
  std::lock_guard<std::mutex> hold(gLock);
  if (int earlier = takeUnansweredLocked(file); earlier != SQLITE_OK) return earlier;
  size_t size = static_cast<size_t>(amount);
  if (gHeldFile.load(std::memory_order_relaxed) == file && offset == gHeldOffset + sqlite3_int64(gHeldSize) &&
      gHeldSize + size <= SQLiteWriteCoalescingBound) {
    std::memcpy(gHeld + gHeldSize, bytes, size);
    gHeldSize += size;
    return SQLITE_OK;
  }
  if (int rc = releaseLocked(file); rc != SQLITE_OK) return rc;
  if (file->writeThrough || size > SQLiteWriteCoalescingBound)
    return file->below->pMethods->xWrite(file->below, bytes, amount, offset);
  std::memcpy(gHeld, bytes, size);
  gHeldSize = size;
  gHeldOffset = offset;
  gHeldFile.store(file, std::memory_order_release);
  return SQLITE_OK;
}

// A connection's last chance to hear of a failure is the close of its database, which forgets it.
int fileClose(sqlite3_file* handle) {
  CoalescedFile* file = asFile(handle);
  int rc = settle(file, false);
  if (file->isDatabase || file->connection == file) {
    std::lock_guard<std::mutex> hold(gLock);
    if (int earlier = takeUnansweredLocked(file); earlier != SQLITE_OK) rc = earlier;
  }
  int closed = file->below->pMethods->xClose(file->below);
  return rc != SQLITE_OK ? rc : closed;
}

int fileRead(sqlite3_file* handle, void* into, int amount, sqlite3_int64 offset) {
  if (int rc = settle(asFile(handle)); rc != SQLITE_OK) return rc;
  return below(handle)->pMethods->xRead(below(handle), into, amount, offset);
}

int fileTruncate(sqlite3_file* handle, sqlite3_int64 size) {
  if (int rc = settle(asFile(handle)); rc != SQLITE_OK) return rc;
  return below(handle)->pMethods->xTruncate(below(handle), size);
}

int fileSync(sqlite3_file* handle, int flags) {
  if (int rc = settle(asFile(handle)); rc != SQLITE_OK) return rc;
  return below(handle)->pMethods->xSync(below(handle), flags);
}

int fileSize(sqlite3_file* handle, sqlite3_int64* size) {
  if (int rc = settle(asFile(handle)); rc != SQLITE_OK) return rc;
  return below(handle)->pMethods->xFileSize(below(handle), size);
}

int fileLock(sqlite3_file* handle, int level) {
  if (int rc = settle(asFile(handle)); rc != SQLITE_OK) return rc;
  return below(handle)->pMethods->xLock(below(handle), level);
}

// Unlocks even when held bytes failed: the lock must not outlive what SQLite believes of it, and
// what reached the file is an order's beginning, which any reader recovers from.
int fileUnlock(sqlite3_file* handle, int level) {
  int rc = settle(asFile(handle), false);
  int unlocked = below(handle)->pMethods->xUnlock(below(handle), level);
  return rc != SQLITE_OK ? rc : unlocked;
}

int fileCheckReservedLock(sqlite3_file* handle, int* reserved) {
  if (int rc = settle(asFile(handle)); rc != SQLITE_OK) return rc;
  return below(handle)->pMethods->xCheckReservedLock(below(handle), reserved);
}

int fileControl(sqlite3_file* handle, int op, void* argument) {
  if (int rc = settle(asFile(handle), false); rc != SQLITE_OK) return rc;
  return below(handle)->pMethods->xFileControl(below(handle), op, argument);
}

int fileSectorSize(sqlite3_file* handle) { return below(handle)->pMethods->xSectorSize(below(handle)); }

int fileDeviceCharacteristics(sqlite3_file* handle) {
  return below(handle)->pMethods->xDeviceCharacteristics(below(handle));
}

int fileShmMap(sqlite3_file* handle, int region, int size, int extend, void volatile** memory) {
  CoalescedFile* file = asFile(handle);
  if (int rc = settle(file); rc != SQLITE_OK) return rc;
  {
    std::lock_guard<std::mutex> hold(gLock);
    file->writeThrough = true;
  }
  return file->below->pMethods->xShmMap(file->below, region, size, extend, memory);
}

int fileShmLock(sqlite3_file* handle, int offset, int count, int flags) {
  int rc = settle(asFile(handle), !(flags & SQLITE_SHM_UNLOCK));
  // An unlock is done whatever came before (as for the file's own locks).
  if (rc != SQLITE_OK && !(flags & SQLITE_SHM_UNLOCK)) return rc;
  int done = below(handle)->pMethods->xShmLock(below(handle), offset, count, flags);
  return rc != SQLITE_OK ? rc : done;
}

void fileShmBarrier(sqlite3_file* handle) {
  settle(asFile(handle), false);
  below(handle)->pMethods->xShmBarrier(below(handle));
}

int fileShmUnmap(sqlite3_file* handle, int deleteFlag) {
  int rc = settle(asFile(handle), false);
  int done = below(handle)->pMethods->xShmUnmap(below(handle), deleteFlag);
  return rc != SQLITE_OK ? rc : done;
}

int fileFetch(sqlite3_file* handle, sqlite3_int64 offset, int amount, void** pages) {
  *pages = nullptr;
  if (int rc = settle(asFile(handle)); rc != SQLITE_OK) return rc;
  return below(handle)->pMethods->xFetch(below(handle), offset, amount, pages);
}

int fileUnfetch(sqlite3_file* handle, sqlite3_int64 offset, void* pages) {
  int rc = settle(asFile(handle), false);
  int done = below(handle)->pMethods->xUnfetch(below(handle), offset, pages);
  return rc != SQLITE_OK ? rc : done;
}

// One table per version of the system layer's files, so that SQLite sees what they can do.
sqlite3_io_methods methodsOfVersion(int version) {
  sqlite3_io_methods methods{};
  methods.iVersion = version;
  methods.xClose = fileClose;
  methods.xRead = fileRead;
  methods.xWrite = fileWrite;
  methods.xTruncate = fileTruncate;
  methods.xSync = fileSync;
  methods.xFileSize = fileSize;
  methods.xLock = fileLock;
  methods.xUnlock = fileUnlock;
  methods.xCheckReservedLock = fileCheckReservedLock;
  methods.xFileControl = fileControl;
  methods.xSectorSize = fileSectorSize;
  methods.xDeviceCharacteristics = fileDeviceCharacteristics;
  if (version >= 2) {
    methods.xShmMap = fileShmMap;
    methods.xShmLock = fileShmLock;
    methods.xShmBarrier = fileShmBarrier;
    methods.xShmUnmap = fileShmUnmap;
  }
  if (version >= 3) {
    methods.xFetch = fileFetch;
    methods.xUnfetch = fileUnfetch;
  }
  return methods;
}

const sqlite3_io_methods kMethods[] = {methodsOfVersion(1), methodsOfVersion(2), methodsOfVersion(3)};

int layerOpen(sqlite3_vfs*, const char* name, sqlite3_file* handle, int flags, int* outFlags) {
  auto* file = new (handle) CoalescedFile{};
  file->base.pMethods = nullptr;
  file->below = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(handle) + kFileSlotSize);
  file->below->pMethods = nullptr;
  file->writeThrough = (flags & SQLITE_OPEN_WAL) != 0;
  file->isDatabase = (flags & SQLITE_OPEN_MAIN_DB) && name;
  file->connection = file;
  if (file->isDatabase) file->connection = name;
  if ((flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL)) && name)
    file->connection = sqlite3_filename_database(name);
  if (int rc = settleAll(); rc != SQLITE_OK) return rc;
  int rc = gBelow->xOpen(gBelow, name, file->below, flags, outFlags);
  // SQLite closes a file whose methods are set even when the open failed.
  if (const sqlite3_io_methods* methods = file->below->pMethods) {
    int version = methods->iVersion < 1 ? 1 : methods->iVersion > 3 ? 3 : methods->iVersion;
    file->base.pMethods = &kMethods[version - 1];
  }
  return rc;
}

int layerDelete(sqlite3_vfs*, const char* name, int syncDirectory) {
  if (int rc = settleAll(); rc != SQLITE_OK) return rc;
  return gBelow->xDelete(gBelow, name, syncDirectory);
}

int layerAccess(sqlite3_vfs*, const char* name, int flags, int* result) {
  *result = 0;
  if (int rc = settleAll(); rc != SQLITE_OK) return rc;
  return gBelow->xAccess(gBelow, name, flags, result);
}

int layerFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return gBelow->xFullPathname(gBelow, name, size, out);
}
void* layerDlOpen(sqlite3_vfs*, const char* name) { return gBelow->xDlOpen(gBelow, name); }
void layerDlError(sqlite3_vfs*, int size, char* message) { gBelow->xDlError(gBelow, size, message); }
void (*layerDlSym(sqlite3_vfs*, void* library, const char* symbol))() {
  return gBelow->xDlSym(gBelow, library, symbol);
}
void layerDlClose(sqlite3_vfs*, void* library) { gBelow->xDlClose(gBelow, library); }
int layerRandomness(sqlite3_vfs*, int size, char* out) { return gBelow->xRandomness(gBelow, size, out); }
int layerSleep(sqlite3_vfs*, int microseconds) { return gBelow->xSleep(gBelow, microseconds); }
int layerCurrentTime(sqlite3_vfs*, double* now) { return gBelow->xCurrentTime(gBelow, now); }
int layerGetLastError(sqlite3_vfs*, int size, char* out) { return gBelow->xGetLastError(gBelow, size, out); }
int layerCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* now) { return gBelow->xCurrentTimeInt64(gBelow, now); }
int layerSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr call) {
  return gBelow->xSetSystemCall(gBelow, name, call);
}
sqlite3_syscall_ptr layerGetSystemCall(sqlite3_vfs*, const char* name) { return gBelow->xGetSystemCall(gBelow, name); }
const char* layerNextSystemCall(sqlite3_vfs*, const char* name) { return gBelow->xNextSystemCall(gBelow, name); }

bool install() {
  gBelow = sqlite3_vfs_find("unix");
  if (!gBelow || gBelow->iVersion < 3) return false;
  gHeld = new unsigned char[SQLiteWriteCoalescingBound];
  gLayer = sqlite3_vfs{};
  gLayer.iVersion = 3;
  gLayer.szOsFile = kFileSlotSize + gBelow->szOsFile;
  gLayer.mxPathname = gBelow->mxPathname;
  gLayer.zName = SQLiteWriteCoalescingName;
  gLayer.xOpen = layerOpen;
  gLayer.xDelete = layerDelete;
  gLayer.xAccess = layerAccess;
  gLayer.xFullPathname = layerFullPathname;
  gLayer.xDlOpen = layerDlOpen;
  gLayer.xDlError = layerDlError;
  gLayer.xDlSym = layerDlSym;
  gLayer.xDlClose = layerDlClose;
  gLayer.xRandomness = layerRandomness;
  gLayer.xSleep = layerSleep;
  gLayer.xCurrentTime = layerCurrentTime;
  gLayer.xGetLastError = layerGetLastError;
  gLayer.xCurrentTimeInt64 = layerCurrentTimeInt64;
  gLayer.xSetSystemCall = layerSetSystemCall;
  gLayer.xGetSystemCall = layerGetSystemCall;
  gLayer.xNextSystemCall = layerNextSystemCall;
  return sqlite3_vfs_register(&gLayer, 1) == SQLITE_OK;
}

}  // namespace

bool SQLiteWriteCoalescingInstall() {
  static const bool installed = install();
  return installed;
}

size_t SQLiteWriteCoalescingHeld() {
  std::lock_guard<std::mutex> hold(gLock);
  return gHeldFile.load(std::memory_order_relaxed) ? gHeldSize : 0;
}
