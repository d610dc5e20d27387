// Tests of the leveled logger: levels, line form, debug mode, App Store limits, literal text.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "environment/TestAppBundle.h"
#include "platform/foundation/SystemLog.h"
#include "sdk/foundation/logger/ZUTLogger.h"
#include "sdk/foundation/logger/ZUTLoggerWrapper.h"

namespace {

// Logs through the leveled logger and compares the whole lines that reach the system log. lines()
// flushes the logger before it reads the capture, so a test sees everything it logged up to then.
// Logger state such as the level, the version and debug mode outlives a test, so it is reset
// before and after each one. A line is the version, " - ", the tag, the code in brackets and the
// message; with no version registered it begins with a space.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { ZUTLoggerReset(); }
  void TearDown() override { ZUTLoggerReset(); }

  std::vector<std::string> lines() {
    ZUTLoggerFlush();
    return capture_.lines();
  }

  // Members are built before SetUp and destroyed after TearDown, so both resets run with the test
  // bundle and the capture in place.
  TestAppBundle app_;
  SystemLog::Capture capture_;
};

// The attribute counts parameters from 1: the format is the second, and the arguments the compiler
// checks against it begin at the third.
void logWithWrapper(ZUTLoggerLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void logWithWrapper(ZUTLoggerLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  ZUTLoggerWrapper::logWithLevel(level, "[ZUTTest]", "I-ZUT000009", format, args);
  va_end(args);
}

}  // namespace

TEST_F(LoggerTest, UpToNoticeIsWrittenByDefaultAndInfoAndDebugAreDropped) {
  EXPECT_EQ(ZUTLoggerCurrentLevel(), ZUTLoggerLevelNotice);
  ZUTLogError("[ZUTTest]", false, "I-ZUT000001", "error %d", 3);
  ZUTLogWarning("[ZUTTest]", false, "I-ZUT000002", "warning %d", 4);
  ZUTLogNotice("[ZUTTest]", false, "I-ZUT000003", "notice %d", 5);
  ZUTLogInfo("[ZUTTest]", false, "I-ZUT000004", "info %d", 6);
  ZUTLogDebug("[ZUTTest]", false, "I-ZUT000005", "debug %d", 7);
  EXPECT_EQ(lines(),
            (std::vector<std::string>{" - [ZUTTest][I-ZUT000001] error 3", " - [ZUTTest][I-ZUT000002] warning 4",
                                      " - [ZUTTest][I-ZUT000003] notice 5"}));
  EXPECT_TRUE(ZUTIsLoggableLevel(ZUTLoggerLevelNotice));
  EXPECT_FALSE(ZUTIsLoggableLevel(ZUTLoggerLevelInfo));
  // 63 is the six low bits set. Later tests expect 31 after Warning and 15 after Error, so each
  // stricter level clears the highest bit left.
  EXPECT_EQ(ZUTLoggerClientFilterMask(), 63u);
}

TEST_F(LoggerTest, TheLineStartsWithTheRegisteredVersion) {
  ZUTLogError("[ZodevozoCore]", false, "I-COR000001", "before");
  ZUTLoggerRegisterVersion("10.28.1");
  // Both lines are read after the registration, yet the first keeps its empty version: a version
  // applies only to messages logged after it.
  ZUTLogError("[ZodevozoCore]", false, "I-COR000001", "Configuring the default app.");
  EXPECT_EQ(lines(), (std::vector<std::string>{" - [ZodevozoCore][I-COR000001] before",
                                               "10.28.1 - [ZodevozoCore][I-COR000001] Configuring the default app."}));
}

TEST_F(LoggerTest, InvalidLevelsAreLoggedWithTheirCodeAndChangeNothing) {
  // A rejected value is reported as its plain number, and that report passes at the default level,
  // so it shows up among the captured lines.
  for (long invalid : {2L, 8L, -1L}) {
    ZUTSetLoggerLevel(static_cast<ZUTLoggerLevel>(invalid));
    EXPECT_EQ(ZUTLoggerCurrentLevel(), ZUTLoggerLevelNotice);
  }
  EXPECT_EQ(lines(), (std::vector<std::string>{" - [ZUTLogger][I-COR000023] Invalid logger level, 2",
                                               " - [ZUTLogger][I-COR000023] Invalid logger level, 8",
                                               " - [ZUTLogger][I-COR000023] Invalid logger level, -1"}));
  EXPECT_EQ(ZUTLoggerClientFilterMask(), 63u);
}

TEST_F(LoggerTest, SettingALevelChangesWhatPassesAndTheClientFilter) {
  ZUTSetLoggerLevel(ZUTLoggerLevelDebug);
  ZUTLogDebug("[ZUTTest]", false, "I-ZUT000005", "debug");
  // The debug line above is not read until the end, but it survives this change: a message is
  // judged by the level in force when it was logged.
  ZUTSetLoggerLevel(ZUTLoggerLevelError);
  ZUTLogWarning("[ZUTTest]", false, "I-ZUT000002", "warning");
  ZUTLogError("[ZUTTest]", false, "I-ZUT000001", "error");
  EXPECT_EQ(lines(), (std::vector<std::string>{" - [ZUTTest][I-ZUT000005] debug", " - [ZUTTest][I-ZUT000001] error"}));
  EXPECT_EQ(ZUTLoggerClientFilterMask(), 15u);
}

TEST_F(LoggerTest, AnAppStoreBuildNeverBecomesMoreVerboseThanWarning) {
  // This bundle entry is the only difference from the test above, where the same call did switch
  // to Debug.
  app_.addEntry("SC_Info/");
  ZUTSetLoggerLevel(ZUTLoggerLevelDebug);
  EXPECT_EQ(ZUTLoggerCurrentLevel(), ZUTLoggerLevelNotice);
  // Forcing debug mode is refused as well, so neither route leads past Notice in such a build.
  ZUTLoggerForceDebug();
  EXPECT_FALSE(ZUTLoggerIsDebugMode());
  EXPECT_EQ(ZUTLoggerCurrentLevel(), ZUTLoggerLevelNotice);
  ZUTLogDebug("[ZUTTest]", false, "I-ZUT000005", "debug");

  // A stricter level is still accepted; Notice messages are then dropped and the mask shrinks from
  // 63 to 31.
  ZUTSetLoggerLevel(ZUTLoggerLevelWarning);
  EXPECT_EQ(ZUTLoggerCurrentLevel(), ZUTLoggerLevelWarning);
  ZUTLogNotice("[ZUTTest]", false, "I-ZUT000003", "notice");
  EXPECT_TRUE(lines().empty());
  EXPECT_EQ(ZUTLoggerClientFilterMask(), 31u);
}

TEST_F(LoggerTest, DebugModeAndForcedMessagesAreWrittenAtAnyLevel) {
  // The true argument forces the message out while the level is still Notice, which would drop it
  // otherwise.
  ZUTLogDebug("[ZUTTest]", true, "I-ZUT000005", "forced %s", "debug");
  ZUTLoggerForceDebug();
  EXPECT_TRUE(ZUTLoggerIsDebugMode());
  EXPECT_EQ(ZUTLoggerCurrentLevel(), ZUTLoggerLevelDebug);
  // Debug mode outranks the level: even after Error is set, debug messages pass and Debug counts
  // as loggable.
  ZUTSetLoggerLevel(ZUTLoggerLevelError);
  ZUTLogDebug("[ZUTTest]", false, "I-ZUT000006", "debug in debug mode");
  EXPECT_TRUE(ZUTIsLoggableLevel(ZUTLoggerLevelDebug));
  EXPECT_EQ(lines(), (std::vector<std::string>{" - [ZUTTest][I-ZUT000005] forced debug",
                                               " - [ZUTTest][I-ZUT000006] debug in debug mode"}));
}

TEST_F(LoggerTest, TextWithoutArgumentsIsWrittenLiterally) {
  // Without arguments the text must not be parsed as a format, since %s and %n would then read
  // arguments that were never passed.
  ZUTLogBasic(ZUTLoggerLevelError, "[ZUTTest]", false, "I-ZUT000007", "100% sure: %@ %s %n");
  // The text arrives as an argument and is formatted once, so its own %d stays as it is.
  logWithWrapper(ZUTLoggerLevelWarning, "%s", "50% %d");
  logWithWrapper(ZUTLoggerLevelDebug, "%s", "dropped");
  EXPECT_EQ(lines(), (std::vector<std::string>{" - [ZUTTest][I-ZUT000007] 100% sure: %@ %s %n",
                                               " - [ZUTTest][I-ZUT000009] 50% %d"}));
}

TEST_F(LoggerTest, LinesFromOneThreadKeepTheirOrderAndThreadsLoseNone) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    threads.emplace_back([t] {
      for (int i = 0; i < 50; ++i) ZUTLogError("[ZUTTest]", false, "I-ZUT000008", "%d:%d", t, i);
    });
  }
  for (auto& thread : threads) thread.join();
  std::vector<std::string> written = lines();
  ASSERT_EQ(written.size(), 200u);
  // next[t] is the number expected next from thread t. Lines of different threads may mix freely,
  // but those of one thread must count 0, 1, 2 up to 49.
  std::vector<int> next(4, 0);
  for (const std::string& line : written) {
    int t = 0, i = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), " - [ZUTTest][I-ZUT000008] %d:%d", &t, &i), 2);
    EXPECT_EQ(i, next[t]++);
  }
}

TEST_F(LoggerTest, StandardErrorIsAFurtherDestination) {
  EXPECT_FALSE(ZUTLoggerWritesToSTDERR());
  ZUTLoggerEnableSTDERR();
  // Flushed first, so the check does not depend on whether the switch is applied at once or
  // queued.
  ZUTLoggerFlush();
  EXPECT_TRUE(ZUTLoggerWritesToSTDERR());
  ::testing::internal::CaptureStderr();
  ZUTLogError("[ZUTTest]", false, "I-ZUT000001", "to both");
  // The flush has to come before the capture ends, or the line could be written too late to be
  // caught.
  ZUTLoggerFlush();
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, " - [ZUTTest][I-ZUT000001] to both\n");
  EXPECT_EQ(lines(), (std::vector<std::string>{" - [ZUTTest][I-ZUT000001] to both"}));
}

TEST_F(LoggerTest, OldSystemsWriteToStandardErrorFromTheStart) {
  DeviceSettings settings = DeviceSettings::current();
  settings.systemVersion = "9.3";
  DeviceSettings::setCurrent(settings);
  // The reset makes the logger choose its destinations again, so each change of the system version
  // is followed by one.
  ZUTLoggerReset();
  EXPECT_TRUE(ZUTLoggerWritesToSTDERR());
  settings.systemVersion = "17.0";
  DeviceSettings::setCurrent(settings);
  ZUTLoggerReset();
  EXPECT_FALSE(ZUTLoggerWritesToSTDERR());
}
