// File locations, the suite file move, the SDK user defaults and the user-property name map.
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"

#include <gtest/gtest.h>

#include <fstream>

#include "EngineLogCapture.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/measurement/engine/storage/ZIDErrors.h"
#include "sdk/measurement/engine/storage/ZIDPublicToInternalUserPropertyNames.h"
#include "sdk/measurement/engine/storage/ZIDUserDefaults.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// A file that cannot be opened reads as an empty string, so callers should check that it exists
// before comparing contents.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test needs a sandbox without leftover files, as several first check what happens when a
// file is missing. sandbox_ is declared first, so it is in place before the other members are
// built and outlives them.
class FileLocationsTest : public ::testing::Test {
 protected:
  TemporarySandbox sandbox_;
  EngineLogCapture log_;
  FileManager fileManager_;
};

TEST_F(FileLocationsTest, PathsLieInTheMeasurementFolder) {
  std::string folder = PathUtil::appendingPathComponent(Sandbox::applicationSupportPath(), "Zoderi/Measurement");
  EXPECT_EQ(ZIDMeasurementDirectoryPath(), folder);
  EXPECT_EQ(ZIDApplicationSupportFilePath("zoderi-app-measurement.sql"), folder + "/zoderi-app-measurement.sql");
  EXPECT_EQ(ZIDApplicationSupportPlistPath("com.zoderi.zud.measurement"), folder + "/com.zoderi.zud.measurement.plist");
  // A name that already ends in ".plist" does not get the extension twice.
  EXPECT_EQ(ZIDApplicationSupportPlistPath("com.zoderi.zud.measurement.plist"),
            ZIDApplicationSupportPlistPath("com.zoderi.zud.measurement"));
  EXPECT_EQ(ZIDPreferencesPlistPath("suite"),
            PathUtil::appendingPathComponent(Sandbox::libraryPath(), "Preferences/suite.plist"));
  // A name must be a single path component. One that is empty or holds a separator gives an empty
  // path, which ZIDDeleteFileAtPath in turn refuses.
  for (const char* name : {"", "../escape", "a/b"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ZIDApplicationSupportFilePath(name), "");
    EXPECT_EQ(ZIDPreferencesPlistPath(name), "");
  }
  // ".." holds no separator, yet it would resolve to the parent folder, so it needs its own check.
  EXPECT_EQ(ZIDApplicationSupportFilePath(".."), "");
}

TEST_F(FileLocationsTest, MeasurementFolderIsMadeAndExcludedFromBackup) {
  Error error;
  ASSERT_TRUE(ZIDPrepareMeasurementDirectory(&error)) << error.description();
  // Starts as false so that a plain file at this path would fail the check below.
  bool isDirectory = false;
  EXPECT_TRUE(fileManager_.fileExistsAtPath(ZIDMeasurementDirectoryPath(), &isDirectory));
  EXPECT_TRUE(isDirectory);
  EXPECT_TRUE(fileManager_.isExcludedFromBackup(ZIDMeasurementDirectoryPath()));
  // Excluded again, it stays so; a missing item still cannot be.
  EXPECT_TRUE(ZIDExcludePathFromBackup(ZIDMeasurementDirectoryPath(), &error));
  // The name is valid and gives a real path, so the failure comes from the absent file and not
  // from path building.
  EXPECT_FALSE(ZIDExcludePathFromBackup(ZIDApplicationSupportFilePath("missing.sql"), &error));
  EXPECT_FALSE(error.domain().empty());
}

TEST_F(FileLocationsTest, DeleteRefusesAnEmptyPath) {
  Error error;
  EXPECT_FALSE(ZIDDeleteFileAtPath("", &error));
  EXPECT_EQ(error.domain(), kZIDErrorDomain);
  EXPECT_EQ(error.code(), 1);
  EXPECT_EQ(error.localizedDescription(), "Received empty path for deleting file");
}

// The steps build on each other: the file moved in the second is the one that wins in the third,
// and the third clears the old path for the folder in the last.
TEST_F(FileLocationsTest, SuiteFileMove) {
  const std::string suite = "com.zoderi.zud.measurement";
  std::string oldPath = ZIDPreferencesPlistPath(suite);
  std::string newPath = ZIDApplicationSupportPlistPath(suite);

  // Nothing to move still counts as done.
  EXPECT_TRUE(ZIDMigratePreferencesSuiteFile(suite));
  EXPECT_FALSE(fileManager_.fileExistsAtPath(newPath));
  // An empty suite name has no path to look at, so it fails, unlike a valid suite with no file.
  EXPECT_FALSE(ZIDMigratePreferencesSuiteFile(""));

  // Only the old file: it moves.
  UserDefaults(suite).setObject(Value("old"), "k");
  // Confirms that the write reached the disk at once; otherwise the move below would have nothing
  // to act on and would still return true.
  ASSERT_TRUE(fileManager_.fileExistsAtPath(oldPath));
  EXPECT_TRUE(ZIDMigratePreferencesSuiteFile(suite));
  EXPECT_FALSE(fileManager_.fileExistsAtPath(oldPath));
  ASSERT_TRUE(fileManager_.fileExistsAtPath(newPath));
  // The value went along with the file, so the suite no longer finds it under its old location.
  EXPECT_TRUE(UserDefaults(suite).objectForKey("k").isNull());

  // Both: the new one wins untouched and the old one goes.
  std::string kept = readFile(newPath);
  // Writing through the suite creates the old file again, which gives the case where both files
  // exist.
  UserDefaults(suite).setObject(Value("stale"), "k");
  EXPECT_TRUE(ZIDMigratePreferencesSuiteFile(suite));
  EXPECT_FALSE(fileManager_.fileExistsAtPath(oldPath));
  EXPECT_EQ(readFile(newPath), kept);

  // A folder in the old place is left alone.
  ASSERT_TRUE(fileManager_.createDirectoryAtPath(oldPath, true));
  // The result is false even though the new file is already in place.
  EXPECT_FALSE(ZIDMigratePreferencesSuiteFile(suite));
}

TEST_F(FileLocationsTest, UserDefaultsRefuseBadKeysAndValues) {
  ZIDUserDefaults defaults("com.zoderi.zud.measurement.monitor");
  // This write has to be the first call that logs, because the test later takes the front line of
  // the log and expects code 41002.
  defaults.setObject(Value("v"), "");
  EXPECT_TRUE(log_.hasCode(41002));
  EXPECT_TRUE(defaults.objectForKey("").isNull());
  EXPECT_TRUE(log_.hasCode(41001));
  auto line = log_.lines().front();
  EXPECT_EQ(line.service, "<RuvEvavivadoda>");
  // The numeric code appears in the message code padded to six digits, so 41002 becomes 041002.
  EXPECT_EQ(line.messageCode, "I-ACS041002");

  defaults.setObject(Value("kept"), "k");
  defaults.setObject(Value::object(std::make_shared<int>(1)), "k");
  EXPECT_TRUE(log_.hasCode(41003));
  // Code 41003 was already logged by the bare object above, so only the surviving "kept" shows
  // that values inside arrays are checked too.
  defaults.setObject(Value::array({Value::object(std::make_shared<int>(1))}), "k");
  EXPECT_EQ(defaults.stringForKey("k"), std::optional<std::string>("kept"));

  // "k" holds a string, and the typed getters do not convert it. integerForKey answers 0, which
  // cannot be told apart from a stored 0, while numberForKey answers nothing.
  EXPECT_EQ(defaults.integerForKey("k"), 0);
  EXPECT_FALSE(defaults.numberForKey("k"));
  EXPECT_FALSE(defaults.boolForKey("k"));
  defaults.setInteger(42, "n");
  EXPECT_EQ(defaults.integerForKey("n"), 42);
  // The same holds the other way: 42 is not turned into text.
  EXPECT_FALSE(defaults.stringForKey("n"));
  defaults.setBool(true, "b");
  EXPECT_TRUE(defaults.boolForKey("b"));
  defaults.removeObjectForKey("b");
  EXPECT_TRUE(defaults.objectForKey("b").isNull());

  // Another instance over the same suite sees the values; clearing removes them all.
  ZIDUserDefaults other("com.zoderi.zud.measurement.monitor");
  EXPECT_EQ(other.integerForKey("n"), 42);
  other.clearAllData();
  // Clearing went through the other instance, so this one must not go on serving values it saw
  // earlier.
  EXPECT_TRUE(defaults.objectForKey("k").isNull());
  EXPECT_TRUE(defaults.objectForKey("n").isNull());
}

// Exclusion from backup needs a file on disk. The first synchronize finds none and leaves the flag
// false, and the next one tries again after a value has been written.
TEST_F(FileLocationsTest, SynchronizeExcludesTheSuiteFileUntilItSucceedsOnce) {
  ZIDUserDefaults suite("ZIDAnalyticsSuiteName");
  suite.synchronize();
  EXPECT_FALSE(suite.isPreferenceFileExcluded());  // no file yet
  suite.setObject(Value(1), "k");
  suite.synchronize();
  EXPECT_TRUE(suite.isPreferenceFileExcluded());
  EXPECT_TRUE(fileManager_.isExcludedFromBackup(ZIDPreferencesPlistPath("ZIDAnalyticsSuiteName")));

  auto shared = ZIDUserDefaults::sharedUserDefaults();
  EXPECT_EQ(shared, ZIDUserDefaults::sharedUserDefaults());
  // The shared instance must report the exclusion before this test synchronizes it.
  EXPECT_TRUE(shared->isPreferenceFileExcluded());
  shared->setObject(Value(1), "k");
  shared->synchronize();
  // Covers the whole test, so the early synchronize without a file must not log this code either.
  EXPECT_FALSE(log_.hasCode(41000));
}

// Only three pairs are compared by value; the rest are covered by the count, which has to change
// with the table.
TEST(PublicToInternalUserPropertyNames, HoldsTheTenPairs) {
  const auto& names = ZIDPublicToInternalUserPropertyNames();
  EXPECT_EQ(names.size(), 10u);
  EXPECT_EQ(names.at("user_id"), "_id");
  EXPECT_EQ(names.at("first_open_time"), "_fot");
  EXPECT_EQ(names.at("za_session_number"), "_sno");
  // Equal addresses show that each call returns the same table and not a fresh copy.
  EXPECT_EQ(&names, &ZIDPublicToInternalUserPropertyNames());
}

}  // namespace
