// How a creation request takes a resource's file.
#pragma once

class PHAssetResourceCreationOptions {
 public:
  // YES: the library moves the file in instead of copying it; the file is gone from its place once
  // the change is saved, and back in its place when the change fails. A symbolic link, a file with
  // other names (hard links) and a file the library may not move are copied as without the option,
  // so that nothing outside the library can change the library's original later.
  bool shouldMoveFile() const { return shouldMoveFile_; }
  void setShouldMoveFile(bool move) { shouldMoveFile_ = move; }

 private:
  bool shouldMoveFile_ = false;
};
