// The quota on exceptions the application records on demand: at most the per-minute upload rate
// pending, uploads spaced out with a back-off that grows while the quota stays used up, at most
// four stored reports while collection is off, and the recorded and dropped counts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class DispatchQueue;
class OperationQueue;
class RDZDataCollectionToken;
class RDZExistingReportManager;
class RDZFileManager;
class RDZSettings;
class ZDRExceptionModel;

inline constexpr size_t kRDZMaxStoredOnDemandReports = 4;

class RDZOnDemandModel : public std::enable_shared_from_this<RDZOnDemandModel> {
 public:
  using SleepFunction = std::function<void(int32_t seconds)>;

  RDZOnDemandModel(std::shared_ptr<RDZSettings> settings, std::shared_ptr<RDZFileManager> fileManager);

  bool recordOnDemandExceptionIfQuota(const ZDRExceptionModel& model, bool dataCollectionEnabled,
                                      const std::shared_ptr<RDZExistingReportManager>& existingReportManager);
  // The new report's folder, or nullopt.
  virtual std::optional<std::string> recordOnDemandExceptionWithModel(const ZDRExceptionModel& model);
  virtual ~RDZOnDemandModel() = default;

  bool isQueueFull();
  double calculateStepDuration();
  double calculateUploadDelay();
  void implementOnDemandUploadDelay(int32_t seconds);
  // Replaces the wait of the queue step (tests count it instead of sleeping).
  void setSleepFunction(SleepFunction sleep);

  int32_t recordedOnDemandExceptionCount();
  int32_t droppedOnDemandExceptionCount();
  int32_t getQueuedOperationsCount();
  void incrementRecordedExceptionCount();
  void decrementRecordedExceptionCount();
  void incrementDroppedExceptionCount();
  void decrementDroppedExceptionCount();
  void resetDroppedExceptionCount();
  void incrementQueuedOperationCount();
  void decrementQueuedOperationCount();

  std::vector<std::string> storedActiveReportPaths();
  // The stored paths, leaving the list empty.
  std::vector<std::string> takeStoredActiveReportPaths();
  double currentStep();
  const std::shared_ptr<OperationQueue>& operationQueue() const { return operationQueue_; }

 private:
  // One step of the serial on-demand queue: hand over or store the folder, then wait out the delay.
  void runQueueStep(const std::string& folder, const std::shared_ptr<RDZDataCollectionToken>& token,
                    bool dataCollectionEnabled, const std::shared_ptr<RDZExistingReportManager>& existingReportManager);

  std::recursive_mutex lock_;
  std::mutex pathsLock_;
  int32_t recorded_ = 0;
  int32_t dropped_ = 0;
  int32_t queued_ = 0;
  std::shared_ptr<RDZSettings> settings_;
  std::shared_ptr<RDZFileManager> fileManager_;
  std::shared_ptr<DispatchQueue> dispatchQueue_;
  std::shared_ptr<OperationQueue> operationQueue_;
  double lastUpdated_;
  double currentStep_ = -1.0;
  std::vector<std::string> storedActiveReportPaths_;
  SleepFunction sleep_;
};
