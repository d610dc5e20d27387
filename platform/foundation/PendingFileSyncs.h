// Files written whole and renamed into place whose contents go to disk once, at the end of the
// process, instead of at every write. A killed process loses none of them (the kernel holds what
// was written); the sync at the end covers the loss of power after a normal end, and a burst of
// small writes to the same file (preferences, the keychain, state files) costs one sync, not one
// per write.
#pragma once

#include <cstddef>
#include <string>

namespace PendingFileSyncs {

// Remembers that the file at path (and its entry in its folder) still has to reach the disk.
// Returns false when the process is already ending: the caller then syncs the file itself.
bool add(const std::string& path);

// Puts every remembered file that still exists, and its folder's entries, on disk; forgets them.
// Runs by itself once when the process ends normally. Returns the number of files synced.
size_t synchronizeAll();

// How many files wait for their sync.
size_t pendingCount();

}  // namespace PendingFileSyncs
