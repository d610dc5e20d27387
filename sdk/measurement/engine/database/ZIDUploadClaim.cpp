// The store's upload claim: flock on a file beside the store.
#include "sdk/measurement/engine/database/ZIDUploadClaim.h"

#include <sys/file.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Claims a store by opening its lock file and taking a non-blocking exclusive flock on it. The
// descriptor then belongs to the returned object, and its destructor ends the claim by closing it.
// Nothing here deletes the file: with it unlinked, a second uploader could create and lock a new
// one while the first still held the old.
constexpr const char* kUploadClaimErrorDomain = "com.zoderi.zud.measurement.ErrorDomain";

void setUploadClaimError(Error* error, const std::string& what, int code) {
  if (error) *error = Error::withDescription(kUploadClaimErrorDomain, code, what + ": " + std::strerror(code));
}

}  // namespace

std::string ZIDUploadClaim::lockPath(const std::string& databasePath) { return databasePath + ".uploader"; }

std::unique_ptr<ZIDUploadClaim> ZIDUploadClaim::claim(const std::string& databasePath, Error* error) {
  if (databasePath.empty()) {
    if (error) *error = Error::withDescription(kUploadClaimErrorDomain, EINVAL, "No store to claim for an upload");
    return nullptr;
  }
  // Without O_CLOEXEC a program started by exec would inherit the descriptor and keep the lock
  // after the claim is gone.
  int descriptor = ::open(lockPath(databasePath).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    setUploadClaimError(error, "Cannot open the store's upload lock", errno);
    return nullptr;
  }
  int result = 0;
  while ((result = ::flock(descriptor, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {}
  if (result != 0) {
    // Saved first, since close may overwrite errno.
    int code = errno;
    ::close(descriptor);
    if (code != EWOULDBLOCK) setUploadClaimError(error, "Cannot lock the store's upload lock", code);
    return nullptr;
  }
  return std::unique_ptr<ZIDUploadClaim>(new ZIDUploadClaim(databasePath, descriptor));
}

ZIDUploadClaim::~ZIDUploadClaim() {
  // Closing the only descriptor of this open file lets the lock go.
  ::close(descriptor_);
}
