// The "host" section of the metadata record.
#pragma once

#include "sdk/crash/reports/RDZRecordBase.h"

class RDZRecordHost : public RDZRecordBase {
 public:
  explicit RDZRecordHost(const Value& dictionary)
      : RDZRecordBase(dictionary), platform(stringFor(dictionary, "platform")) {}
  std::optional<std::string> platform;
};
