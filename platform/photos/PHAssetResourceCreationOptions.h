// How a creation request takes a resource's file.
#pragma once

#include <optional>

#include "platform/photos/PhotoFileFacts.h"

class PHAssetResourceCreationOptions {
 public:
  // YES: the library moves the file in instead of copying it; the file is gone from its place once
  // the change is saved, and back in its place when the change fails. A symbolic link, a file with
  // other names (hard links) and a file the library may not move are copied as without the option,
  // so that nothing outside the library can change the library's original later.
  bool shouldMoveFile() const { return shouldMoveFile_; }
  void setShouldMoveFile(bool move) { shouldMoveFile_ = move; }
  // What the caller read of the file as it wrote it (PhotoFiles::readImageFacts): the library takes
  // these facts instead of reading the file again. None: the library reads them.
  const std::optional<PhotoFileFacts>& knownFacts() const { return knownFacts_; }
  void setKnownFacts(std::optional<PhotoFileFacts> facts) { knownFacts_ = std::move(facts); }

 private:
  bool shouldMoveFile_ = false;
  std::optional<PhotoFileFacts> knownFacts_;
};
