// The crash-time context's start data for one launch, from its report, the settings and the layout.
#pragma once

#include <optional>
#include <string>

#include "sdk/crash/capture/RDZContext.h"

class RDZFileManager;
class RDZInternalReport;
class RDZSettings;

RDZContextInitData RDZContextBuildInitData(const RDZInternalReport& report, const RDZSettings& settings,
                                           const RDZFileManager& fileManager,
                                           const std::optional<std::string>& appQualitySessionId);
