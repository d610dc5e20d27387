// A throw-away sandbox home for tests: made in the system's temporary folder (or in memory, when
// asked and the machine has a memory-backed folder), installed as the home while it lives, then
// removed with everything in it and the previous home restored.
#pragma once

#include <sys/types.h>

#include <string>

class TemporarySandbox {
 public:
  // Where the sandbox is made. inMemory: in /dev/shm when it is a folder this process can write, so
  // that the product's syncs of what it writes (a file is on disk before the index names it) cost
  // nothing; the system's temporary folder otherwise.
  enum class Place { temporaryFolder, inMemory };

  explicit TemporarySandbox(Place place = Place::temporaryFolder);
  ~TemporarySandbox();
  TemporarySandbox(const TemporarySandbox&) = delete;
  TemporarySandbox& operator=(const TemporarySandbox&) = delete;

  const std::string& path() const { return path_; }

  // Ends this process at once with `status`, as std::_Exit does (no destructors run), after
  // removing the sandboxes that this process made and still holds. A child process that ends so
  // (a death test's, which makes its fixture anew) would otherwise leave its own behind, whichever
  // status it ends with; the sandboxes a forked child shares with its parent stay for the parent.
  [[noreturn]] static void exitProcess(int status);

 private:
  std::string path_;
  std::string previous_;
  pid_t maker_;
};
