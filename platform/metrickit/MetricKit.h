// The diagnostic side of MetricKit as a model that tests and the sample session feed: payloads of
// crash, hang, CPU-exception and disk-write-exception diagnostics with their call-stack trees, and
// the shared metric manager that hands them to its subscribers.
//
//   auto payload = std::make_shared<MXDiagnosticPayload>();
//   payload->crashDiagnostics.push_back(crash);
//   MXMetricManager::sharedManager()->deliverDiagnosticPayloads({payload});
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Date.h"

// The JSON form of a diagnostic's metadata and of its call-stack tree, as the platform gives them.
class MXMetaData {
 public:
  explicit MXMetaData(Data json = {}) : json_(std::move(json)) {}
  Data JSONRepresentation() const { return json_; }

 private:
  Data json_;
};

class MXCallStackTree {
 public:
  explicit MXCallStackTree(Data json = {}) : json_(std::move(json)) {}
  Data JSONRepresentation() const { return json_; }

 private:
  Data json_;
};

class MXDiagnostic {
 public:
  virtual ~MXDiagnostic() = default;
  std::shared_ptr<MXMetaData> metaData;
  std::string applicationVersion;
};

class MXCrashDiagnostic : public MXDiagnostic {
 public:
  std::shared_ptr<MXCallStackTree> callStackTree;
  std::optional<std::string> terminationReason;
  std::optional<std::string> virtualMemoryRegionInfo;
  std::optional<int64_t> exceptionType;
  std::optional<int64_t> exceptionCode;
  std::optional<int64_t> signal;
};

class MXHangDiagnostic : public MXDiagnostic {
 public:
  std::shared_ptr<MXCallStackTree> callStackTree;
  double hangDuration = 0;  // seconds
};

class MXCPUExceptionDiagnostic : public MXDiagnostic {
 public:
  std::shared_ptr<MXCallStackTree> callStackTree;
  double totalCPUTime = 0;      // seconds
  double totalSampledTime = 0;  // seconds
};

class MXDiskWriteExceptionDiagnostic : public MXDiagnostic {
 public:
  std::shared_ptr<MXCallStackTree> callStackTree;
  double totalWritesCaused = 0;  // bytes
};

class MXDiagnosticPayload {
 public:
  Date timeStampBegin;
  Date timeStampEnd;
  std::vector<std::shared_ptr<MXCrashDiagnostic>> crashDiagnostics;
  std::vector<std::shared_ptr<MXHangDiagnostic>> hangDiagnostics;
  std::vector<std::shared_ptr<MXCPUExceptionDiagnostic>> cpuExceptionDiagnostics;
  std::vector<std::shared_ptr<MXDiskWriteExceptionDiagnostic>> diskWriteExceptionDiagnostics;
};

class MXMetricPayload {};

class MXMetricManagerSubscriber {
 public:
  virtual ~MXMetricManagerSubscriber() = default;
  virtual void didReceiveMetricPayloads(const std::vector<std::shared_ptr<MXMetricPayload>>&) {}
  virtual void didReceiveDiagnosticPayloads(const std::vector<std::shared_ptr<MXDiagnosticPayload>>&) {}
};

class MXMetricManager {
 public:
  static std::shared_ptr<MXMetricManager> sharedManager();
  // Subscribers are held weakly, as the platform holds them.
  void addSubscriber(const std::shared_ptr<MXMetricManagerSubscriber>& subscriber);
  void removeSubscriber(const std::shared_ptr<MXMetricManagerSubscriber>& subscriber);
  // Hands the payloads to every live subscriber on the calling thread.
  void deliverDiagnosticPayloads(const std::vector<std::shared_ptr<MXDiagnosticPayload>>& payloads);
  size_t subscriberCount();

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<MXMetricManagerSubscriber>> subscribers_;
};
