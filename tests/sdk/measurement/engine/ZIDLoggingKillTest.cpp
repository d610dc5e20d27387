// A kill while the application logs at a steady 5,000 events a second into a store on a real disk:
// the events that the public logging call accepted and that neither the store nor the next start
// (which takes back what the run's journal held beyond the store) got stay within 100 ms of
// logging. The logging runs in a child process (this binary again, with a filter) that kills
// itself once it has logged a fixed count of events; the next start runs in another.
#include <gtest/gtest.h>

#include <linux/magic.h>
#include <sys/statfs.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "EngineCoreTestSupport.h"
#include "EngineOnlyServices.h"
#include "Sqlite3Tool.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/foundation/Sandbox.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/measurement/engine/intake/ZIDEventIntake.h"
#include "sdk/measurement/engine/intake/ZIDEventWritePipeline.h"
#include "sdk/measurement/engine/storage/ZIDFileLocations.h"
#include "sdk/measurement/model/DEDIrerezeva.h"
#include "sdk/measurement/model/facade/ZIDAnalytics.h"
#include "sdk/measurement/model/facade/ZIDMeasurementInterface.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestWait.h"

namespace {

constexpr const char* kProbeName = "kill_probe";
// The app ID of the test bundle's service file: a start with another one wipes what the last start
// stored as the data of another app.
constexpr const char* kBundleAppID = "1:000000000000:ios:0000000000000000";
constexpr int64_t kEventsPerSecond = 5000;
// About 100 ms of logging at that rate: what the logging calls had accepted and not yet written to
// the journal when the kill came.
constexpr int64_t kMostLostEvents = kEventsPerSecond / 10;

// A folder of the build tree, which lies on the disk the sources do (not in memory), one for each
// process, so that two runs of the tests at once do not share their stores.
std::filesystem::path diskFolder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "logging-kill-homes" /
         std::to_string(::getpid());
}

bool isInMemory(const std::filesystem::path& folder) {
  struct statfs facts {};
  return statfs(folder.c_str(), &facts) == 0 && facts.f_type == TMPFS_MAGIC;
}

struct Round {
  int64_t logged = 0;
  int64_t refusedByTheCall = 0;
  int64_t refusedByTheIntake = 0;
  int64_t stored = 0;  // once the next start has taken back the journal
  // Accepted (by the call and by the intake), never stored.
  int64_t lost() const { return logged - refusedByTheCall - refusedByTheIntake - stored; }
};

Round runRound(const std::filesystem::path& home, int64_t killAfter) {
  std::filesystem::remove_all(home);
  std::filesystem::create_directories(home);
  const std::filesystem::path report = home / "report";
  pid_t child = startTestProgramChild(
      {"LoggingKillChild.LogSteadilyThenDie",
       {{"ZID_KILL_CHILD_HOME", home.string()}, {"ZID_KILL_CHILD_EVENTS", std::to_string(killAfter)}},
       {}});
  Round round;
  ChildEnding ending = waitForChildWithin(child, "the logging child to log and die");
  if (child < 0) return round;
  EXPECT_TRUE(ending.signaled && ending.signal == SIGKILL) << ending.describe();
  std::ifstream in(report);
  in >> round.logged >> round.refusedByTheCall >> round.refusedByTheIntake;
  // The next start, which stores what the killed run's journal held beyond its store, then ends.
  pid_t next =
      startTestProgramChild({"LoggingKillChild.StartAgainAndEnd", {{"ZID_KILL_CHILD_HOME", home.string()}}, {}});
  ChildEnding nextEnding = waitForChildWithin(next, "the next start to store what the journal held");
  if (next < 0) return round;
  EXPECT_TRUE(nextEnding.exited && nextEnding.status == 0) << nextEnding.describe();
  const std::string previousHome = Sandbox::configuredHome();
  Sandbox::setHome(home.string());
  const std::string database = ZIDApplicationSupportFilePath(kZIDMeasurementDatabaseFileName);
  Sandbox::setHome(previousHome);
  std::string count =
      sqlite3Run(database, std::string("SELECT count(*) FROM raw_events WHERE name = '") + kProbeName + "'");
  round.stored = std::atoll(count.c_str());
  EXPECT_EQ(sqlite3Run(database, "PRAGMA integrity_check"), "ok");
  return round;
}

}  // namespace

namespace {

// Starts the engine in the home as the application does and waits for its start-up work.
std::shared_ptr<ZIDMeasurement> startAsTheApplicationDoes(const char* home) {
  Sandbox::setHome(home);
  ZIDMeasurementEndpoints endpoints;
  endpoints.scheme = "http";
  endpoints.configHost = endpoints.uploadHost = endpoints.uploadHostSecondFamily = endpoints.experimentsHost =
      refusingLoopbackHost();
  ZIDMeasurementEndpoints::setCurrent(endpoints);
  ZIDMeasurement::setComponents(std::make_shared<RecordingComponents>());
  DEDIrerezeva::load(ClassRegistry::shared());
  ZIDSetEngineServices(std::make_shared<EngineOnlyServices>());
  ZIDAnalytics::startWithAppID(kBundleAppID, "fa", {});
  ZIDAnalytics::drainForTesting();
  auto engine = ZIDMeasurement::sharedInstance();
  if (!engine) return nullptr;
  auto started = std::make_shared<std::atomic<bool>>(false);
  engine->schedulerInstance()->scheduleOnWorkerQueueBlockID("test", [started] { *started = true; });
  if (!RunLoop::main().runUntil([started] { return started->load(); }, kTestWaitSeconds)) return nullptr;
  return engine;
}

}  // namespace

// Starts the engine, logs at a steady rate until it has logged the count it was given, notes what
// it logged and what was refused, then dies by SIGKILL.
TEST(LoggingKillChild, LogSteadilyThenDie) {
  const char* home = std::getenv("ZID_KILL_CHILD_HOME");
  const char* events = std::getenv("ZID_KILL_CHILD_EVENTS");
  if (!home || !events) GTEST_SKIP() << "runs only as the kill test's child";
  auto engine = startAsTheApplicationDoes(home);
  ASSERT_TRUE(engine);

  // Each event is due 1 / kEventsPerSecond after the one before: the count sets the pace, and a
  // caller that a loaded machine held back logs later, never faster.
  const int64_t count = std::atoll(events);
  const auto gap = std::chrono::microseconds(1'000'000 / kEventsPerSecond);
  auto due = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < count; ++i) {
    while (std::chrono::steady_clock::now() < due) {
      RunLoop::main().runOnce();
      std::this_thread::yield();
    }
    ZIDAnalytics::logEventWithName(kProbeName, {{"index", Value(i)}});
    due = std::max(due, std::chrono::steady_clock::now()) + gap;
  }
  {
    std::ofstream report(std::string(home) + "/report");
    report << count << ' ' << ZIDAnalytics::queuedEvents().refused << ' '
           << engine->pipeline().intake().statistics().refused << '\n';
  }
  raise(SIGKILL);
}

// The start after the kill: the engine takes back what the killed run's journal held beyond the
// store and logs it again; once that is stored the process ends.
TEST(LoggingKillChild, StartAgainAndEnd) {
  const char* home = std::getenv("ZID_KILL_CHILD_HOME");
  if (!home || std::getenv("ZID_KILL_CHILD_EVENTS")) GTEST_SKIP() << "runs only as the kill test's child";
  auto engine = startAsTheApplicationDoes(home);
  ASSERT_TRUE(engine);
  // Taken back through the facade's queue, then stored on the worker.
  ZIDAnalytics::drainForTesting();
  engine->schedulerInstance()->workerQueue()->sync([] {});
  // Ends as the application does: the work under way (a first transaction of a store made anew
  // runs without a rollback journal) is done before the process goes.
  DispatchDrainAllAndStop();
  _exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(LoggingKill, AKillWhileLoggingLosesAtMostATenthOfASecondOfEvents) {
  const std::filesystem::path folder = diskFolder();
  std::filesystem::create_directories(folder);
  if (isInMemory(folder)) GTEST_SKIP() << folder << " is in memory, not on a disk";
  // A measurement asks for more rounds (ZID_KILL_ROUNDS) and reads the figures printed below.
  int rounds = 3;
  if (const char* asked = std::getenv("ZID_KILL_ROUNDS")) rounds = std::max(1, std::atoi(asked));
  std::vector<int64_t> lost;
  for (int r = 0; r < rounds; ++r) {
    SCOPED_TRACE(r);
    // Kills from 0.3 s to 1.2 s into the logging.
    const int64_t killAfter = 1500 + 1500 * (r % 4);
    Round round = runRound(folder / ("round-" + std::to_string(r)), killAfter);
    EXPECT_EQ(round.logged, killAfter);
    EXPECT_GE(round.lost(), 0);
    EXPECT_LE(round.lost(), kMostLostEvents)
        << "stored " << round.stored << " of " << round.logged << ", refused " << round.refusedByTheCall
        << " by the call and " << round.refusedByTheIntake << " by the intake";
    lost.push_back(round.lost());
    std::printf("kill after %lld events: %lld accepted and not stored\n", static_cast<long long>(killAfter),
                static_cast<long long>(round.lost()));
  }
  std::sort(lost.begin(), lost.end());
  std::printf("lost per kill over %d kills: median %lld, most %lld\n", rounds,
              static_cast<long long>(lost[lost.size() / 2]), static_cast<long long>(lost.back()));
  std::filesystem::remove_all(folder);
}
