// The clean-up at the start of a run: files a run that ended during a change left behind.
#include <set>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/SystemLog.h"
#include "platform/photos/PhotoLibraryIndex.h"

size_t PhotoLibraryIndex::removeLeftoverFiles() {
  auto current = state();
  std::set<std::string> named;  // relative to the data folder
  for (const auto& a : current->assets) {
    if (a.inDataFolder) named.insert(a.path);
    if (!a.renderedPath.empty()) named.insert(a.renderedPath);
  }
  auto fm = FileManager::defaultManager();
  size_t removed = 0;
  auto removeFrom = [&](const std::string& folder, const std::string& relative, bool all) {
    // A folder made since the library was opened holds only what this run put there.
    if (absentAtOpen_.contains(folder)) return;
    for (const auto& name : fm->contentsOfDirectoryAtPath(folder)) {
      if (!all && named.count(PathUtil::appendingPathComponent(relative, name))) continue;
      std::string path = PathUtil::appendingPathComponent(folder, name);
      if (fm->removeItemAtPath(path)) {
        ++removed;
        SystemLog::logf("Removed a file an earlier run left: %s", path.c_str());
      }
    }
  };
  // A staged file belongs to a change that never finished; a copy or render no asset names was
  // brought in by a change whose index was never saved.
  removeFrom(stagingFolder(), "Staging", true);
  removeFrom(originalsFolder(), "Originals", false);
  removeFrom(rendersFolder(), "Renders", false);
  return removed;
}
