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
  bool removeLaunchFailureMarker();
  std::string launchFailureMarkerPath() const;

 private:
  std::shared_ptr<RDZFileManager> fileManager_;
};
