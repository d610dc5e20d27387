// The photo library's index: an SQLite file beside the library's folder content that keeps every
// asset's identifier, dates, place, flags and edits and the user albums, mirrored in memory.
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/photos/PhotoPropertiesCache.h"
#include "platform/photos/PhotoRecords.h"

class SQLiteConnection;

// One consistent view of the library; transactions copy it, change the copy and commit it.
struct PhotoLibraryState {
  std::vector<PhotoAssetRecord> assets;  // in the order they joined the library
  std::vector<PhotoAlbumRecord> albums;  // in the order they were made

  // Looked up by position when the positions are current, else by a scan (states being changed).
  const PhotoAssetRecord* asset(const std::string& localIdentifier) const;
  PhotoAssetRecord* asset(const std::string& localIdentifier);
  // Records every asset's position; done before a state is published.
  void reindex();

  std::unordered_map<std::string, size_t> assetPositions;
  const PhotoAlbumRecord* album(const std::string& localIdentifier) const;
  PhotoAlbumRecord* album(const std::string& localIdentifier);
};

class PhotoLibraryIndex {
 public:
  // The hidden folder inside the library folder where earlier versions kept the index, imported
  // copies and renders; a library that has one keeps using it.
  static constexpr const char* kDataFolderName = ".corvantis-photos";

  // Opens the library in folder (made when missing). Media files that the index does not know yet
  // are added with their facts; the files themselves are only read, and nothing is written inside
  // the folder: the index, imported copies and renders live under the application's home, in a
  // folder named after the library folder (so a read-only folder opens too). Files left out are
  // logged with their reason and listed in leftOutFiles(). nullptr with error on failure.
  static std::unique_ptr<PhotoLibraryIndex> open(const std::string& folder, Error* error);
  // Whether indexing a new photo reads all its properties and keeps them for the requests that
  // follow (a listing of every photo reads each file once then), instead of only the facts the
  // index needs. Off by default: a job that reads each photo's bytes anyway would read it twice.
  static void setKeepsPropertiesWhenIndexing(bool keeps);
  static bool keepsPropertiesWhenIndexing();
  // A missing index file is written from an image of what making its tables by SQL writes (its
  // .inc file, made and checked by the photos tests); off, the tables are made by SQL. On by default.
  static void setMakesNewFilesFromImage(bool fromImage);
  ~PhotoLibraryIndex();
  PhotoLibraryIndex(const PhotoLibraryIndex&) = delete;
  PhotoLibraryIndex& operator=(const PhotoLibraryIndex&) = delete;

  const std::string& folder() const { return folder_; }
  const std::string& dataFolder() const { return dataFolder_; }
  // Files of the folder that are not in the library, with why ("empty file", "symbolic link",
  // "not a photo or movie", "unreadable"), from the last look at the folder.
  const std::vector<std::pair<std::string, std::string>>& leftOutFiles() const { return leftOut_; }
  // The folders elsewhere that the folder's symbolic links lead into (resolved paths), from the
  // last look at the folder: their files are the library's too.
  const std::vector<std::string>& linkedFolders() const { return linkedFolders_; }
  std::string originalsFolder() const;
  std::string rendersFolder() const;
  std::string stagingFolder() const;

  std::shared_ptr<const PhotoLibraryState> state() const;

  // Writes the touched assets and albums of next in one SQLite transaction and installs next as the
  // state. New records (row id 0) get their row ids. On failure nothing changes, on disk or in memory.
  bool commit(PhotoLibraryState next, const std::set<std::string>& touchedAssets,
              const std::set<std::string>& touchedAlbums, Error* error);

  // The file an asset shows: its rendered version when edited, else its original.
  std::string displayPath(const PhotoAssetRecord& record) const;
  std::string originalPath(const PhotoAssetRecord& record) const;

  // Removes what a run that ended in the middle of a change left in the library's own folders:
  // files staged for a change, and imported copies and renders that no asset names. Only for a
  // process that alone uses the home, before it changes anything. Returns how many files went.
  size_t removeLeftoverFiles();

  // The photos' properties as last read, kept beside the index (written when the index closes).
  PhotoPropertiesCache& propertiesCache() { return *propertiesCache_; }

  // A fresh local identifier in the platform's form ("UUID/L0/001").
  static std::string newLocalIdentifier();

 private:
  PhotoLibraryIndex();
  // Opens the file and begins the opening transaction (createSchema).
  bool openFile(const std::string& path, Error* error);
  bool createSchema(Error* error);
  bool addSourceColumn(Error* error);
  bool load(Error* error);
  bool indexNewFiles(Error* error);
  // The statements of one commit, each prepared at its first use and run again for every row.
  struct CommitStatements;
  bool writeAsset(PhotoAssetRecord& record, CommitStatements& statements, Error* error);
  bool writeAlbum(PhotoAlbumRecord& album, const PhotoLibraryState& state, CommitStatements& statements, Error* error);

  std::string folder_;
  std::string dataFolder_;
  std::vector<std::pair<std::string, std::string>> leftOut_;
  std::vector<std::string> linkedFolders_;
  // The library's own folders that were not there when it was opened: nothing an earlier run left
  // can be in them.
  std::set<std::string> absentAtOpen_;
  std::unique_ptr<SQLiteConnection> db_;
  std::string journalToRestore_;     // the journal mode after a new file's first transaction
  bool openingTransaction_ = false;  // the schema's transaction, open until the first files are added
  bool newFile_ = false;             // the tables hold no row (just made, or the image unchanged): none to read
  bool fromImage_ = false;           // the file was just written from the image: its tables hold no row
  mutable std::mutex mutex_;         // guards state_
  std::mutex writeMutex_;            // one commit at a time
  std::shared_ptr<const PhotoLibraryState> state_;
  std::unique_ptr<PhotoPropertiesCache> propertiesCache_;
};
