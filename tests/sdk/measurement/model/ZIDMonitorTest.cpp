// The measurement monitor: what reaches the console, what is sampled into user defaults, modes
// from launch arguments, and the upload text of the sample.
#include <gtest/gtest.h>

#include <chrono>

#include "ModelTestSupport.h"
#include "platform/dispatch/ApplicationNotifications.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Sandbox.h"
#include "sdk/measurement/model/monitor/ZIDMonitoringSampledData.h"
#include "sdk/measurement/model/util/NSError+ZIDAdditions.h"

namespace {

// Follows a message through the monitor: its level decides whether it is printed, sampled, both or
// neither. Of the sampled messages one is kept, with a count of all of them and the time of the
// first, and it is saved to the monitor's own defaults suite until an upload takes it. Messages
// are handled on a queue, so tests call flush() or sampledData() before looking at results. A
// replaceable random source makes the choice of sample predictable, and a movable clock drives
// sample ages and save intervals. Later tests build monitors of their own to check loading,
// migration and launch arguments.
class ZIDMonitorTest : public ::testing::Test {
 protected:
  ModelTestEnvironment env;
  std::shared_ptr<UserDefaults> suite() { return UserDefaults::withSuiteName(kZIDMonitorSuiteName); }
};

TEST_F(ZIDMonitorTest, DebugModePrintsDebugLinesButNeverSilentLevelsWhichAreSampled) {
  env.monitor->setSampleRandomSource([](uint64_t) { return 0; });  // every message replaces the sample
  env.monitor->setDebugModeEnabled(true);
  env.monitor->logWithLevel(7, 25001, "debug line");
  env.monitor->logWithLevel(2, 25002, "silent error", Value(12345));
  env.monitor->logWithLevel(5, 25003, "silent warning", Value("user text"));
  env.monitor->flush();

  EXPECT_TRUE(env.logger->printed(24000));
  EXPECT_TRUE(env.logger->printed(25001));
  EXPECT_FALSE(env.logger->printed(25002));
  EXPECT_FALSE(env.logger->printed(25003));

  auto sample = env.monitor->sampledData();
  ASSERT_TRUE(sample);
  // Only the two silent messages count; the debug line was printed but its level is not
  // monitorable.
  EXPECT_EQ((*sample)[1].integerValue(), 2);
  // The W marks a warning, where errors have an E, and 42 is the number the monitor was created
  // with. The silent warning came last, so it replaced the silent error.
  EXPECT_EQ((*sample)[2].asString(), "1W_42:silent warning");
  // Text contexts shrink to a dash, so "user text" is not stored.
  EXPECT_EQ((*sample)[0].asString(), "-");
  // Persisted in the monitor suite as [context, population, key, date].
  Value stored = suite()->objectForKey(kZIDHealthMonitorKey);
  EXPECT_TRUE(ZIDMonitoringSampledData::isValidUserDefaultsArrayEntry(stored));
  EXPECT_EQ(stored[2].asString(), "1W_42:silent warning");
  EXPECT_TRUE(UserDefaults::standardUserDefaults()->boolForKey(kZIDDebugModeKey));

  env.monitor->setDebugModeEnabled(false);
  // Switching debug mode off removes the stored value instead of writing false.
  EXPECT_FALSE(UserDefaults::standardUserDefaults()->objectForKey(kZIDDebugModeKey).isNumber());
  EXPECT_EQ(env.monitor->logLevel(), 6);
}

TEST_F(ZIDMonitorTest, VerboseMessagesNeedVerboseLoggingEvenWhenDebugLinesPrint) {
  // The logger has no level of its own for verbose: level 8 maps to debug there. With the logger
  // open to debug lines, only the monitor's own check can hold the message back.
  ZUTSetLoggerLevel(ZUTLoggerLevelDebug);
  env.monitor->logWithLevel(8, 25010, "verbose line");
  env.monitor->flush();
  EXPECT_FALSE(env.logger->printed(25010));
  EXPECT_FALSE(env.monitor->sampledData());

  env.monitor->setVerboseLoggingEnabled(true);
  EXPECT_EQ(env.monitor->logLevel(), 8);
  env.monitor->logWithLevel(8, 25011, "verbose line");
  env.monitor->flush();
  EXPECT_TRUE(env.logger->printed(24003));
  EXPECT_TRUE(env.logger->printed(25011));

  env.monitor->setVerboseLoggingEnabled(false);
  EXPECT_EQ(env.monitor->logLevel(), 6);
}

TEST_F(ZIDMonitorTest, NeitherLoggableNorMonitorableIsDropped) {
  // Notice threshold: level 7 does not print and is not monitorable.
  env.monitor->logWithLevel(7, 25020, "dropped");
  // Level 3 is printable but not monitorable, so it reaches the console and leaves no sample.
  env.monitor->logWithLevel(3, 25021, "printed warning");
  env.monitor->flush();
  EXPECT_FALSE(env.logger->printed(25020));
  EXPECT_TRUE(env.logger->printed(25021));
  EXPECT_FALSE(env.monitor->sampledData());
}

TEST(ZIDMonitorLevels, LevelTable) {
  struct Row {
    int64_t level;
    const char* name;
    bool silent;
    bool monitorable;
    ZUTLoggerLevel sdkLevel;
  };
  // Errors (0 to 2) and warnings (3 to 5) repeat one pattern: print only, print and sample, sample
  // silently. Levels 6 to 8 are never sampled. Level 9 lies outside the named levels and is
  // treated like a silent warning, without a description.
  const Row rows[] = {
      {0, "ERROR", false, false, ZUTLoggerLevelError},    {1, "ERROR", false, true, ZUTLoggerLevelError},
      {2, "ERROR", true, true, ZUTLoggerLevelError},      {3, "WARNING", false, false, ZUTLoggerLevelWarning},
      {4, "WARNING", false, true, ZUTLoggerLevelWarning}, {5, "WARNING", true, true, ZUTLoggerLevelWarning},
      {6, "NOTICE", false, false, ZUTLoggerLevelNotice},  {7, "DEBUG", false, false, ZUTLoggerLevelDebug},
      {8, nullptr, false, false, ZUTLoggerLevelDebug},    {9, nullptr, true, true, ZUTLoggerLevelWarning},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.level);
    auto name = ZIDMonitor::logLevelDescriptionFromLogLevel(row.level);
    EXPECT_EQ(name.has_value(), row.name != nullptr);
    if (row.name) { EXPECT_EQ(*name, row.name); }
    EXPECT_EQ(ZIDMonitor::isSilentLevel(row.level), row.silent);
    EXPECT_EQ(ZIDMonitor::isMonitorableLevel(row.level), row.monitorable);
    EXPECT_EQ(ZMASLLogger::ZUTLoggerLevelFromLogLevel(row.level), row.sdkLevel);
  }
}

TEST(ZIDMonitorContexts, EncodingKeepsOnlyKindsAndMagnitudes) {
  auto error = Value::object(std::make_shared<Error>(zid_errorWithCode(3, "bad")));
  auto unnamed = Value::object(std::make_shared<Error>(Error("", 1)));
  // Whole numbers between -99 and 99 stay as they are. Larger ones become the range of numbers
  // with as many digits: 12345 gives 10000...99999, and -250 gives -999...-100 with the smaller
  // bound first. INT64_MAX has 19 digits, and since nineteen nines do not fit the type, its range
  // ends at the maximum itself. Fractions are cut off first, so 2.9 gives 2. Text and an error
  // with an empty domain give a dash, null gives nothing, and an array a question mark.
  struct Row {
    Value context;
    std::string encoded;
  } rows[] = {
      {Value(12345), "10000...99999"},
      {Value(-250), "-999...-100"},
      {Value(42), "42"},
      {Value(-99), "-99"},
      {Value(100), "100...999"},
      {Value(2.9), "2"},
      {Value(INT64_MAX), "1000000000000000000...9223372036854775807"},
      {Value("any user text"), "-"},
      {Value(), ""},
      {error, kZIDMeasurementErrorDomain},
      {unnamed, "-"},
      {Value::array({1}), "?"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ZIDMonitor::encodedStringWithContextObject(row.context), row.encoded) << row.context.description();
  }
  // The flag only chooses the separator: with a space for reading, without one for the stored
  // sample.
  EXPECT_EQ(ZIDMonitor::encodedStringWithContextArray({Value(1), Value("a")}, true), "1, -");
  EXPECT_EQ(ZIDMonitor::encodedStringWithContextArray({Value(1), Value("a")}, false), "1,-");
  EXPECT_EQ(ZIDMonitor::encodedStringWithContextArray({}, false), "");
}

TEST_F(ZIDMonitorTest, SampleContextCarriesTheMonitorContextsOfSdkErrors) {
  auto withContext = Value::object(std::make_shared<Error>(zid_errorWithCode(3, "bad", "table=raw")));
  env.monitor->logWithLevel(1, 25030, "store failed", withContext, Value(7));
  auto sample = env.monitor->sampledData();
  ASSERT_TRUE(sample);
  // The error's own context comes after the contexts of the message, not next to the domain it
  // belongs to.
  EXPECT_EQ((*sample)[0].asString(), std::string(kZIDMeasurementErrorDomain) + ",7,table=raw");
  EXPECT_EQ((*sample)[2].asString(), "1E_42:store failed");
}

TEST(ZIDMonitorContexts, ConsoleLine) {
  EXPECT_EQ(ZIDMonitor::stringWithLogMessage(std::nullopt, 0, {}, false), "(Message was nil)");
  EXPECT_EQ(ZIDMonitor::stringWithLogMessage("", 0, {}, false), "(Message was empty)");
  EXPECT_EQ(ZIDMonitor::stringWithLogMessage("m", 0, {}, false), "m");
  // A null between other contexts keeps its place as (nil), so the positions of the rest stay
  // readable.
  EXPECT_EQ(ZIDMonitor::stringWithLogMessage("Event name", 0, {Value("a_b"), Value(), Value(3)}, false),
            "Event name: a_b, (nil), 3");
  // With the last argument true the console line hides values the same way the sample does.
  EXPECT_EQ(ZIDMonitor::stringWithLogMessage("Value", 0, {Value(12345), Value("x")}, true), "Value: 10000...99999, -");
  struct Opaque {};
  std::string opaque = ZIDMonitor::stringWithLogMessage("o", 0, {Value::object(std::make_shared<Opaque>())}, false);
  // The text contains an address that differs from run to run, so only its start and the presence
  // of a hexadecimal number are checked.
  EXPECT_EQ(opaque.rfind("o: <", 0), 0u) << opaque;
  EXPECT_NE(opaque.find(" 0x"), std::string::npos) << opaque;
}

TEST(ZIDMonitorContexts, LastSdkSymbolOfAnException) {
  // Frames 0 and 1 belong to the throwing itself, and frame 2 is app code outside the SDK. Frame 3
  // is the first with an SDK symbol, and its offset "+ 88" is cut off.
  std::vector<std::string> stack = {
      "0   CoreFoundation   0x0000000180 __exceptionPreprocess + 164",
      "1   libobjc.A.dylib  0x0000000181 objc_exception_throw + 60",
      "2   App              0x0000000182 -[NSArray objectAtIndex:] + 20",
      "3   App              0x0000000183 -[ZIDDatabase open] + 88",
      "4   App              0x0000000184 main + 10",
  };
  EXPECT_EQ(*ZIDMonitor::lastZIDSymbolFromException("NSRangeException", stack), "-[ZIDDatabase open]");
  // The name part alone when the offset does not follow it.
  EXPECT_EQ(*ZIDMonitor::lastZIDSymbolFromException("N", {"a", "b", "2 App 0x1 zid_helper x"}), "zid_helper x");
  // With no SDK frame in the stack, the exception's name is the answer.
  EXPECT_EQ(*ZIDMonitor::lastZIDSymbolFromException("NSRangeException", {stack[0], stack[1], stack[2]}),
            "NSRangeException");
  // The only frame does carry an SDK symbol, but it sits in the first position, which is not
  // searched, so the name is used again.
  EXPECT_EQ(*ZIDMonitor::lastZIDSymbolFromException("Short", {stack[3]}), "Short");
  EXPECT_FALSE(ZIDMonitor::lastZIDSymbolFromException(nullptr));
  Exception raised("NSGenericException", "boom");
  EXPECT_EQ(ZIDMonitor::encodedStringWithContextObject(Value::object(std::make_shared<Exception>(raised))),
            "NSGenericException");
}

TEST_F(ZIDMonitorTest, TenMessagesLeaveOneSampleWithTheFirstTimestamp) {
  // Read before the loop moves the clock, this is the time the first message is logged at.
  double first = env.clock.now();
  // Replaces the sample exactly when the population reaches 7.
  env.monitor->setSampleRandomSource([](uint64_t population) { return population == 7 ? 0 : 1; });
  for (int i = 1; i <= 10; ++i) {
    env.monitor->logWithLevel(4, 25040, "message " + std::to_string(i), Value(i));
    env.monitor->flush();
    env.clock.advance(1);
  }
  auto sample = env.monitor->sampledData();
  ASSERT_TRUE(sample);
  // The population counts all ten messages, while key and context come from the seventh.
  EXPECT_EQ((*sample)[1].integerValue(), 10);
  EXPECT_EQ((*sample)[2].asString(), "1W_42:message 7");
  EXPECT_EQ((*sample)[0].asString(), "7");
  // Message 7 was logged 6 seconds after the first, yet replacing the sample keeps the first
  // message's time. The age of a sample is therefore that of its whole population.
  EXPECT_EQ((*sample)[3].asDate().timeIntervalSince1970(), first);
}

TEST_F(ZIDMonitorTest, ABurstOfMessagesIsWrittenAtItsStartAndThenTogether) {
  env.monitor->setSampleRandomSource([](uint64_t) { return 1; });  // the first message stays the sample
  // The end of the fresh home's migration is written, and a quiet spell follows: no write is due.
  env.monitor->flush();
  // Puts the last write a full interval into the past, so the next message does not have to wait.
  env.clock.advance(kZIDMonitorSampleSaveInterval);
  // Reads what was written to the suite, not what the monitor holds in memory; the difference
  // between the two is what this test is about.
  auto storedPopulation = [&] {
    env.monitor->sampledData();  // waits for the messages handed to the monitor queue so far
    return suite()->objectForKey(kZIDHealthMonitorKey)[1].integerValue();
  };
  env.monitor->logWithLevel(4, 25060, "first");
  EXPECT_EQ(storedPopulation(), 1) << "after a quiet spell the sample is written at once";
  // The wait is timed in real time (the clock here stands still): only a check made within the
  // interval after the burst began can tell that it waits.
  auto burst = std::chrono::steady_clock::now();
  env.monitor->logWithLevel(4, 25060, "second");
  env.monitor->logWithLevel(4, 25060, "third");
  int64_t waiting = storedPopulation();
  if (std::chrono::steady_clock::now() - burst < std::chrono::duration<double>(kZIDMonitorSampleSaveInterval)) {
    EXPECT_EQ(waiting, 1) << "the rest of the burst waits for the interval";
  }
  // A flush does not wait for the interval: the population of 3 is written now.
  env.monitor->flush();
  EXPECT_EQ(storedPopulation(), 3);
  EXPECT_EQ(suite()->objectForKey(kZIDHealthMonitorKey)[2].asString(), "1W_42:first");

  env.clock.advance(kZIDMonitorSampleSaveInterval);
  env.monitor->logWithLevel(4, 25060, "fourth");
  EXPECT_EQ(storedPopulation(), 4) << "an interval after the last write, a message is written at once";

  // Every write voids the waits scheduled before it (the burst's above and the fresh home's end of
  // migration), so a message logged now waits for a wait of its own, a whole interval of real time:
  // whether the leave or that wait writes it, the leave finds it written.
  for (const char* leaving : {UIApplicationDidEnterBackgroundNotification, UIApplicationWillTerminateNotification}) {
    // The clock has not moved since the last write, so this message has no write due yet.
    env.monitor->logWithLevel(4, 25060, "waiting");
    // The count held in memory, including the waiting message; the suite has to catch up with it
    // once the notification is posted.
    int64_t logged = (*env.monitor->sampledData())[1].integerValue();
    NotificationCenter::defaultCenter()->postNotificationName(leaving);
    EXPECT_EQ(storedPopulation(), logged)
        << leaving << ": an application that leaves writes the rest of the burst at once";
  }
}

TEST_F(ZIDMonitorTest, ABatchDeliversItsMessagesWhenItEndsInOrderWithTheTimesTheyWereLoggedAt) {
  env.monitor->setSampleRandomSource([](uint64_t) { return 1; });  // the first message stays the sample
  double first = env.clock.now();
  {
    ZIDMonitorDeliveryBatch outer;
    env.monitor->logWithLevel(4, 25070, "one", Value(1));
    // Separates the logging times: if the batch stamped messages on delivery, the sample's date
    // would come out 5 seconds late.
    env.clock.advance(5);
    {
      ZIDMonitorDeliveryBatch inner;  // nested: only the outermost batch delivers
      env.monitor->logWithLevel(4, 25071, "two", Value(2));
    }
    // Even a flush does not release messages held by a batch, and the end of the inner batch did
    // not either.
    env.monitor->flush();
    EXPECT_FALSE(env.logger->printed(25070)) << "held while the batch lives";
    EXPECT_FALSE(env.monitor->sampledData());
    env.monitor->logWithLevel(4, 25072, "three", Value(3));
  }
  env.monitor->flush();
  std::vector<int64_t> codes;
  // Lower codes come from other messages and would disturb the comparison of order.
  for (const auto& line : env.logger->lines())
    if (line.code >= 25070) codes.push_back(line.code);
  EXPECT_EQ(codes, (std::vector<int64_t>{25070, 25071, 25072}));
  auto sample = env.monitor->sampledData();
  ASSERT_TRUE(sample);
  EXPECT_EQ((*sample)[1].integerValue(), 3);
  EXPECT_EQ((*sample)[2].asString(), "1W_42:one");
  EXPECT_EQ((*sample)[3].asDate().timeIntervalSince1970(), first) << "logged at, not delivered at";
}

TEST(ZIDMonitoringSampledDataTest, EachMessageIsChosenWithEqualChance) {
  std::map<std::string, int> chosen;
  for (int run = 0; run < 2000; ++run) {
    ZIDMonitoringSampledData data;
    for (int i = 0; i < 4; ++i) data.insertOrUpdateSampledDataWithKey("k" + std::to_string(i), "");
    chosen[(*data.sampledData())[2].asString()]++;
  }
  // A key that was never chosen has no entry, so the loop below would pass over it; the size check
  // catches that case.
  ASSERT_EQ(chosen.size(), 4u);
  // With 2000 runs and a chance of 1 in 4, the standard deviation is about 19. A limit 150 below
  // the mean is almost never missed by chance, while a clearly uneven choice fails.
  for (const auto& [key, count] : chosen) EXPECT_GT(count, 350) << key;  // 500 expected
}

TEST_F(ZIDMonitorTest, DispatchAnswersAndDropsTheSample) {
  // Nothing sampled, last upload more than a period ago.
  EXPECT_EQ(env.monitor->monitoringDataForDispatchWithSamplePeriod(3600, env.clock.now() - 7200), "0:");
  // The last upload is only 60 s old, less than the period of 3600 s. On the next line a last
  // upload time of 0 gives no answer either while nothing is sampled.
  EXPECT_FALSE(env.monitor->monitoringDataForDispatchWithSamplePeriod(3600, env.clock.now() - 60));
  EXPECT_FALSE(env.monitor->monitoringDataForDispatchWithSamplePeriod(3600, 0));

  env.monitor->setSampleRandomSource([](uint64_t) { return 1; });
  env.monitor->logWithLevel(1, 25050, "first", Value(5));
  env.monitor->logWithLevel(1, 25050, "second", Value(6));
  EXPECT_FALSE(env.monitor->monitoringDataForDispatchWithSamplePeriod(3600, 0));  // too young
  // One second more than the period since the first message, which makes the sample old enough.
  env.clock.advance(3601);
  // The upload text is population, key and context joined by colons: 2 messages, the first of them
  // kept, its context 5.
  EXPECT_EQ(env.monitor->monitoringDataForDispatchWithSamplePeriod(3600, 0), "2:1E_42:first:5");
  // Answering takes the sample away, in memory and in the suite, so it is not sent twice and the
  // next message starts a new population at 1.
  EXPECT_FALSE(env.monitor->sampledData());
  EXPECT_TRUE(suite()->objectForKey(kZIDHealthMonitorKey).isNull());

  env.monitor->logWithLevel(1, 25050, "no context");
  env.clock.advance(3601);
  // Without a context the last colon is left out as well.
  EXPECT_EQ(env.monitor->monitoringDataForDispatchWithSamplePeriod(3600, 0), "1:1E_42:no context");
}

TEST_F(ZIDMonitorTest, PersistedSampleIsLoadedAndMalformedOnesIgnored) {
  // The argument order here differs from the stored order, which is context, population, key,
  // date.
  auto entry = ZIDMonitoringSampledData::sampledDataEntryWithKey("1E_42:old", Date(100), "-", 3);
  suite()->setObject(Value(entry), kZIDHealthMonitorKey);
  // A second monitor over the same suite stands for the next launch: it picks up the saved sample.
  auto second = ZIDMonitor::initWithLogLevel(6, env.logger, 42);
  auto loaded = second->sampledData();
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)[1].integerValue(), 3);

  // Right length and order, but the population is the text "3" instead of a number, so the whole
  // entry is rejected.
  suite()->setObject(Value::array({"-", "3", "key", Value(Date(100))}), kZIDHealthMonitorKey);
  auto third = ZIDMonitor::initWithLogLevel(6, env.logger, 42);
  EXPECT_FALSE(third->sampledData());

  third->logWithLevel(1, 1, "x");
  // Clearing has to reach both places; a sample left in the suite would come back with the next
  // monitor.
  third->clearMonitoringData();
  EXPECT_FALSE(third->sampledData());
  EXPECT_TRUE(suite()->objectForKey(kZIDHealthMonitorKey).isNull());
}

TEST(ZIDMonitorMigration, MovesTheOldSampleOutOfTheSharedDefaults) {
  ModelTestEnvironment env;
  env.monitor->flush();  // its monitor has migrated an empty store before the old sample is planted
  auto suite = UserDefaults::withSuiteName(kZIDMonitorSuiteName);
  // Without a stored state the next monitor migrates again, and with the suite's sample gone the
  // one it loads can only be the old one.
  suite->removeObjectForKey(kZIDMonitorMigrationStateKey);
  suite->removeObjectForKey(kZIDHealthMonitorKey);
  auto entry = ZIDMonitoringSampledData::sampledDataEntryWithKey("1E_42:old", Date(100), "-", 3);
  UserDefaults::standardUserDefaults()->setObject(Value(entry), kZIDHealthMonitorKey);

  auto monitor = ZIDMonitor::initWithLogLevel(6, env.logger, 42);
  auto loaded = monitor->sampledData();
  ASSERT_TRUE(loaded);
  EXPECT_EQ((*loaded)[2].asString(), "1E_42:old");
  EXPECT_TRUE(UserDefaults::standardUserDefaults()->objectForKey(kZIDHealthMonitorKey).isNull());
  // State 2 marks the migration as finished.
  EXPECT_EQ(suite->integerForKey(kZIDMonitorMigrationStateKey), 2);
}

TEST(ZIDMonitorMigration, AFreshInstallWritesTheEndOfItsMigrationAndItsFirstSampleTogether) {
  ModelTestEnvironment env;
  env.monitor->flush();
  auto suite = UserDefaults::withSuiteName(kZIDMonitorSuiteName);
  suite->removeObjectForKey(kZIDMonitorMigrationStateKey);
  suite->removeObjectForKey(kZIDHealthMonitorKey);
  // The file itself is read, since the defaults object would also show values that have not been
  // written to disk yet.
  std::string path = Sandbox::preferencesPath() + "/" + kZIDMonitorSuiteName + ".plist";
  // A missing or unreadable file counts as an empty dictionary, so looking up a key in it gives
  // null.
  auto onDisk = [&] {
    auto bytes = FileManager::readData(path);
    auto plist = bytes ? PropertyListSerialization::propertyListWithData(*bytes) : std::nullopt;
    return plist && plist->isDictionary() ? plist->asDictionary() : Value::Dictionary();
  };

  // The wait is timed in real time (the clock here stands still): only a check made within the
  // interval after the start can tell that the first message waits for the migration's write.
  auto start = std::chrono::steady_clock::now();
  auto monitor = ZIDMonitor::initWithLogLevel(6, env.logger, 42);
  EXPECT_FALSE(monitor->sampledData());  // migrated and loaded: nothing to move, nothing written yet
  EXPECT_TRUE(onDisk()[kZIDMonitorMigrationStateKey].isNull());
  monitor->logWithLevel(1, 1, "x");
  ASSERT_TRUE(monitor->sampledData());
  if (std::chrono::steady_clock::now() - start < std::chrono::duration<double>(kZIDMonitorSampleSaveInterval)) {
    EXPECT_TRUE(onDisk()[kZIDHealthMonitorKey].isNull()) << "the first message waits for the write already due";
    EXPECT_TRUE(onDisk()[kZIDMonitorMigrationStateKey].isNull());
  }
  monitor->flush();
  // One read of the file has to show both the migration state and the sample.
  auto written = onDisk();
  EXPECT_EQ(written[kZIDMonitorMigrationStateKey].integerValue(), 2);
  EXPECT_TRUE(written[kZIDHealthMonitorKey].isArray());

  // Without any message the state is written by the flush at the application's end.
  suite->removeObjectForKey(kZIDMonitorMigrationStateKey);
  auto quiet = ZIDMonitor::initWithLogLevel(6, env.logger, 42);
  quiet->flush();
  EXPECT_EQ(onDisk()[kZIDMonitorMigrationStateKey].integerValue(), 2);
}

// One launch: the arguments after the program name, the debug flag left by an earlier run, the
// install source, and the two modes expected from them.
struct LaunchCase {
  std::vector<std::string> arguments;
  bool persistedDebug;
  bool fromAppStore;
  bool debug;
  bool verbose;
};

TEST(ZIDMonitorLaunch, ArgumentsAndPersistedFlagsSwitchTheModes) {
  // Switching off wins over switching on, whether by a "-no" prefix or a "Disabled" ending, even
  // when the two arguments use different product prefixes. It also beats the persisted flag. An
  // App Store install keeps both modes off despite the arguments.
  const LaunchCase cases[] = {
      {{}, false, false, false, false},
      {{"-DEDIrerezevaDebugEnabled"}, false, false, true, false},
      {{"-ZDRDebugEnabled", "-noDEDIrerezevaDebugEnabled"}, false, false, false, false},
      {{"-ZIDAnalyticsDebugEnabled", "-ZDRDebugDisabled"}, false, false, false, false},
      {{}, true, false, true, false},
      {{"-noZIDAnalyticsDebugEnabled"}, true, false, false, false},
      {{"-DEDIrerezevaVerboseLoggingEnabled"}, false, false, false, true},
      {{"-ZIDAnalyticsVerboseLoggingEnabled", "-DEDIrerezevaVerboseLoggingDisabled"}, false, false, false, false},
      {{"-DEDIrerezevaDebugEnabled", "-ZIDAnalyticsVerboseLoggingEnabled"}, false, true, false, false},
  };
  for (const LaunchCase& c : cases) {
    ModelTestEnvironment env;
    std::vector<std::string> arguments = {"app"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // Arguments, persisted flag and install source must all be in place before the monitor is
    // created, because its modes are settled at creation.
    ProcessInfo::processInfo()->setArguments(arguments);
    if (c.persistedDebug) UserDefaults::standardUserDefaults()->setBool(true, kZIDDebugModeKey);
    ZIDMonitor::setInstallSourceProbe([&] { return c.fromAppStore; });
    auto monitor = ZIDMonitor::initWithLibraryVersion(1);
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(monitor->isDebugModeEnabled(), c.debug);
    EXPECT_EQ(monitor->isVerboseLoggingEnabled(), c.verbose);
    // The outcome is saved as well: "-noZIDAnalyticsDebugEnabled" turns a persisted true off for
    // later launches, and an enabling argument leaves the flag set.
    EXPECT_EQ(UserDefaults::standardUserDefaults()->boolForKey(kZIDDebugModeKey), c.debug);
    monitor->flush();
  }
}

}  // namespace
