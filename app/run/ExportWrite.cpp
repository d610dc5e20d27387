// Exported files go to the disk under temporary names and take their own names only complete, a batch
// at a time.
#include "app/run/ExportWrite.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <stdio.h>
#include <unistd.h>
#include <vector>

#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"

namespace {

constexpr const char* kTemporaryPrefix = ".corvantis-export-";
// The asset a file was exported from, so that a later export of it replaces the file.
constexpr const char* kAssetAttribute = "user.corvantis.asset";

bool isDiskFull(int e) { return e == ENOSPC || e == EDQUOT || e == EFBIG; }

// Copies in to out; errno is set on failure.
bool copyBytes(int in, int out) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t done = 0; done < got;) {
      ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return false;
      done += put;
    }
  }
}

bool setModified(int fd, double secondsSince1970) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  double whole = std::floor(secondsSince1970);
  times[1].tv_sec = static_cast<time_t>(whole);
  times[1].tv_nsec = static_cast<long>((secondsSince1970 - whole) * 1e9);
  return ::futimens(fd, times) == 0;
}

}  // namespace

namespace {

// A batch is put on the disk once it holds this many files or bytes.
constexpr size_t kBatchFiles = 512;
constexpr size_t kBatchBytes = size_t(512) << 20;

// Where a run notes the folder of an export it is making (the home's caches).
std::string exportNotePath() { return PathUtil::appendingPathComponent(Sandbox::cachesPath(), "export-in-progress"); }

}  // namespace

bool ExportWrite::makeFolder(const std::string& folder, std::string* problem) {
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    *problem = "it is a file, not a folder";
    return false;
  }
  std::string parent = PathUtil::deletingLastPathComponent(folder);
  if (errno == ENOENT && !parent.empty() && parent != folder && parent != "/" && !makeFolder(parent, problem))
    return false;
  // 0777 less the user's file mode mask, as the kernel applies it.
  if (::mkdir(folder.c_str(), 0777) == 0 ||
      (errno == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)))
    return true;
  *problem = std::strerror(errno);
  return false;
}

ExportWrite::Batch::~Batch() {
  for (const Staged& staged : staged_) ::unlinkat(folder_, staged.temporary.c_str(), 0);
}

namespace {

// Makes a temporary file of a new name in the open folder, as mkstemp does in a path's folder.
int openTemporary(int folder, std::string* name) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = kTemporaryPrefix;
    for (int i = 0; i < 6; ++i) *name += kLetters[random() % (sizeof kLetters - 1)];
    int fd = ::openat(folder, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

ExportWrite::Outcome ExportWrite::Batch::add(const std::string& source, const std::string& name,
                                             const std::string& identifier, double modifiedSince1970,
                                             std::string* problem,
                                             const std::function<void(const std::string&)>& named) {
  const std::string target = PathUtil::appendingPathComponent(path_, name);
  auto failWith = [problem](int e, const std::string& what) {
    *problem = what + ": " + std::strerror(e);
    return isDiskFull(e) ? Outcome::diskFull : Outcome::failed;
  };
  Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return failWith(errno, "cannot read " + source);
  std::string temporary;
  Fd out{openTemporary(folder_, &temporary)};
  if (out.fd < 0) {
    // No file can be made in the folder: every further one would fail the same way.
    const int e = errno;
    *problem = std::strerror(e);
    return isDiskFull(e) ? Outcome::diskFull : Outcome::folderRefuses;
  }
  auto discard = [&](int e, const std::string& what) {
    ::unlinkat(folder_, temporary.c_str(), 0);
    return failWith(e, what);
  };
  if (!copyBytes(in.fd, out.fd)) return discard(errno, "cannot write " + target);
  // The user's own file from now on, also when the library's original is read-only.
  struct stat info;
  if (::fstat(in.fd, &info) == 0) ::fchmod(out.fd, (info.st_mode & 07777 & ~S_IXUSR & ~S_IXGRP & ~S_IXOTH) | S_IWUSR);
  // A file system without user attributes still exports (a rerun then writes beside it).
  ::fsetxattr(out.fd, kAssetAttribute, identifier.data(), identifier.size(), 0);
  if (modifiedSince1970 >= 0 && !setModified(out.fd, modifiedSince1970)) return discard(errno, "cannot date " + target);
  staged_.push_back({temporary, name, identifier});
  stagedBytes_ += ::fstat(out.fd, &info) == 0 ? size_t(info.st_size) : 0;
  if (staged_.size() < kBatchFiles && stagedBytes_ < kBatchBytes) return Outcome::written;
  Outcome batch = finish(problem, named);
  return batch == Outcome::written ? Outcome::written : batch;
}

bool ExportWrite::Batch::mayReplace(const std::string& name, const std::string& identifier) const {
  Fd fd{::openat(folder_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  struct stat info {};
  return fd.fd >= 0 && ::fstat(fd.fd, &info) == 0 && S_ISREG(info.st_mode) && replaceable_(fd.fd, identifier);
}

bool ExportWrite::Batch::giveName(const Staged& staged, std::string* problem) {
  const char* temporary = staged.temporary.c_str();
  const char* name = staged.name.c_str();
  const std::string target = PathUtil::appendingPathComponent(path_, staged.name);
  auto replaceable = [&](const char* at) { return mayReplace(at, staged.identifier); };
  auto kept = [&] {
    *problem = target + " came into the folder during the export and is kept: this photo's file is not written";
    ::unlinkat(folder_, temporary, 0);
    return false;
  };
  if (::renameat2(folder_, temporary, folder_, name, RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) {
    // Checked, swapped in whole, then checked again: the file swapped out goes only if it may be
    // replaced, and is otherwise swapped back, so that one that came in between is never lost. The
    // first check keeps the user's file from ever standing under a temporary name, which the next
    // run would remove were this one killed meanwhile.
    if (!replaceable(name)) return kept();
    if (::renameat2(folder_, temporary, folder_, name, RENAME_EXCHANGE) == 0) {
      if (replaceable(temporary)) {
        ::unlinkat(folder_, temporary, 0);
        return true;
      }
      if (::renameat2(folder_, temporary, folder_, name, RENAME_EXCHANGE) == 0) return kept();
      *problem = "cannot put back " + target + " (now " + PathUtil::appendingPathComponent(path_, temporary) +
                 "): " + std::strerror(errno);
      return false;
    }
    if (errno != EINVAL) {
      *problem = "cannot name " + target + ": " + std::strerror(errno);
      ::unlinkat(folder_, temporary, 0);
      return false;
    }
  } else if (errno != EINVAL) {
    *problem = "cannot name " + target + ": " + std::strerror(errno);
    ::unlinkat(folder_, temporary, 0);
    return false;
  }
  // A file system that cannot rename without replacing: checked just before, as closely as it allows.
  struct stat info {};
  if (::fstatat(folder_, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && !replaceable(name)) return kept();
  if (::renameat(folder_, temporary, folder_, name) == 0) return true;
  *problem = "cannot name " + target + ": " + std::strerror(errno);
  ::unlinkat(folder_, temporary, 0);
  return false;
}

ExportWrite::Outcome ExportWrite::Batch::finish(std::string* problem,
                                                const std::function<void(const std::string&)>& named) {
  // The batch's bytes on the disk before any of its files takes its name.
  if (!staged_.empty() && ::syncfs(folder_) != 0) {
    const int e = errno;
    *problem = "cannot write into " + path_ + ": " + std::strerror(e);
    return isDiskFull(e) ? Outcome::diskFull : Outcome::failed;
  }
  Outcome outcome = Outcome::written;
  for (const Staged& staged : staged_) {
    std::string why;
    if (giveName(staged, &why)) {
      named(PathUtil::appendingPathComponent(path_, staged.name));
      continue;
    }
    // Each file that did not take its name, not only the last.
    *problem = outcome == Outcome::failed ? *problem + "; " + why : why;
    outcome = Outcome::failed;
  }
  staged_.clear();
  stagedBytes_ = 0;
  ::fsync(folder_);  // the names
  return outcome;
}

bool ExportWrite::carriesMark(int fd, const std::string& identifier) {
  char mark[512];
  ssize_t n = ::fgetxattr(fd, kAssetAttribute, mark, sizeof mark);
  return n >= 0 && std::string(mark, static_cast<size_t>(n)) == identifier;
}

namespace {

// Removes what an export that was killed left under a temporary name in the open folder.
void removeLeftovers(int folder) {
  int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    if (copy >= 0) ::close(copy);
    return;
  }
  ::rewinddir(dir);  // the copy shares the folder's position
  size_t prefix = std::strlen(kTemporaryPrefix);
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() == prefix + 6 && name.compare(0, prefix, kTemporaryPrefix) == 0)
      ::unlinkat(folder, name.c_str(), 0);
  }
  ::closedir(dir);
}

}  // namespace

// Every export holds its folder shared while it writes; one that can hold it alone knows that the
// temporary files there are no live export's.
void ExportWrite::holdFolder(int folder) {
  if (::flock(folder, LOCK_EX | LOCK_NB) == 0) removeLeftovers(folder);
  ::flock(folder, LOCK_SH);
}

void ExportWrite::beginExportInto(const std::string& folder) {
  const std::string note = exportNotePath();
  ::mkdir(Sandbox::cachesPath().c_str(), 0700);
  Fd out{::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)};
  if (out.fd < 0) return;
  // The folder's absolute path, so that a run from another working folder finds it.
  char* absolute = ::realpath(folder.c_str(), nullptr);
  const std::string path = absolute ? absolute : folder;
  std::free(absolute);
  if (::write(out.fd, path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::unlink(note.c_str());
}

void ExportWrite::endExport() { ::unlink(exportNotePath().c_str()); }

void ExportWrite::removeLeftoversOfKilledExport() {
  const std::string note = exportNotePath();
  Fd in{::open(note.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return;
  std::string folder(4096, '\0');
  ssize_t got = ::read(in.fd, folder.data(), folder.size());
  if (got > 0) {
    folder.resize(static_cast<size_t>(got));
    Fd open{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    // Not while another export writes there: the folder's next export alone removes them.
    if (open.fd >= 0 && ::flock(open.fd, LOCK_EX | LOCK_NB) == 0) removeLeftovers(open.fd);
  }
  ::unlink(note.c_str());
}
