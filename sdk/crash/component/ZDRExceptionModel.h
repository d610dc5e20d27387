// An exception the application records itself: name, reason and its own stack trace.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sdk/crash/component/ZDRStackFrame.h"

class ZDRExceptionModel {
 public:
  ZDRExceptionModel(std::string name, std::string reason) : name(std::move(name)), reason(std::move(reason)) {}
  static std::shared_ptr<ZDRExceptionModel> exceptionModelWithName(const std::string& name, const std::string& reason) {
    return std::make_shared<ZDRExceptionModel>(name, reason);
  }

  std::vector<std::shared_ptr<ZDRStackFrame>> stackTrace;
  std::string name;
  std::string reason;
  bool isFatal = false;
  bool onDemand = false;
};

// Records a custom exception (type 4) of the current report from the model.
void RDZExceptionRecordModel(const ZDRExceptionModel& model, const std::optional<std::string>& rolloutsText);
// Records the model as an on-demand report of its own; the new report's folder, or nullopt.
std::optional<std::string> RDZExceptionRecordOnDemandModel(const ZDRExceptionModel& model, int recordedCount,
                                                           int droppedCount);
