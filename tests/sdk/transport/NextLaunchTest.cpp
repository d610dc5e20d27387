// The next launch as a second real process on the real clock: events whose uploads failed in one
// run (the server was down) reach the server within seconds of the next run, even while another
// target's server holds its request unanswered.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <fcntl.h>
#include <unistd.h>

#include "TransportTestSupport.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Sandbox.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"
#include "sdk/transport/RAVAZIRodozuvez.h"
#include "sdk/transport/ZTRFlatFileStorage.h"
#include "sdk/transport/ZTRLifecycle.h"
#include "sdk/transport/ZTRNetUploader.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// The second run lasts until the parent has seen both uploads arrive, and never as long as the
// upload timer's interval after its first fire (30 s), so that only the launch's own uploads can
// bring them, however slow a busy machine makes the run.
constexpr double kSecondRunSeconds = 20;
constexpr const char* kBothArrived = "/both-arrived";

size_t storedEvents(ZTRTarget target) {
  return FileManager::defaultManager()
      ->contentsOfDirectoryAtPath(ZTRFlatFileStorage::eventDataStoragePath() + "/" + std::to_string(target))
      .size();
}

// The child: one launch of the transport as the application loads it, with both upload endpoints
// on the loopback port. The first run stores a crash report (target 1002, the immediate tier)
// and a session event (target 1000) while nothing listens; the second run only starts, and lasts
// until the parent has seen both uploads (at most some seconds) or ends at once.
void runLaunch(const std::string& run, int port) {
  ZTREndpoints::setUploadURLForTarget(1000, "http://127.0.0.1:" + std::to_string(port) + "/zct");
  ZTREndpoints::setUploadURLForTarget(1002, "http://127.0.0.1:" + std::to_string(port) + "/csh");
  ZTRTransportLoad(ClassRegistry::shared());
  if (run == "second") {
    const std::string arrived = Sandbox::home() + kBothArrived;
    RunLoop::main().runUntil([&] { return access(arrived.c_str(), F_OK) == 0; }, kSecondRunSeconds);
    std::_Exit(0);
  }
  if (run == "short") {
    // As short as the application's listing: it ends at once, through the normal exit drain.
    DispatchDrainAllAndStop();
    std::_Exit(0);
  }
  std::atomic<int> written{0};
  for (auto [mappingID, target, tier, text] : {std::tuple{"1206", 1002, kZTREventQoSFast, "crash report"},
                                               std::tuple{"1974", 1000, kZTREventQoSDefault, "session start"}}) {
    auto transport = RAVAZIRodozuvez::initWithMappingID(mappingID, {}, target);
    auto event = transport->eventForTransport();
    event->setDataObject(payload(text));
    event->setQosTier(tier);
    transport->sendDataEvent(event, [&](bool wasWritten, const std::optional<Error>&) { written += wasWritten; });
  }
  // The forced upload and the timer's first fire (0.5 s) both fail; the events stay stored.
  bool settled = RunLoop::main().runUntil(
      [&, start = std::chrono::steady_clock::now()] {
        return written == 2 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(1500) &&
               ZTRNetUploader::sharedInstance()->operationCount() == 0;
      },
      3600);  // only a cap, the test run's budget: the conditions end it
  std::_Exit(settled && storedEvents(1000) == 1 && storedEvents(1002) == 1 ? 0 : 3);
}

// Runs one launch in a child process with the home folder given; its exit status, or -1.
int launch(const std::string& run, const std::string& home, int port) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("CORV_NEXT_LAUNCH", run.c_str(), 1);
    setenv("CORV_NEXT_LAUNCH_PORT", std::to_string(port).c_str(), 1);
    setenv("CORV_HOME", home.c_str(), 1);
    int log = open((home + "/" + run + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
      close(log);
    }
    execl("/proc/self/exe", "next-launch", "--gtest_filter=TransportNextLaunchChild.Run", nullptr);
    _exit(127);
  }
  int status = 0;
  // Bounded by the test run's budget: 360,000 polls of at least 10 ms (an hour), since on a loaded
  // machine a run's wall time is the load beside it.
  for (int poll = 0; poll < 360000; ++poll) {
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    usleep(10000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

std::string logOf(const std::string& home, const std::string& run) {
  return DataUtil::toString(FileManager::readData(home + "/" + run + ".log").value_or(Data()));
}

}  // namespace

TEST(TransportNextLaunchChild, Run) {
  const char* run = std::getenv("CORV_NEXT_LAUNCH");
  if (!run) GTEST_SKIP() << "runs only as the child of TransportNextLaunchTest";
  Sandbox::setHome("");  // the home comes from CORV_HOME
  runLaunch(run, std::atoi(std::getenv("CORV_NEXT_LAUNCH_PORT")));
}

TEST(TransportNextLaunchTest, UploadsLeftByTheLastRunGoOutWithinSecondsOfTheNext) {
  TemporarySandbox sandbox;
  RefusingPort reserved;  // the server is down for the first run, and no other process takes its port
  int port = reserved.port();
  ASSERT_EQ(launch("first", sandbox.path(), port), 0) << logOf(sandbox.path(), "first");

  reserved.release();
  LoopbackServer server(port);
  ASSERT_EQ(server.port(), port);
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::map<std::string, double> arrivedAfter;  // seconds from the second launch
  std::string crashBody;
  auto started = Clock::now();
  auto note = [&](const httplib::Request& request) {
    std::lock_guard lock(mutex);
    arrivedAfter.emplace(request.path, std::chrono::duration<double>(Clock::now() - started).count());
    if (request.path == "/csh") crashBody = request.body;
    if (arrivedAfter.count("/csh") && arrivedAfter.count("/zct"))
      close(open((sandbox.path() + kBothArrived).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  };
  // Target 1000's server takes the request and never answers while the run lasts.
  server.server().Post("/zct", [&](const httplib::Request& request, httplib::Response& response) {
    note(request);
    server.waitAtGate();
    response.status = 503;
  });
  server.server().Post("/csh", [&](const httplib::Request& request, httplib::Response& response) {
    note(request);
    response.status = 200;
  });
  started = Clock::now();
  EXPECT_EQ(launch("second", sandbox.path(), port), 0) << logOf(sandbox.path(), "second");
  server.openGate();

  std::lock_guard lock(mutex);
  ASSERT_TRUE(arrivedAfter.count("/csh")) << "the crash report waited for a later timer fire\n"
                                          << logOf(sandbox.path(), "second");
  ASSERT_TRUE(arrivedAfter.count("/zct"));
  Data body(crashBody.begin(), crashBody.end());
  if (body.size() >= 2 && body[0] == 0x1F && body[1] == 0x8B)
    body = zut_dataByInflatingGzippedData(body).value_or(body);
  EXPECT_NE(DataUtil::toString(body).find("crash report"), std::string::npos);
  std::printf("next launch: the crash report arrived %.2f s after the launch began, the other target's event %.2f s\n",
              arrivedAfter["/csh"], arrivedAfter["/zct"]);
}

// A run that ends before the upload timer's first fire still sends what the last run left.
TEST(TransportNextLaunchTest, ARunThatEndsAtOnceStillSendsWhatTheLastRunLeft) {
  TemporarySandbox sandbox;
  RefusingPort reserved;
  int port = reserved.port();
  ASSERT_EQ(launch("first", sandbox.path(), port), 0) << logOf(sandbox.path(), "first");
  reserved.release();
  LoopbackServer server(port);
  ASSERT_EQ(server.port(), port);
  for (const char* path : {"/zct", "/csh"}) {
    server.server().Post(path, [&](const httplib::Request& request, httplib::Response& response) {
      server.record(request);
      response.status = 200;
    });
  }
  EXPECT_EQ(launch("short", sandbox.path(), port), 0) << logOf(sandbox.path(), "short");
  std::set<std::string> paths;
  for (const auto& request : server.requests()) paths.insert(request.path);
  EXPECT_EQ(paths, (std::set<std::string>{"/csh", "/zct"})) << logOf(sandbox.path(), "short");
}
