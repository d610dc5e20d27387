// Tests of the process and device facts: App Store origin, simulator, device model, platforms.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "environment/TestAppBundle.h"
#include "platform/foundation/DeviceSettings.h"
#include "sdk/foundation/environment/ZUTAppEnvironmentUtil.h"

namespace {

// A 64-bit main executable whose encryption command carries cryptId.
std::vector<uint8_t> executableImage(uint32_t cryptId) {
  // The first eight words are the Mach-O header, announcing one load command of 24 bytes; the
  // other six are that command, 6 * 4 = 24 bytes, with its own size repeated. A word added to the
  // command would have to be counted in both sizes.
  const uint32_t words[] = {kZUTMachOMagic64,
                            0x0100000c,
                            0,
                            kZUTMachOFileTypeExecute,
                            1,
                            24,
                            0,
                            0,
                            kZUTLoadCommandEncryptionInfo64,
                            24,
                            0x4000,
                            0x1000,
                            cryptId,
                            0};
  std::vector<uint8_t> bytes(sizeof words);
  std::memcpy(bytes.data(), words, sizeof words);
  return bytes;
}

// The provider keeps a reference to bytes and hands out a raw pointer into it, so the vector must
// live for as long as the provider may be called. Pass a named variable, not a temporary.
void loadExecutable(const std::vector<uint8_t>& bytes) {
  ZUTAppEnvironmentUtil::setLoadedImagesProvider([&bytes] {
    return std::vector<ZUTLoadedImage>{{bytes.data(), bytes.size()}};
  });
}

// Starts from the current settings, so changes within one test add up. The cached values are
// dropped afterwards, as answers worked out under the old settings would otherwise be returned.
// Being a plain function pointer, change accepts only lambdas without captures.
void setSettings(void (*change)(DeviceSettings&)) {
  DeviceSettings settings = DeviceSettings::current();
  change(settings);
  DeviceSettings::setCurrent(settings);
  ZUTAppEnvironmentUtil::resetCachedValues();
}

}  // namespace

TEST(AppEnvironmentUtilTest, ADevelopmentBuildIsNotFromTheAppStore) {
  TestAppBundle app;
  EXPECT_FALSE(ZUTAppEnvironmentUtil::isFromAppStore());
  // A provisioning profile alone changes nothing.
  app.addEntry("embedded.mobileprovision");
  EXPECT_FALSE(ZUTAppEnvironmentUtil::isFromAppStore());
}

TEST(AppEnvironmentUtilTest, SCInfoMarksAnAppStoreBuildEvenWithAProvisioningProfile) {
  TestAppBundle app;
  app.addEntry("SC_Info/");
  app.addEntry("embedded.mobileprovision");
  EXPECT_TRUE(ZUTAppEnvironmentUtil::isFromAppStore());

  // The simulator never is.
  setSettings([](DeviceSettings& s) { s.isSimulator = true; });
  EXPECT_FALSE(ZUTAppEnvironmentUtil::isFromAppStore());
}

TEST(AppEnvironmentUtilTest, ASandboxReceiptIsNotFromTheAppStoreUnlessTheCheckIsOff) {
  TestAppBundle app;
  app.addEntry("SC_Info/");
  app.addHomeEntry("StoreKit/sandboxReceipt");
  EXPECT_TRUE(ZUTAppEnvironmentUtil::isAppStoreReceiptSandbox());
  // The SC_Info entry alone would make this true; the sandbox receipt outweighs it.
  EXPECT_FALSE(ZUTAppEnvironmentUtil::isFromAppStore());

  // With the check off the receipt is not consulted and SC_Info decides.
  app.setInfo({{"ZodevozoAppStoreReceiptURLCheckEnabled", false}});
  EXPECT_FALSE(ZUTAppEnvironmentUtil::isAppStoreReceiptSandbox());
  // The answer was false a moment ago and no reset is called here, so changing the info through
  // TestAppBundle is enough to have it worked out again.
  EXPECT_TRUE(ZUTAppEnvironmentUtil::isFromAppStore());

  // Only a number turns it off.
  app.setInfo({{"ZodevozoAppStoreReceiptURLCheckEnabled", "NO"}});
  EXPECT_TRUE(ZUTAppEnvironmentUtil::isAppStoreReceiptSandbox());
}

TEST(AppEnvironmentUtilTest, AnEncryptedExecutableWithoutProfileIsFromTheAppStore) {
  TestAppBundle app;
  std::vector<uint8_t> encrypted = executableImage(1);
  loadExecutable(encrypted);
  EXPECT_TRUE(ZUTAppEnvironmentUtil::isFromAppStore());
  app.addEntry("embedded.mobileprovision");
  // A provisioning profile overrules the encryption flag, though it does not overrule an SC_Info
  // entry.
  EXPECT_FALSE(ZUTAppEnvironmentUtil::isFromAppStore());

  std::vector<uint8_t> plain = executableImage(0);
  loadExecutable(plain);
  EXPECT_FALSE(ZUTAppEnvironmentUtil::isFromAppStore());
}

TEST(AppEnvironmentUtilTest, TheAppStoreAnswerIsWorkedOutOncePerProcess) {
  TestAppBundle app;
  app.addEntry("SC_Info/");
  EXPECT_TRUE(ZUTAppEnvironmentUtil::isFromAppStore());
  // Files that change behind the process's back are not looked at again until the answer is forgotten.
  std::filesystem::remove(app.path() + "/SC_Info");
  // The entry was removed directly on disk, not through TestAppBundle, so nothing told the cache
  // and the old answer stands.
  EXPECT_TRUE(ZUTAppEnvironmentUtil::isFromAppStore());
  ZUTAppEnvironmentUtil::resetCachedValues();
  EXPECT_FALSE(ZUTAppEnvironmentUtil::isFromAppStore());
  // A new images provider stands for another executable and forgets it too.
  std::vector<uint8_t> encrypted = executableImage(1);
  loadExecutable(encrypted);
  // SC_Info is gone by now, so true can come only from the new image's encryption flag.
  EXPECT_TRUE(ZUTAppEnvironmentUtil::isFromAppStore());
}

TEST(AppEnvironmentUtilTest, TheEncryptionFlagIsReadOnce) {
  TestAppBundle app;
  // Counts how often the provider is asked for images: two questions cost one read, and a reset
  // allows one more.
  int reads = 0;
  std::vector<uint8_t> encrypted = executableImage(1);
  ZUTAppEnvironmentUtil::setLoadedImagesProvider([&] {
    ++reads;
    return std::vector<ZUTLoadedImage>{{encrypted.data(), encrypted.size()}};
  });
  ZUTAppEnvironmentUtil::isFromAppStore();
  ZUTAppEnvironmentUtil::isFromAppStore();
  EXPECT_EQ(reads, 1);
  ZUTAppEnvironmentUtil::resetCachedValues();
  ZUTAppEnvironmentUtil::isFromAppStore();
  EXPECT_EQ(reads, 2);
}

TEST(AppEnvironmentUtilTest, DeviceFactsComeFromTheDeviceSettings) {
  TestAppBundle app;
  setSettings([](DeviceSettings& s) {
    s.machine = "iPhone14,2";
    s.systemBuild = "21F79";
    s.systemVersion = "17.5";
  });
  EXPECT_EQ(ZUTAppEnvironmentUtil::deviceModel(), "iPhone14,2");
  EXPECT_FALSE(ZUTAppEnvironmentUtil::isSimulator());
  // Outside the simulator this is simply the device model.
  EXPECT_EQ(ZUTAppEnvironmentUtil::deviceSimulatorModel(), "iPhone14,2");
  EXPECT_EQ(ZUTAppEnvironmentUtil::getSysctlEntry("hw.machine"), "iPhone14,2");
  EXPECT_EQ(ZUTAppEnvironmentUtil::getSysctlEntry("kern.osversion"), "21F79");
  // An unknown name and a null name both give an empty optional, not an empty string.
  EXPECT_EQ(ZUTAppEnvironmentUtil::getSysctlEntry("kern.no.such.value"), std::nullopt);
  EXPECT_EQ(ZUTAppEnvironmentUtil::getSysctlEntry(nullptr), std::nullopt);
  EXPECT_EQ(ZUTAppEnvironmentUtil::systemVersion(), "17.5");

  // In the simulator the kernel reports the host's architecture.
  setSettings([](DeviceSettings& s) { s.isSimulator = true; });
  // The machine setting still says iPhone14,2, since setSettings() builds on the earlier change;
  // the simulator flag alone switches the answer.
  EXPECT_EQ(ZUTAppEnvironmentUtil::deviceModel(), "x86_64");
  EXPECT_TRUE(ZUTAppEnvironmentUtil::isSimulator());
}

TEST(AppEnvironmentUtilTest, PlatformNames) {
  TestAppBundle app;
  // The process info of this platform is never an iOS app on a Mac.
  EXPECT_EQ(ZUTAppEnvironmentUtil::applePlatform(), "ios");
  EXPECT_EQ(ZUTAppEnvironmentUtil::appleDevicePlatform(), "ios");
  EXPECT_EQ(ZUTAppEnvironmentUtil::deploymentType(), "cocoapods");
  EXPECT_TRUE(ZUTAppEnvironmentUtil::isIOS7OrHigher());

  setSettings([](DeviceSettings& s) { s.model = "iPad"; });
  EXPECT_EQ(ZUTAppEnvironmentUtil::appleDevicePlatform(), "ipados");
  // The model goes back to iPhone so that only the idiom can lead to "ipados": either of the two
  // is enough.
  setSettings([](DeviceSettings& s) {
    s.model = "iPhone";
    s.idiom = UserInterfaceIdiom::Pad;
  });
  EXPECT_EQ(ZUTAppEnvironmentUtil::appleDevicePlatform(), "ipados");
}

TEST(AppEnvironmentUtilTest, AnExtensionBundleEndsInAppex) {
  TestAppBundle application;
  EXPECT_FALSE(ZUTAppEnvironmentUtil::isAppExtension());
  // The bundle made last is the current one even while the first is still in scope, and the answer
  // follows it without a reset here.
  TestAppBundle extension({}, "Share.appex");
  EXPECT_TRUE(ZUTAppEnvironmentUtil::isAppExtension());
}
