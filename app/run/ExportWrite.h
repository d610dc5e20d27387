// Writing exported files whole or not at all, in batches, and knowing a file an earlier export wrote.
#pragma once

#include <functional>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ExportWrite {

// An open file descriptor, closed when it goes (none when negative).
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

enum class Outcome {
  written,        // the file is copied whole (on the disk under its name once its batch is done)
  failed,         // this file could not be written (the reason in problem); others may still be
  diskFull,       // the folder's disk (or the user's file-size limit) takes no more: stop exporting
  folderRefuses,  // no file can be made in the folder (its permissions, a read-only disk): stop
};

// Makes the export folder and the folders above it that are missing, with the modes the user's
// file mode mask leaves (as mkdir -p does). False with the reason in problem.
bool makeFolder(const std::string& folder, std::string* problem);

// Exported files given their names in batches, all through the export folder opened once: every
// file is made, named and synced at that folder, so that a folder replaced meanwhile (by a link to
// the library, say) is not followed. Each file is copied into a temporary file there, dated
// (modification time modifiedSince1970, unless negative) and marked as the export of the asset
// identifier; once a batch is full (or at finish) one sync of the folder's disk puts the batch's
// files on the disk and only then does each take its own name. A run killed at any point leaves no
// file half-written under an asset's name, and one sync serves a batch instead of one per file.
// A name is taken only while it is free or holds a file replaceable(fd, identifier) accepts (this
// asset's earlier export) when the file takes it: a file that came there after the name was chosen
// (the user's, another run's) is kept and this asset's file is not written (failed).
class Batch {
 public:
  using Replaceable = std::function<bool(int fd, const std::string& identifier)>;
  // folder: the export folder, open; path names it in messages.
  Batch(int folder, std::string path, Replaceable replaceable)
      : folder_(folder), path_(std::move(path)), replaceable_(std::move(replaceable)) {}
  // Removes the temporary files of a batch not finished.
  ~Batch();
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  // Copies source for the file name in the folder; a full batch is then finished. Calls
  // named(path) for each file that took its name.
  Outcome add(const std::string& source, const std::string& name, const std::string& identifier,
              double modifiedSince1970, std::string* problem, const std::function<void(const std::string&)>& named);
  // Puts every file added on the disk under its name, and the names in the folder on the disk.
  Outcome finish(std::string* problem, const std::function<void(const std::string&)>& named);
  // Whether the file now under name in the folder (a regular file, not a link) may be replaced by
  // the export of the asset identifier: what replaceable says of it.
  bool mayReplace(const std::string& name, const std::string& identifier) const;

 private:
  struct Staged {
    std::string temporary, name, identifier;
  };
  // Gives the staged file its name, unless a file that may not be replaced holds it.
  bool giveName(const Staged& staged, std::string* problem);

  int folder_;  // not owned
  std::string path_;
  Replaceable replaceable_;
  std::vector<Staged> staged_;
  size_t stagedBytes_ = 0;
};

// Whether the open file fd carries the mark an export puts on the file it writes for the asset
// identifier. A file without it is never taken for an earlier export, whatever its bytes: on a file
// system that keeps no marks, a rerun writes beside its earlier files instead of over them.
bool carriesMark(int fd, const std::string& identifier);

// An export in progress is noted in the home, so that whatever run comes next, an export or not,
// removes what it left under temporary names if it was killed: begin notes the folder, end clears
// the note, and removeLeftoversOfKilledExport (at the start of every run) cleans the folder noted.
void beginExportInto(const std::string& folder);
void endExport();
void removeLeftoversOfKilledExport();

// Holds the open folder for this export until it is closed, and removes what an export that was
// killed left there under a temporary name, unless another export is writing into it now (the
// temporary files are then its own).
void holdFolder(int folder);

}  // namespace ExportWrite
