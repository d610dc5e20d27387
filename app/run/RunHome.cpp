// Holding the home for one run, and the clean-up after a run that ended early.
#include "app/run/RunHome.h"

#include <cstdio>
#include <string>

#include "app/run/ExportWrite.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/HomeLock.h"
#include "platform/foundation/Sandbox.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "platform/photos/PhotoLibraryIndex.h"

// Takes the home's lock for the run and, only once it is held, clears temporary files and the
// remains of a killed export. The library's own leftovers wait for removeLibraryLeftovers, which
// needs the library open.
bool RunHome::hold(HomeLock& lock, bool wait) {
  Error error;
  bool held = lock.acquire(
      wait,
      [](long holder) {
        std::string who = holder > 0 ? "another run (process " + std::to_string(holder) + ")" : "another run";
        std::fprintf(stderr, "corvantis: %s is using the home %s; waiting for it to end (--no-wait: stop instead)\n",
                     who.c_str(), Sandbox::home().c_str());
        std::fflush(stderr);
      },
      &error);
  if (!held) {
    std::fprintf(stderr, "corvantis: %s%s\n", error.localizedDescription().c_str(),
                 wait ? "" : "; not waiting for it (--no-wait)");
    return false;
  }
  // Both deletions must follow the lock: before it, these files could belong to a run that is
  // still writing them.
  HomeLock::removeTemporaryFiles();
  ExportWrite::removeLeftoversOfKilledExport();
  return true;
}

void RunHome::removeLibraryLeftovers() {
  // Without a shared library there is nothing to clear.
  if (auto library = PHPhotoLibrary::sharedPhotoLibrary()) library->index().removeLeftoverFiles();
}
