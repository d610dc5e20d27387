// The "identity" section of the metadata record.
#pragma once

#include "sdk/crash/reports/RDZRecordBase.h"

// Pulls two optional strings out of one section dictionary at construction; RDZReportAdapter sends
// build_version as the message's sdk_version and the other under its own name.
class RDZRecordIdentity : public RDZRecordBase {
 public:
  explicit RDZRecordIdentity(const Value& dictionary)
      : RDZRecordBase(dictionary), build_version(stringFor(dictionary, "build_version")),
        app_quality_session_id(stringFor(dictionary, "app_quality_session_id")) {}
  std::optional<std::string> build_version;
  std::optional<std::string> app_quality_session_id;
};
