// Writing one exported file whole or not at all, and knowing a file an earlier export wrote.
#pragma once

#include <string>

namespace ExportWrite {

enum class Outcome {
  written,   // the file is in place, complete, flushed to the disk
  failed,    // this file could not be written (the reason in problem); others may still be
  diskFull,  // the folder's disk (or the user's file-size limit) takes no more: stop exporting
};

// Copies source into a temporary file in target's folder, dates it (modification time
// modifiedSince1970, unless negative), marks it as the export of the asset identifier, flushes it
// to the disk and renames it to target, replacing what is there. Nothing is left under a
// temporary name, and target is never seen half-written, whatever the outcome.
Outcome writeFile(const std::string& source, const std::string& target, const std::string& identifier,
                  double modifiedSince1970, std::string* problem);

// Whether path is a file that an earlier export wrote for the asset identifier: marked so, or
// unmarked (a file system that keeps no marks) with the same bytes as source.
bool isEarlierExport(const std::string& path, const std::string& identifier, const std::string& source);

// Removes what an export that was killed left under a temporary name in folder.
void removeLeftovers(const std::string& folder);

// Makes the renames into folder durable.
void syncFolder(const std::string& folder);

}  // namespace ExportWrite
