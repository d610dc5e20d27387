// Facts about the process and the device, from the platform stand-ins' settings.
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/Sandbox.h"
#include "platform/runtime/ClassRegistry.h"

namespace {

// The kernel's answer for the machine field of uname in the simulator.
constexpr const char* kSimulatorMachine = "x86_64";

// Answers questions about the running process and device: whether the app came from the App Store,
// whether it runs in a simulator or as an extension, and what platform and model it reports. Most
// answers are read afresh from the bundle, sandbox or device settings. The encryption check and
// the App Store verdict built on it are cached behind one mutex, which also guards the provider of
// loaded images. Replacing the provider or resetting drops both cached answers together.
std::mutex gEnvironmentMutex;
ZUTAppEnvironmentUtil::LoadedImagesProvider gImagesProvider;
std::optional<bool> gEncrypted;
std::optional<bool> gFromAppStore;

bool executableIsEncrypted() {
  std::lock_guard<std::mutex> lock(gEnvironmentMutex);
  if (!gEncrypted) {
    std::vector<ZUTLoadedImage> images;
    // The provider runs with the mutex held, so it must not call back into a method here that
    // takes it, such as isFromAppStore; the mutex is not recursive. Without a provider the check
    // gets an empty list.
    if (gImagesProvider) images = gImagesProvider();
    gEncrypted = ZUTMainExecutableIsEncrypted(images);
  }
  return *gEncrypted;
}

bool endsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A path without a slash comes back whole, and one ending in a slash gives an empty string.
std::string lastPathComponent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// What decides the answer stays as it is while the process runs: the device, the installed bundle
// (its Info.plist, "SC_Info" and provisioning profile) and the kind of receipt the installation
// came with. So it is worked out once; tests that change any of it forget it with resetCachedValues.
bool ZUTAppEnvironmentUtil::isFromAppStore() {
  {
    std::lock_guard<std::mutex> lock(gEnvironmentMutex);
    if (gFromAppStore) return *gFromAppStore;
  }
  // Worked out with the mutex released, because the computation takes the same mutex in
  // executableIsEncrypted and would otherwise deadlock.
  bool answer = computeIsFromAppStore();
  std::lock_guard<std::mutex> lock(gEnvironmentMutex);
  // Two threads may both get here after computing; the first stored answer is kept and both return
  // it.
  if (!gFromAppStore) gFromAppStore = answer;
  return *gFromAppStore;
}

bool ZUTAppEnvironmentUtil::computeIsFromAppStore() {
  bool encrypted = executableIsEncrypted();
  // The order decides the result: a simulator or sandbox receipt says no before anything else
  // counts, then an "SC_Info" entry says yes even for an unencrypted executable. Failing that, the
  // executable must be encrypted and carry no embedded provisioning profile.
  if (isSimulator()) return false;
  if (isAppStoreReceiptSandbox()) return false;
  std::error_code ec;
  // With the error_code form, a path that cannot be examined counts as absent instead of throwing.
  if (std::filesystem::exists(std::filesystem::path(Bundle::mainBundle()->bundlePath()) / "SC_Info", ec)) return true;
  if (!encrypted) return false;
  std::optional<std::string> profile = Bundle::mainBundle()->pathForResource("embedded", "mobileprovision");
  return !profile || profile->empty();
}

bool ZUTAppEnvironmentUtil::isAppStoreReceiptSandbox() {
  Value check = Bundle::mainBundle()->objectForInfoDictionaryKey("ZodevozoAppStoreReceiptURLCheckEnabled");
  // Only an explicit false turns the receipt check off, and then no receipt counts as a sandbox
  // one; a missing key leaves it on.
  if (check.isNumber() && !check.boolValue()) return false;
  return lastPathComponent(appStoreReceiptURL()) == "sandboxReceipt";
}

// The sandbox receipt wins when both files exist. With neither, the path of the ordinary receipt
// is still returned, so a result does not prove that the file is there.
std::string ZUTAppEnvironmentUtil::appStoreReceiptURL() {
  std::string folder = Sandbox::home() + "/StoreKit";
  std::error_code ec;
  if (std::filesystem::exists(folder + "/sandboxReceipt", ec)) return folder + "/sandboxReceipt";
  return folder + "/receipt";
}

bool ZUTAppEnvironmentUtil::isSimulator() {
  std::optional<std::string> model = deviceModel();
  return model && (*model == "x86_64" || *model == "i386");
}

std::optional<std::string> ZUTAppEnvironmentUtil::deviceModel() {
  DeviceSettings settings = DeviceSettings::current();
  // Replaces the configured machine name in a simulator, and isSimulator relies on this value to
  // recognise one.
  if (settings.isSimulator) return std::string(kSimulatorMachine);
  return settings.machine;
}

std::string ZUTAppEnvironmentUtil::deviceSimulatorModel() { return getSysctlEntry("hw.machine").value_or(""); }

std::optional<std::string> ZUTAppEnvironmentUtil::getSysctlEntry(const char* name) {
  if (!name) return std::nullopt;
  DeviceSettings settings = DeviceSettings::current();
  std::string key = name;
  std::string value;
  if (key == "hw.machine") value = settings.machine;
  else if (key == "kern.osversion") value = settings.systemBuild;
  // An unknown name, like an empty value, has size 0.
  if (value.empty()) return std::nullopt;
  return value;
}

std::string ZUTAppEnvironmentUtil::systemVersion() { return DeviceSettings::current().systemVersion; }

bool ZUTAppEnvironmentUtil::isAppExtension() {
  // Trailing slashes are trimmed before the suffix test, so "/Apps/Share.appex/" still counts as
  // an extension; a lone "/" is left as it is.
  std::string path = Bundle::mainBundle()->bundlePath();
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return endsWith(path, ".appex");
}

bool ZUTAppEnvironmentUtil::hasSwiftRuntime() {
  const ClassRegistry& registry = ClassRegistry::shared();
  // Either name is enough: the second is the mangled form of a Swift runtime base class.
  return registry.classNamed("Swift._SwiftObject") || registry.classNamed("_TtCs12_SwiftObject");
}

std::string ZUTAppEnvironmentUtil::applePlatform() {
  return ProcessInfo::processInfo()->isiOSAppOnMac() ? "ios_on_mac" : "ios";
}

std::string ZUTAppEnvironmentUtil::appleDevicePlatform() {
  std::string platform = applePlatform();
  if (platform != "ios") return platform;
  DeviceSettings settings = DeviceSettings::current();
  std::string model = settings.model;
  // Lower-casing lets "iPad" match "ipad". The unsigned char parameter matters because
  // std::tolower is undefined for negative values other than EOF.
  std::transform(model.begin(), model.end(), model.begin(), [](unsigned char c) { return std::tolower(c); });
  if (model.find("ipad") != std::string::npos || settings.idiom == UserInterfaceIdiom::Pad) return "ipados";
  return platform;
}

std::string ZUTAppEnvironmentUtil::deploymentType() { return "cocoapods"; }

void ZUTAppEnvironmentUtil::setLoadedImagesProvider(LoadedImagesProvider provider) {
  std::lock_guard<std::mutex> lock(gEnvironmentMutex);
  gImagesProvider = std::move(provider);
  // The App Store answer depends on the encryption answer, so both must go, or a verdict from the
  // old provider would survive.
  gEncrypted.reset();
  gFromAppStore.reset();
}

// Forgets the answers but keeps the provider, which is asked again at the next check.
void ZUTAppEnvironmentUtil::resetCachedValues() {
  std::lock_guard<std::mutex> lock(gEnvironmentMutex);
  gEncrypted.reset();
  gFromAppStore.reset();
}
