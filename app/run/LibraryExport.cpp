// Writing the library's current versions into a folder.
#include "app/run/LibraryExport.h"

#include <cctype>
#include <cstdio>
#include <set>
#include <utility>

#include "app/run/ExportWrite.h"
#include "app/run/PrintableText.h"
#include "platform/foundation/FileManager.h"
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

}  // namespace

bool LibraryExport::writeToFolder(const std::string& folder) {
  PHAuthorizationStatus access = PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite);
  if (access != PHAuthorizationStatusAuthorized && access != PHAuthorizationStatusLimited) {
    std::fprintf(stderr, "corvantis: nothing exported: the application has no access to the photo library (%s)\n",
                 accessName(access));
    return false;
  }
  auto files = FileManager::defaultManager();
  std::string problem;
  if (!ExportWrite::makeFolder(folder, &problem)) {
    std::fprintf(stderr, "corvantis: cannot make the export folder %s: %s\n", folder.c_str(), problem.c_str());
    return false;
  }
  auto library = PHPhotoLibrary::sharedPhotoLibrary();
  if (!library) return false;
  auto state = library->index().state();
  // What the application sees: under limited access, the chosen photos only. Hidden ones are the
  // user's too.
  auto options = std::make_shared<PHFetchOptions>();
  options->setIncludeHiddenAssets(true);
  // What a run killed during its export left under a temporary name goes first.
  ExportWrite::removeLeftovers(folder);
  ExportWrite::beginExportInto(folder);
  bool ok = true;
  size_t written = 0;
  std::set<std::string> taken;  // names this run has written
  ExportWrite::Batch batch(folder);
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
    // replaces its own earlier file.
    std::string fileName = nameWith(""), target = PathUtil::appendingPathComponent(folder, fileName);
    for (int n = 2; taken.count(fileName) || (files->fileExistsAtPath(target) &&
                                              !ExportWrite::isEarlierExport(target, record->localIdentifier, source));
         ++n) {
      fileName = nameWith(" " + std::to_string(n));
      target = PathUtil::appendingPathComponent(folder, fileName);
    }
    double modified = record->creationDate ? record->creationDate->timeIntervalSince1970() : -1;
    ExportWrite::Outcome outcome = batch.add(source, target, record->localIdentifier, modified, &problem, named);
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
