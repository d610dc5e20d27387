// Saving a change block's requests in one index transaction; files are copied (or moved) in first
// and removed (or put back) when anything fails, so a failed change leaves neither index nor folder
// changed.
#include "platform/photos/PhotoChangeTransaction.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <set>
#include <unistd.h>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/UUID.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHObjectPlaceholder.h"
#include "platform/photos/PhotoFileFacts.h"
#include "platform/photos/PhotoLibraryIndex.h"

namespace {

thread_local PhotoChangeTransaction* tCurrent = nullptr;

Error photosError(int64_t code, const std::string& description) {
  return Error::withDescription(PHPhotosErrorDomain, code, description);
}

Error missingResource(const std::string& path) {
  return photosError(PHPhotosErrorMissingResource, "No readable file at " + path);
}

// Facts of a file that must be of the given kind; the library accepts only what it can show. The
// facts its writer gave are taken as they are (the file is not read again), once they are of the
// kind. present: the caller has just opened the file, so that it need not be looked for again.
std::optional<PhotoFileFacts> factsOfKind(const std::string& path, PHAssetMediaType kind, Error* error,
                                          const std::optional<PhotoFileFacts>& known = std::nullopt,
                                          bool present = false) {
  if (!present && !FileManager::defaultManager()->isReadableFileAtPath(path)) {
    setError(error, missingResource(path));
    return std::nullopt;
  }
  std::optional<PhotoFileFacts> facts;
  if (!known) facts = PhotoFiles::readFacts(path, kind);
  else if (known->mediaType == kind) facts = known;
  if (!facts) {
    setError(error, photosError(PHPhotosErrorInvalidResource, std::string("The file is no ") +
                                                                  (kind == PHAssetMediaTypeVideo ? "movie" : "image") +
                                                                  " the library can hold: " + path));
  }
  return facts;
}

void removeAll(const std::vector<std::string>& paths) {
  auto fm = FileManager::defaultManager();
  for (const auto& p : paths) fm->removeItemAtPath(p);
}

// A file that can be moved into the library as it is: a file of its own, not a link to one, and
// without other names through which the library's original could later be changed.
bool movable(const struct stat& info) { return S_ISREG(info.st_mode) && info.st_nlink == 1; }
bool movable(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && movable(info);
}

// The file a link names (the path itself when it is no link): a link brought into the library is
// copied as the file it names, so that the library's original is a file of its own.
std::string linkTarget(const std::string& path) {
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// A file a creation request brings in: its facts and the library's copy of it, or why it was refused.
struct Incoming {
  std::optional<PhotoFileFacts> facts;
  std::string name;         // in the originals folder
  std::string destination;  // its place in the originals folder; empty when it could not be brought in
  bool moveLater = false;   // to be moved in once every file's facts are read
  bool moved = false;       // the source itself was moved in: it goes back when the change fails
  Error error;
  // The file's contents are put on disk as soon as it is read, beside the other files' (its folder's
  // entry once for all of them, before the index is saved): the file is opened once for it, where a
  // head start of its writeback and a sync after it would open it twice and write it back twice.
  bool refuseUnlessDurable(const std::string& path) {
    if (FileManager::synchronizeFileContents(path, &error)) return true;
    destination.clear();
    return false;
  }

  // A file its writer hands over to be moved in, with its facts: opened once, to find it, to see
  // whether it can be moved as it is (moveLater; else it is copied), and to put its contents on
  // disk. Opened, or refused (missing, or not put on disk: the error says), or a link, which is
  // brought in the usual way as the file it names.
  enum class Open { opened, refused, link };
  Open openToMove(const std::string& path) {
    // (Not blocking: a pipe given in a photo's place opens at once, to be refused as no photo.)
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) return Open::link;
      error = missingResource(path);
      return Open::refused;
    }
    struct stat info {};
    moveLater = ::fstat(fd, &info) == 0 && movable(info);
    int failed = moveLater && ::fdatasync(fd) != 0 ? errno : 0;
    ::close(fd);
    if (failed == 0) return Open::opened;
    error = FileManager::errorForErrno(failed, path, true);
    moveLater = false;
    return Open::refused;
  }
};

// Puts the file of a new asset in its place in the originals folder: moved when it may be, copied
// otherwise (another name for it, or a folder the application may not change, as without the
// option). in.destination is cleared when the file could not be brought in.
void bringFileIn(const PHAssetChangeRequest& request, Incoming& in) {
  auto fm = FileManager::defaultManager();
  if (in.moveLater) {
    in.moved = fm->moveItemAtPath(request.sourceFile(), in.destination);
    if (!in.moved) fm->removeItemAtPath(in.destination);  // a part of a move across file systems
  }
  if (in.moved) return;  // its contents were put on disk before the move (bringIn)
  if (!fm->copyItemAtPath(linkTarget(request.sourceFile()), in.destination, &in.error)) {
    in.destination.clear();
    return;
  }
  std::string copied = in.destination;
  if (!in.refuseUnlessDurable(copied)) fm->removeItemAtPath(copied);
}

// Reads the facts of every new asset's file and copies (or, when the request asks, moves) it into
// the originals folder, several files at a time: each file is read and written by itself, and with
// many photos in one change the library would otherwise spend most of the commit waiting on one file
// after the other.
std::vector<Incoming> bringIn(const std::vector<std::shared_ptr<PHAssetChangeRequest>>& requests,
                              const std::string& originalsFolder) {
  std::vector<Incoming> incoming(requests.size());
  std::vector<size_t> creations;
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i]->kind() == PHAssetChangeRequest::Kind::change) continue;
    creations.push_back(i);
    incoming[i].name = UUID().UUIDString();
  }
  DispatchQueue::concurrentPerform(creations.size(), [&](size_t k) {
    const auto& request = requests[creations[k]];
    Incoming& in = incoming[creations[k]];
    if (request->sourceFile().empty()) {
      in.error = photosError(PHPhotosErrorInvalidResource, "A new asset needs a photo or a video resource");
      return;
    }
    PHAssetMediaType kind =
        request->kind() == PHAssetChangeRequest::Kind::createVideo ? PHAssetMediaTypeVideo : PHAssetMediaTypeImage;
    // A file to be moved is the same file once moved: it is put on disk here, side by side.
    const std::string& source = request->sourceFile();
    auto opened = Incoming::Open::link;
    if (request->movesSourceFile() && request->sourceFileFacts()) opened = in.openToMove(source);
    if (opened == Incoming::Open::refused) return;
    in.facts = factsOfKind(source, kind, &in.error, request->sourceFileFacts(), opened == Incoming::Open::opened);
    if (!in.facts) {
      in.moveLater = false;
      return;
    }
    in.name.push_back('.');
    in.name.append(PhotoFiles::extensionForType(in.facts->uniformTypeIdentifier, source));
    in.destination = PathUtil::appendingPathComponent(originalsFolder, in.name);
    if (opened != Incoming::Open::opened) {
      in.moveLater = request->movesSourceFile() && movable(source);
      if (in.moveLater) in.moveLater = in.refuseUnlessDurable(source);
      else bringFileIn(*request, in);
    } else if (!in.moveLater) {
      bringFileIn(*request, in);
    }
  });
  // Moves go one after the other: a rename from one folder to another holds the file system's
  // rename lock, for which moves made side by side only queue.
  for (size_t i : creations)
    if (incoming[i].moveLater) bringFileIn(*requests[i], incoming[i]);
  return incoming;
}

// What one commit builds: the library's next state, what it touches, and the files it put in place.
struct PendingChange {
  explicit PendingChange(const PhotoLibraryState& state) : next(state) {}

  // Records why the change is refused; answers false for the caller to return.
  bool refuse(Error e) {
    failure = std::move(e);
    return false;
  }

  PhotoLibraryState next;
  std::set<std::string> touchedAssets, touchedAlbums;
  std::vector<std::string> broughtIn;    // every file (and folder) put into the library, made durable before the index
  std::vector<std::string> unsynced;     // those of them whose contents are not on disk yet
  std::vector<std::string> copiedFiles;  // removed again when the change fails
  std::vector<std::pair<std::string, std::string>> movedFiles;  // (in the library, from): put back on failure
  std::vector<std::string> stagedOutputs;                       // removed once the change is saved
  Date now = Date::now();
  Error failure;
};

// Keeps the files the creation requests brought in, to be made durable, or taken out again when the
// change fails.
void keepBroughtIn(const std::vector<Incoming>& incoming,
                   const std::vector<std::shared_ptr<PHAssetChangeRequest>>& requests, PendingChange& change) {
  for (size_t i = 0; i < incoming.size(); ++i) {
    const Incoming& in = incoming[i];
    if (in.destination.empty()) continue;
    change.broughtIn.push_back(in.destination);
    if (in.moved) change.movedFiles.emplace_back(in.destination, requests[i]->sourceFile());
    else change.copiedFiles.push_back(in.destination);
  }
}

// The record of a new asset whose file was brought in.
PhotoAssetRecord newAssetRecord(const PHAssetChangeRequest& request, const Incoming& in, Date now) {
  PhotoAssetRecord r = PhotoFiles::recordFromFacts(*in.facts);
  r.localIdentifier = request.assetLocalIdentifier();
  r.path = PathUtil::appendingPathComponent("Originals", in.name);
  r.inDataFolder = true;
  r.modificationDate = now;
  r.addedDate = now;
  r.originalFilename = PathUtil::lastPathComponent(request.sourceFile());
  r.sourceIdentifier = request.sourceAssetLocalIdentifier();
  return r;
}

// The properties a request sets on its asset: dates, flags and place.
void applyAssetProperties(const PHAssetChangeRequest& request, PhotoAssetRecord& record) {
  if (request.creationDateSet()) record.creationDate = request.creationDate();
  if (request.favorite()) record.favorite = *request.favorite();
  if (request.hidden()) record.hidden = *request.hidden();
  if (request.locationSet()) {
    // The empty location (no usable position) clears the asset's place rather than putting it at 0,0.
    if (request.location() && request.location()->isValid()) {
      const CLLocation& l = *request.location();
      record.location = PhotoLocationRecord{l.coordinate().latitude, l.coordinate().longitude, l.altitude()};
    } else {
      record.location.reset();
    }
  }
}

// Makes one of the library's folders on its first write; a folder made here has its entry in the
// library's data folder synced with the change's files, before the index names anything in it.
bool makeLibraryFolder(const std::string& folder, PendingChange& change, Error* error) {
  auto fm = FileManager::defaultManager();
  bool isDirectory = false;
  if (fm->fileExistsAtPath(folder, &isDirectory) && isDirectory) return true;
  if (!fm->createDirectoryAtPath(folder, false, {}, error)) return false;
  change.broughtIn.push_back(folder);
  return true;
}

// A content-editing output: its rendered file is copied into the renders folder and the asset
// takes the rendering and its adjustment data.
bool applyEditingOutput(const PHAssetChangeRequest& request, const PHContentEditingOutput& output,
                        const PhotoLibraryIndex& index, PhotoAssetRecord& record, PendingChange& change) {
  if (request.kind() != PHAssetChangeRequest::Kind::change) {
    return change.refuse(
        photosError(PHPhotosErrorChangeNotSupported, "A new asset cannot take a content-editing output"));
  }
  if (!output.assetLocalIdentifier().empty() && output.assetLocalIdentifier() != record.localIdentifier) {
    return change.refuse(
        photosError(PHPhotosErrorChangeNotSupported, "The content-editing output belongs to another asset"));
  }
  if (!output.adjustmentData()) {
    return change.refuse(
        photosError(PHPhotosErrorChangeNotSupported, "A content-editing output needs adjustment data"));
  }
  Error e;
  auto facts = factsOfKind(output.renderedContentURL(), record.mediaType, &e);
  if (!facts) return change.refuse(e);
  std::string name = UUID().UUIDString() + "." +
                     PhotoFiles::extensionForType(facts->uniformTypeIdentifier, output.renderedContentURL());
  if (!makeLibraryFolder(index.rendersFolder(), change, &e)) return change.refuse(e);
  std::string destination = PathUtil::appendingPathComponent(index.rendersFolder(), name);
  if (!FileManager::defaultManager()->copyItemAtPath(output.renderedContentURL(), destination, &e))
    return change.refuse(e);
  change.copiedFiles.push_back(destination);
  change.broughtIn.push_back(destination);
  change.unsynced.push_back(destination);
  if (PathUtil::isPathInside(index.stagingFolder(), output.renderedContentURL())) {
    change.stagedOutputs.push_back(output.renderedContentURL());
  }
  record.renderedPath = PathUtil::appendingPathComponent("Renders", name);
  record.renderedTypeIdentifier = facts->uniformTypeIdentifier;
  record.pixelWidth = facts->pixelWidth;
  record.pixelHeight = facts->pixelHeight;
  if (record.mediaType == PHAssetMediaTypeVideo) record.duration = facts->duration;
  const auto& adjustment = *output.adjustmentData();
  record.adjustment =
      PhotoAdjustmentRecord{adjustment.formatIdentifier(), adjustment.formatVersion(), adjustment.data()};
  return true;
}

// The asset requests in order: a new asset's record from its brought-in file, a change to an asset
// in the library (not in the trash), then the properties and editing output the request sets.
bool applyAssetRequests(const std::vector<std::shared_ptr<PHAssetChangeRequest>>& requests,
                        std::vector<Incoming>& incoming, const PhotoLibraryIndex& index, PendingChange& change,
                        PhotoChangeTransaction::Outcome* outcome) {
  for (size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    PhotoAssetRecord* record = nullptr;
    if (request->kind() != PHAssetChangeRequest::Kind::change) {
      Incoming& in = incoming[i];
      if (in.destination.empty()) return change.refuse(in.error);
      PhotoAssetRecord r = newAssetRecord(*request, in, change.now);
      if (outcome) outcome->createdAssets.push_back(r.localIdentifier);
      change.next.assets.push_back(std::move(r));
      record = &change.next.assets.back();
    } else {
      record = change.next.asset(request->assetLocalIdentifier());
      if (!record || record->trashed) {
        return change.refuse(
            photosError(PHPhotosErrorIdentifierNotFound, "No asset " + request->assetLocalIdentifier()));
      }
      record->modificationDate = change.now;
    }
    applyAssetProperties(*request, *record);
    if (const auto& output = request->contentEditingOutput()) {
      if (!applyEditingOutput(*request, *output, index, *record, change)) return false;
    }
    change.touchedAssets.insert(record->localIdentifier);
  }
  return true;
}

// Deleted assets go to the trash and leave every album that held them.
bool applyDeletions(const std::vector<std::string>& deletions, PendingChange& change) {
  for (const auto& id : deletions) {
    PhotoAssetRecord* record = change.next.asset(id);
    if (!record || record->trashed)
      return change.refuse(photosError(PHPhotosErrorIdentifierNotFound, "No asset " + id));
    record->trashed = true;
    record->modificationDate = change.now;
    change.touchedAssets.insert(id);
    for (auto& album : change.next.albums) {
      auto& ids = album.assetIdentifiers;
      auto it = std::find(ids.begin(), ids.end(), id);
      if (it != ids.end()) {
        ids.erase(it);
        change.touchedAlbums.insert(album.localIdentifier);
      }
    }
  }
  return true;
}

// Albums made or changed: their titles, and the assets added to or removed from them.
bool applyAlbumRequests(const std::vector<std::shared_ptr<PHAssetCollectionChangeRequest>>& requests,
                        PendingChange& change) {
  for (const auto& request : requests) {
    PhotoAlbumRecord* album = nullptr;
    if (request->isCreation()) {
      PhotoAlbumRecord a;
      a.localIdentifier = request->collectionLocalIdentifier();
      a.title = request->title();
      change.next.albums.push_back(std::move(a));
      album = &change.next.albums.back();
    } else {
      album = change.next.album(request->collectionLocalIdentifier());
      if (!album) {
        return change.refuse(photosError(PHPhotosErrorChangeNotSupported,
                                         "Only user albums can be changed: " + request->collectionLocalIdentifier()));
      }
      if (request->titleSet()) album->title = request->title();
    }
    for (const auto& id : request->addedIdentifiers()) {
      const PhotoAssetRecord* asset = change.next.asset(id);
      if (!asset || asset->trashed)
        return change.refuse(photosError(PHPhotosErrorIdentifierNotFound, "No asset " + id));
      auto& ids = album->assetIdentifiers;
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    for (const auto& id : request->removedIdentifiers()) {
      auto& ids = album->assetIdentifiers;
      ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
    }
    change.touchedAlbums.insert(album->localIdentifier);
  }
  return true;
}

}  // namespace

PhotoChangeTransaction* PhotoChangeTransaction::current() { return tCurrent; }

PhotoChangeTransaction& PhotoChangeTransaction::require(const char* method) {
  if (!tCurrent) {
    Exception::raise("NSInternalInconsistencyException",
                     std::string(method) +
                         " can only be called from inside of -[PHPhotoLibrary performChanges:completionHandler:]");
  }
  return *tCurrent;
}

PhotoChangeTransaction::Scope::Scope(PhotoChangeTransaction& transaction) : previous(tCurrent) {
  tCurrent = &transaction;
}
PhotoChangeTransaction::Scope::~Scope() { tCurrent = previous; }

bool PhotoChangeTransaction::commit(PhotoLibraryIndex& index, Outcome* outcome, Error* error) {
  auto fm = FileManager::defaultManager();
  PendingChange change(*index.state());

  auto fail = [&](Error e) {
    removeAll(change.copiedFiles);
    for (const auto& [in, from] : change.movedFiles) fm->moveItemAtPath(in, from);
    setError(error, std::move(e));
    return false;
  };

  // The new assets' files are all brought in first; the first refused one in request order fails
  // the change, which removes every copy made.
  bool creates = std::any_of(assetRequests_.begin(), assetRequests_.end(),
                             [](const auto& r) { return r->kind() != PHAssetChangeRequest::Kind::change; });
  if (Error made; creates && !makeLibraryFolder(index.originalsFolder(), change, &made)) return fail(made);
  std::vector<Incoming> incoming = bringIn(assetRequests_, index.originalsFolder());
  keepBroughtIn(incoming, assetRequests_, change);
  if (!applyAssetRequests(assetRequests_, incoming, index, change, outcome) || !applyDeletions(deletions_, change) ||
      !applyAlbumRequests(collectionRequests_, change)) {
    return fail(std::move(change.failure));
  }

  Error e;
  // The files reach the disk before the index that names them (new assets' files did as they came
  // in), and their folders' entries once for all of them.
  if (!FileManager::synchronizeFiles(change.unsynced, &e) || !FileManager::synchronizeFolders(change.broughtIn, &e))
    return fail(e);
  if (!index.commit(std::move(change.next), change.touchedAssets, change.touchedAlbums, &e)) return fail(e);
  removeAll(change.stagedOutputs);
  if (outcome) {
    outcome->changedAssets.assign(change.touchedAssets.begin(), change.touchedAssets.end());
    outcome->changedAlbums.assign(change.touchedAlbums.begin(), change.touchedAlbums.end());
  }
  return true;
}
