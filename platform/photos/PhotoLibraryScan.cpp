// Finding a library folder's files, through its symbolic links.
#include "platform/photos/PhotoLibraryScan.h"

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <utility>

#include "platform/foundation/PathUtil.h"
#include "platform/photos/PhotoFileFacts.h"

namespace {

using FileKey = std::pair<dev_t, ino_t>;

std::optional<FileKey> keyOf(const std::string& path, struct stat* info = nullptr) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (info) *info = st;
  return FileKey{st.st_dev, st.st_ino};
}

const char* reasonToLeaveOut(const DirectoryEntry& entry) {
  if (PhotoFiles::mediaTypeForPath(entry.path) == PHAssetMediaTypeUnknown) return "not a photo or movie";
  if (entry.size == 0) return "empty file";
  return nullptr;
}

}  // namespace

bool scanLibraryFolder(const std::string& folder, const std::set<std::string>& known,
                       std::vector<LibraryScanEntry>* found, Error* error, std::vector<std::string>* linkedFolders) {
  auto fm = FileManager::defaultManager();
  // The files the folder holds under their own names (and those indexed before), and the folders
  // walked: a link leads to neither again.
  std::set<FileKey> files, folders;
  if (auto key = keyOf(folder)) folders.insert(*key);
  // What links lead to, kept apart until the folder's own files are all known.
  std::vector<std::pair<LibraryScanEntry, FileKey>> linked;
  std::optional<Error> unreadable;

  std::function<void(const std::string&, const std::string&, bool)> walk =
      [&](const std::string& root, const std::string& prefix, bool viaLink) {
        fm->enumerateDirectory(
            root, DirectoryEnumerationSkipsHiddenFiles,
            [&](const DirectoryEntry& raw) {
              DirectoryEntry entry = raw;
              if (!prefix.empty()) entry.relativePath = prefix + "/" + raw.relativePath;
              struct stat st {};
              if (entry.isDirectory) {
                if (auto key = keyOf(entry.path)) folders.insert(*key);
                return true;
              }
              if (known.count(entry.relativePath)) return true;
              bool throughLink = viaLink;
              if (entry.isSymbolicLink) {
                if (::stat(entry.path.c_str(), &st) != 0) {
                  found->push_back({entry, "symbolic link to nothing"});
                  return true;
                }
                if (S_ISDIR(st.st_mode)) {
                  if (!folders.insert({st.st_dev, st.st_ino}).second) {
                    found->push_back({entry, "symbolic link to a folder already in the library (a loop)"});
                    return true;
                  }
                  if (linkedFolders) {
                    char* resolved = ::realpath(entry.path.c_str(), nullptr);
                    if (resolved) linkedFolders->push_back(resolved);
                    std::free(resolved);
                  }
                  walk(entry.path, entry.relativePath, true);
                  return true;
                }
                if (!S_ISREG(st.st_mode)) {
                  found->push_back({entry, "not a regular file"});
                  return true;
                }
                entry.isSymbolicLink = false;
                entry.isRegularFile = true;
                entry.size = static_cast<uint64_t>(st.st_size);
                throughLink = true;
              } else if (!entry.isRegularFile) {
                found->push_back({entry, "not a regular file"});
                return true;
              } else if (::stat(entry.path.c_str(), &st) != 0) {
                found->push_back({entry, "unreadable"});
                return true;
              }
              FileKey key{st.st_dev, st.st_ino};
              if (throughLink) {
                linked.push_back({LibraryScanEntry{entry, reasonToLeaveOut(entry)}, key});
              } else {
                files.insert(key);
                found->push_back({entry, reasonToLeaveOut(entry)});
              }
              return true;
            },
            [&](const std::string& where, const Error& problem) {
              // The library folder itself cannot be read: that is no empty library.
              if (where == folder) {
                unreadable = problem;
                return false;
              }
              // A folder or file within it: left out, the others are read.
              DirectoryEntry entry;
              entry.path = where;
              entry.relativePath = PathUtil::isPathInside(root, where) && where.size() > root.size()
                                       ? where.substr(root.size() + (root.back() == '/' ? 0 : 1))
                                       : where;
              if (!prefix.empty()) entry.relativePath = prefix + "/" + entry.relativePath;
              found->push_back({entry, "unreadable"});
              return true;
            });
      };
  walk(folder, "", false);
  if (unreadable) {
    if (error)
      *error = Error::withDescription(unreadable->domain(), unreadable->code(),
                                      "The library folder " + folder + " cannot be read (" +
                                          unreadable->localizedDescription() + ")");
    return false;
  }
  // A file a link leads to joins once, unless the folder holds it under its own name. Only then
  // are the files indexed before looked up: a folder without such links costs no look-up of each.
  if (!linked.empty())
    for (const auto& path : known)
      if (auto key = keyOf(PathUtil::appendingPathComponent(folder, path))) files.insert(*key);
  for (auto& [candidate, key] : linked) {
    if (!files.insert(key).second) candidate.leftOut = "symbolic link to a file already in the library";
    found->push_back(std::move(candidate));
  }
  return true;
}
