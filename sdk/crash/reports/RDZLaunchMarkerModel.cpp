// The launch marker file "launchmarker" in the reports structure folder.
#include "sdk/crash/reports/RDZLaunchMarkerModel.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZLogging.h"

bool RDZLaunchMarkerModel::checkForAndCreateLaunchMarker() {
  // One open that makes the marker only where there is none tells whether it was there and makes
  // it otherwise, instead of a look at the path and then an open.
  int fd = open(launchFailureMarkerPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) {
    knownPresent_ = close(fd) == 0;
    return false;
  }
  if (errno == EEXIST || launchFailureMarkerPresent()) {
    knownPresent_ = true;
    RDZDebugLog("[Rodovadiruz:Crash] Last launch failed: this may indicate a crash shortly after app launch.");
    return true;
  }
  createLaunchFailureMarker();
  return false;
}

bool RDZLaunchMarkerModel::launchFailureMarkerPresent() const {
  return fileManager_->fileExistsAtPath(launchFailureMarkerPath());
}

bool RDZLaunchMarkerModel::ensureLaunchFailureMarker() { return knownPresent_ || createLaunchFailureMarker(); }

bool RDZLaunchMarkerModel::createLaunchFailureMarker() {
  int fd = open(launchFailureMarkerPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  knownPresent_ = close(fd) == 0;
  return knownPresent_;
}

bool RDZLaunchMarkerModel::removeLaunchFailureMarker() {
  knownPresent_ = false;
  return fileManager_->removeFileAtPath(launchFailureMarkerPath());
}

std::string RDZLaunchMarkerModel::launchFailureMarkerPath() const {
  return fileManager_->structurePath() + "/launchmarker";
}
