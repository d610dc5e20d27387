// Files written whole and renamed into place whose contents go to disk once, at the end of the
// process, instead of at every write. A killed process loses none of them (the kernel holds what
// was written); the sync at the end covers the loss of power after a normal end, and a burst of
// small writes to the same file (preferences, the keychain, state files) costs one sync, not one
// per write.
#pragma once

#include <cstddef>
#include <string>

namespace PendingFileSyncs {

// What a write of a file with DataWritingSyncAtExit owes the disk.
enum class Owed {
  Now,     // the process is ending: the writer syncs the file itself
  AtExit,  // the file and its folder's entry are synced at the end of the process
  Nothing  // the file is one that this process made
};

// Remembers that the file at path (and its entry in its folder) still has to reach the disk, unless
// the write creates the file (creates: nothing was at path) or replaces a file that such a write
// made: such a file owes the disk nothing. A power cut leaves it missing, empty or whole, and its
// readers meet a missing or empty file on every fresh home already: they start without it, as
// this process did. A file that was there before the process is another matter: a replacement
// that a cut left empty would lose what the file held, so its sync waits for the end.
Owed add(const std::string& path, bool creates);

// Hands over a descriptor of the file that a write has just put at path (after add), so that the
// sync at the end goes through it instead of opening the file again; takes ownership of fd. A
// descriptor of an earlier version of the file is closed. Not kept (closed at once) when path is
// not waiting or too many descriptors are kept already: the file is then synced by its path.
void keepDescriptor(const std::string& path, int fd);

// Puts every remembered file that still exists, and its folder's entries, on disk; forgets them and
// the files this process made (later writes of those are then synced at the end again). A
// file with a kept descriptor that still has a name is synced through it; one removed or replaced
// since its write is looked up by its path, as a file without one.
// Runs by itself once when the process ends normally. Returns the number of files synced.
size_t synchronizeAll();

// How many files wait for their sync.
size_t pendingCount();

}  // namespace PendingFileSyncs
