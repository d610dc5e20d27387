// One process at a time in an application home. Two runs on one home would each work from what
// they read at their start and write over each other's changes (the photo library's albums, the
// settings, the stores), so a run holds the home's lock from before it reads anything until it
// ends. The lock is an advisory lock on a file in the home: the kernel lets it go when the holding
// process ends, however it ends, so a killed run never leaves the home locked.
//
//   HomeLock lock;
//   if (!lock.acquire(true, [](long holder) { /* tell the user whose run it waits for */ }, &error)) ...
#pragma once

#include <functional>
#include <string>

class Error;

class HomeLock {
 public:
  HomeLock() = default;
  ~HomeLock();
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;

  // Takes the lock of the home (Sandbox::home(), made when missing). When another process holds
  // it: with wait, calls waiting (may be empty) once with that process's id (0 when unknown), then
  // blocks until that process lets go; without wait, fails at once with an error that names it.
  bool acquire(bool wait, const std::function<void(long holder)>& waiting, Error* error);
  bool isHeld() const { return fd_ >= 0; }
  // Lets go (also done when the object goes).
  void release();

  // Empties the home's temporary folder, which only a run that ended early leaves anything in.
  // Only for the holder of the lock. Returns how many entries went.
  static size_t removeTemporaryFiles();

  // The lock file inside the home.
  static std::string lockPath();

 private:
  int fd_ = -1;
};
