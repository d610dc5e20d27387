// Application and host facts from the bundle, the device settings and the kernel's named values.
#include "sdk/crash/reports/RDZApplication.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Value.h"
#include "platform/kernel/Sysctl.h"
#include "platform/uikit/UIApplication.h"
#include "sdk/crash/capture/RDZSDKLog.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"

namespace {

// Answers questions about the app, its bundle and the system it runs on. Each call looks the fact
// up afresh or returns a fixed name, and nothing is cached here. Info.plist texts go through one
// reader that treats a missing bundle, a missing key and a value of another type alike, as
// nullopt. Functions returning a plain string give an empty one when the bundle or device model is
// unknown.
std::optional<std::string> infoString(const char* key) {
  auto bundle = Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  Value value = bundle->objectForInfoDictionaryKey(key);
  if (!value.isString()) return std::nullopt;
  return value.asString();
}

}  // namespace

std::string RDZApplicationEscapedBundleID() {
  auto bundle = Bundle::mainBundle();
  std::string identifier = bundle ? bundle->bundleIdentifier() : std::string();
  // With the slashes replaced, the identifier can serve as a single path component: "a/b" becomes
  // "a_b".
  std::replace(identifier.begin(), identifier.end(), '/', '_');
  return identifier;
}

std::string RDZQueueLabelPrefix() { return "com.zoderi.zodevozo.rodovadiruz." + RDZApplicationPlatformName(); }

std::string RDZApplicationPlatformName() { return "ios"; }

// Asked of the environment at run time, unlike the fixed name above, so the two may differ.
std::string RDZApplicationReportedPlatform() { return ZUTAppEnvironmentUtil::appleDevicePlatform(); }

std::optional<std::string> RDZApplicationBuildVersion() { return infoString("CFBundleVersion"); }

std::optional<std::string> RDZApplicationDisplayVersion() { return infoString("CFBundleShortVersionString"); }

// The first entry that is text wins, even an empty one; the build version is the last resort and
// may itself be missing.
std::optional<std::string> RDZApplicationDisplayName() {
  if (auto name = infoString("CFBundleDisplayName")) return name;
  if (auto name = infoString("CFBundleName")) return name;
  return RDZApplicationBuildVersion();
}

int RDZApplicationInstallSource() {
  // Only the presence of a file at the receipt's path counts: 4 when there is one, 1 when not. Its
  // content is not read.
  return FileManager::defaultManager()->fileExistsAtPath(ZUTAppEnvironmentUtil::appStoreReceiptURL()) ? 4 : 1;
}

std::optional<std::string> RDZApplicationExtensionPointIdentifier() {
  auto bundle = Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  Value extension = bundle->objectForInfoDictionaryKey("NSExtension");
  // No entry is the normal case for an app and is not logged. A malformed entry is logged below,
  // but gives the same nullopt.
  if (extension.isNull()) return std::nullopt;
  if (!extension.isDictionary()) {
    RDZSDKLogWarn("Error: NSExtension Info.plist entry is mal-formed");
    return std::nullopt;
  }
  const Value& point = extension["NSExtensionPointIdentifier"];
  if (!point.isString()) {
    RDZSDKLogWarn("Error: NSExtensionPointIdentifier Info.plist entry is mal-formed");
    return std::nullopt;
  }
  return point.asString();
}

// A malformed extension entry also counts as no extension, because only a readable identifier
// gives true.
bool RDZApplicationIsExtension() { return RDZApplicationExtensionPointIdentifier().has_value(); }

// Null inside an extension, where the platform offers no shared application, so callers must check
// the result.
UIApplication* RDZApplicationSharedApplication() {
  return RDZApplicationIsExtension() ? nullptr : UIApplication::sharedApplication();
}

void RDZApplicationRunActivity(unsigned long options, const std::string& reason, const std::function<void()>& block) {
  // This platform has no process activities; the description is kept as the fallback makes it.
  Value activity = Value::dictionary({{"options", Value(options)}, {"reason", Value(reason)}});
  (void)activity;
  // The block runs on the calling thread and is done when this returns. Calling an empty
  // std::function would throw, hence the check.
  if (block) block();
}

RDZOSVersion RDZHostOSVersion() {
  OperatingSystemVersion version = ProcessInfo::processInfo()->operatingSystemVersion();
  return {static_cast<long>(version.majorVersion), static_cast<long>(version.minorVersion),
          static_cast<long>(version.patchVersion)};
}

std::string RDZHostOSVersionString() {
  RDZOSVersion version = RDZHostOSVersion();
  char text[96];
  // All three parts are written, so 17.4 with patch 0 reads "17.4.0". Three 64-bit numbers of at
  // most 20 characters, two dots and the end mark need 63 bytes, which fits in the 96.
  snprintf(text, sizeof text, "%ld.%ld.%ld", version.major, version.minor, version.patch);
  return text;
}

std::optional<std::string> RDZHostOSBuildVersion() {
  char buffer[128] = {0};
  // Goes in as the room available and comes back as the bytes written; an answer too long for the
  // buffer makes the call fail and gives nullopt.
  size_t length = sizeof buffer;
  if (sysctlbyname("kern.osversion", buffer, &length, nullptr, 0) != 0) return std::nullopt;
  return std::string(buffer);
}

std::string RDZHostModelInfo() {
  // A simulator has its own lookup for the model. On a device, an unknown model becomes an empty
  // string.
  if (ZUTAppEnvironmentUtil::isSimulator()) return ZUTAppEnvironmentUtil::deviceSimulatorModel();
  return ZUTAppEnvironmentUtil::deviceModel().value_or("");
}
