// Syncs of many open files at once, for the file manager.
#pragma once

#include <vector>

namespace FileSyncBatch {

// Puts the contents of each open file on disk (as fdatasync does), several of them in flight
// together: the calling thread and a few helper threads each take the next file. The file
// system commits syncs that wait together in one journal commit, and the device merges their
// flushes, where one after the other would cost one each. errors[i] becomes 0 or the errno of
// fds[i]'s sync.
void dataSync(const std::vector<int>& fds, std::vector<int>& errors);

}  // namespace FileSyncBatch
