// Syncs of many open files handed to the kernel at once, for the file manager.
#pragma once

#include <vector>

namespace FileSyncBatch {

// Puts the contents of each open file on disk (as fdatasync does), all of them in flight together so
// that the file system and the device merge their flushes, with no thread of ours per file: the
// kernel runs each sync on its own workers. errors[i] becomes 0 or the errno of fds[i]'s sync.
// Returns false, having done nothing, when the kernel takes no such batch; the caller then syncs
// the files itself.
bool dataSync(const std::vector<int>& fds, std::vector<int>& errors);

}  // namespace FileSyncBatch
