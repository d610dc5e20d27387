// Moves one report through processing (symbolication) and prepared, and hands the packaged folder
// to the event transport; the folder goes once the transport has written the event.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

class DEDIrerezevaInterop;
class OperationQueue;
class RAVAZIRodozuvez;
class RDZDataCollectionToken;
class RDZFileManager;
class RDZInstallIdentifierModel;
class RDZInternalReport;
class RDZManagerData;

inline constexpr int kRDZCrashReportQosTier = 4;

// Instances must be owned by a std::shared_ptr: shared_from_this on one that has no such owner
// throws std::bad_weak_ptr.
class RDZReportUploader : public std::enable_shared_from_this<RDZReportUploader> {
 public:
  explicit RDZReportUploader(const std::shared_ptr<RDZManagerData>& managerData);

  void prepareAndSubmitReport(const std::shared_ptr<RDZInternalReport>& report,
                              const std::shared_ptr<RDZDataCollectionToken>& token, bool asUrgent, bool withProcessing);
  void uploadPackagedReportAtPath(const std::string& path, const std::shared_ptr<RDZDataCollectionToken>& token,
                                  bool asUrgent);
  void cleanUpSubmittedReportAtPath(const std::string& path);
  // Static, with the file manager passed in, so that a submitted report can be removed without an
  // uploader being alive at that moment.
  static void cleanUpSubmittedReport(const RDZFileManager& fileManager, const std::string& path);

  // Returns a copy, so the caller's string stays valid whatever later happens to the stored one.
  std::optional<std::string> installId() const;

 private:
  std::shared_ptr<DEDIrerezevaInterop> analytics_;
  std::shared_ptr<OperationQueue> operationQueue_;
  std::shared_ptr<RDZFileManager> fileManager_;
  // Mutable so that a const method such as installId can lock it.
  mutable std::mutex lock_;
  // No value means that no identifier is held, which an empty string could not tell apart.
  std::optional<std::string> installId_;
  std::optional<std::string> authToken_;
  std::shared_ptr<RAVAZIRodozuvez> zoderiTransport_;
  std::shared_ptr<RDZInstallIdentifierModel> installIDModel_;
  std::string zoderiAppID_;
};
