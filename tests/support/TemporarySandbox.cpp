// A throw-away sandbox home for tests.
#include "tests/support/TemporarySandbox.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdlib.h>
#include <unistd.h>
#include <vector>

#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"

namespace {

std::string temporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

// The memory-backed folder, when this machine has one that this process can write in.
bool memoryFolderUsable(const char* path) {
  struct stat status {};
  return ::stat(path, &status) == 0 && S_ISDIR(status.st_mode) && ::access(path, W_OK | X_OK) == 0;
}

// A new folder of a unique name in base; "" when it cannot be made.
std::string uniqueFolderIn(const std::string& base) {
  std::string pattern = PathUtil::appendingPathComponent(base, "corv-sandbox-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  return ::mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

}  // namespace

TemporarySandbox::TemporarySandbox(Place place) : previous_(Sandbox::configuredHome()) {
  static constexpr const char* kMemoryFolder = "/dev/shm";
  // A memory folder that refuses after all (full, or read-only) leaves the usual place.
  if (place == Place::inMemory && memoryFolderUsable(kMemoryFolder)) path_ = uniqueFolderIn(kMemoryFolder);
  if (path_.empty()) path_ = uniqueFolderIn(temporaryFolder());
  if (path_.empty()) Exception::raise(kInternalInconsistencyException, "Cannot make a temporary sandbox");
  Sandbox::setHome(path_);
  Sandbox::createFolders();
}

TemporarySandbox::~TemporarySandbox() {
  Sandbox::setHome(previous_);
  FileManager().removeItemAtPath(path_);
}
