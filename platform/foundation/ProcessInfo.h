// The running process (the platform's NSProcessInfo): launch arguments, environment, OS version,
// names, memory, processors and the clock's uptime.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Date.h"

struct OperatingSystemVersion {
  int64_t majorVersion = 0;
  int64_t minorVersion = 0;
  int64_t patchVersion = 0;
};

class ProcessInfo {
 public:
  static std::shared_ptr<ProcessInfo> processInfo();

  // The launch arguments, the program path first. Read from the kernel until setArguments is called.
  std::vector<std::string> arguments() const;
  void setArguments(std::vector<std::string> arguments);
  void setArguments(int argc, const char* const* argv);
  // Bumped on every setArguments, so that readers can cache what they parse from the arguments.
  uint64_t argumentsGeneration() const;

  std::map<std::string, std::string> environment() const;
  std::optional<std::string> environmentValue(const std::string& name) const;

  std::string processName() const;
  int processIdentifier() const;
  std::string hostName() const;
  std::string globallyUniqueString() const;  // a fresh UUID string each time

  std::string operatingSystemVersionString() const;  // "Version 17.0 (Build 21A329)"
  OperatingSystemVersion operatingSystemVersion() const;
  bool isOperatingSystemAtLeastVersion(const OperatingSystemVersion& version) const;

  uint64_t physicalMemory() const;
  unsigned processorCount() const;
  unsigned activeProcessorCount() const;
  double systemUptime() const;  // seconds, from the clock
  Date bootTime() const;        // from the clock
  int thermalState() const;
  bool isLowPowerModeEnabled() const;
  bool isiOSAppOnMac() const { return false; }
  bool isMacCatalystApp() const { return false; }

  // Parses "major.minor.patch" leniently: missing parts are 0.
  static OperatingSystemVersion parseVersion(const std::string& text);
};
