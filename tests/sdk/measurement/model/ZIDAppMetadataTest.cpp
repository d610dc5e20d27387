// App metadata counter, the options file in the SDK's own resources, the stored deep link and hours.
#include "sdk/measurement/model/app/ZIDAppMetadata.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>

#include "ModelTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/core/app/ZDROptions.h"

namespace {

// Exercises app metadata helpers whose state partly outlives a test: the main bundle path, the
// framework bundle path and core's default options are static. Tests that set them therefore put
// them back at the end. Each test gets its own environment, which supplies the sandbox directory,
// the adjustable clock and the record of logged codes that the assertions consult.
class ZIDAppMetadataTest : public ::testing::Test {
 protected:
  ModelTestEnvironment env;
};

TEST_F(ZIDAppMetadataTest, BundleIndexWrapsAndRefusesNegatives) {
  // A negative index yields no object at all instead of being raised to 0, so callers must check
  // for null.
  EXPECT_EQ(ZIDAppMetadata::initWithLastBundleIndex(-1, 0, 0), nullptr);
  EXPECT_TRUE(env.logged(4000));
  // Starting at INT32_MAX lets a single increment reach the wrap: 2147483647 goes to 0, not to a
  // negative number, and logs 4001.
  auto metadata = ZIDAppMetadata::initWithLastBundleIndex(INT32_MAX, 1, 2);
  metadata->incrementLastBundleIndex();
  EXPECT_EQ(metadata->lastBundleIndex(), 0);
  EXPECT_TRUE(env.logged(4001));
}

TEST_F(ZIDAppMetadataTest, OptionsFileInTheSdkResources) {
  std::string app = env.sandbox.path() + "/AppResources";
  std::string dir = env.sandbox.path() + "/SdkResources";
  FileManager::defaultManager()->createDirectoryAtPath(app, true);
  FileManager::defaultManager()->createDirectoryAtPath(dir, true);
  // The main bundle points at an existing but empty directory, so the first lookup finds nothing.
  // The plist is written afterwards for that reason.
  Bundle::setMainBundlePath(app);
  EXPECT_FALSE(ZIDInfoPlistFileUtil::zoderiServiceInfoPlistPath());
  // The temporary stream is closed at the end of this statement, so the whole plist is on disk
  // before the lookup below.
  std::ofstream(dir + "/ZoderiService-Info.plist")
      << "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>ZODERI_APP_ID</key><string>1:2:ios:3</string>"
         "</dict></plist>";
  ZIDInfoPlistFileUtil::setFrameworkBundlePath(dir);
  EXPECT_TRUE(ZIDInfoPlistFileUtil::zoderiServiceInfoPlistPath());
  auto options = ZIDInfoPlistFileUtil::dictionaryFromZoderiServiceInfoPlist();
  ASSERT_TRUE(options);
  EXPECT_EQ((*options)["ZODERI_APP_ID"], Value("1:2:ios:3"));
  ZIDInfoPlistFileUtil::setFrameworkBundlePath("");
  Bundle::setMainBundlePath("");
}

// The main bundle's options list core has read is not read again, unless it changed since.
TEST_F(ZIDAppMetadataTest, OptionsFileReadByCoreIsReadAgainOnlyWhenChanged) {
  std::string app = env.sandbox.path() + "/AppResources";
  FileManager::defaultManager()->createDirectoryAtPath(app, true);
  std::string file = app + "/ZoderiService-Info.plist";
  // ASSERT_TRUE needs a function returning void, which this lambda is. The && stops before
  // dereferencing bytes if serialization failed.
  auto writeAppID = [&](const std::string& appID) {
    auto bytes = PropertyListSerialization::dataWithPropertyList(Value(Value::Dictionary{{"ZODERI_APP_ID", appID}}),
                                                                 PropertyListFormat::XML);
    ASSERT_TRUE(bytes && FileManager::writeData(*bytes, file, DataWritingAtomic, nullptr));
  };
  writeAppID("1:2:ios:3");
  Bundle::setMainBundlePath(app);
  // Core's options are static, so they are dropped first; otherwise an earlier read could spoil
  // the "not read yet" check.
  ZDROptions::resetDefaultOptions();
  EXPECT_FALSE(ZDROptions::defaultOptionsDictionaryReadFrom(file));  // core has not read it yet
  ASSERT_TRUE(ZDROptions::defaultOptionsDictionary());
  EXPECT_TRUE(ZDROptions::defaultOptionsDictionaryReadFrom(file));
  EXPECT_EQ((*ZIDInfoPlistFileUtil::dictionaryFromZoderiServiceInfoPlist())["ZODERI_APP_ID"], Value("1:2:ios:3"));
  // The new ID is as long as the old one, so comparing file sizes alone would not reveal this
  // change.
  writeAppID("1:2:ios:4");
  EXPECT_FALSE(ZDROptions::defaultOptionsDictionaryReadFrom(file));
  EXPECT_EQ((*ZIDInfoPlistFileUtil::dictionaryFromZoderiServiceInfoPlist())["ZODERI_APP_ID"], Value("1:2:ios:4"));
  ZDROptions::resetDefaultOptions();
  Bundle::setMainBundlePath("");
}

TEST_F(ZIDAppMetadataTest, StoredDeepLinkExpiresEitherWay) {
  auto defaults = UserDefaults::withSuiteName("deep.link.test");
  // With nothing stored, the answer is "not expired".
  EXPECT_FALSE(ZIDIsStoredDeepLinkExpired(*defaults, 10));
  ZIDStoreDeepLink(*defaults, "app://x");
  // An age equal to the limit still counts as fresh: 10 passes, 11 does not.
  env.clock.advance(10);
  EXPECT_FALSE(ZIDIsStoredDeepLinkExpired(*defaults, 10));
  env.clock.advance(1);
  EXPECT_TRUE(ZIDIsStoredDeepLinkExpired(*defaults, 10));
  // The clock moves from 11 after storing to 11 before it. The distance of 11 exceeds 10, so a
  // link from the future expires too.
  env.clock.advance(-22);  // stored time now lies in the future
  EXPECT_TRUE(ZIDIsStoredDeepLinkExpired(*defaults, 10));
  ZIDRemoveStoredDeepLink(*defaults);
  EXPECT_TRUE(defaults->objectForKey(kZIDStoredDeepLinkKey).isNull());
}

TEST_F(ZIDAppMetadataTest, PreviousHourAndLegacyClass) {
  // 7200000 is the exact start of hour 2, so the previous hour starts at 3600000. One millisecond
  // earlier is still in hour 1, whose predecessor starts at 0.
  EXPECT_EQ(ZIDPreviousHourStartMillis(7200000), 3600000);
  EXPECT_EQ(ZIDPreviousHourStartMillis(7199999), 0);
  EXPECT_FALSE(ZIDBackwardCompatibilityUtil::disableVAZMeasurement());
  EXPECT_FALSE(ZIDAppDelegateInterceptor::sharedInstance()->applicationOpenURLOptions(nullptr, "app://x", {}));
}

}  // namespace
