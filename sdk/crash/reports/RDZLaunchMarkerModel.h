// The launch marker: made at start-up and removed on the first main-queue turn after crash capture
// is set up, so a marker found at start means the previous launch died early.
#pragma once

#include <memory>
#include <string>

class RDZFileManager;

class RDZLaunchMarkerModel {
 public:
  explicit RDZLaunchMarkerModel(std::shared_ptr<RDZFileManager> fileManager) : fileManager_(std::move(fileManager)) {}
  bool checkForAndCreateLaunchMarker();
  bool launchFailureMarkerPresent() const;
  bool createLaunchFailureMarker();
  // Makes the marker unless this model has seen it in place since it last removed it: the start
  // checks (and makes) it before setting up the run's report, which would otherwise make it again.
  bool ensureLaunchFailureMarker();
  bool removeLaunchFailureMarker();
  std::string launchFailureMarkerPath() const;

 private:
  std::shared_ptr<RDZFileManager> fileManager_;
  bool knownPresent_ = false;  // found or made by this model, and not removed since
};
