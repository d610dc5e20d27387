// A throw-away sandbox home for tests.
#include "tests/support/TemporarySandbox.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>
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

// The sandboxes alive in this process (and those a forked child inherited from its parent), for
// exitProcess. Never destroyed: a sandbox may outlive the static objects.
struct LiveSandboxes {
  std::mutex mutex;
  std::vector<const TemporarySandbox*> sandboxes;
};

LiveSandboxes& liveSandboxes() {
  static auto* live = new LiveSandboxes;
  return *live;
}

// A new folder of a unique name in base; "" when it cannot be made.
std::string uniqueFolderIn(const std::string& base) {
  std::string pattern = PathUtil::appendingPathComponent(base, "corv-sandbox-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back(0);
  return ::mkdtemp(buffer.data()) ? std::string(buffer.data()) : std::string();
}

}  // namespace

TemporarySandbox::TemporarySandbox(Place place) : previous_(Sandbox::configuredHome()), maker_(::getpid()) {
  static constexpr const char* kMemoryFolder = "/dev/shm";
  // A memory folder that refuses after all (full, or read-only) leaves the usual place.
  if (place == Place::inMemory && memoryFolderUsable(kMemoryFolder)) path_ = uniqueFolderIn(kMemoryFolder);
  if (path_.empty()) path_ = uniqueFolderIn(temporaryFolder());
  if (path_.empty()) Exception::raise(kInternalInconsistencyException, "Cannot make a temporary sandbox");
  Sandbox::setHome(path_);
  Sandbox::createFolders();
  auto& live = liveSandboxes();
  std::lock_guard lock(live.mutex);
  live.sandboxes.push_back(this);
}

TemporarySandbox::~TemporarySandbox() {
  {
    auto& live = liveSandboxes();
    std::lock_guard lock(live.mutex);
    std::erase(live.sandboxes, this);
  }
  Sandbox::setHome(previous_);
  FileManager().removeItemAtPath(path_);
}

void TemporarySandbox::exitProcess(int status) {
  auto& live = liveSandboxes();
  {
    std::lock_guard lock(live.mutex);
    const pid_t self = ::getpid();
    for (const TemporarySandbox* sandbox : live.sandboxes)
      if (sandbox->maker_ == self) FileManager().removeItemAtPath(sandbox->path_);
  }
  std::_Exit(status);
}
