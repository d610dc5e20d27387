// Writing the library's current versions into a folder.
#include "app/run/LibraryExport.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <unistd.h>
#include <utility>
#include <vector>

#include "app/run/ExportWrite.h"
#include "app/run/PrintableText.h"
#include "platform/foundation/PathUtil.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchOptions.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PhotoFileFacts.h"
#include "platform/photos/PhotoLibraryIndex.h"

namespace {

const char* accessName(PHAuthorizationStatus status) {
  switch (status) {
    case PHAuthorizationStatusDenied: return "the user denied it";
    case PHAuthorizationStatusRestricted: return "it is restricted";
    case PHAuthorizationStatusNotDetermined: return "the user was not asked yet";
    default: return "no access";
  }
}

// An extension as the type it names, so that "JPG", "jpeg" and "jpg" compare equal.
std::string normalExtension(std::string ext) {
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (ext == "jpeg" || ext == "jpe") return "jpg";
  if (ext == "heif" || ext == "hif") return "heic";
  if (ext == "tif") return "tiff";
  if (ext == "qt") return "mov";
  return ext;
}

// The library's own name of an asset's file, when it can stand as a file name.
std::string libraryName(const PhotoAssetRecord& record) {
  std::string name =
      PathUtil::lastPathComponent(record.originalFilename.empty() ? record.path : record.originalFilename);
  return PathUtil::isSafePathComponent(name) ? name : "asset." + PathUtil::pathExtension(record.path);
}

// The asset a user recognises a file by: for a copy the application made, the asset it was made
// from (the copy's own library name is a time and a type), and how many copies away that is.
const PhotoAssetRecord& namingAsset(const PhotoAssetRecord& record, const PhotoLibraryState& state, int* copies) {
  const PhotoAssetRecord* named = &record;
  *copies = 0;
  // Bounded, so that a damaged index with a loop of sources still ends.
  while (!named->sourceIdentifier.empty() && *copies < 16) {
    const PhotoAssetRecord* source = state.asset(named->sourceIdentifier);
    if (!source) break;
    named = source;
    ++*copies;
  }
  return *named;
}

// The file name: the naming asset's name with " copy" for each copy between, and the extension
// that says what the file's bytes are; the library's own extension keeps its spelling ("IMG_1.JPG")
// when it names the right type.
std::pair<std::string, std::string> exportName(const PhotoAssetRecord& record, const PhotoLibraryState& state,
                                               const std::string& shownFile) {
  int copies = 0;
  std::string name = libraryName(namingAsset(record, state, &copies));
  std::string stem = PathUtil::deletingPathExtension(name);
  for (int i = 0; i < copies; ++i) stem += " copy";
  const std::string& type = record.renderedPath.empty() ? record.uniformTypeIdentifier : record.renderedTypeIdentifier;
  std::string wanted = PhotoFiles::extensionForType(type, shownFile);
  std::string own = PathUtil::pathExtension(name);
  return {stem, normalExtension(own) == normalExtension(wanted) ? own : wanted};
}

// The path the kernel reaches through path: absolute, each symbolic link replaced by what it names
// (also one that names nothing yet, which making the folder would follow), "." and ".." read where
// they stand, as the kernel reads them. Past as many links as the kernel follows in one path (a
// loop), the rest is read as written.
std::string resolvedPath(const std::string& path, int* linksLeft) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    std::vector<char> here(4096);
    absolute = PathUtil::appendingPathComponent(::getcwd(here.data(), here.size()) ? here.data() : "/", path);
  }
  std::string base = "/";
  for (size_t start = 0; start < absolute.size();) {
    size_t end = std::min(absolute.find('/', start), absolute.size());
    std::string component = absolute.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      base = PathUtil::deletingLastPathComponent(base);
      if (base.empty()) base = "/";
      continue;
    }
    std::string next = PathUtil::appendingPathComponent(base, component);
    struct stat info {};
    if (*linksLeft > 0 && ::lstat(next.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
      std::vector<char> target(4096);
      ssize_t length = ::readlink(next.c_str(), target.data(), target.size());
      if (length > 0 && static_cast<size_t>(length) < target.size()) {
        --*linksLeft;
        std::string named(target.data(), static_cast<size_t>(length));
        base = resolvedPath(named.front() == '/' ? named : PathUtil::appendingPathComponent(base, named), linksLeft);
        continue;
      }
    }
    base = std::move(next);
  }
  return base;
}

std::string resolvedPath(const std::string& path) {
  int linksLeft = 40;  // as many as the kernel follows in one path
  return resolvedPath(path, &linksLeft);
}

// A file by what it is on its disk, whatever name reaches it (a link, a second hard link).
using FileKey = std::pair<dev_t, ino_t>;
std::optional<FileKey> fileKey(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return FileKey{info.st_dev, info.st_ino};
}

// Every file the library holds: the originals (those in its folder, those its links lead to, its
// imported copies) and the renders of the edited assets.
std::set<FileKey> libraryFiles(PhotoLibraryIndex& index, const PhotoLibraryState& state) {
  std::set<FileKey> keys;
  for (const auto& record : state.assets) {
    for (const std::string& path : {index.originalPath(record), index.displayPath(record)})
      if (auto key = fileKey(path)) keys.insert(*key);
  }
  return keys;
}

// The library's folders, each with what it is to the library.
std::vector<std::pair<std::string, std::string>> libraryPlaces(PhotoLibraryIndex& index) {
  std::vector<std::pair<std::string, std::string>> places{{index.folder(), "the library's folder"}};
  for (const auto& linked : index.linkedFolders())
    places.emplace_back(linked, "a folder the library's links lead into");
  places.emplace_back(index.dataFolder(), "the folder where the library keeps its index, copies and renders");
  return places;
}

std::string refusal(const std::string& folder, const std::string& how, const char* relation, const std::string& what,
                    const std::string& place) {
  return "the export folder " + folder + how + " " + relation + " " + what + " " + place +
         ": an export never writes into the library; choose a folder outside it";
}

// The folders from the open folder up to the root, each by what it is on its disk, so that a mount
// of a folder elsewhere, or any other name of it, reaches the same ones. Empty when the way up
// cannot be read.
std::vector<FileKey> foldersUpFrom(int folder) {
  std::vector<FileKey> keys;
  int current = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
  while (current >= 0) {
    struct stat info {};
    if (::fstat(current, &info) != 0 || keys.size() > 4096) break;
    const FileKey key{info.st_dev, info.st_ino};
    if (!keys.empty() && keys.back() == key) {  // the root is its own parent
      ::close(current);
      return keys;
    }
    keys.push_back(key);
    const int parent = ::openat(current, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ::close(current);
    current = parent;
  }
  if (current >= 0) ::close(current);
  return {};
}

// Why the open folder (the export folder when isTheFolder, else the nearest folder above it that
// exists) may not take an export, compared with the library's folders by what they are on the disk.
// A folder whose way up cannot be read is refused, as it may be the library's.
std::optional<std::string> whyOpenFolderIsRefused(int fd, bool isTheFolder, const std::string& folder) {
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  if (!library) return "no photo library is open";
  const std::vector<FileKey> up = foldersUpFrom(fd);
  if (up.empty()) return "the folders above the export folder " + folder + " cannot be read";
  const std::string how = " (the same folder on the disk)";
  for (const auto& [place, what] : libraryPlaces(library->index())) {
    const int placeFd = ::open(place.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (placeFd < 0) continue;  // a folder that is not there holds no file of the library
    const std::vector<FileKey> placeUp = foldersUpFrom(placeFd);
    ::close(placeFd);
    if (placeUp.empty()) return "the folders above the library's folder " + place + " cannot be read";
    const auto found = std::find(up.begin(), up.end(), placeUp.front());
    const char* relation = found == up.end() ? nullptr : found == up.begin() && isTheFolder ? "is" : "lies inside";
    if (!relation && isTheFolder && std::find(placeUp.begin(), placeUp.end(), up.front()) != placeUp.end())
      relation = "holds";
    if (relation) return refusal(folder, how, relation, what, place);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> LibraryExport::whyFolderIsRefused(const std::string& folder) {
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  if (!library) return "no photo library is open";
  const std::string target = resolvedPath(folder);
  const std::string through = target == PathUtil::standardizingPath(folder) ? "" : " (" + target + ")";
  for (const auto& [place, what] : libraryPlaces(library->index())) {
    const std::string resolved = resolvedPath(place);
    const char* relation = resolved == target                         ? "is"
                           : PathUtil::isPathInside(resolved, target) ? "lies inside"
                           : PathUtil::isPathInside(target, resolved) ? "holds"
                                                                      : nullptr;
    if (relation) return refusal(folder, through, relation, what, place);
  }
  // The paths differ; the folders may still be the same ones (a mount of the library elsewhere).
  std::string existing = target;
  struct stat info {};
  while (::stat(existing.c_str(), &info) != 0 && existing != "/") {
    existing = PathUtil::deletingLastPathComponent(existing);
    if (existing.empty()) existing = "/";
  }
  const int fd = ::open(existing.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;  // a file on the way: making the folder says so
  auto refused = whyOpenFolderIsRefused(fd, existing == target, folder);
  ::close(fd);
  return refused;
}

bool LibraryExport::writeToFolder(const std::string& folder) {
  PHAuthorizationStatus access = PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite);
  if (access != PHAuthorizationStatusAuthorized && access != PHAuthorizationStatusLimited) {
    std::fprintf(stderr, "corvantis: nothing exported: the application has no access to the photo library (%s)\n",
                 accessName(access));
    return false;
  }
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  if (!library) return false;
  if (auto refused = whyFolderIsRefused(folder)) {
    std::fprintf(stderr, "corvantis: %s\n", PrintableText::escaped(*refused).c_str());
    return false;
  }
  std::string problem;
  if (!ExportWrite::makeFolder(folder, &problem)) {
    std::fprintf(stderr, "corvantis: cannot make the export folder %s: %s\n", folder.c_str(), problem.c_str());
    return false;
  }
  // Every file of the export is made and named through the folder opened here, checked once open:
  // a folder swapped meanwhile for a link into the library, or a mount of it, is not followed.
  const ExportWrite::Fd opened{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  const int dir = opened.fd;
  if (dir < 0) {
    std::fprintf(stderr, "corvantis: cannot open the export folder %s: %s\n", folder.c_str(), std::strerror(errno));
    return false;
  }
  if (auto refused = whyOpenFolderIsRefused(dir, true, folder)) {
    std::fprintf(stderr, "corvantis: %s\n", PrintableText::escaped(*refused).c_str());
    return false;
  }
  auto state = library->index().state();
  // A file of the library is never an export's target, whatever its name, bytes or marks.
  const std::set<FileKey> ownFiles = libraryFiles(library->index(), *state);
  auto isEarlierExport = [&ownFiles](int fd, const std::string& identifier) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && !ownFiles.count(FileKey{info.st_dev, info.st_ino}) &&
           ExportWrite::carriesMark(fd, identifier);
  };
  // What the application sees: under limited access, the chosen photos only. Hidden ones are the
  // user's too.
  auto options = std::make_shared<PHFetchOptions>();
  options->setIncludeHiddenAssets(true);
  // What a run killed during its export left under a temporary name goes first, unless another
  // export is writing into the folder now.
  ExportWrite::holdFolder(dir);
  ExportWrite::beginExportInto(folder);
  bool ok = true;
  size_t written = 0;
  std::set<std::string> taken;  // names this run has written
  ExportWrite::Batch batch(dir, folder, isEarlierExport);
  auto named = [&written](const std::string& target) {
    ++written;
    std::printf("Exported %s\n", PrintableText::escaped(target).c_str());
  };
  // A disk that takes no more, or a folder in which no file can be made, stops the export with one
  // message: every further file would fail the same way. The files written whole stay.
  auto stop = [&](ExportWrite::Outcome outcome, const std::string& why) {
    std::string more;
    batch.finish(&more, named);
    ExportWrite::endExport();
    std::fprintf(stderr, "corvantis: the export stopped, the folder %s %s (%s); %zu files were written whole\n",
                 folder.c_str(), outcome == ExportWrite::Outcome::diskFull ? "takes no more" : "cannot be written into",
                 why.c_str(), written);
    return false;
  };
  for (const auto& asset : PHAsset::fetchAssetsWithOptions(options)->objects()) {
    const PhotoAssetRecord* record = state->asset(asset->localIdentifier());
    if (!record) continue;
    std::string source = library->index().displayPath(*record);
    std::pair<std::string, std::string> name = exportName(*record, *state, source);
    const std::string &stem = name.first, &ext = name.second;
    auto nameWith = [&](const std::string& suffix) { return stem + suffix + (ext.empty() ? "" : "." + ext); };
    // A name this run wrote, or a file that is not this asset's earlier export, is taken; a rerun
    // replaces its own earlier file. A link (even one to nothing) is taken too.
    std::string fileName = nameWith("");
    auto occupied = [&](const std::string& file) {
      struct stat info {};
      if (::fstatat(dir, file.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT;
      return !S_ISREG(info.st_mode) || !batch.mayReplace(file, record->localIdentifier);
    };
    for (int n = 2; taken.count(fileName) || occupied(fileName); ++n) fileName = nameWith(" " + std::to_string(n));
    double modified = record->creationDate ? record->creationDate->timeIntervalSince1970() : -1;
    ExportWrite::Outcome outcome = batch.add(source, fileName, record->localIdentifier, modified, &problem, named);
    if (outcome == ExportWrite::Outcome::diskFull || outcome == ExportWrite::Outcome::folderRefuses)
      return stop(outcome, problem);
    if (outcome == ExportWrite::Outcome::failed) {
      std::fprintf(stderr, "corvantis: cannot export %s: %s\n", PrintableText::escaped(fileName).c_str(),
                   PrintableText::escaped(problem).c_str());
      ok = false;
      continue;
    }
    taken.insert(fileName);
  }
  ExportWrite::Outcome last = batch.finish(&problem, named);
  if (last == ExportWrite::Outcome::diskFull) return stop(last, problem);
  if (last != ExportWrite::Outcome::written) {
    std::fprintf(stderr, "corvantis: cannot export into %s: %s\n", folder.c_str(),
                 PrintableText::escaped(problem).c_str());
    ok = false;
  }
  ExportWrite::endExport();
  return ok;
}
