// A throw-away sandbox home for tests: made in the system's temporary folder (or in memory, when
// asked and the machine has a memory-backed folder), installed as the home while it lives, then
// removed with everything in it and the previous home restored.
#pragma once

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

 private:
  std::string path_;
  std::string previous_;
};
