// The transport's platform services.
#include "sdk/transport/ZTRPlatform.h"

#include <sys/stat.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/uikit/UIDevice.h"
#include "sdk/transport/ZTRConsoleLog.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTRFlatFileStorage.h"

namespace {
// The text before the last slash, in a form that can be opened as a folder: "a/b.plist" gives "a",
// "/b" gives "/" and a bare "b" gives ".".
std::string parentOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}
void syncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  if (::fsync(fd) != 0) ZTRLogDebug("Syncing the folder %s failed", folder.c_str());
  ::close(fd);
}
}  // namespace

bool ZTRWriteDataDurably(const Data& data, const std::string& path, Error* error) {
  // The folder is synced only once the write has succeeded, since after a failure there is no new
  // name to make lasting.
  if (!FileManager::writeData(data, path, DataWritingAtomic, error)) return false;
  syncFolder(parentOf(path));
  return true;
}

uint64_t ZTRRemoveHiddenFilesMeasuringTheRest(const std::string& root, const std::string& folder,
                                              const std::function<void(const ZTRWalkEntry&)>& visit) {
  // Hidden files are removed in the folders whose relative path, with a slash, begins so.
  const std::string below = folder.starts_with(root + "/") ? folder.substr(root.size() + 1) + "/" : folder + "/";
  // Paths are gathered during the walk and removed after it, so that no folder changes while its
  // listing is still being read.
  std::vector<std::string> leftovers;
  uint64_t size = 0;
  // Depth first with an explicit stack of open folders, so that a deep tree does not exhaust the
  // call stack. relative holds the path of the folder on top; each level keeps its path's length.
  struct Level {
    DIR* dir;
    size_t length;
    bool hidden;
    bool removesHidden;
  };
  std::vector<Level> stack;
  std::string relative;
  // Opens a folder by name from its parent's descriptor and pushes it as the new top level.
  // O_NOFOLLOW keeps the walk from entering a symbolic link, so it cannot leave the tree or loop.
  // A folder that cannot be opened is passed over: nothing in it is visited, counted or removed.
  auto descend = [&](int at, const char* name, bool hidden) {
    int fd = ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
    if (!dir) {
      // A successful fdopendir takes over the descriptor, which closedir later closes; only after
      // its failure must it be closed here.
      if (fd >= 0) ::close(fd);
      return;
    }
    // The added slash makes the test match whole names. With below "ev/", the folder "ev" (as
    // "ev/") and "ev/t" (as "ev/t/") match, while "ev2" does not.
    stack.push_back({dir, relative.size(), hidden, (relative + "/").starts_with(below)});
  };
  // A root that cannot be opened leaves the stack empty, and the result is then 0.
  descend(AT_FDCWD, root.c_str(), false);
  while (!stack.empty()) {
    Level& top = stack.back();
    // Cuts off what a finished subfolder had appended: back in "a" (length 1) after walking "a/b",
    // relative is "a" again.
    relative.resize(top.length);
    const dirent* e = ::readdir(top.dir);
    // A null entry means the end of the listing or a read error; either one ends this level, and
    // the walk goes on in the parent.
    if (!e) {
      ::closedir(top.dir);
      stack.pop_back();
      continue;
    }
    const char* name = e->d_name;
    // Without this skip of "." and ".." the walk would enter the same folder again and climb out
    // of the root.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    // Being hidden is inherited: in ".tmp/x" the file x counts as hidden although its own name has
    // no dot.
    ZTRWalkEntry entry{relative, name, e->d_type == DT_DIR, top.hidden || name[0] == '.'};
    // A listing that does not tell the type, or a visible file whose size counts, is asked about.
    if (e->d_type == DT_UNKNOWN || (e->d_type == DT_REG && !entry.hidden)) {
      struct stat info {};
      // An entry that cannot be queried, such as one deleted since it was listed, is left out
      // altogether: visit does not see it either.
      if (::fstatat(::dirfd(top.dir), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
      entry.isDirectory = S_ISDIR(info.st_mode);
      if (S_ISREG(info.st_mode) && !entry.hidden) size += static_cast<uint64_t>(info.st_size);
    }
    // Called before relative grows below, because entry.folder is a view into that string and an
    // append may move its storage.
    if (visit) visit(entry);
    // Here the entry's own name decides, not entry.hidden: a visible file inside a hidden folder
    // stays, though its size is not counted. Hidden folders are walked but not removed themselves.
    if (name[0] == '.' && !entry.isDirectory && top.removesHidden) {
      leftovers.push_back(root + "/" + relative + "/" + name);
    }
    if (entry.isDirectory) {
      // Nothing may use top after descend, since its push can move the stack's storage and leave
      // the reference dangling.
      int at = ::dirfd(top.dir);
      if (!relative.empty()) relative += '/';
      relative += name;
      descend(at, name, entry.hidden);
    }
  }
  for (const auto& path : leftovers) {
    ZTRLogDebug("Removing a left-over temporary file: %s", path.c_str());
    FileManager::defaultManager()->removeItemAtPath(path);
  }
  return size;
}

std::string ZTREventsRootURL() {
  // Taken from the current home on every call, so that a process (or a test) that moves its
  // sandbox home keeps its events under it.
  auto caches = SearchPathForDirectoriesInDomains(SearchPathDirectory::CachesDirectory, UserDomainMask, true);
  std::string root = (caches.empty() ? Sandbox::cachesPath() : caches.front()) + "/" + kZTREventsRootDirectoryName;
  // The root is worked out on every call but logged only on the first, so a later change of home
  // does not show in the log.
  static DispatchOnce logged;
  dispatchOnce(logged, [&] { ZTRLogDebug("ZTR's state will be saved to: %s", root.c_str()); });
  FileManager::defaultManager()->createDirectoryAtPath(root, true);
  return root;
}

std::string ZTRHardwareModel() {
  // Determined on the first call and kept for the life of the process.
  static const std::string model = [] {
    // The system value "hw.machine" as the platform stand-in reports it, else the device's model.
    std::string machine = DeviceSettings::current().machine;
    if (!machine.empty()) return machine;
    std::string fromDevice = UIDevice::currentDevice()->model();
    return fromDevice.empty() ? std::string("Unknown") : fromDevice;
  }();
  return model;
}

std::optional<Data> ZTRArchiveObject(const Value& object, const std::string& path, Error* error) {
  ZTRRegisterCodingClasses();
  auto manager = FileManager::defaultManager();
  if (!path.empty()) {
    // A local error gives the log line its description even when the caller passes no error, which
    // is the default. Unlike a failed write further down, a folder that cannot be made ends the
    // call before anything is archived.
    Error directoryError;
    if (!manager->createDirectoryAtPath(parentOf(path), true, {}, &directoryError)) {
      ZTRLogDebug("Attempt to create directory failed: path:%s error:%s", path.c_str(),
                  directoryError.description().c_str());
      setError(error, directoryError);
      return std::nullopt;
    }
  }
  Error archiveError;
  auto data = KeyedArchiver::archivedDataWithRootObject(object, true, &archiveError);
  if (!data) {
    ZTRLogDebug("Encoding an object failed: %s", archiveError.description().c_str());
    setError(error, archiveError);
    return std::nullopt;
  }
  // A failed write is reported through error alone and the data is still returned, so a caller
  // that needs the file on disk must look at error too. An empty path skips this step.
  if (!path.empty()) {
    Error writeError;
    if (ZTRWriteDataDurably(*data, path, &writeError)) {
      ZTRLogDebug("Writing archive succeeded: %s", path.c_str());
    } else {
      ZTRLogDebug("Attempt to write archive failed: path:%s error:%s", path.c_str(), writeError.description().c_str());
      setError(error, writeError);
    }
  }
  return data;
}

Value ZTRUnarchiveObjectAtPath(const std::string& className, const std::string& path, Error* error) {
  ZTRRegisterCodingClasses();
  // Every archive is a file of the store, which holds no more than its limit in all.
  auto data = FileManager::readData(path, kZTRFlatFileStorageSizeLimit, error);
  if (!data) return Value();
  return KeyedUnarchiver::unarchivedObjectOfClass(className, *data, error);
}

bool ZTRWriteArchiveData(const Data& data, const std::string& path, Error* error, bool durable) {
  // The one failure that leaves error untouched.
  if (path.empty()) return false;
  Error directoryError;
  if (!FileManager::defaultManager()->createDirectoryAtPath(parentOf(path), true, {}, &directoryError)) {
    ZTRLogDebug("Attempt to create directory failed: path:%s error:%s", path.c_str(),
                directoryError.description().c_str());
    setError(error, directoryError);
    return false;
  }
  Error writeError;
  // Both branches replace the file atomically; they differ only in when the bytes are forced to
  // disk.
  bool written = durable ? ZTRWriteDataDurably(data, path, &writeError)
                         : FileManager::writeData(data, path, DataWritingAtomic | DataWritingSyncAtExit, &writeError);
  if (written) {
    ZTRLogDebug("Writing archive succeeded: %s", path.c_str());
    return true;
  }
  ZTRLogDebug("Attempt to write archive failed: path:%s error:%s", path.c_str(), writeError.description().c_str());
  setError(error, writeError);
  return false;
}

// Masking with 6 and comparing with 2 tests both bits at once: 2 and 0x40002 pass, while 0, 4 and
// 6 fail.
bool ZTRIsReachable(uint32_t flags) { return (flags & (2u | 4u)) == 2u; }
// Independent of the test above: 0x40000 alone is cellular yet not reachable.
bool ZTRIsCellular(uint32_t flags) { return (flags & 0x40000u) != 0; }
