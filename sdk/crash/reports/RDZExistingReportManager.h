// The reports earlier runs left behind: which to keep (at most four, newest first), and the send
// and delete of them together with the folders left in processing and prepared.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Sorts the report folders of earlier runs into lists, then sends or deletes them on request.
// collectExistingReports has to run first, since the count, the newest report, the send and the
// delete all work from what it stored. Removals and non-urgent submissions go through the
// operation queue, while an urgent send with a valid token submits reports directly on the calling
// thread.
class OperationQueue;
class RDZDataCollectionToken;
class RDZFileManager;
class RDZInternalReport;
class RDZManagerData;
class RDZOnDemandModel;
class RDZReportUploader;
class RDZSettings;
class ZDRRodovadiruzReport;

inline constexpr size_t kRDZMaxUnsentReports = 4;
// Seconds after which a report folder whose metadata has no identity is removed.
inline constexpr double kRDZAbandonedReportAge = 7 * 86400;

// Must be owned by a shared_ptr: the on-demand upload holds only a weak reference and does nothing
// if that is empty.
class RDZExistingReportManager : public std::enable_shared_from_this<RDZExistingReportManager> {
 public:
  RDZExistingReportManager(const std::shared_ptr<RDZManagerData>& managerData,
                           std::shared_ptr<RDZReportUploader> reportUploader);

  void collectExistingReports();
  // Counts active folders only, after the limit was applied; processing and prepared ones are left
  // out.
  size_t unsentReportsCount() const;
  std::shared_ptr<ZDRRodovadiruzReport> newestUnsentReport() const;
  void sendUnsentReportsWithToken(const std::shared_ptr<RDZDataCollectionToken>& token, bool asUrgent);
  void processExistingActiveReportPath(const std::string& path, const std::shared_ptr<RDZDataCollectionToken>& token,
                                       bool asUrgent);
  void deleteUnsentReports();
  void handleOnDemandReportUpload(const std::string& path, const std::shared_ptr<RDZDataCollectionToken>& token,
                                  bool asUrgent);

  // With six reports that have events, the newest four paths are returned and two are queued for
  // removal.
  std::vector<std::string> getUnsentActiveReportsAndDeleteEmptyOrOld(const std::vector<std::string>& reportPaths);
  const std::vector<std::string>& existingUnemptyActiveReportPaths() const { return existingUnemptyActiveReportPaths_; }
  const std::vector<std::string>& processingReportPaths() const { return processingReportPaths_; }
  const std::vector<std::string>& preparedReportPaths() const { return preparedReportPaths_; }

 private:
  void queueRemoval(const std::string& path);

  std::shared_ptr<RDZFileManager> fileManager_;
  std::shared_ptr<RDZReportUploader> reportUploader_;
  std::shared_ptr<OperationQueue> operationQueue_;
  std::shared_ptr<RDZSettings> settings_;
  std::shared_ptr<RDZOnDemandModel> onDemandModel_;
  std::vector<std::string> existingUnemptyActiveReportPaths_;
  std::vector<std::string> processingReportPaths_;
  std::vector<std::string> preparedReportPaths_;
  // Set only when at least one report with events was kept.
  std::shared_ptr<RDZInternalReport> newestInternalReport_;
};
