// Tests of the SDK core's logging front end: version prefix, debug mode from launch arguments
// and the persisted default, standard error, App Store limits, literal messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/core/logging/ZDRConfiguration.h"
#include "sdk/core/logging/ZDRLogger.h"
#include "sdk/core/logging/ZDRLoggerWrapper.h"
#include "tests/sdk/foundation/environment/TestAppBundle.h"

namespace {

// Plays through process launches and compares the exact lines the SDK logger writes. A simulated
// launch sets the arguments, resets both logging layers and initialises them again, after which a
// test logs and reads back the captured system log. Arguments and logger state are process-wide,
// so the fixture restores the former and resets the latter around each test. The debug setting
// lives in the user defaults, which a launch leaves alone.
class SDKLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedArguments_ = ProcessInfo::processInfo()->arguments();
    ZUTLoggerReset();
    ZDRLoggerResetInitialization();
  }
  void TearDown() override {
    ZUTLoggerReset();
    ZDRLoggerResetInitialization();
    ProcessInfo::processInfo()->setArguments(savedArguments_);
  }

  // A new launch of the process with these arguments: the loggers start afresh.
  void launch(std::vector<std::string> arguments) {
    // The program path takes the first place, as in a real argument list, with the options after
    // it.
    arguments.insert(arguments.begin(), "/app/Corvantis");
    ProcessInfo::processInfo()->setArguments(arguments);
    ZUTLoggerReset();
    ZDRLoggerResetInitialization();
    // Initialising comes last because it reads the arguments and the stored debug setting.
    ZDRLoggerInitialize();
  }

  std::vector<std::string> lines() {
    // Lines may still be queued, so they are flushed before the capture is read.
    ZUTLoggerFlush();
    return capture_->lines();
  }
  void clearLines() {
    ZUTLoggerFlush();
    // The old capture is destroyed before the new one is built; a plain assignment would have both
    // alive for a moment. The flush above leaves earlier lines with the old one.
    capture_.reset();
    capture_ = std::make_unique<SystemLog::Capture>();
  }

  Value persistedDebugMode() { return UserDefaults::standardUserDefaults()->objectForKey(kZDRPersistedDebugModeKey); }

  TestAppBundle app_{{{"CFBundleIdentifier", "com.corvantis.tests"}}};
  std::vector<std::string> savedArguments_;
  std::unique_ptr<SystemLog::Capture> capture_ = std::make_unique<SystemLog::Capture>();
};

// The attribute has the compiler check the arguments against the format, as it does for printf.
void logWithArgs(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logWithArgs(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The wrapper takes a va_list, which has to come from a variadic function like this one.
  ZDRLoggerWrapper::logWithLevelWithServiceWithCodeWithMessageWithArgs(ZDRLoggerLevelWarning, "[ZodevozoSessions]",
                                                                       "I-SES000001", format, args);
  va_end(args);
}

}  // namespace

TEST_F(SDKLoggingTest, CoreLinesCarryTheSDKVersionAndTheDefaultLevelHolds) {
  // With no arguments the error and the warning pass while info and debug are dropped, and no
  // debug setting is stored.
  launch({});
  ZDRLogError(kZDRLoggerServiceCore, "I-COR000001", "Configuring the %s app.", "default");
  ZDRLogWarning(kZDRLoggerServiceCore, "I-COR000002", "warning");
  ZDRLogInfo(kZDRLoggerServiceCore, "I-COR000003", "info");
  ZDRLogDebug(kZDRLoggerServiceCore, "I-COR000004", "debug");
  EXPECT_EQ(lines(), (std::vector<std::string>{"10.28.1 - [ZodevozoCore][I-COR000001] Configuring the default app.",
                                               "10.28.1 - [ZodevozoCore][I-COR000002] warning"}));
  EXPECT_FALSE(ZUTLoggerIsDebugMode());
  EXPECT_TRUE(persistedDebugMode().isNull());
}

TEST_F(SDKLoggingTest, DebugEnabledPersistsUntilALaunchWithDebugDisabled) {
  launch({"-ZDRDebugEnabled"});
  EXPECT_TRUE(ZUTLoggerIsDebugMode());
  EXPECT_EQ(persistedDebugMode(), Value(true));

  // The next launch has no arguments and still logs debug lines.
  launch({});
  // Nothing in the arguments asks for debug here, so the mode can come from the stored value
  // alone.
  EXPECT_TRUE(ZUTLoggerIsDebugMode());
  ZDRLogDebug(kZDRLoggerServiceCore, "I-COR000004", "debug %d", 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{"10.28.1 - [ZodevozoCore][I-COR000004] debug 1"}));
  clearLines();

  // Disabled wins over enabled and removes the key.
  launch({"-ZDRDebugEnabled", "-ZDRDebugDisabled"});
  EXPECT_FALSE(ZUTLoggerIsDebugMode());
  EXPECT_TRUE(persistedDebugMode().isNull());
  ZDRLogDebug(kZDRLoggerServiceCore, "I-COR000004", "debug %d", 2);
  EXPECT_TRUE(lines().empty());

  // A plain launch confirms that the removal lasts and debug does not come back.
  launch({});
  EXPECT_FALSE(ZUTLoggerIsDebugMode());
}

TEST_F(SDKLoggingTest, AnAppStoreBuildIgnoresForcedDebugAndVerboseLevels) {
  // The entry has to be in the bundle before the launch, so that the logger takes the app for an
  // App Store build when it initialises.
  app_.addEntry("SC_Info/");
  launch({"-ZDRDebugEnabled"});
  EXPECT_FALSE(ZUTLoggerIsDebugMode());
  EXPECT_EQ(ZUTLoggerCurrentLevel(), ZDRLoggerLevelNotice);
  ZDRLogDebug(kZDRLoggerServiceCore, "I-COR000004", "debug");

  // Notice acts as a ceiling: asking for debug leaves the level at notice, while the stricter
  // warning level is accepted.
  ZDRConfiguration::sharedInstance()->setLoggerLevel(ZDRLoggerLevelDebug);
  EXPECT_EQ(ZUTLoggerCurrentLevel(), ZDRLoggerLevelNotice);
  ZDRConfiguration::sharedInstance()->setLoggerLevel(ZDRLoggerLevelWarning);
  EXPECT_EQ(ZUTLoggerCurrentLevel(), ZDRLoggerLevelWarning);
  EXPECT_TRUE(lines().empty());
}

TEST_F(SDKLoggingTest, SettingTheLevelInitialisesFirstAndForceSTDERRWritesThere) {
  // The arguments are set without a launch, so the logger is still uninitialised when the level is
  // set. The setter has to initialise first and then apply its level, or the option would go
  // unread.
  ProcessInfo::processInfo()->setArguments(std::vector<std::string>{"/app/Corvantis", "-ZDRLoggerForceSTDERR"});
  ZDRSetLoggerLevel(ZDRLoggerLevelInfo);
  EXPECT_EQ(ZUTLoggerCurrentLevel(), ZDRLoggerLevelInfo);
  ::testing::internal::CaptureStderr();
  ZDRLogBasic(ZDRLoggerLevelInfo, kZDRLoggerServiceCore, "I-COR000005", "info");
  // Reading the lines also flushes the logger, so this must come before the captured standard
  // error is collected.
  EXPECT_EQ(lines(), (std::vector<std::string>{"10.28.1 - [ZodevozoCore][I-COR000005] info"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "10.28.1 - [ZodevozoCore][I-COR000005] info\n");
}

TEST_F(SDKLoggingTest, WrapperMessagesWithoutArgumentsAreWrittenAsTheyStand) {
  launch({});
  // With no arguments passed, treating the message as a format would read values that do not
  // exist, so %@ and %d must come out unchanged.
  ZDRLoggerWrapper::logWithLevelServiceCodeMessage(ZDRLoggerLevelError, "[ZodevozoSessions]", "I-SES000002",
                                                   "Session %@ at 100%d");
  // Formatting happens once: the argument "%@" is inserted as text and not expanded again.
  logWithArgs("Sampled %d of %s", 3, "%@");
  EXPECT_EQ(lines(), (std::vector<std::string>{"10.28.1 - [ZodevozoSessions][I-SES000002] Session %@ at 100%d",
                                               "10.28.1 - [ZodevozoSessions][I-SES000001] Sampled 3 of %@"}));
}
