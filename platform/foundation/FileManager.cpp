// The file manager over the real file system.
#include "platform/foundation/FileManager.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/PendingFileSyncs.h"

namespace {

struct ItemInfo {
  bool exists = false;
  mode_t mode = 0;
  uint64_t size = 0;
  uint64_t inode = 0;
  uint64_t links = 0;
  Date created;
  Date modified;
};

Date toDate(const statx_timestamp& t) { return Date(static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9); }

// lstat with the birth time where the file system keeps one (else the modification time).
ItemInfo itemInfo(const std::string& path, int* errnum = nullptr) {
  ItemInfo info;
  struct statx sx {};
  if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    if (errnum) *errnum = errno;
    return info;
  }
  info.exists = true;
  info.mode = sx.stx_mode;
  info.size = sx.stx_size;
  info.inode = sx.stx_ino;
  info.links = sx.stx_nlink;
  info.modified = toDate(sx.stx_mtime);
  info.created = (sx.stx_mask & STATX_BTIME) ? toDate(sx.stx_btime) : info.modified;
  return info;
}

Error posixError(int errnum) {
  return Error(kPOSIXErrorDomain, errnum,
               Value::Dictionary{{kLocalizedDescriptionKey, std::string(std::strerror(errnum))}});
}

// The error is made only for a caller that asks for it: a missing file looked for at start (a
// folder to list, a store to read) is no error to anyone, and its description costs a dictionary.
bool fail(Error* error, int errnum, const std::string& path, bool writing) {
  if (error) *error = FileManager::errorForErrno(errnum, path, writing);
  return false;
}

bool failCode(Error* error, int64_t code, const std::string& path, const std::string& description) {
  if (error)
    *error = Error(kCocoaErrorDomain, code,
                   Value::Dictionary{{kFilePathErrorKey, path}, {kLocalizedDescriptionKey, description}});
  return false;
}

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
std::string sidecarPath(const std::string& path) {
  return PathUtil::appendingPathComponent(PathUtil::deletingLastPathComponent(path),
                                          "." + PathUtil::lastPathComponent(path) + ".nobackup");
}
CORV_GCC_FALSE_POSITIVE_END

bool writeAll(int fd, const uint8_t* bytes, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool copyFile(const std::string& source, const std::string& destination, mode_t mode, int* errnum) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *errnum = errno;
    return false;
  }
  int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
  if (out < 0) {
    *errnum = errno;
    ::close(in);
    return false;
  }
  uint8_t buffer[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *errnum = errno;
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!writeAll(out, buffer, static_cast<size_t>(n))) {
      *errnum = errno;
      ok = false;
      break;
    }
  }
  if (::close(out) != 0 && ok) {
    *errnum = errno;
    ok = false;
  }
  ::close(in);
  if (!ok) ::unlink(destination.c_str());
  return ok;
}

// Whether the regular file at path holds data already with the mode an atomic write would give it
// (*mode: the mode of what is at path, kept by the write, else 0644; 0600 for a protected write). A
// start rewrites most of its preference and state files with the bytes they hold; leaving such a
// file as it is saves making, renaming and syncing a copy. A durable write still syncs the file it
// leaves, whose bytes may be waiting for the end of this process. *absent: nothing was at path.
// Without data it only tells the mode and whether anything is at path.
bool holdsAlready(const std::string& path, const Data* data, unsigned options, mode_t* mode, bool* absent) {
  const mode_t wanted = (options & DataWritingFileProtectionComplete) ? 0600 : 0;
  struct stat st {};
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  *absent = fd < 0 && errno == ENOENT;
  if (*absent) {
    *mode = wanted ? wanted : 0644;
    return false;
  }
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    // A link is replaced by the file, which takes the mode of what the link names.
    if (fd >= 0) ::close(fd);
    *mode = wanted ? wanted : (::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    return false;
  }
  *mode = wanted ? wanted : (st.st_mode & 07777);
  bool same = data && (st.st_mode & 07777) == *mode && static_cast<uint64_t>(st.st_size) == data->size();
  for (size_t done = 0; same && done < data->size();) {
    uint8_t buffer[16384];
    ssize_t n = ::pread(fd, buffer, std::min(sizeof buffer, data->size() - done), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    same = n > 0 && std::memcmp(buffer, data->data() + done, static_cast<size_t>(n)) == 0;
    if (n > 0) done += static_cast<size_t>(n);
  }
  if (same && !(options & DataWritingSyncAtExit)) same = ::fdatasync(fd) == 0;
  ::close(fd);
  return same;
}

// The process's file mode mask, read once: the kernel tells it only in the process's status (the
// call that sets it is the only one that returns it). All bits when the status cannot be read.
mode_t processUmask() {
  static const mode_t mask = [] {
    auto status = FileManager::readData("/proc/self/status");
    if (!status) return mode_t{07777};
    std::string_view text(reinterpret_cast<const char*>(status->data()), status->size());
    size_t at = text.find("\nUmask:");
    if (at == std::string_view::npos) return mode_t{07777};
    return static_cast<mode_t>(std::strtoul(std::string(text.substr(at + 7, 12)).c_str(), nullptr, 8) & 07777);
  }();
  return mask;
}

// Makes the folder at path, which a look found missing.
bool makeFolder(const std::string& path, bool withIntermediateDirectories, mode_t mode, Error* error) {
  // The folder is made first and its parent only when that is missing, so that a folder whose
  // parent exists costs one call beyond the look above, not a look at the parent too; a missing
  // parent is made the same way, with no look of its own (its child's mkdir said it is missing).
  int e = ::mkdir(path.c_str(), mode) == 0 ? 0 : errno;
  if (e == ENOENT && withIntermediateDirectories) {
    std::string parent = PathUtil::deletingLastPathComponent(path);
    if (parent.empty() || parent == "/" || parent == path) return fail(error, e, path, true);
    if (!makeFolder(parent, true, mode, error)) return false;
    e = ::mkdir(path.c_str(), mode) == 0 ? 0 : errno;
  }
  struct stat st {};
  if (e == EEXIST && withIntermediateDirectories && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  if (e != 0) return fail(error, e, path, true);
  // mkdir's mode passes through the umask, which seldom takes anything from it.
  if ((mode & processUmask()) != 0) ::chmod(path.c_str(), mode);
  return true;
}

// The names in a folder but . and .., sorted.
bool listNames(const std::string& path, std::vector<std::string>* names, int* errnum) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) {
    *errnum = errno;
    return false;
  }
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names->begin(), names->end());
  return true;
}

bool copyTree(const std::string& source, const std::string& destination, int* errnum, std::string* failedPath) {
  ItemInfo info = itemInfo(source, errnum);
  if (!info.exists) {
    *failedPath = source;
    return false;
  }
  if (S_ISLNK(info.mode)) {
    char target[4096];
    ssize_t n = ::readlink(source.c_str(), target, sizeof target - 1);
    if (n < 0) {
      *errnum = errno;
      *failedPath = source;
      return false;
    }
    target[n] = 0;
    if (::symlink(target, destination.c_str()) != 0) {
      *errnum = errno;
      *failedPath = destination;
      return false;
    }
    return true;
  }
  if (S_ISREG(info.mode)) {
    if (!copyFile(source, destination, info.mode, errnum)) {
      *failedPath = destination;
      return false;
    }
    return true;
  }
  if (!S_ISDIR(info.mode)) {
    *errnum = ENOTSUP;
    *failedPath = source;
    return false;
  }
  if (::mkdir(destination.c_str(), (info.mode & 07777) | S_IRWXU) != 0) {
    *errnum = errno;
    *failedPath = destination;
    return false;
  }
  std::vector<std::string> names;
  if (!listNames(source, &names, errnum)) {
    *failedPath = source;
    return false;
  }
  for (const auto& name : names)
    if (!copyTree(PathUtil::appendingPathComponent(source, name), PathUtil::appendingPathComponent(destination, name),
                  errnum, failedPath))
      return false;
  ::chmod(destination.c_str(), info.mode & 07777);
  return true;
}

bool removeTree(const std::string& path, int* errnum, std::string* failedPath) {
  ItemInfo info = itemInfo(path, errnum);
  if (!info.exists) {
    *failedPath = path;
    return *errnum == ENOENT;
  }
  if (S_ISDIR(info.mode)) {
    std::vector<std::string> names;
    if (!listNames(path, &names, errnum)) {
      *failedPath = path;
      return false;
    }
    for (const auto& name : names)
      if (!removeTree(PathUtil::appendingPathComponent(path, name), errnum, failedPath)) return false;
    if (::rmdir(path.c_str()) != 0) {
      *errnum = errno;
      *failedPath = path;
      return false;
    }
    return true;
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    *errnum = errno;
    *failedPath = path;
    return false;
  }
  return true;
}

DirectoryEntry makeEntry(const std::string& folder, const std::string& relative, const std::string& name,
                         const ItemInfo& info) {
  DirectoryEntry e;
  e.path = PathUtil::appendingPathComponent(folder, relative);
  e.relativePath = relative;
  e.name = name;
  e.isDirectory = S_ISDIR(info.mode);
  e.isRegularFile = S_ISREG(info.mode);
  e.isSymbolicLink = S_ISLNK(info.mode);
  e.size = info.size;
  e.creationDate = info.created;
  e.modificationDate = info.modified;
  return e;
}

}  // namespace

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
Error FileManager::errorForErrno(int errnum, const std::string& path, bool writing) {
  int64_t code;
  switch (errnum) {
    case ENOENT: code = writing ? kFileNoSuchFileError : kFileReadNoSuchFileError; break;
    case EACCES:
    case EPERM: code = writing ? kFileWriteNoPermissionError : kFileReadNoPermissionError; break;
    case EEXIST:
    case ENOTEMPTY: code = kFileWriteFileExistsError; break;
    case ENOSPC:
    case EDQUOT: code = kFileWriteOutOfSpaceError; break;
    case EROFS: code = kFileWriteVolumeReadOnlyError; break;
    case ENAMETOOLONG:
    case EINVAL: code = writing ? kFileWriteInvalidFileNameError : kFileReadInvalidFileNameError; break;
    case EFBIG: code = writing ? kFileWriteOutOfSpaceError : kFileReadTooLargeError; break;
    default: code = writing ? kFileWriteUnknownError : kFileReadUnknownError; break;
  }
  Error e(kCocoaErrorDomain, code,
          Value::Dictionary{
              {kFilePathErrorKey, path},
              {kLocalizedDescriptionKey, "\"" + PathUtil::lastPathComponent(path) + "\": " + std::strerror(errnum)}});
  e.setUnderlyingError(posixError(errnum));
  return e;
}
CORV_GCC_FALSE_POSITIVE_END

std::shared_ptr<FileManager> FileManager::defaultManager() {
  static const auto instance = std::make_shared<FileManager>();
  return instance;
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) const {
  // Links are followed, so a dangling link does not exist, as on the platform.
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(st.st_mode);
  return true;
}

bool FileManager::isReadableFileAtPath(const std::string& path) const { return ::access(path.c_str(), R_OK) == 0; }
bool FileManager::isWritableFileAtPath(const std::string& path) const { return ::access(path.c_str(), W_OK) == 0; }
// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
bool FileManager::isDeletableFileAtPath(const std::string& path) const {
  std::string parent = PathUtil::deletingLastPathComponent(path);
  if (parent.empty()) parent = ".";
  return fileExistsAtPath(path) && ::access(parent.c_str(), W_OK | X_OK) == 0;
}
CORV_GCC_FALSE_POSITIVE_END

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories,
                                        const Value::Dictionary& attributes, Error* error) const {
  if (path.empty()) return failCode(error, kFileNoSuchFileError, path, "Empty path");
  mode_t mode = 0700;
  if (const Value* p = attributes.find(kFilePosixPermissions); p && p->isNumber())
    mode = static_cast<mode_t>(p->integerValue() & 07777);
  bool isDir = false;
  if (fileExistsAtPath(path, &isDir)) {
    if (isDir && withIntermediateDirectories) return true;
    return fail(error, EEXIST, path, true);
  }
  return makeFolder(path, withIntermediateDirectories, mode, error);
}

bool FileManager::createFileAtPath(const std::string& path, const Data& contents,
                                   const Value::Dictionary& attributes) const {
  if (!writeData(contents, path, DataWritingAtomic, nullptr)) return false;
  if (!attributes.empty()) setAttributes(attributes, path, nullptr);
  return true;
}

std::optional<Data> FileManager::contentsAtPath(const std::string& path) const { return readData(path, nullptr); }

namespace {

// Writes a temporary file beside path with fill and renames it into place. mode and absent are what
// a look at path found (holdsAlready): the mode the file takes, and whether it was missing.
bool replaceAtomically(const std::string& path, unsigned options, mode_t mode, bool absent,
                       const std::function<bool(int fd)>& fill, Error* error) {
  std::string folder = PathUtil::deletingLastPathComponent(path);
  std::string temp = PathUtil::appendingPathComponent(folder.empty() ? "." : folder,
                                                      "." + PathUtil::lastPathComponent(path) + ".XXXXXX");
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back(0);
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return fail(error, errno, path, true);
  temp.assign(pattern.data());
  // The temporary file is made 0600 (less what the umask takes, which seldom takes anything).
  if (mode != 0600 || (0600 & processUmask()) != 0) ::fchmod(fd, mode);
  using Owed = PendingFileSyncs::Owed;
  Owed owed = (options & DataWritingSyncAtExit) ? PendingFileSyncs::add(path, absent) : Owed::Now;
  bool ok = fill(fd) && (owed != Owed::Now || ::fsync(fd) == 0);
  int e = errno;
  // A copy of the descriptor waits for the sync at the end, which then opens no file again (-1:
  // the file is opened by its path then).
  int kept = ok && owed == Owed::AtExit ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
  if (::close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    if (kept >= 0) ::close(kept);
    ::unlink(temp.c_str());
    return fail(error, e, path, true);
  }
  if (kept >= 0) PendingFileSyncs::keepDescriptor(path, kept);
  return true;
}

}  // namespace

bool FileManager::writeData(const Data& data, const std::string& path, unsigned options, Error* error) {
  if (path.empty()) return failCode(error, kFileWriteInvalidFileNameError, path, "Empty path");
  if (!(options & DataWritingAtomic) || (options & DataWritingWithoutOverwriting)) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | ((options & DataWritingWithoutOverwriting) ? O_EXCL : O_TRUNC);
    int fd = ::open(path.c_str(), flags, (options & DataWritingFileProtectionComplete) ? 0600 : 0644);
    if (fd < 0) return fail(error, errno, path, true);
    if (options & DataWritingFileProtectionComplete) ::fchmod(fd, 0600);
    bool ok = writeAll(fd, data.data(), data.size());
    int e = errno;
    if (::close(fd) != 0 && ok) {
      ok = false;
      e = errno;
    }
    if (!ok) return fail(error, e, path, true);
    return true;
  }
  mode_t mode = 0644;
  bool absent = false;
  if (holdsAlready(path, &data, options, &mode, &absent)) return true;
  // The look told the mode the file keeps and whether it exists: the write does not look again.
  return replaceAtomically(
      path, options, mode, absent, [&data](int fd) { return writeAll(fd, data.data(), data.size()); }, error);
}

bool FileManager::writeAtomically(const std::string& path, unsigned options, const std::function<bool(int fd)>& fill,
                                  Error* error) {
  if (path.empty()) return failCode(error, kFileWriteInvalidFileNameError, path, "Empty path");
  // The mode of a file being replaced is kept; new files are 0644 as the platform makes them.
  mode_t mode = 0644;
  bool absent = false;
  holdsAlready(path, nullptr, options, &mode, &absent);
  return replaceAtomically(path, options, mode, absent, fill, error);
}

bool FileManager::moveItemAtPath(const std::string& source, const std::string& destination, Error* error) const {
  // The rename itself refuses an existing destination, so that a move within a file system asks
  // nothing beforehand; a user attribute that excludes the item from backups goes with it, a
  // side-car file (where the file system has no such attributes) is moved beside it.
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) {
    ::rename(sidecarPath(source).c_str(), sidecarPath(destination).c_str());  // none, as a rule
    return true;
  }
  int e = errno;
  if (e == EEXIST) return fail(error, EEXIST, destination, true);
  if (e == ENOENT && !itemInfo(source, &e).exists) return fail(error, e, source, true);
  if (e != EXDEV && e != EINVAL) return fail(error, e, destination, true);
  // Across file systems (or on one whose rename cannot refuse an existing destination): checked
  // beforehand, then renamed or copied and removed.
  if (!itemInfo(source, &e).exists) return fail(error, e, source, true);
  if (itemInfo(destination).exists) return fail(error, EEXIST, destination, true);
  bool excluded = isExcludedFromBackup(source);
  if (::rename(source.c_str(), destination.c_str()) != 0) {
    e = errno;
    if (e != EXDEV) return fail(error, e, destination, true);
    std::string failed;
    if (!copyTree(source, destination, &e, &failed)) {
      removeTree(destination, &e, &failed);
      return fail(error, e, failed, true);
    }
    if (!removeTree(source, &e, &failed)) return fail(error, e, failed, true);
  }
  if (excluded) {
    ::unlink(sidecarPath(source).c_str());
    setExcludedFromBackup(destination, true, nullptr);
  }
  return true;
}

bool FileManager::copyItemAtPath(const std::string& source, const std::string& destination, Error* error) const {
  int e = 0;
  if (!itemInfo(source, &e).exists) return fail(error, e, source, false);
  if (itemInfo(destination).exists) return fail(error, EEXIST, destination, true);
  if (PathUtil::isPathInside(source, destination)) return fail(error, EINVAL, destination, true);
  std::string failed;
  if (!copyTree(source, destination, &e, &failed)) {
    int kept = e;
    std::string ignored;
    removeTree(destination, &e, &ignored);
    return fail(error, kept, failed, failed != source);
  }
  return true;
}

bool FileManager::removeItemAtPath(const std::string& path, Error* error) const {
  int e = 0;
  if (path.empty()) return failCode(error, kFileNoSuchFileError, path, "Empty path");
  if (!itemInfo(path, &e).exists) return fail(error, e, path, true);
  std::string failed;
  if (!removeTree(path, &e, &failed)) return fail(error, e, failed, true);
  ::unlink(sidecarPath(path).c_str());
  return true;
}

std::vector<std::string> FileManager::contentsOfDirectoryAtPath(const std::string& path, Error* error) const {
  std::vector<std::string> names;
  int e = 0;
  if (!listNames(path, &names, &e)) fail(error, e, path, false);
  return names;
}

std::vector<DirectoryEntry> FileManager::contentsOfDirectory(const std::string& path, unsigned options,
                                                             Error* error) const {
  std::vector<DirectoryEntry> out;
  std::vector<std::string> names;
  int e = 0;
  if (!listNames(path, &names, &e)) {
    fail(error, e, path, false);
    return out;
  }
  for (const auto& name : names) {
    if ((options & DirectoryEnumerationSkipsHiddenFiles) && name[0] == '.') continue;
    ItemInfo info = itemInfo(PathUtil::appendingPathComponent(path, name));
    if (!info.exists) continue;  // removed while listing
    out.push_back(makeEntry(path, name, name, info));
  }
  return out;
}

void FileManager::enumerateDirectory(const std::string& path, unsigned options,
                                     const std::function<bool(const DirectoryEntry&)>& block,
                                     const std::function<bool(const std::string&, const Error&)>& errorHandler) const {
  // Depth-first with an explicit stack of (relative folder, remaining names) so deep trees do not
  // exhaust the call stack.
  struct Level {
    std::string relative;
    std::vector<std::string> names;
    size_t next = 0;
  };
  std::vector<Level> stack;
  auto open = [&](const std::string& relative) -> bool {
    Level level{relative, {}, 0};
    int e = 0;
    std::string full = relative.empty() ? path : PathUtil::appendingPathComponent(path, relative);
    if (!listNames(full, &level.names, &e)) {
      return errorHandler ? errorHandler(full, errorForErrno(e, full, false)) : true;
    }
    stack.push_back(std::move(level));
    return true;
  };
  if (!open("")) return;
  while (!stack.empty()) {
    Level& top = stack.back();
    if (top.next >= top.names.size()) {
      stack.pop_back();
      continue;
    }
    std::string name = top.names[top.next++];
    if ((options & DirectoryEnumerationSkipsHiddenFiles) && name[0] == '.') continue;
    std::string relative = top.relative.empty() ? name : top.relative + "/" + name;
    int e = 0;
    ItemInfo info = itemInfo(PathUtil::appendingPathComponent(path, relative), &e);
    if (!info.exists) {
      if (e != ENOENT && errorHandler && !errorHandler(relative, errorForErrno(e, relative, false))) return;
      continue;
    }
    DirectoryEntry entry = makeEntry(path, relative, name, info);
    if (!block(entry)) return;
    if (entry.isDirectory && !(options & DirectoryEnumerationSkipsSubdirectoryDescendants))
      if (!open(relative)) return;
  }
}

std::vector<std::string> FileManager::subpathsOfDirectoryAtPath(const std::string& path, Error* error) const {
  std::vector<std::string> out;
  bool isDir = false;
  if (!fileExistsAtPath(path, &isDir) || !isDir) {
    fail(error, isDir ? ENOTDIR : ENOENT, path, false);
    return out;
  }
  enumerateDirectory(path, 0, [&](const DirectoryEntry& e) {
    out.push_back(e.relativePath);
    return true;
  });
  return out;
}

std::optional<Value::Dictionary> FileManager::attributesOfItemAtPath(const std::string& path, Error* error) const {
  int e = 0;
  ItemInfo info = itemInfo(path, &e);
  if (!info.exists) {
    fail(error, e, path, false);
    return std::nullopt;
  }
  const char* type = S_ISDIR(info.mode)   ? kFileTypeDirectory
                     : S_ISREG(info.mode) ? kFileTypeRegular
                     : S_ISLNK(info.mode) ? kFileTypeSymbolicLink
                                          : kFileTypeUnknown;
  return Value::Dictionary{
      {kFileType, type},
      {kFileSize, static_cast<unsigned long long>(info.size)},
      {kFileCreationDate, info.created},
      {kFileModificationDate, info.modified},
      {kFilePosixPermissions, static_cast<int>(info.mode & 07777)},
      {kFileReferenceCount, static_cast<unsigned long long>(info.links)},
      {kFileSystemFileNumber, static_cast<unsigned long long>(info.inode)},
  };
}

bool FileManager::setAttributes(const Value::Dictionary& attributes, const std::string& path, Error* error) const {
  int e = 0;
  if (!itemInfo(path, &e).exists) return fail(error, e, path, true);
  for (const auto& [key, value] : attributes) {
    if (key == kFilePosixPermissions) {
      if (::chmod(path.c_str(), static_cast<mode_t>(value.integerValue() & 07777)) != 0)
        return fail(error, errno, path, true);
    } else if (key == kFileModificationDate) {
      double t = value.isDate() ? value.asDate().timeIntervalSince1970() : value.doubleValue();
      timespec times[2];
      times[0].tv_nsec = UTIME_OMIT;
      times[0].tv_sec = 0;
      times[1].tv_sec = static_cast<time_t>(t);
      times[1].tv_nsec = static_cast<long>((t - static_cast<double>(times[1].tv_sec)) * 1e9);
      if (times[1].tv_nsec < 0) {
        times[1].tv_nsec += 1000000000L;
        times[1].tv_sec -= 1;
      }
      if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) return fail(error, errno, path, true);
    }
    // Protection classes and unknown keys are accepted without effect.
  }
  return true;
}

Value FileManager::resourceValue(const std::string& path, const std::string& key, Error* error) const {
  int e = 0;
  ItemInfo info = itemInfo(path, &e);
  if (!info.exists) {
    fail(error, e, path, false);
    return Value();
  }
  if (key == kURLIsExcludedFromBackupKey) return isExcludedFromBackup(path);
  if (key == kURLIsRegularFileKey) return S_ISREG(info.mode) != 0;
  if (key == kURLIsDirectoryKey) return S_ISDIR(info.mode) != 0;
  if (key == kURLFileSizeKey) return S_ISREG(info.mode) ? Value(static_cast<unsigned long long>(info.size)) : Value();
  if (key == kURLCreationDateKey) return info.created;
  if (key == kURLContentModificationDateKey) return info.modified;
  if (key == kURLNameKey) return PathUtil::lastPathComponent(path);
  return Value();
}

bool FileManager::setResourceValue(const Value& value, const std::string& key, const std::string& path,
                                   Error* error) const {
  if (key == kURLIsExcludedFromBackupKey) return setExcludedFromBackup(path, value.boolValue(), error);
  return failCode(error, kFileWriteUnknownError, path, "The resource value " + key + " cannot be set");
}

bool FileManager::setExcludedFromBackup(const std::string& path, bool excluded, Error* error) const {
  int e = 0;
  if (!itemInfo(path, &e).exists) return fail(error, e, path, true);
  std::string sidecar = sidecarPath(path);
  if (excluded) {
    if (::lsetxattr(path.c_str(), kExcludeFromBackupAttribute, "1", 1, 0) == 0) return true;
    // File systems without user attributes get a hidden side-car file next to the item.
    int fd = ::open(sidecar.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(error, errno, path, true);
    ::close(fd);
    return true;
  }
  if (::lremovexattr(path.c_str(), kExcludeFromBackupAttribute) != 0 && errno != ENODATA && errno != ENOTSUP)
    return fail(error, errno, path, true);
  ::unlink(sidecar.c_str());
  return true;
}

bool FileManager::isExcludedFromBackup(const std::string& path) const {
  char value[4];
  if (::lgetxattr(path.c_str(), kExcludeFromBackupAttribute, value, sizeof value) > 0) return true;
  struct stat st {};
  return ::lstat(sidecarPath(path).c_str(), &st) == 0;
}

std::vector<std::string> FileManager::URLsForDirectory(SearchPathDirectory directory, unsigned domainMask) const {
  return SearchPathForDirectoriesInDomains(directory, domainMask, true);
}
