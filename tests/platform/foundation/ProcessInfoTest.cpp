// Process and device facts from the settings object, launch arguments, and the console log.
#include "platform/foundation/ProcessInfo.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/DeviceSettings.h"
#include "platform/foundation/SystemLog.h"
#include "tests/support/ChildProcess.h"

// The settings are process-wide, and `info` is fetched once, before they change. The later
// expectations therefore hold only if each getter looks up the current settings when it is called.
TEST(ProcessInfo, DeviceFactsComeFromSettingsWithFixedDefaults) {
  auto info = ProcessInfo::processInfo();
  DeviceSettings defaults = DeviceSettings::current();
  EXPECT_EQ(defaults.systemName, "iOS");
  EXPECT_EQ(defaults.machine, "iPhone15,2");
  EXPECT_EQ(defaults.idiom, UserInterfaceIdiom::Phone);
  EXPECT_EQ(defaults.localeIdentifier, "en_US");
  EXPECT_EQ(defaults.preferredLanguages, std::vector<std::string>{"en-US"});
  EXPECT_EQ(defaults.timeZoneName, "UTC");
  EXPECT_EQ(info->operatingSystemVersionString(), "Version 17.0 (Build 21A329)");
  EXPECT_TRUE(info->isOperatingSystemAtLeastVersion({15, 0, 0}));
  // One patch above the default 17.0.0, so the patch number has to take part in the comparison.
  EXPECT_FALSE(info->isOperatingSystemAtLeastVersion({17, 0, 1}));
  EXPECT_EQ(info->processName(), "Corvantis");
  EXPECT_EQ(info->processIdentifier(), getpid());
  EXPECT_GT(info->physicalMemory(), 0u);
  EXPECT_GE(info->activeProcessorCount(), 1u);

  // Copying the defaults keeps the fields that are not named here, since `setCurrent` is given a
  // whole settings object.
  DeviceSettings pad = defaults;
  pad.systemVersion = "16.4.1";
  pad.idiom = UserInterfaceIdiom::Pad;
  pad.processorCount = 6;
  DeviceSettings::setCurrent(pad);
  OperatingSystemVersion v = info->operatingSystemVersion();
  EXPECT_EQ(v.majorVersion, 16);
  EXPECT_EQ(v.minorVersion, 4);
  EXPECT_EQ(v.patchVersion, 1);
  EXPECT_FALSE(info->isOperatingSystemAtLeastVersion({17, 0, 0}));
  EXPECT_EQ(info->processorCount(), 6u);
  EXPECT_EQ(DeviceSettings::current().idiom, UserInterfaceIdiom::Pad);
  // Tests that run later in this process would otherwise see a Pad with system 16.4.1.
  DeviceSettings::resetToDefaults();
  EXPECT_EQ(info->operatingSystemVersion().majorVersion, 17);
}

TEST(ProcessInfo, VersionTextIsReadLeniently) {
  struct Case {
    const char* text;
    int64_t major, minor, patch;
  };
  // A missing part reads as 0, a fourth part is ignored, text that is no number gives 0, and a
  // number too large for `int64_t` stops at 1000000000 instead of wrapping.
  for (const Case& c : {Case{"17", 17, 0, 0}, Case{"17.5", 17, 5, 0}, Case{"1.2.3.4", 1, 2, 3}, Case{"", 0, 0, 0},
                        Case{"x.y", 0, 0, 0}, Case{"99999999999999999999", 1000000000, 0, 0}}) {
    OperatingSystemVersion v = ProcessInfo::parseVersion(c.text);
    EXPECT_EQ(v.majorVersion, c.major) << c.text;
    EXPECT_EQ(v.minorVersion, c.minor) << c.text;
    EXPECT_EQ(v.patchVersion, c.patch) << c.text;
  }
}

TEST(ProcessInfo, ArgumentsEnvironmentAndClock) {
  auto info = ProcessInfo::processInfo();
  // Kept so that the real arguments can be put back below, because the replacement is seen by the
  // whole process.
  std::vector<std::string> saved = info->arguments();
  ASSERT_FALSE(saved.empty());
  EXPECT_NE(saved[0].find("test_platform_foundation"), std::string::npos) << "read from the kernel";
  uint64_t generation = info->argumentsGeneration();
  const char* argv[] = {"app", "-ZDRDebugEnabled"};
  // The array has no null at its end, so the count of 2 is what bounds the reading.
  info->setArguments(2, argv);
  EXPECT_EQ(info->arguments(), (std::vector<std::string>{"app", "-ZDRDebugEnabled"}));
  EXPECT_GT(info->argumentsGeneration(), generation);
  info->setArguments(saved);

  // Set after `info` was obtained: the value must come from the live environment, and it must be
  // gone again after `unsetenv`.
  setenv("CORV_PROBE", "42", 1);
  EXPECT_EQ(info->environmentValue("CORV_PROBE"), "42");
  EXPECT_EQ(info->environment()["CORV_PROBE"], "42");
  unsetenv("CORV_PROBE");
  EXPECT_FALSE(info->environmentValue("CORV_PROBE"));
  EXPECT_NE(info->globallyUniqueString(), info->globallyUniqueString());

  struct Fixed : ClockSource {
    double now() const override { return 2000; }
    double uptime() const override { return 12.5; }
    double bootTime() const override { return 1987.5; }
  } clock;
  // The source is a local object, so it has to be taken out again before the test returns. Its
  // boot time is its time less its uptime: 2000 - 12.5 = 1987.5.
  Clock::setSource(&clock);
  EXPECT_EQ(info->systemUptime(), 12.5);
  EXPECT_EQ(info->bootTime(), Date(1987.5));
  Clock::setSource(nullptr);
}

namespace {

// Ends the process while a reader of the settings runs after every static object's destructor, as
// a thread that logs while the process ends does. In a fresh process the settings are first made
// after the reader is registered, so that the reader runs after their end.
void readTheSettingsAfterTheStaticObjectsEnd() {
  // `exit` runs handlers and static destructors in the reverse order of their registration, which
  // is why this call has to come before the first use of the settings.
  std::atexit([] {
    DeviceSettings settings = DeviceSettings::current();
    // `_Exit` replaces the status that `exit` was given: 0 if the settings still hold the default
    // identifier, 1 if not. A status of 2 would mean that the handler never got this far.
    std::_Exit(settings.identifierForVendor == DeviceSettings().identifierForVendor ? 0 : 1);
  });
  DeviceSettings::resetToDefaults();
  std::exit(2);
}

}  // namespace

TEST(DeviceSettings, OutliveTheStaticObjectsOfTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, not a fork of this one
  EXPECT_EXIT(readTheSettingsAfterTheStaticObjectsEnd(), ::testing::ExitedWithCode(0), "");
}

TEST(SystemLog, CapturedLinesAreWholeUnderConcurrentLogging) {
  SystemLog::Capture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) SystemLog::logf("thread %d line %d", t, i);
    });
  // All the writers must be done before the lines are counted: 8 threads of 100 lines make 800.
  for (auto& th : threads) th.join();
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 800u);
  // `rfind` from position 0 can only match at the start, so this is a prefix test.
  for (const auto& line : lines) EXPECT_EQ(line.rfind("thread ", 0), 0u) << line;
  EXPECT_TRUE(capture.contains("thread 7 line 99"));
  {
    // The newest capture takes the lines until its scope ends, and it starts empty, without the
    // 800 lines before it.
    SystemLog::Capture inner;
    SystemLog::log("inner only");
    EXPECT_EQ(inner.lines(), std::vector<std::string>{"inner only"});
  }
  SystemLog::log("after inner");
  EXPECT_TRUE(capture.contains("after inner")) << "the outer capture is back";
}

TEST(SystemLog, WithoutASinkLinesGoToStandardErrorWithTheProcessName) {
  if (testRanInAFreshProcess()) return;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  // Text still buffered for the real standard error must leave before descriptor 2 points at the
  // pipe.
  fflush(stderr);
  int saved = dup(2);
  dup2(pipeFds[1], 2);
  SystemLog::log("to the console");
  fflush(stderr);
  dup2(saved, 2);
  close(saved);
  // With the last write end closed, the `read` below returns 0 if nothing was logged, instead of
  // waiting for ever.
  close(pipeFds[1]);
  char buffer[512] = {};
  ssize_t n = read(pipeFds[0], buffer, sizeof buffer - 1);
  close(pipeFds[0]);
  ASSERT_GT(n, 0);
  std::string line(buffer, static_cast<size_t>(n));
  EXPECT_NE(line.find(" Corvantis[" + std::to_string(getpid()) + "] to the console\n"), std::string::npos) << line;

  // A child made by fork names itself, not the parent whose lines came before.
  ASSERT_EQ(pipe(pipeFds), 0);
  pid_t child = forkWithOneThread();
  ASSERT_GE(child, 0) << "a fork in a process with threads";
  if (child == 0) {
    // Only the child's descriptor 2 is redirected; the parent keeps its own standard error.
    dup2(pipeFds[1], 2);
    SystemLog::log("from the child");
    // `_exit` skips the exit handlers and static destructors that the child inherited from the
    // test program.
    _exit(0);
  }
  // The loop below ends only when no write end is open, so the parent gives up its own copy and
  // the child's goes when it ends.
  close(pipeFds[1]);
  std::string childLine;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) childLine.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  EXPECT_TRUE(waitForChildWithin(child, "the child's line").exitedWith(0));
  EXPECT_NE(childLine.find(" Corvantis[" + std::to_string(child) + "] from the child\n"), std::string::npos)
      << childLine;
}
