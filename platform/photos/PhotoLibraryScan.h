// The walk over a library folder that finds the files to index: its regular files, and the files
// and folders its symbolic links name (each file once, a link back into a folder already walked
// refused), with the reason for each file left out.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"

struct LibraryScanEntry {
  DirectoryEntry entry;           // relativePath from the library folder, through the links
  const char* leftOut = nullptr;  // why it is left out, or nullptr
};

// Appends what folder holds, in the folder's order (what links lead to after the folder's own
// files), less the paths in known. linkedFolders, when given, gets the folders elsewhere that the
// walk entered through a link, each by its resolved path: they are the library's as much as the
// folder is. False with error when the folder itself cannot be read.
bool scanLibraryFolder(const std::string& folder, const std::set<std::string>& known,
                       std::vector<LibraryScanEntry>* found, Error* error,
                       std::vector<std::string>* linkedFolders = nullptr);
