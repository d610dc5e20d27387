// Small facts about the application and the device that the report code writes and sends.
#pragma once

#include <functional>
#include <optional>
#include <string>

struct RDZOSVersion {
  long major;
  long minor;
  long patch;
};

// The main bundle's identifier with every "/" replaced by "_".
std::string RDZApplicationEscapedBundleID();
std::string RDZQueueLabelPrefix();
std::string RDZApplicationPlatformName();
// "ipados" when the core's platform is "ios" and the device is an iPad, else the core's platform.
std::string RDZApplicationReportedPlatform();
std::optional<std::string> RDZApplicationBuildVersion();
std::optional<std::string> RDZApplicationDisplayVersion();
// "CFBundleDisplayName", else "CFBundleName", else the build version.
std::optional<std::string> RDZApplicationDisplayName();
// 4 when the App Store receipt exists, else 1.
int RDZApplicationInstallSource();
std::optional<std::string> RDZApplicationExtensionPointIdentifier();
bool RDZApplicationIsExtension();
class UIApplication;
// The application object, or null in an extension.
UIApplication* RDZApplicationSharedApplication();
// Runs block inside a process activity described by options and reason.
void RDZApplicationRunActivity(unsigned long options, const std::string& reason, const std::function<void()>& block);

RDZOSVersion RDZHostOSVersion();
std::string RDZHostOSVersionString();
std::optional<std::string> RDZHostOSBuildVersion();
std::string RDZHostModelInfo();
