// Paths of the SDK's own folder ("Zoderi/Measurement" under Application Support) and of preference
// files, the backup exclusion, file deletion and the move of an old preferences suite file.
#pragma once

#include <string>

class Error;

inline constexpr const char* kZIDMeasurementDirectory = "Zoderi/Measurement";

// Each gives an empty string when it cannot build a path.
std::string ZIDApplicationSupportFilePath(const std::string& fileName);
std::string ZIDApplicationSupportPlistPath(const std::string& fileName);
std::string ZIDPreferencesPlistPath(const std::string& suiteName);
// The folder itself ("<Application Support>/Zoderi/Measurement"); empty when unknown.
std::string ZIDMeasurementDirectoryPath();
// Creates the SDK folder when missing and keeps it out of device backups.
bool ZIDPrepareMeasurementDirectory(Error* error);

bool ZIDExcludePathFromBackup(const std::string& path, Error* error);
bool ZIDDeleteFileAtPath(const std::string& path, Error* error);
// Moves a suite's property list from the preferences folder into the SDK folder.
bool ZIDMigratePreferencesSuiteFile(const std::string& suiteName);
