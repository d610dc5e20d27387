// Persisted state: the property-list dictionary and its deferred writes on the platform clock,
// crash safety of the file, and the typed keys of the persisted config.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <thread>
#include <unistd.h>

#include "EngineLogCapture.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/measurement/engine/state/ZIDPersistedConfig.h"
#include "sdk/measurement/engine/state/ZIDPersistentDictionary.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/engine/storage/ZIDUserDefaults.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Checks that state kept in a property-list file reaches the disk when it should and reads back
// after a relaunch, a kill or a normal exit. The dictionary tests compare what the object holds in
// memory with what `fileContent` decodes from the file, moving a virtual clock to let the delayed
// writes fall due. Two tests start this binary again as a child, since only a real process can be
// killed or ended. The config tests then cover the typed keys laid over the same kind of file,
// including the values that reads keep in memory.
const char* kSuite = "com.zoderi.zud.measurement";

// The file as a crash would leave it: nullopt when it is missing, damaged or not a dictionary.
std::optional<Value::Dictionary> fileContent(const std::string& path) {
  auto bytes = FileManager::readData(path);
  if (!bytes) return std::nullopt;
  auto decoded = PropertyListSerialization::propertyListWithData(*bytes);
  // A list that decodes but has another root counts as damaged too, so a result means the whole
  // file was readable.
  if (!decoded || !decoded->isDictionary()) return std::nullopt;
  return decoded->asDictionary();
}

class PersistentDictionaryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dictionary_ = ZIDPersistentDictionary::create(kSuite);
    ASSERT_TRUE(dictionary_);
    path_ = dictionary_->filePath();
  }

  // Members are destroyed in reverse order: the dictionary, which writes a pending change when
  // released, goes first, while the clock and the sandbox folder still exist.
  TemporarySandbox sandbox_;
  VirtualClock clock_;
  EngineLogCapture log_;
  std::shared_ptr<ZIDPersistentDictionary> dictionary_;
  std::string path_;
};

TEST_F(PersistentDictionaryTest, ChangesWithinASecondGoOutInOneWriteOneSecondAfterTheFirst) {
  EXPECT_EQ(path_, ZIDApplicationSupportPlistPath(kSuite));
  dictionary_->setObject(Value("a"), "first");
  clock_.advance(0.5);
  dictionary_->setInteger(2, "second");
  EXPECT_FALSE(fileContent(path_));
  // The change at 0.5 s does not move the deadline set by the first one, so both are on disk at
  // 1.0 s.
  clock_.advance(0.5);
  auto written = fileContent(path_);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["first"].asString(), "a");
  EXPECT_EQ((*written)["second"].integerValue(), 2);
  EXPECT_FALSE(dictionary_->hasPendingPersistence());

  // No second write follows from the same burst.
  ASSERT_TRUE(FileManager().removeItemAtPath(path_));
  // With the file removed, any further write would create it again, so its absence shows that none
  // took place.
  clock_.advance(2.0);
  EXPECT_FALSE(fileContent(path_));
}

TEST_F(PersistentDictionaryTest, AWriteMadeAtOnceLeavesTheScheduledOneNothingToWrite) {
  dictionary_->setObject(Value("a"), "first");
  // The write scheduled for 1.0 s stays possible after this call; removing the file below makes it
  // visible if it still writes.
  dictionary_->writeNow();
  ASSERT_TRUE(fileContent(path_));
  ASSERT_TRUE(FileManager().removeItemAtPath(path_));
  clock_.advance(1.0);
  EXPECT_FALSE(fileContent(path_));
  // A change after it is written by its own schedule.
  dictionary_->setInteger(2, "second");
  clock_.advance(1.0);
  auto written = fileContent(path_);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["first"].asString(), "a");
  EXPECT_EQ((*written)["second"].integerValue(), 2);
}

TEST_F(PersistentDictionaryTest, OnlyRealChangesScheduleAWrite) {
  dictionary_->removeObjectForKey("missing");
  EXPECT_FALSE(dictionary_->hasPendingPersistence());
  // Written out at 1.0 s, so that the equal value set next is the only thing that could leave a
  // write pending.
  dictionary_->setDouble(1.5, "d");
  clock_.advance(1.0);
  dictionary_->setDouble(1.5, "d");
  EXPECT_FALSE(dictionary_->hasPendingPersistence());
  dictionary_->clearAllData();
  EXPECT_TRUE(dictionary_->hasPendingPersistence());
  clock_.advance(1.0);
  // The dictionary is empty by now, so clearing it again changes nothing and schedules nothing.
  dictionary_->clearAllData();
  EXPECT_FALSE(dictionary_->hasPendingPersistence());
  // Clearing leaves a file holding an empty dictionary; it does not remove the file.
  EXPECT_TRUE(fileContent(path_)->empty());
}

TEST_F(PersistentDictionaryTest, InvalidKeysAndValuesAreLoggedAndIgnored) {
  dictionary_->setObject(Value("kept"), "k");
  // A property list cannot hold an arbitrary object, so the value is refused and the one stored
  // before stays.
  dictionary_->setObject(Value::object(std::make_shared<int>(3)), "k");
  EXPECT_TRUE(log_.hasCode(43003));
  // The check goes into containers: one bad entry inside refuses the whole dictionary, and "k"
  // still reads "kept".
  dictionary_->setObject(Value::dictionary({{"inner", Value::object(std::make_shared<int>(3))}}), "k");
  EXPECT_EQ(dictionary_->stringForKey("k"), std::optional<std::string>("kept"));
  dictionary_->setObject(Value("x"), "");
  EXPECT_TRUE(log_.hasCode(43002));
  EXPECT_TRUE(dictionary_->objectForKey("").isNull());
  EXPECT_TRUE(log_.hasCode(43001));
  // The refused value was the first failure of the test, so its line comes first; the number is
  // padded to six digits in the message code.
  EXPECT_EQ(log_.lines().front().messageCode, "I-ACS043003");

  // Typed reads do not convert: a stored string gives 0 as an integer and nothing as a number, and
  // a stored bool gives no string.
  EXPECT_EQ(dictionary_->integerForKey("k"), 0);
  EXPECT_FALSE(dictionary_->numberForKey("k"));
  dictionary_->setBool(true, "b");
  EXPECT_TRUE(dictionary_->boolForKey("b"));
  EXPECT_FALSE(dictionary_->stringForKey("b"));
}

TEST_F(PersistentDictionaryTest, ValuesSurviveARelaunchAndAPendingChangeIsWrittenOnRelease) {
  // Covers an integer, a string and raw bytes inside an array, then a date and a float, each of
  // which must come back from the file with its type.
  dictionary_->setObject(Value::array({1, "two", Data{3}}), "array");
  dictionary_->setObject(Value(Date(12.5)), "date");
  dictionary_->setFloat(0.25f, "float");
  dictionary_.reset();  // still pending: written at once
  auto reopened = ZIDPersistentDictionary::create(kSuite);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->arrayForKey("array")->size(), 3u);
  EXPECT_EQ(reopened->objectForKey("date").asDate(), Date(12.5));
  EXPECT_FLOAT_EQ(reopened->floatForKey("float"), 0.25f);
}

TEST_F(PersistentDictionaryTest, CrashBeforeTheDelayedWriteLosesOnlyTheLastSecond) {
  dictionary_->setObject(Value("saved"), "a");
  clock_.advance(1.0);
  dictionary_->setObject(Value("unsaved"), "b");
  // "a" was written at 1.0 s. "b" was set at that moment and is due at 2.0 s, so at 1.5 s it
  // exists only in memory.
  clock_.advance(0.5);
  // What a crash now would leave on disk:
  auto onDisk = fileContent(path_);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ((*onDisk)["a"].asString(), "saved");
  EXPECT_FALSE(onDisk->contains("b"));
}

TEST_F(PersistentDictionaryTest, FailedWriteKeepsTheContentAndRetriesWithTheNextChange) {
  // A folder where the file should be makes the write fail.
  ASSERT_TRUE(FileManager().createDirectoryAtPath(path_ + "/blocker", true));
  dictionary_->setObject(Value(1), "a");
  clock_.advance(1.0);
  // The failure is logged and nothing is dropped from memory, which is what lets the later write
  // make up for it.
  EXPECT_TRUE(log_.hasCode(43000));
  EXPECT_EQ(dictionary_->integerForKey("a"), 1);
  ASSERT_TRUE(FileManager().removeItemAtPath(path_));
  // Only "b" changes here, yet "a" reaches the disk as well, because a write puts out the whole
  // content and not just the latest change.
  dictionary_->setObject(Value(2), "b");
  clock_.advance(1.0);
  auto written = fileContent(path_);
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["a"].integerValue(), 1);
  EXPECT_EQ((*written)["b"].integerValue(), 2);
}

TEST_F(PersistentDictionaryTest, DamagedFileStartsEmpty) {
  // Released before the file is damaged, so that no live dictionary shares the file with the
  // reopened one.
  dictionary_.reset();
  // The text breaks off after a key, with no value and no closing tags, as a partly written file
  // would.
  std::ofstream(path_, std::ios::trunc) << "<?xml version=\"1.0\"?><plist><dict><key>a</key>";
  auto reopened = ZIDPersistentDictionary::create(kSuite);
  ASSERT_TRUE(reopened);
  EXPECT_TRUE(reopened->content().empty());
  // An empty name gives no dictionary at all, unlike a damaged file, which gives an empty one.
  EXPECT_FALSE(ZIDPersistentDictionary::create(""));
}

// Writes the dictionary in a loop until killed; run by the crash test in a child process.
TEST(PersistentDictionaryCrashChild, WriteUntilKilled) {
  const char* home = std::getenv("ZID_CRASH_CHILD_HOME");
  const char* readyFd = std::getenv("ZID_CRASH_CHILD_READY_FD");
  // Both variables are set only by the parent test, so an ordinary run of the whole binary skips
  // this endless-looking loop.
  if (!home || !readyFd) GTEST_SKIP() << "runs only as the crash test's child";
  Sandbox::setHome(home);
  auto dictionary = ZIDPersistentDictionary::create(kSuite);
  ASSERT_TRUE(dictionary);
  // 64 KiB in each write makes it take longer, which gives the kill more chance to land in the
  // middle of one.
  Data padding(64 * 1024, 0x5a);
  for (int64_t i = 1; i <= 200000; ++i) {
    dictionary->setObject(Value(static_cast<long long>(i)), "counter");
    dictionary->setObject(Value(padding), "padding");
    dictionary->persistToDisk();
    // The byte goes out only after the twentieth `persistToDisk` has returned, so the parent may
    // rely on a counter of at least 20.
    if (i == 20) {
      char byte = 1;
      if (write(std::atoi(readyFd), &byte, 1) != 1) return;
    }
  }
}

TEST(PersistentDictionaryCrash, KillDuringWritesNeverLeavesADamagedFile) {
  TemporarySandbox sandbox;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t child = startTestProgramChild(
        {"PersistentDictionaryCrashChild.WriteUntilKilled",
         {{"ZID_CRASH_CHILD_HOME", sandbox.path()}, {"ZID_CRASH_CHILD_READY_FD", std::to_string(fds[1])}},
         {{fds[1], fds[1]}, {quiet, STDOUT_FILENO}, {quiet, STDERR_FILENO}}});
    close(quiet);
    // The parent must give up its copy of the write end: otherwise a child that died early would
    // never show as end of file, and the read would wait out its limit.
    close(fds[1]);
    char byte = 0;
    bool ready = child > 0 && readWithin(fds[0], &byte, 1, "the writing child's twentieth write");
    close(fds[0]);
    // The check matters: a pid of -1 would make `kill` signal every process this user may signal.
    if (child > 0) kill(child, SIGKILL);
    ChildEnding ending = waitForChildWithin(child, "the writing child to end when killed");
    // Asserted only after the child has been killed and waited for, since a failed assertion
    // returns from the test and would leave it running.
    ASSERT_TRUE(ready);
    EXPECT_TRUE(ending.signaled) << ending.describe();

    auto onDisk = fileContent(ZIDApplicationSupportPlistPath(kSuite));
    ASSERT_TRUE(onDisk) << "the file was left damaged";
    // The kill may land during any later write, so the exact count is open; either the old or the
    // new content must be there in full.
    EXPECT_GE((*onDisk)["counter"].integerValue(), 20);
    EXPECT_EQ((*onDisk)["padding"].asData().size(), 64u * 1024);
  }
}

// Changes the dictionary and ends as the process entry does, on the real clock, well within the
// write's second; run by the exit test in a child process.
TEST(PersistentDictionaryExitChild, ChangeThenEndNormally) {
  const char* home = std::getenv("ZID_EXIT_CHILD_HOME");
  if (!home) GTEST_SKIP() << "runs only as the exit test's child";
  Sandbox::setHome(home);
  // The engine keeps its state for the life of the process: held here the same way, so that only
  // the end of the process can write the change.
  static auto* kept = new std::shared_ptr<ZIDPersistentDictionary>(ZIDPersistentDictionary::create(kSuite));
  ASSERT_TRUE(*kept);
  (*kept)->setObject(Value("before exit"), "late");
  // The virtual clock is absent here and the write is a second away, so the drain has to carry it
  // out early. It must come before the check below, whose exit status 3 tells the parent that the
  // change was still pending.
  DispatchDrainAllAndStop();
  // No static destructor runs: whatever is on disk now was written by the end of the process.
  _exit((*kept)->hasPendingPersistence() ? 3 : 0);
}

TEST(PersistentDictionaryExit, PendingChangeIsWrittenWhenTheProcessEndsNormally) {
  TemporarySandbox sandbox;
  pid_t child = startTestProgramChild(
      {"PersistentDictionaryExitChild.ChangeThenEndNormally", {{"ZID_EXIT_CHILD_HOME", sandbox.path()}}, {}});
  ChildEnding ending = waitForChildWithin(child, "the child to change the dictionary and end");
  // Status 0 says only that nothing was pending any more; the file is read next to show that the
  // change really arrived.
  EXPECT_TRUE(ending.exitedWith(0)) << ending.describe();
  auto onDisk = fileContent(ZIDApplicationSupportPlistPath(kSuite));
  ASSERT_TRUE(onDisk) << "the change was dropped at the end of the process";
  EXPECT_EQ((*onDisk)["late"].asString(), "before exit");
}

// Gives each test a config on a fresh sandbox and a virtual clock. As in the dictionary fixture,
// the config is declared last and so released first, while the folder and the clock it works with
// are still there.
class PersistedConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = ZIDPersistedConfig::create(kSuite);
    ASSERT_TRUE(config_);
  }

  // Reads the file anew on each call and bypasses the config, so a value kept in memory cannot
  // hide a missing write.
  std::optional<Value::Dictionary> onDisk() { return fileContent(ZIDApplicationSupportPlistPath(kSuite)); }

  TemporarySandbox sandbox_;
  VirtualClock clock_;
  EngineLogCapture log_;
  std::shared_ptr<ZIDPersistedConfig> config_;
};

TEST_F(PersistedConfigTest, TypedKeysRoundTripThroughTheFile) {
  config_->setAppInstanceID("instance");
  config_->setLastSuccessfulUploadTimestamp(1700000000.5);
  config_->setLastUploadedEventTimestampMillis(1700000000123LL);
  config_->setSessionNumber(4);
  config_->setDefaultEventParameters(Value::Dictionary{{"currency", "EUR"}, {"level", 3}});
  config_->setAllowPersonalizedAds(Value(true));
  config_->setSearchAdCampaignValue(Value("not a number"));
  config_->setSearchAdCampaignValue(Value(1));
  // The setters above leave a synchronize waiting, which runs one second after the last of them.
  EXPECT_TRUE(config_->hasScheduledSynchronize());
  clock_.advance(1.0);
  EXPECT_FALSE(config_->hasScheduledSynchronize());

  auto written = onDisk();
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["/zoderi/measurement/app_instance_id"].asString(), "instance");
  EXPECT_EQ((*written)["/zoderi/measurement/last_uploaded_event_millis"].integerValue(), 1700000000123LL);
  EXPECT_EQ((*written)["/zoderi/measurement/is_search_ad_campaign"].integerValue(), 1);

  // The first config is released before the second opens the same file, so everything read below
  // comes from disk.
  config_.reset();
  auto relaunched = ZIDPersistedConfig::create(kSuite);
  EXPECT_EQ(relaunched->appInstanceID(), std::optional<std::string>("instance"));
  EXPECT_DOUBLE_EQ(relaunched->lastSuccessfulUploadTimestamp(), 1700000000.5);
  EXPECT_EQ(relaunched->sessionNumber(), 4);
  EXPECT_EQ((*relaunched->defaultEventParameters())["currency"].asString(), "EUR");
  EXPECT_TRUE(relaunched->allowPersonalizedAds().boolValue());
  EXPECT_EQ(relaunched->searchAdCampaignValue().integerValue(), 1);
  // Setting no value removes the entry, and the getter then reports none.
  relaunched->setAppInstanceID(std::nullopt);
  EXPECT_FALSE(relaunched->appInstanceID());
}

TEST_F(PersistedConfigTest, AppInstanceIDAndResetReachTheDiskBeforeTheCallReturns) {
  // On its own this change would wait for the delayed synchronize; it is there to be carried along
  // by the next call.
  config_->setSessionNumber(7);
  config_->setAppInstanceID("first");
  // No time has passed: what a kill now would leave.
  auto written = onDisk();
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["/zoderi/measurement/app_instance_id"].asString(), "first");
  config_->clearValues();
  written = onDisk();
  ASSERT_TRUE(written);
  // Clearing takes the session number and the ID out of the file at once, so a kill right after a
  // reset cannot bring the old ID back.
  EXPECT_TRUE(written->empty());
  config_->setAppInstanceID("after reset");
  EXPECT_EQ((*onDisk())["/zoderi/measurement/app_instance_id"].asString(), "after reset");
}

TEST_F(PersistedConfigTest, FlagsAndIntegersReadTheWayTheyAreKept) {
  EXPECT_FALSE(config_->shouldSetLastAdvertisingIDResetUserProperty());
  config_->setShouldSetLastAdvertisingIDResetUserProperty(true);
  EXPECT_TRUE(config_->shouldSetLastAdvertisingIDResetUserProperty());
  // The flag goes in as a bool but is kept as an integer, so a reader of the raw key must not
  // expect a bool.
  EXPECT_TRUE(config_->numberForKey("/zoderi/measurement/set_last_advertising_id_reset").isInteger());
  // A string under a numeric key is not parsed: "12" reads as 0, the same as a missing number.
  config_->setString("12", "/zoderi/measurement/session_number");
  EXPECT_EQ(config_->sessionNumber(), 0);
  // Only the entries the file cannot hold are left out.
  config_->setDictionary(Value::Dictionary{{"bad", Value::object(std::make_shared<int>(1))},
                                           {"text", Value("b\xff")},
                                           {"good", Value("g")}},
                         "/zoderi/measurement/default_event_parameters");
  // Two entries go: the object has no property-list form, and the byte 0xff can never occur in
  // UTF-8 text.
  EXPECT_TRUE(log_.hasCode(27002));
  EXPECT_EQ(config_->defaultEventParameters(), (Value::Dictionary{{"good", Value("g")}}));
}

// Reads keep what they found: every kind of write through the config must replace it.
TEST_F(PersistedConfigTest, ReadsAfterEveryKindOfWriteSeeTheWrite) {
  // These first reads matter: they give the config a chance to keep "missing" for each key, which
  // the writes below then have to replace.
  EXPECT_FALSE(config_->appInstanceID());
  EXPECT_FALSE(config_->appVersion());
  EXPECT_TRUE(config_->allowPersonalizedAds().isNull());
  EXPECT_FALSE(config_->defaultEventParameters());
  EXPECT_EQ(config_->sessionNumber(), 0);
  EXPECT_EQ(config_->lastSessionActivityClockTime(), 0.0);  // a missing value is kept too

  config_->setLastSessionActivityClockTime(12.5);
  EXPECT_EQ(config_->lastSessionActivityClockTime(), 12.5);
  config_->setLastSessionActivityClockTime(20.0);
  EXPECT_EQ(config_->lastSessionActivityClockTime(), 20.0);
  config_->setAppInstanceID("instance");                                // written to disk at once
  config_->setAppVersion("2.0");                                        // synchronized later
  config_->setAllowPersonalizedAds(Value(false));                       // not synchronized
  config_->setDefaultEventParameters(Value::Dictionary{{"level", 3}});  // checked dictionary
  config_->setSessionNumber(5);
  EXPECT_EQ(config_->appInstanceID(), std::optional<std::string>("instance"));
  EXPECT_EQ(config_->appVersion(), std::optional<std::string>("2.0"));
  EXPECT_TRUE(config_->allowPersonalizedAds().isBool());
  EXPECT_EQ((*config_->defaultEventParameters())["level"].integerValue(), 3);
  EXPECT_EQ(config_->sessionNumber(), 5);

  // Draws an offset before the clear, so that there is a kept one for it to drop.
  config_->midnightOffset();
  config_->clearValues();
  EXPECT_FALSE(config_->appInstanceID());
  EXPECT_FALSE(config_->appVersion());
  EXPECT_TRUE(config_->allowPersonalizedAds().isNull());
  EXPECT_FALSE(config_->defaultEventParameters());
  EXPECT_EQ(config_->sessionNumber(), 0);
  EXPECT_EQ(config_->lastSessionActivityClockTime(), 0.0);
  // A cleared offset is drawn again, and what is kept is what the store holds.
  double drawn = config_->midnightOffset();
  EXPECT_EQ(config_->midnightOffset(), drawn);
  EXPECT_EQ(config_->numberForKey("/zoderi/measurement/midnight_offset").doubleValue(), drawn);
}

// The session's number and last activity are kept apart from the other values, with a mark for
// "not kept": stored values equal to that mark still read back as stored, again and again.
TEST_F(PersistedConfigTest, SessionValuesEqualToTheNotKeptMarkReadBack) {
  config_->setSessionNumber(INT64_MIN);
  config_->setLastSessionActivityClockTime(std::nan(""));
  // The second pass matters because the first read may change what is kept; both must give the
  // stored value.
  for (int read = 0; read < 2; ++read) {
    EXPECT_EQ(config_->sessionNumber(), INT64_MIN);
    // NaN is unequal even to itself, so an equality check would fail on a correct result.
    EXPECT_TRUE(std::isnan(config_->lastSessionActivityClockTime()));
  }
  // Ordinary values must take over from the special ones just as they would from any others.
  config_->setSessionNumber(3);
  config_->setLastSessionActivityClockTime(4.5);
  EXPECT_EQ(config_->sessionNumber(), 3);
  EXPECT_EQ(config_->lastSessionActivityClockTime(), 4.5);
}

// A read racing a write never keeps the value the write replaced: the last write is what every
// later read sees, and reads never go back to an older value.
TEST_F(PersistedConfigTest, ReadsRacingWritesEndOnTheLastWrite) {
  constexpr int kWrites = 300;
  std::atomic<bool> done{false};
  std::atomic<bool> wentBack{false};
  // Reads without pause on its own thread while this one writes. It starts from 0, which is also
  // what a missing session number reads as.
  std::thread reader([&] {
    int64_t last = 0;
    while (!done.load()) {
      int64_t now = config_->sessionNumber();
      // The writer only counts up from 1 to 300, so a smaller number than the last one seen must
      // be a value already replaced.
      if (now < last) wentBack = true;
      last = now;
    }
  });
  for (int i = 1; i <= kWrites; ++i) config_->setSessionNumber(i);
  // Set before the join, as the reader leaves its loop only on this flag and the join would
  // otherwise never return.
  done = true;
  reader.join();
  EXPECT_FALSE(wentBack.load());
  EXPECT_EQ(config_->sessionNumber(), kWrites);
}

TEST_F(PersistedConfigTest, MidnightOffsetIsDrawnOnceAndKept) {
  double offset = config_->midnightOffset();
  EXPECT_GE(offset, 0.0);
  // The offset is a time within one day in seconds, and 86,400 itself is excluded.
  EXPECT_LT(offset, 86400.0);
  EXPECT_EQ(config_->midnightOffset(), offset);
  // Lets the delayed write run before the release, so the relaunched config finds the offset on
  // disk and does not draw another.
  clock_.advance(1.0);
  config_.reset();
  EXPECT_EQ(ZIDPersistedConfig::create(kSuite)->midnightOffset(), offset);
}

TEST_F(PersistedConfigTest, EnabledStateLivesInTheSharedUserDefaultsAndSurvivesClearing) {
  // Passed in together with the store, so the test can look at both places where the config keeps
  // its values.
  auto defaults = std::make_shared<ZIDUserDefaults>("engine-test-defaults");
  auto store = ZIDPersistentDictionary::create("engine-test-state");
  auto config = ZIDPersistedConfig::createWithStore("engine-test-state", store, defaults);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->measurementEnabledState(), 0);
  config->setMeasurementEnabledState(2);
  config->setAppVersion("1.0");
  EXPECT_EQ(defaults->integerForKey("/zoderi/measurement/measurement_enabled_state"), 2);
  // A second object opened by the same name sees the value, so it is shared and not private to the
  // one the config was given.
  EXPECT_EQ(UserDefaults("engine-test-defaults").integerForKey("/zoderi/measurement/measurement_enabled_state"), 2);
  // Empties the dictionary store, where the app version lives, but leaves the enabled state in the
  // user defaults alone.
  config->clearValues();
  EXPECT_FALSE(config->appVersion());
  EXPECT_EQ(config->measurementEnabledState(), 2);
}

TEST_F(PersistedConfigTest, OldPreferencesFileIsMovedBeforeLoading) {
  config_.reset();
  // Passes if the file was removed or was never there; either way the next config starts without a
  // file of its own.
  ASSERT_TRUE(FileManager().removeItemAtPath(ZIDApplicationSupportPlistPath(kSuite)) ||
              !FileManager().fileExistsAtPath(ZIDApplicationSupportPlistPath(kSuite)));
  // Puts the value under the suite's name in the preferences, the place from which the config is
  // expected to fetch it.
  UserDefaults(kSuite).setObject(Value("from preferences"), "/zoderi/measurement/app_version");
  auto config = ZIDPersistedConfig::create(kSuite);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->appVersion(), std::optional<std::string>("from preferences"));
  // The content is moved, not copied: the old file is gone once the config has loaded.
  EXPECT_FALSE(FileManager().fileExistsAtPath(ZIDPreferencesPlistPath(kSuite)));
  EXPECT_FALSE(ZIDPersistedConfig::create(""));
}

TEST_F(PersistedConfigTest, EachWriteRestartsTheSynchronizeAndReleaseCancelsIt) {
  config_->setSessionNumber(1);
  clock_.advance(0.7);
  config_->setSessionNumber(2);
  clock_.advance(0.7);
  // 1.4 s have passed since the first write but only 0.7 s since the second, which moved the
  // deadline to 1.7 s. The dictionary's own delay differs: there the first change fixes the time.
  EXPECT_TRUE(config_->hasScheduledSynchronize());
  clock_.advance(0.3);
  EXPECT_FALSE(config_->hasScheduledSynchronize());
  config_->setSessionNumber(3);
  // Cancelling the synchronize loses nothing, because releasing the store writes its pending
  // change; that is why 3 is on disk below.
  config_.reset();
  clock_.advance(1.0);  // the cancelled synchronize finds nothing to run
  EXPECT_EQ((*onDisk())["/zoderi/measurement/session_number"].integerValue(), 3);
}

}  // namespace
