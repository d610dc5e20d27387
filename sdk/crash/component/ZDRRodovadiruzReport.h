// A handle on one unsent report: its identity, and keys and logs added to it after the fact, in
// storages of its own beside the report's record files.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "sdk/crash/capture/RDZContext.h"

class RDZInternalReport;

// The key under which the user ID set by the app is kept with a report's internal keys and values.
inline constexpr const char* kZDRUserIDKey = "com.rodovadiruz.user-id";

class ZDRRodovadiruzReport {
 public:
  explicit ZDRRodovadiruzReport(std::shared_ptr<RDZInternalReport> internalReport);
  ~ZDRRodovadiruzReport();
  ZDRRodovadiruzReport(const ZDRRodovadiruzReport&) = delete;
  ZDRRodovadiruzReport& operator=(const ZDRRodovadiruzReport&) = delete;

  const std::string& reportID() const { return reportID_; }
  std::optional<Date> dateCreated() const { return dateCreated_; }
  bool hasCrash() const { return hasCrash_; }
  const std::shared_ptr<RDZInternalReport>& internalReport() const { return internalReport_; }

  void log(const std::string& message);
  void logWithFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void setUserID(const std::optional<std::string>& userID);
  void setCustomValue(const Value& value, const std::string& key);
  void setCustomKeysAndValues(const Value::Dictionary& keysAndValues);

  // The file-system path of a content file of the report, or nullopt without a report.
  static std::optional<std::string> filesystemPathForContentFile(const std::string& name,
                                                                 const std::shared_ptr<RDZInternalReport>& report);
  bool checkContextForMethod(const std::string& method) const;

 private:
  char* duplicatePath(const char* name) const;

  std::string reportID_;
  std::optional<Date> dateCreated_;
  bool hasCrash_ = false;
  uint32_t logEntryCount_ = 0;
  RDZABStorage logStorage_{};
  const char* activeLogPath_ = nullptr;
  RDZKVStorage internalKVStorage_{};
  uint32_t internalKVCount_ = 0;
  RDZKVStorage userKVStorage_{};
  uint32_t userKVCount_ = 0;
  std::shared_ptr<RDZInternalReport> internalReport_;
};
