// The SQLite index of the photo library. Every statement binds its values; no text is spliced into SQL.
#include "platform/photos/PhotoLibraryIndex.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <unistd.h>
#include <unordered_set>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UUID.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PhotoFileFacts.h"
#include "platform/photos/PhotoLibraryScan.h"
#include "platform/sqlite/SQLiteConnection.h"
#include "platform/sqlite/SQLiteFileImage.h"
#include "platform/sqlite/SQLiteJournal.h"
#include "platform/sqlite/SQLiteSchemaStamp.h"
#include "platform/sqlite/SQLiteStatement.h"

namespace {

// The index's tables, as a new index is made with them.
constexpr const char* kSchema = "CREATE TABLE IF NOT EXISTS assets ("
                                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " local_identifier TEXT NOT NULL UNIQUE,"
                                " path TEXT NOT NULL, in_data_folder INTEGER NOT NULL,"
                                " media_type INTEGER NOT NULL, media_subtypes INTEGER NOT NULL,"
                                " creation_date REAL, modification_date REAL, added_date REAL NOT NULL,"
                                " latitude REAL, longitude REAL, altitude REAL,"
                                " favorite INTEGER NOT NULL, hidden INTEGER NOT NULL, trashed INTEGER NOT NULL,"
                                " pixel_width INTEGER NOT NULL, pixel_height INTEGER NOT NULL, duration REAL NOT NULL,"
                                " original_filename TEXT NOT NULL, uniform_type TEXT NOT NULL,"
                                " rendered_path TEXT NOT NULL, rendered_type TEXT NOT NULL,"
                                " adjustment_format TEXT, adjustment_version TEXT, adjustment_data BLOB,"
                                // Last, where adding it to an older index puts it, so that every index has one layout.
                                " source_identifier TEXT NOT NULL DEFAULT '');"
                                "CREATE TABLE IF NOT EXISTS albums ("
                                " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                                " local_identifier TEXT NOT NULL UNIQUE, title TEXT NOT NULL);"
                                "CREATE TABLE IF NOT EXISTS album_assets ("
                                " album_id INTEGER NOT NULL REFERENCES albums(id) ON DELETE CASCADE,"
                                " asset_id INTEGER NOT NULL REFERENCES assets(id) ON DELETE CASCADE,"
                                " position INTEGER NOT NULL, PRIMARY KEY (album_id, asset_id));";

#include "platform/photos/PhotoLibraryIndexFileImage.inc"

constexpr SQLiteFileImage kNewFileImage{kNewFileImageSize, kNewFileImageRuns};

constexpr const char* kIndexFileName = "index.sqlite";
constexpr const char* kPropertiesCacheFileName = "properties.cache";

Error sqliteError(const SQLiteConnection& db, const std::string& what) {
  std::string message = what + ": " + db.errorMessage();
  return Error::withDescription(PHPhotosErrorDomain, PHPhotosErrorInternalError, message);
}

// Dates are stored as seconds since 1970; a missing one is NULL.
void bindDate(SQLiteStatement& s, int index, const std::optional<Date>& date) {
  if (date) s.bindReal(index, date->timeIntervalSince1970());
  else s.bindNull(index);
}

std::optional<Date> dateAt(const SQLiteStatement& s, int column) {
  return s.isNull(column) ? std::nullopt : std::optional<Date>(Date(s.real(column)));
}

bool exec(SQLiteConnection& db, const char* sql, Error* error, const char* what) {
  std::string text;
  if (db.exec(sql, &text) != SQLiteStatement::kOk) {
    setError(error,
             Error::withDescription(PHPhotosErrorDomain, PHPhotosErrorInternalError, std::string(what) + ": " + text));
    return false;
  }
  return true;
}

}  // namespace

const PhotoAssetRecord* PhotoLibraryState::asset(const std::string& id) const {
  auto it = assetPositions.find(id);
  if (it != assetPositions.end() && it->second < assets.size() && assets[it->second].localIdentifier == id) {
    return &assets[it->second];
  }
  for (const auto& a : assets)
    if (a.localIdentifier == id) return &a;
  return nullptr;
}
PhotoAssetRecord* PhotoLibraryState::asset(const std::string& id) {
  return const_cast<PhotoAssetRecord*>(static_cast<const PhotoLibraryState*>(this)->asset(id));
}
void PhotoLibraryState::reindex() {
  assetPositions.clear();
  for (size_t i = 0; i < assets.size(); ++i) assetPositions.emplace(assets[i].localIdentifier, i);
}
const PhotoAlbumRecord* PhotoLibraryState::album(const std::string& id) const {
  for (const auto& a : albums)
    if (a.localIdentifier == id) return &a;
  return nullptr;
}
PhotoAlbumRecord* PhotoLibraryState::album(const std::string& id) {
  for (auto& a : albums)
    if (a.localIdentifier == id) return &a;
  return nullptr;
}

std::string PhotoLibraryIndex::newLocalIdentifier() { return UUID().UUIDString() + "/L0/001"; }

namespace {

// The library's own folder under the application's home: the folder's name and a stable hash of its
// full path, so that two folders of the same name never share an index.
std::string dataFolderFor(const std::string& folder) {
  uint64_t hash = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : folder) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char key[17];
  std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
  std::string name = PathUtil::lastPathComponent(folder);
  if (name.empty() || name == "/") name = "root";
  std::string base = PathUtil::appendingPathComponent(HomeDirectory(), "Library/Application Support/PhotoLibraries");
  return PathUtil::appendingPathComponent(base, name + "-" + key);
}

}  // namespace

std::string PhotoLibraryIndex::originalsFolder() const {
  return PathUtil::appendingPathComponent(dataFolder(), "Originals");
}
std::string PhotoLibraryIndex::rendersFolder() const {
  return PathUtil::appendingPathComponent(dataFolder(), "Renders");
}
std::string PhotoLibraryIndex::stagingFolder() const {
  return PathUtil::appendingPathComponent(dataFolder(), "Staging");
}

std::string PhotoLibraryIndex::originalPath(const PhotoAssetRecord& r) const {
  return PathUtil::appendingPathComponent(r.inDataFolder ? dataFolder() : folder_, r.path);
}

std::string PhotoLibraryIndex::displayPath(const PhotoAssetRecord& r) const {
  if (!r.renderedPath.empty()) return PathUtil::appendingPathComponent(dataFolder(), r.renderedPath);
  return originalPath(r);
}

namespace {
std::atomic<bool> gKeepsPropertiesWhenIndexing{false};
std::atomic<bool> gMakesNewFilesFromImage{true};
}  // namespace

void PhotoLibraryIndex::setMakesNewFilesFromImage(bool fromImage) { gMakesNewFilesFromImage = fromImage; }
void PhotoLibraryIndex::setKeepsPropertiesWhenIndexing(bool keeps) { gKeepsPropertiesWhenIndexing = keeps; }
bool PhotoLibraryIndex::keepsPropertiesWhenIndexing() { return gKeepsPropertiesWhenIndexing; }

std::unique_ptr<PhotoLibraryIndex> PhotoLibraryIndex::open(const std::string& folder, Error* error) {
  auto fm = FileManager::defaultManager();
  std::unique_ptr<PhotoLibraryIndex> index(new PhotoLibraryIndex());
  index->folder_ = PathUtil::standardizingPath(folder);
  std::string legacy = PathUtil::appendingPathComponent(index->folder_, kDataFolderName);
  index->dataFolder_ = fm->fileExistsAtPath(PathUtil::appendingPathComponent(legacy, kIndexFileName))
                           ? legacy
                           : dataFolderFor(index->folder_);
  // The originals, renders and staging folders are made when first written into (a library that
  // is only listed never needs them), but a file in the way of one is refused here all the same.
  for (const std::string& f : {index->folder_, index->dataFolder(), index->originalsFolder(), index->rendersFolder(),
                               index->stagingFolder()}) {
    bool isDirectory = false;
    if (fm->fileExistsAtPath(f, &isDirectory)) {
      if (!isDirectory) {
        setError(error,
                 Error::withDescription(PHPhotosErrorDomain, PHPhotosErrorInvalidResource, f + " is not a folder"));
        return nullptr;
      }
      continue;
    }
    if (f == index->folder_ || f == index->dataFolder()) {
      if (!fm->createDirectoryAtPath(f, true, {}, error)) return nullptr;
    } else {
      index->absentAtOpen_.insert(f);
    }
  }
  std::string dbPath = PathUtil::appendingPathComponent(index->dataFolder(), kIndexFileName);
  if (!index->openFile(dbPath, error)) return nullptr;
  index->propertiesCache_ = std::make_unique<PhotoPropertiesCache>(
      PathUtil::appendingPathComponent(index->dataFolder(), kPropertiesCacheFileName));
  if (!index->load(error) || !index->indexNewFiles(error)) return nullptr;
  if (index->journalToRestore_.empty()) return index;
  // Every later change is written through the journal again. The new file's folder is synced once
  // its first commit holds photos, as the journal's making synced it before.
  if (!SQLiteJournal::restore(*index->db_, index->journalToRestore_)) {
    setError(error, sqliteError(*index->db_, "Restoring the photo library index's journal"));
    return nullptr;
  }
  if (!index->state()->assets.empty() && !FileManager::synchronizeFolders({dbPath}, error)) return nullptr;
  return index;
}

bool PhotoLibraryIndex::openFile(const std::string& path, Error* error) {
  for (int attempt = 0;; ++attempt) {
    // A missing file is written from the image (which fails, leaving the file to SQL, when another
    // open made one meanwhile or the disk is full).
    struct stat st {};
    fromImage_ = gMakesNewFilesFromImage && ::lstat(path.c_str(), &st) != 0 && errno == ENOENT &&
                 kNewFileImage.writeNewFile(path);
    if (db_->open(path, {.threading = SQLiteThreading::Serialized}) != SQLiteStatement::kOk) {
      setError(error, sqliteError(*db_, "Opening the photo library index"));
      return false;
    }
    db_->setBusyTimeout(5000);
    if (createSchema(error)) return true;
    // A new index's first commit, written without a journal (createSchema), cut short by a kill
    // leaves a file SQLite refuses, which held nothing yet; so does an image that a loss of power
    // kept from the disk before its first commit: it is made again, once.
    if (attempt > 0 || !kNewFileImage.leftHalfWritten(path, *db_)) return false;
    db_->close();
    SystemLog::logf("The photo library index %s was left half written; it is made again", path.c_str());
    if (::unlink(path.c_str()) != 0) return false;
  }
}

PhotoLibraryIndex::PhotoLibraryIndex() : db_(std::make_unique<SQLiteConnection>()) {}

PhotoLibraryIndex::~PhotoLibraryIndex() {
  // The properties of the files the assets show now are kept; those of files gone are dropped.
  if (propertiesCache_ && state_ && propertiesCache_->hasChanges()) {
    std::unordered_set<std::string> shown;
    for (const auto& record : state_->assets) {
      shown.insert(displayPath(record));
      if (!record.renderedPath.empty()) shown.insert(originalPath(record));
    }
    propertiesCache_->save(shown);
  }
}

bool PhotoLibraryIndex::createSchema(Error* error) {
  // A new index's tables (and an older index's new column) are made in one transaction, which stays
  // open while the folder's new files are added: a new index is made and filled with one commit and
  // its syncs, not one for the tables and one for the files. An index marked as made with these
  // tables, whose schema is unchanged since, is not made again (SQLiteSchemaStamp.h).
  if (!exec(*db_, "PRAGMA foreign_keys = ON; BEGIN;", error, "Preparing the photo library index")) return false;
  bool ok = SQLiteSchemaStamp::holds(*db_, kSchema);
  // A file written from the image holds its tables and the mark, and no row; so does one written so
  // by an earlier run and never committed into (an empty library's), which is read as new: nothing
  // is read back from it. Such a file may have lost blocks to a loss of power (its pages then read
  // as zeros, behind a first page that still reads well): it is refused, to be made again.
  newFile_ = fromImage_;
  auto match = ok && !fromImage_ ? kNewFileImage.matchFile(*db_) : SQLiteFileImage::Match::Other;
  if (match == SQLiteFileImage::Match::LostBlocks) {
    exec(*db_, "ROLLBACK", nullptr, "");
    setError(error, Error::withDescription(PHPhotosErrorDomain, PHPhotosErrorInternalError,
                                           "The photo library index lost its first write"));
    return false;
  }
  if (match == SQLiteFileImage::Match::Same) newFile_ = true;
  if (!ok) {
    // A new index's first transaction (its tables and the folder's files) is written without a
    // journal: the commit syncs the file once instead of a journal, its folder and the file again.
    // Asked inside the transaction, before it writes: the file is locked once for all of it.
    // A file that held no page gets its tables from kSchema alone, the source column with them.
    newFile_ = SQLiteJournal::holdsNoPage(*db_);
    journalToRestore_ = SQLiteJournal::offForNewFile(*db_);
    ok = exec(*db_, kSchema, error, "Preparing the photo library index") && (newFile_ || addSourceColumn(error));
    // Without the mark (it could not be written) the next open makes sure of the tables again.
    if (ok) SQLiteSchemaStamp::mark(*db_, kSchema);
  }
  if (!ok && db_->inTransaction()) exec(*db_, "ROLLBACK", nullptr, "");
  openingTransaction_ = ok;
  return ok;
}

// Indexes written before copies kept their source get the column, empty for every asset they hold
// (a new index is made with it, without a schema change of its own).
bool PhotoLibraryIndex::addSourceColumn(Error* error) {
  SQLiteStatement columns(*db_, "SELECT 1 FROM pragma_table_info('assets') WHERE name = 'source_identifier'");
  if (!columns.ok()) {
    setError(error, sqliteError(*db_, "Reading the photo library index"));
    return false;
  }
  if (columns.step() == SQLiteStatement::kRow) return true;
  return exec(*db_, "ALTER TABLE assets ADD COLUMN source_identifier TEXT NOT NULL DEFAULT ''", error,
              "Preparing the photo library index");
}

bool PhotoLibraryIndex::load(Error* error) {
  auto state = std::make_shared<PhotoLibraryState>();
  std::map<int64_t, std::string> idByRow;
  // Tables made in this transaction hold no row: nothing is read back (which would prepare three
  // statements and parse the new schema).
  if (!newFile_) {
    SQLiteStatement s(
        *db_, "SELECT id, local_identifier, path, in_data_folder, media_type, media_subtypes, creation_date,"
              " modification_date, added_date, latitude, longitude, altitude, favorite, hidden, trashed, pixel_width,"
              " pixel_height, duration, original_filename, uniform_type, rendered_path, rendered_type,"
              " adjustment_format, adjustment_version, adjustment_data, source_identifier FROM assets ORDER BY id");
    if (!s.ok()) {
      setError(error, sqliteError(*db_, "Reading the photo library index"));
      return false;
    }
    int rc;
    while ((rc = s.step()) == SQLiteStatement::kRow) {
      PhotoAssetRecord r;
      r.rowID = s.integer(0);
      r.localIdentifier = s.text(1);
      r.path = s.text(2);
      r.inDataFolder = s.integer(3) != 0;
      r.mediaType = static_cast<PHAssetMediaType>(s.integer(4));
      r.mediaSubtypes = static_cast<PHAssetMediaSubtype>(s.integer(5));
      r.creationDate = dateAt(s, 6);
      r.modificationDate = dateAt(s, 7);
      r.addedDate = Date(s.real(8));
      if (!s.isNull(9) && !s.isNull(10)) r.location = PhotoLocationRecord{s.real(9), s.real(10), s.real(11)};
      r.favorite = s.integer(12) != 0;
      r.hidden = s.integer(13) != 0;
      r.trashed = s.integer(14) != 0;
      r.pixelWidth = s.integer(15);
      r.pixelHeight = s.integer(16);
      r.duration = s.real(17);
      r.originalFilename = s.text(18);
      r.uniformTypeIdentifier = s.text(19);
      r.renderedPath = s.text(20);
      r.renderedTypeIdentifier = s.text(21);
      if (!s.isNull(22)) r.adjustment = PhotoAdjustmentRecord{s.text(22), s.text(23), s.blob(24)};
      r.sourceIdentifier = s.text(25);
      idByRow[r.rowID] = r.localIdentifier;
      state->assets.push_back(std::move(r));
    }
    if (rc != SQLiteStatement::kDone) {
      setError(error, sqliteError(*db_, "Reading the photo library index"));
      return false;
    }
  }
  if (!newFile_) {
    SQLiteStatement s(*db_, "SELECT id, local_identifier, title FROM albums ORDER BY id");
    if (!s.ok()) {
      setError(error, sqliteError(*db_, "Reading the photo library albums"));
      return false;
    }
    std::map<int64_t, size_t> albumByRow;
    while (s.step() == SQLiteStatement::kRow) {
      PhotoAlbumRecord a;
      a.rowID = s.integer(0);
      a.localIdentifier = s.text(1);
      a.title = s.text(2);
      albumByRow[a.rowID] = state->albums.size();
      state->albums.push_back(std::move(a));
    }
    // A membership names an album and an asset of the library, and counts only when both are known:
    // without either there is none to read.
    SQLiteStatement m;
    if (!albumByRow.empty() && !idByRow.empty()) {
      m = SQLiteStatement(*db_, "SELECT album_id, asset_id FROM album_assets ORDER BY album_id, position");
      if (!m.ok()) {
        setError(error, sqliteError(*db_, "Reading the photo library albums"));
        return false;
      }
    }
    while (m.ok() && m.step() == SQLiteStatement::kRow) {
      auto album = albumByRow.find(m.integer(0));
      auto asset = idByRow.find(m.integer(1));
      if (album != albumByRow.end() && asset != idByRow.end())
        state->albums[album->second].assetIdentifiers.push_back(asset->second);
    }
  }
  state->reindex();
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
  return true;
}

bool PhotoLibraryIndex::indexNewFiles(Error* error) {
  auto current = state();
  std::set<std::string> known;
  for (const auto& a : current->assets)
    if (!a.inDataFolder) known.insert(a.path);
  std::vector<PhotoAssetRecord> added;
  std::set<std::string> touched;
  leftOut_.clear();
  auto leaveOut = [this](const DirectoryEntry& entry, const std::string& reason) {
    leftOut_.emplace_back(entry.relativePath, reason);
    SystemLog::logf("Left out of the library: %s (%s)", entry.relativePath.c_str(), reason.c_str());
  };
  // The folder is looked at first; the new files' facts are then read on several threads at once
  // (reading a file's facts touches nothing shared but the properties kept), and the files join in
  // the folder's order. Where the run asks for it, a photo is read whole then and its properties are
  // kept as a request for them would keep them: a listing that follows answers from them instead of
  // reading the file again.
  struct Candidate {
    DirectoryEntry entry;
    const char* leftOut = nullptr;
    std::optional<PhotoFileFacts> facts;
    std::string whyNot;
  };
  std::vector<Candidate> candidates;
  std::vector<LibraryScanEntry> found;
  linkedFolders_.clear();
  if (!scanLibraryFolder(folder_, known, &found, error, &linkedFolders_)) {
    if (std::exchange(openingTransaction_, false)) exec(*db_, "ROLLBACK", nullptr, "");
    return false;
  }
  candidates.reserve(found.size());
  added.reserve(found.size());
  for (auto& f : found) candidates.push_back(Candidate{std::move(f.entry), f.leftOut, std::nullopt, {}});
  constexpr size_t kLanes = 4;
  bool keep = keepsPropertiesWhenIndexing();
  DispatchQueue::concurrentPerform(
      candidates.size(),
      [&](size_t i) {
        Candidate& candidate = candidates[i];
        if (candidate.leftOut) return;
        // The version is taken before the reading, so that a file changed meanwhile is not kept
        // with properties read from its next version under the key of the one before.
        auto key = keep ? PhotoPropertiesCache::keyOfFile(candidate.entry.path) : std::nullopt;
        std::shared_ptr<CGImageSource> source;
        candidate.facts = PhotoFiles::readFacts(candidate.entry.path, PHAssetMediaTypeUnknown, &candidate.whyNot,
                                                keep ? &source : nullptr);
        if (candidate.facts && key && source && source->count() > 0 && source->byteSize() == key->size)
          propertiesCache_->store(PathUtil::appendingPathComponent(folder_, candidate.entry.relativePath), *key,
                                  source->type(), source->properties(), true);
      },
      kLanes);
  for (Candidate& candidate : candidates) {
    const DirectoryEntry& entry = candidate.entry;
    if (candidate.leftOut) {
      leaveOut(entry, candidate.leftOut);
      continue;
    }
    auto& facts = candidate.facts;
    if (!facts) {
      leaveOut(entry, candidate.whyNot.empty() ? "unreadable" : candidate.whyNot);  // left out, not fatal
      continue;
    }
    PhotoAssetRecord r = PhotoFiles::recordFromFacts(*facts);
    r.localIdentifier = newLocalIdentifier();
    r.path = entry.relativePath;
    r.modificationDate = facts->modificationDate;
    r.addedDate = Date::now();
    r.originalFilename = entry.name;
    touched.insert(r.localIdentifier);
    added.push_back(std::move(r));
  }
  if (touched.empty()) {
    if (!std::exchange(openingTransaction_, false) || exec(*db_, "COMMIT", error, "Preparing the photo library index"))
      return true;
    exec(*db_, "ROLLBACK", nullptr, "");
    return false;
  }
  // The state is copied only when files join it: a folder listed before has none to add.
  PhotoLibraryState next = *current;
  next.assets.reserve(next.assets.size() + added.size());
  next.assets.insert(next.assets.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  return commit(std::move(next), touched, {}, error);
}

struct PhotoLibraryIndex::CommitStatements {
  SQLiteStatement insertAsset, updateAsset, insertAlbum, updateAlbum, clearAlbum, insertAlbumAsset;
};

namespace {

// The statement ready to run with new bindings: prepared on its first use, else reset.
SQLiteStatement* ready(SQLiteStatement& statement, const SQLiteConnection& db, const char* sql) {
  if (statement.ok()) statement.reset();
  else statement = SQLiteStatement(db, sql, SQLiteStatement::kPersistent);
  return statement.ok() ? &statement : nullptr;
}

}  // namespace

bool PhotoLibraryIndex::writeAsset(PhotoAssetRecord& r, CommitStatements& statements, Error* error) {
  const char* sql =
      r.rowID == 0
          ? "INSERT INTO assets (local_identifier, path, in_data_folder, media_type, media_subtypes, creation_date,"
            " modification_date, added_date, latitude, longitude, altitude, favorite, hidden, trashed, pixel_width,"
            " pixel_height, duration, original_filename, uniform_type, rendered_path, rendered_type, adjustment_format,"
            " adjustment_version, adjustment_data, source_identifier) VALUES "
            "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,"
            "?14,?15,?16,?17,?18,?19,?20,?21,?22,?23,?24,?25)"
          : "UPDATE assets SET local_identifier=?1, path=?2, in_data_folder=?3, media_type=?4, media_subtypes=?5,"
            " creation_date=?6, modification_date=?7, added_date=?8, latitude=?9, longitude=?10, altitude=?11,"
            " favorite=?12, hidden=?13, trashed=?14, pixel_width=?15, pixel_height=?16, duration=?17,"
            " original_filename=?18, uniform_type=?19, rendered_path=?20, rendered_type=?21, adjustment_format=?22,"
            " adjustment_version=?23, adjustment_data=?24, source_identifier=?25 WHERE id=?26";
  SQLiteStatement* statement = ready(r.rowID == 0 ? statements.insertAsset : statements.updateAsset, *db_, sql);
  if (!statement) {
    setError(error, sqliteError(*db_, "Writing an asset"));
    return false;
  }
  SQLiteStatement& s = *statement;
  s.bindText(1, r.localIdentifier);
  s.bindText(2, r.path);
  s.bindInteger(3, int64_t(r.inDataFolder));
  s.bindInteger(4, int64_t(r.mediaType));
  s.bindInteger(5, int64_t(r.mediaSubtypes));
  bindDate(s, 6, r.creationDate);
  bindDate(s, 7, r.modificationDate);
  s.bindReal(8, r.addedDate.timeIntervalSince1970());
  if (r.location) {
    s.bindReal(9, r.location->latitude);
    s.bindReal(10, r.location->longitude);
    s.bindReal(11, r.location->altitude);
  } else {
    s.bindNull(9);
    s.bindNull(10);
    s.bindNull(11);
  }
  s.bindInteger(12, int64_t(r.favorite));
  s.bindInteger(13, int64_t(r.hidden));
  s.bindInteger(14, int64_t(r.trashed));
  s.bindInteger(15, r.pixelWidth);
  s.bindInteger(16, r.pixelHeight);
  s.bindReal(17, r.duration);
  s.bindText(18, r.originalFilename);
  s.bindText(19, r.uniformTypeIdentifier);
  s.bindText(20, r.renderedPath);
  s.bindText(21, r.renderedTypeIdentifier);
  if (r.adjustment) {
    s.bindText(22, r.adjustment->formatIdentifier);
    s.bindText(23, r.adjustment->formatVersion);
    s.bindBlob(24, r.adjustment->data);
  } else {
    s.bindNull(22);
    s.bindNull(23);
    s.bindNull(24);
  }
  s.bindText(25, r.sourceIdentifier);
  if (r.rowID != 0) s.bindInteger(26, r.rowID);
  if (!s.run()) {
    setError(error, sqliteError(*db_, "Writing an asset"));
    return false;
  }
  if (r.rowID == 0) r.rowID = db_->lastInsertRowID();
  return true;
}

bool PhotoLibraryIndex::writeAlbum(PhotoAlbumRecord& a, const PhotoLibraryState& state, CommitStatements& statements,
                                   Error* error) {
  auto failed = [&] {
    setError(error, sqliteError(*db_, "Writing an album"));
    return false;
  };
  if (a.rowID == 0) {
    SQLiteStatement* s =
        ready(statements.insertAlbum, *db_, "INSERT INTO albums (local_identifier, title) VALUES (?1, ?2)");
    if (!s) return failed();
    s->bindText(1, a.localIdentifier);
    s->bindText(2, a.title);
    if (!s->run()) return failed();
    a.rowID = db_->lastInsertRowID();
  } else {
    SQLiteStatement* s = ready(statements.updateAlbum, *db_, "UPDATE albums SET title = ?1 WHERE id = ?2");
    if (!s) return failed();
    s->bindText(1, a.title);
    s->bindInteger(2, a.rowID);
    if (!s->run()) return failed();
  }
  SQLiteStatement* clear = ready(statements.clearAlbum, *db_, "DELETE FROM album_assets WHERE album_id = ?1");
  if (!clear) return failed();
  clear->bindInteger(1, a.rowID);
  if (!clear->run()) return failed();
  int64_t position = 0;
  for (const auto& id : a.assetIdentifiers) {
    const PhotoAssetRecord* asset = state.asset(id);
    if (!asset || asset->rowID == 0) {
      setError(error, Error::withDescription(PHPhotosErrorDomain, PHPhotosErrorIdentifierNotFound, "No asset " + id));
      return false;
    }
    SQLiteStatement* s = ready(statements.insertAlbumAsset, *db_,
                               "INSERT INTO album_assets (album_id, asset_id, position) VALUES (?1, ?2, ?3)");
    if (!s) return failed();
    s->bindInteger(1, a.rowID);
    s->bindInteger(2, asset->rowID);
    s->bindInteger(3, position++);
    if (!s->run()) return failed();
  }
  return true;
}

bool PhotoLibraryIndex::commit(PhotoLibraryState next, const std::set<std::string>& touchedAssets,
                               const std::set<std::string>& touchedAlbums, Error* error) {
  std::lock_guard<std::mutex> writeLock(writeMutex_);
  // The first change of an index being opened is written in the transaction its opening began.
  bool begun = std::exchange(openingTransaction_, false);
  if (!begun && !exec(*db_, "BEGIN IMMEDIATE", error, "Starting a photo library change")) return false;
  bool ok = true;
  CommitStatements statements;
  for (auto& a : next.assets) {
    if (!touchedAssets.count(a.localIdentifier)) continue;
    if (!(ok = writeAsset(a, statements, error))) break;
  }
  if (ok) {
    for (auto& album : next.albums) {
      if (!touchedAlbums.count(album.localIdentifier)) continue;
      if (!(ok = writeAlbum(album, next, statements, error))) break;
    }
  }
  if (!ok || !exec(*db_, "COMMIT", error, "Saving a photo library change")) {
    exec(*db_, "ROLLBACK", nullptr, "");
    return false;
  }
  next.reindex();
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = std::make_shared<const PhotoLibraryState>(std::move(next));
  return true;
}

std::shared_ptr<const PhotoLibraryState> PhotoLibraryIndex::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}
