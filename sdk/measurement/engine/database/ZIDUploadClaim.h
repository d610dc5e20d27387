// The store's one uploader: whoever reads bundles to send holds the claim on the store until the
// answer has removed them, so that two uploaders of one store (in one process or in two) never
// send a bundle twice.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Error.h"

class ZIDUploadClaim {
 public:
  // The claim on the store at databasePath: an exclusive lock on a file beside it, taken without
  // waiting. nullptr while another uploader holds it (no error then), or when the lock file cannot
  // be opened or locked (with the error): an upload that cannot claim the store does not upload.
  static std::unique_ptr<ZIDUploadClaim> claim(const std::string& databasePath, Error* error);
  // The file beside the store that the claim locks.
  static std::string lockPath(const std::string& databasePath);
  ~ZIDUploadClaim();
  ZIDUploadClaim(const ZIDUploadClaim&) = delete;
  ZIDUploadClaim& operator=(const ZIDUploadClaim&) = delete;

  const std::string& databasePath() const { return databasePath_; }

 private:
  ZIDUploadClaim(std::string databasePath, int descriptor)
      : databasePath_(std::move(databasePath)), descriptor_(descriptor) {}
  std::string databasePath_;
  // Its own open file: a lock taken through it excludes every other open of the file, those of
  // this process included; the kernel lets it go when the process ends, however it ends.
  int descriptor_;
};
