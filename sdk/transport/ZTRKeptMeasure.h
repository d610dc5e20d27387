// What a start of the event store needs to know of the files below the events root, kept between
// processes so that a start on a home with many stored events does not look at each of them.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sdk/transport/ZTRTarget.h"

// What a start measures below the events root: the size of the regular files that no hidden name
// leads to (what the size tracker counts) and the targets that hold events or batches.
struct ZTRStoreMeasure {
  uint64_t size = 0;
  std::set<ZTRTarget> targets;
};

// A small hidden file at the events root holding a ZTRStoreMeasure with the identity (inode) and
// modification time of every folder below the root, the root included. A folder's modification
// time changes whenever an entry is made, removed or renamed in it, and the store writes no file
// in place: so while every folder is as recorded, no file below the root came, went or changed,
// and no temporary file was left behind, and the measure holds. A hidden file is no part of what
// it measures. The file says whether it is valid: the store marks it not valid before a change
// and records the change after it (a store of one event), or leaves it not valid for the rest of
// the process (any other change), so a process killed half-way leaves a file that is not taken.
// All on the store's queue.
class ZTRKeptMeasure {
 public:
  static constexpr const char* kFileName = ".ztr_kept_measure";
  // A start that finds fewer stored files than this walks them rather than keeping a file.
  static constexpr size_t kFilesWorthKeeping = 64;

  explicit ZTRKeptMeasure(std::string root);
  ~ZTRKeptMeasure();
  ZTRKeptMeasure(const ZTRKeptMeasure&) = delete;
  ZTRKeptMeasure& operator=(const ZTRKeptMeasure&) = delete;

  const std::string& root() const { return root_; }
  // The kept measure, when the file is valid and every folder it names is as it recorded; the
  // file then follows the store's changes.
  std::optional<ZTRStoreMeasure> load();
  // A start's walk: beginWalk() before the walk lists the root, noteFolder() for each folder below
  // it (its path relative to the root) before the walk lists that folder. Each folder is looked at
  // before its listing is read, so an entry made or removed in it while or after the walk read it
  // changes it after the look, and the file saved is not taken. Only a file that load() found is
  // followed: making one changes the root after its look.
  void beginWalk();
  void noteFolder(const std::string& path);
  // Records the measure the walk took with the looks noted; the file then follows the store's
  // changes. With no file yet, one is made, not valid, for the next start's walk to record.
  bool save(const ZTRStoreMeasure& measure);
  bool follows() const { return fd_ >= 0 && follows_; }
  // Before a change that record() will describe: the file is marked not valid.
  void willChange();
  // After an event file was written into folder (relative to the root) for target, size being the
  // new measure: the file is valid again. A folder it does not name (a new one) leaves it not
  // valid for the rest of the process.
  void record(const std::string& folder, ZTRTarget target, uint64_t size);
  // Any other change: the file is not valid, and stays so for the rest of the process.
  void stopFollowing();

 private:
  struct Folder {
    std::string path;
    uint64_t inode = 0;
    int64_t seconds = 0;
    int64_t nanoseconds = 0;
  };
  bool stamp(Folder& folder) const;
  bool write();
  void markInvalid();

  std::string root_;
  int fd_ = -1;
  bool follows_ = false;
  bool validOnDisk_ = false;
  size_t length_ = 0;  // of the file's present contents
  ZTRStoreMeasure measure_;
  std::vector<Folder> folders_;
  std::vector<Folder> walked_;  // the looks of the walk under way
  bool walkLooked_ = false;     // every folder the walk met was looked at
};
