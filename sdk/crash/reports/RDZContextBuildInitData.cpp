// Start data of the crash-time context.
#include "sdk/crash/reports/RDZContextBuildInitData.h"

#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZInternalReport.h"
#include "sdk/crash/reports/RDZSettings.h"

// Fills the record that the crash-time context starts from, reading each source without changing
// it. The report gives the session id and root folder, the settings give the switches and size
// limits, and the file manager gives the root of the crashed-file path. An absent app quality
// session id becomes an empty string, not an unset value.
RDZContextInitData RDZContextBuildInitData(const RDZInternalReport& report, const RDZSettings& settings,
                                           const RDZFileManager& fileManager,
                                           const std::optional<std::string>& appQualitySessionId) {
  RDZContextInitData data;
  data.customBundleId = std::nullopt;
  data.sessionId = report.identifier();
  data.appQualitySessionId = appQualitySessionId.value_or("");
  data.rootPath = report.path();
  data.previouslyCrashedFileRootPath = fileManager.rootPath();
  data.errorsEnabled = settings.errorReportingEnabled();
  data.customExceptionsEnabled = settings.customExceptionsEnabled();
  data.maxCustomExceptions = settings.maxCustomExceptions();
  data.maxErrorLogSize = settings.errorLogBufferSize();
  data.maxLogSize = settings.logBufferSize();
  data.maxKeyValues = settings.maxCustomKeys();
  data.betaToken = "";
  return data;
}
