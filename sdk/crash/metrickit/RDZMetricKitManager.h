// Turns MetricKit diagnostics of earlier runs into record lines of the reports, and holds back the
// upload of the previous run's report until its crash diagnostic is in place (or three seconds
// have passed).
#pragma once

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/metrickit/MetricKit.h"
#include "sdk/foundation/promises/RIDUduzuvu.h"

class RDZExistingReportManager;
class RDZFileManager;
class RDZManagerData;

class RDZMetricKitManager : public MXMetricManagerSubscriber, public std::enable_shared_from_this<RDZMetricKitManager> {
 public:
  RDZMetricKitManager(std::shared_ptr<RDZManagerData> managerData,
                      std::shared_ptr<RDZExistingReportManager> existingReportManager,
                      std::shared_ptr<RDZFileManager> fileManager);

  void registerMetricKitManager();
  void didReceiveDiagnosticPayloads(const std::vector<std::shared_ptr<MXDiagnosticPayload>>& payloads) override;
  void didReceiveMetricPayloads(const std::vector<std::shared_ptr<MXMetricPayload>>&) override {}
  RIDUduzuvu::Ptr waitForMetricKitDataAvailable();
  bool processMetricKitPayload(const MXDiagnosticPayload& payload, bool skipCrashEvent);
  // Callers hold the lock.
  void fulfillMetricKitPromise();
  static bool writeDictionaryToFile(const Value& object, FILE* file);
  static Value convertThreadsToArray(const std::shared_ptr<MXCallStackTree>& tree);
  static Value convertThreadsToArrayForNonfatal(const std::shared_ptr<MXCallStackTree>& tree);
  static Value convertMetadataToDictionary(const std::shared_ptr<MXMetaData>& metadata);
  static std::string getSignalName(int64_t signal);
  // The "name" and "code_name" of a fatal line.
  static std::pair<std::string, std::string> crashNames(const MXCrashDiagnostic& diagnostic);

 private:
  std::recursive_mutex lock_;
  bool metricKitPromiseFulfilled_ = false;
  RIDUduzuvu::Ptr metricKitDataAvailable_;
  std::shared_ptr<RDZExistingReportManager> existingReportManager_;
  std::shared_ptr<RDZFileManager> fileManager_;
  std::shared_ptr<RDZManagerData> managerData_;
};
