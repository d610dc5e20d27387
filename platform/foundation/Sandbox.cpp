// The application's home folder and its standard sub-folders.
#include "platform/foundation/Sandbox.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"

namespace {

// Never destroyed: threads still writing while the process exits may ask for the home folder.
struct SandboxState {
  std::mutex mutex;
  std::string chosenHome;    // set by setHome
  std::string resolvedHome;  // cached after the folders were made
  bool foldersReady = false;
};
SandboxState& state() {
  static auto* s = new SandboxState;
  return *s;
}

std::string environmentHome() {
  if (const char* h = std::getenv("CORV_HOME"); h && *h) return h;
  if (const char* h = std::getenv("HOME"); h && *h) return PathUtil::appendingPathComponent(h, ".corvantis");
  return "/tmp/corvantis-" + std::to_string(getuid());
}

// Parents before the folders they hold.
const char* const kSubfolders[] = {"Documents",           "Library", "Library/Caches", "Library/Application Support",
                                   "Library/Preferences", "tmp"};

Error folderError(const std::string& path, int e) {
  return Error(kCocoaErrorDomain,
               e == EACCES || e == EPERM ? kFileWriteNoPermissionError
                                         : (e == ENOSPC ? kFileWriteOutOfSpaceError : kFileWriteUnknownError),
               Value::Dictionary{{kFilePathErrorKey, path},
                                 {kLocalizedDescriptionKey, std::string("Cannot create folder: ") + std::strerror(e)}});
}

// mkdir -p with 0700 for every folder it makes; existing folders keep their mode. The folder itself
// is tried first and its parents only when one is missing, so that a home made before costs one
// call per folder instead of one per component of its path. Sets *made when this call made the
// folder itself (it is then a folder, with nothing more to check).
bool makeFolderChain(const std::string& path, Error* error, bool* made) {
  *made = false;
  if (path.empty() || path == "/") return true;
  if (mkdir(path.c_str(), 0700) == 0) {
    *made = true;
    return true;
  }
  if (errno == EEXIST) return true;
  if (errno == ENOENT) {
    size_t slash = path.find_last_of('/');
    bool parentMade = false;
    if (slash != std::string::npos && makeFolderChain(path.substr(0, slash), error, &parentMade)) {
      if (mkdir(path.c_str(), 0700) == 0) {
        *made = true;
        return true;
      }
      if (errno == EEXIST) return true;
    } else if (slash != std::string::npos) {
      return false;
    }
  }
  setError(error, folderError(path, errno));
  return false;
}

// The folder at path, made where missing. A folder that is there already costs one stat; a missing
// one a stat and its mkdir calls, with a second stat only where the mkdir found something in place.
// Sets *made (when given) when this call made the folder itself.
bool makeFolder(const std::string& path, Error* error, bool* made = nullptr) {
  struct stat st {};
  bool there = stat(path.c_str(), &st) == 0;
  if (!there) {
    bool madeHere = false;
    if (!makeFolderChain(path, error, &madeHere)) return false;
    if (made) *made = madeHere;
    if (madeHere) return true;
    there = stat(path.c_str(), &st) == 0;
  }
  if (!there || !S_ISDIR(st.st_mode)) {
    setError(error, Error(kCocoaErrorDomain, kFileWriteFileExistsError,
                          Value::Dictionary{{kFilePathErrorKey, path},
                                            {kLocalizedDescriptionKey, "A file is in the way of a folder"}}));
    return false;
  }
  return true;
}

// Whether sub is a folder of the home that holds another of them: it is made, and found to be a
// folder, with that one.
bool holdsAnotherSubfolder(const char* sub) {
  size_t length = std::strlen(sub);
  for (const char* other : kSubfolders) {
    if (std::strncmp(other, sub, length) == 0 && other[length] == '/') return true;
  }
  return false;
}

std::string homeLocked() {
  if (state().foldersReady) return state().resolvedHome;
  std::string home = state().chosenHome.empty() ? environmentHome() : state().chosenHome;
  if (home.size() > 1 && home.back() == '/') home.pop_back();
  // Only the innermost folders are looked at: one that is a folder says the same of the folders
  // that hold it, the home among them, and making it makes them. A home made before costs one stat
  // per innermost folder. Once one of them had to be made the home is new (or was emptied): the
  // folders after it, the ones that hold others among them, are made by one mkdir each, in the
  // order of the list (parents first), without a stat or a failed mkdir first; one that is there
  // after all is looked at as before.
  bool ok = true;
  bool homeIsNew = false;
  for (const char* sub : kSubfolders) {
    std::string path = PathUtil::appendingPathComponent(home, sub);
    if (homeIsNew) {
      if (mkdir(path.c_str(), 0700) == 0) continue;
    } else if (holdsAnotherSubfolder(sub)) {
      continue;
    }
    bool made = false;
    ok = makeFolder(path, nullptr, &made) && ok;
    homeIsNew = homeIsNew || made;
  }
  state().resolvedHome = home;
  state().foldersReady = ok;  // try again next time when something could not be made
  return home;
}

// The folders of the home, made where missing, with the first error.
bool createFoldersLocked(Error* error) {
  std::string home = homeLocked();
  if (state().foldersReady) return true;
  if (!makeFolder(home, error)) return false;
  for (const char* s : kSubfolders)
    if (!makeFolder(PathUtil::appendingPathComponent(home, s), error)) return false;
  return true;
}

std::string sub(const char* name) { return PathUtil::appendingPathComponent(Sandbox::home(), name); }

}  // namespace

std::string Sandbox::home() {
  std::lock_guard lock(state().mutex);
  return homeLocked();
}

void Sandbox::setHome(const std::string& path) {
  std::lock_guard lock(state().mutex);
  state().chosenHome = path;
  state().foldersReady = false;
}

std::string Sandbox::configuredHome() {
  std::lock_guard lock(state().mutex);
  return state().chosenHome;
}

bool Sandbox::createFolders(Error* error) {
  std::lock_guard lock(state().mutex);
  state().foldersReady = false;
  return createFoldersLocked(error);
}

bool Sandbox::ensureFolders(Error* error) {
  std::lock_guard lock(state().mutex);
  return state().foldersReady || createFoldersLocked(error);
}

std::string Sandbox::documentsPath() { return sub("Documents"); }
std::string Sandbox::libraryPath() { return sub("Library"); }
std::string Sandbox::cachesPath() { return sub("Library/Caches"); }
std::string Sandbox::applicationSupportPath() { return sub("Library/Application Support"); }
std::string Sandbox::preferencesPath() { return sub("Library/Preferences"); }
std::string Sandbox::temporaryPath() { return sub("tmp"); }

std::string HomeDirectory() { return Sandbox::home(); }
std::string TemporaryDirectory() { return Sandbox::temporaryPath() + "/"; }

std::vector<std::string> SearchPathForDirectoriesInDomains(SearchPathDirectory directory, unsigned domainMask,
                                                           bool /*expandTilde*/) {
  if (!(domainMask & UserDomainMask)) return {};
  switch (directory) {
    case SearchPathDirectory::LibraryDirectory: return {Sandbox::libraryPath()};
    case SearchPathDirectory::DocumentDirectory: return {Sandbox::documentsPath()};
    case SearchPathDirectory::CachesDirectory: return {Sandbox::cachesPath()};
    case SearchPathDirectory::ApplicationSupportDirectory: return {Sandbox::applicationSupportPath()};
  }
  return {};
}
