// The "application" section of the metadata record.
#pragma once

#include "sdk/crash/reports/RDZRecordBase.h"

// Copies the two version strings out of the section dictionary during construction; a value that
// is not a string leaves its field nullopt.
class RDZRecordApplication : public RDZRecordBase {
 public:
  explicit RDZRecordApplication(const Value& dictionary)
      : RDZRecordBase(dictionary), display_version(stringFor(dictionary, "display_version")),
        build_version(stringFor(dictionary, "build_version")) {}
  std::optional<std::string> display_version;
  std::optional<std::string> build_version;
};
