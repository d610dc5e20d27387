// Starts the crash-time context for this run's report and rewrites its metadata when the app
// quality session changes.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "sdk/crash/capture/RDZContext.h"

class RDZFileManager;
class RDZInternalReport;
class RDZSettings;

class RDZContextManager {
 public:
  RDZContextManager() = default;
  bool setupContextWithReport(std::shared_ptr<RDZInternalReport> report, std::shared_ptr<RDZSettings> settings,
                              std::shared_ptr<RDZFileManager> fileManager);
  void setAppQualitySessionId(const std::string& appQualitySessionId);
  std::string appQualitySessionId() const;
  bool hasInitializedContext() const;
  RDZContextInitData buildInitData() const;

 private:
  mutable std::mutex lock_;
  bool hasInitializedContext_ = false;
  std::string appQualitySessionId_;
  std::shared_ptr<RDZInternalReport> report_;
  std::shared_ptr<RDZSettings> settings_;
  std::shared_ptr<RDZFileManager> fileManager_;
};
