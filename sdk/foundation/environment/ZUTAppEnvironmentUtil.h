// Facts about the process and the device: App Store origin, simulator, extension, device model,
// OS version and platform names.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sdk/foundation/environment/ZUTMachOImage.h"

class ZUTAppEnvironmentUtil {
 public:
  using LoadedImagesProvider = std::function<std::vector<ZUTLoadedImage>()>;

  // True for a build installed from the App Store: not in the simulator, not a sandbox receipt,
  // and either the bundle holds "SC_Info" or the executable is encrypted without an embedded
  // provisioning profile.
  static bool isFromAppStore();
  // True when the receipt URL ends in "sandboxReceipt", unless the Info.plist number
  // "ZodevozoAppStoreReceiptURLCheckEnabled" is false.
  static bool isAppStoreReceiptSandbox();
  static bool isSimulator();
  // The kernel's machine name: the hardware identifier on a device, the host architecture in the
  // simulator. From the device settings, never from the host running the stand-in.
  static std::optional<std::string> deviceModel();
  // The system value "hw.machine".
  static std::string deviceSimulatorModel();
  // A named system value as text; none when the system has no value of that name.
  static std::optional<std::string> getSysctlEntry(const char* name);
  static std::string systemVersion();
  static bool isAppExtension();
  static bool isIOS7OrHigher() { return true; }
  static bool hasSwiftRuntime();
  // "ios_on_mac" or "ios".
  static std::string applePlatform();
  // "ipados" on an iPad, else the platform name.
  static std::string appleDevicePlatform();
  static std::string deploymentType();

  // The receipt of the App Store installation in the application's container ("StoreKit/receipt",
  // or "StoreKit/sandboxReceipt" when the container holds one, as a test-flight install does).
  static std::string appStoreReceiptURL();

  // The loaded images whose headers the encryption check reads. On this platform no Mach-O image
  // is ever loaded, so the list is empty unless a test installs a provider.
  static void setLoadedImagesProvider(LoadedImagesProvider provider);
  // Forgets the once-per-process encryption flag and App Store answer so the next check reads the
  // images, the bundle and the receipt again (tests).
  static void resetCachedValues();

 private:
  static bool computeIsFromAppStore();
};
