// The transport's platform services.
#include "sdk/transport/ZTRPlatform.h"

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

namespace {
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
  if (!FileManager::writeData(data, path, DataWritingAtomic, error)) return false;
  syncFolder(parentOf(path));
  return true;
}

uint64_t ZTRRemoveHiddenFilesMeasuringTheRest(const std::string& root, const std::string& folder,
                                              const std::function<void(const DirectoryEntry&, bool hidden)>& visit) {
  const std::string below = folder + "/";
  std::vector<std::string> leftovers;
  uint64_t size = 0;
  FileManager::defaultManager()->enumerateDirectory(root, 0, [&](const DirectoryEntry& entry) {
    const std::string& relative = entry.relativePath;
    bool hidden = relative[0] == '.' || relative.find("/.") != std::string::npos;
    if (!hidden && entry.isRegularFile) size += entry.size;
    if (visit) visit(entry, hidden);
    if (!entry.name.empty() && entry.name[0] == '.' && !entry.isDirectory && entry.path.starts_with(below))
      leftovers.push_back(entry.path);
    return true;
  });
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
  static DispatchOnce logged;
  dispatchOnce(logged, [&] { ZTRLogDebug("ZTR's state will be saved to: %s", root.c_str()); });
  FileManager::defaultManager()->createDirectoryAtPath(root, true);
  return root;
}

std::string ZTRHardwareModel() {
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
  auto data = FileManager::readData(path, error);
  if (!data) return Value();
  return KeyedUnarchiver::unarchivedObjectOfClass(className, *data, error);
}

bool ZTRWriteArchiveData(const Data& data, const std::string& path, Error* error, bool durable) {
  if (path.empty()) return false;
  Error directoryError;
  if (!FileManager::defaultManager()->createDirectoryAtPath(parentOf(path), true, {}, &directoryError)) {
    ZTRLogDebug("Attempt to create directory failed: path:%s error:%s", path.c_str(),
                directoryError.description().c_str());
    setError(error, directoryError);
    return false;
  }
  Error writeError;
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

bool ZTRIsReachable(uint32_t flags) { return (flags & (2u | 4u)) == 2u; }
bool ZTRIsCellular(uint32_t flags) { return (flags & 0x40000u) != 0; }
