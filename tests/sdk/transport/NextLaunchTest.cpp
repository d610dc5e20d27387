// The next launch as a second real process: events whose uploads failed in one run (the server was
// down) reach the server at the start of the next run, even while another target's server holds its
// request unanswered.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

#include "TransportTestSupport.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Sandbox.h"
#include "platform/runtime/ClassRegistry.h"
#include "sdk/foundation/gzip/Data+ZUTGzip.h"
#include "sdk/transport/RAVAZIRodozuvez.h"
#include "sdk/transport/ZTRFlatFileStorage.h"
#include "sdk/transport/ZTRLifecycle.h"
#include "sdk/transport/ZTRNetUploader.h"
#include "sdk/transport/ZTRUploadCoordinator.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RawLoopbackServer.h"
#include "tests/support/TemporarySandbox.h"

namespace {

constexpr const char* kBothArrived = "/both-arrived";
constexpr const char* kTimerFired = "/timer-fired";

size_t storedEvents(ZTRTarget target) {
  return FileManager::defaultManager()
      ->contentsOfDirectoryAtPath(ZTRFlatFileStorage::eventDataStoragePath() + "/" + std::to_string(target))
      .size();
}

// The child: one launch of the transport as the application loads it, with both upload endpoints
// on the loopback port. The first run stores a crash report (target 1002, the immediate tier)
// and a session event (target 1000) while the server drops every connection unanswered, and lasts
// until the upload timer has fired (the server saw target 1000's upload, which only the timer
// brings, and the parent noted it) and every upload has ended; the second run only starts, and
// lasts until the parent has seen both uploads or ends at once.
void runLaunch(const std::string& run, int port) {
  ZTREndpoints::setUploadURLForTarget(1000, "http://127.0.0.1:" + std::to_string(port) + "/zct");
  ZTREndpoints::setUploadURLForTarget(1002, "http://127.0.0.1:" + std::to_string(port) + "/csh");
  // The second run's platform clock stands but for the upload timer's first fire (the launch's
  // own): the timer's next fire never comes, so that only the launch can bring the uploads the
  // parent waits for, however slowly a busy machine runs them. The network keeps the real clock.
  std::optional<VirtualClock> clock;
  if (run == "second") clock.emplace(double(time(nullptr)));
  ZTRTransportLoad(ClassRegistry::shared());
  if (run == "second") {
    if (!ZTRUploadCoordinator::sharedInstance()->hasTimer()) std::_Exit(4);
    clock->advanceRunningMain(ZTRUploadCoordinator::kTimerFirstFire + ZTRUploadCoordinator::kTimerLeeway);
    static_assert(ZTRUploadCoordinator::kTimerFirstFire + ZTRUploadCoordinator::kTimerLeeway <
                  ZTRUploadCoordinator::kTimerFirstFire + ZTRUploadCoordinator::kTimerInterval);
    const std::string arrived = Sandbox::home() + kBothArrived;
    RunLoop::main().runUntil([&] { return access(arrived.c_str(), F_OK) == 0; }, kChildBoundSeconds / 2);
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
  // The forced upload and the timer's fire both fail; the events stay stored.
  const std::string timerFired = Sandbox::home() + kTimerFired;
  bool settled = RunLoop::main().runUntil(
      [&] {
        return written == 2 && access(timerFired.c_str(), F_OK) == 0 &&
               ZTRNetUploader::sharedInstance()->operationCount() == 0;
      },
      kChildBoundSeconds);  // a cap only: the conditions end it
  std::_Exit(settled && storedEvents(1000) == 1 && storedEvents(1002) == 1 ? 0 : 3);
}

int runLaunchFromEnvironment() {
  Sandbox::setHome("");  // the home comes from CORV_HOME
  runLaunch(std::getenv("CORV_NEXT_LAUNCH"), std::atoi(std::getenv("CORV_NEXT_LAUNCH_PORT")));
  return 0;
}

// Runs one launch in a child process with the home folder given; its exit status, or -1.
int launch(const std::string& run, const std::string& home, int port) {
  int log = open((home + "/" + run + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  TestProgramChild child{
      "TransportNextLaunchChild.Run",
      {{"CORV_NEXT_LAUNCH", run}, {"CORV_NEXT_LAUNCH_PORT", std::to_string(port)}, {"CORV_HOME", home}},
      {}};
  if (log >= 0) child.descriptors = {{log, 1}, {log, 2}};
  pid_t pid = startTestProgramChild(child);
  if (log >= 0) close(log);
  ChildEnding ending = waitForChildWithin(pid, "the " + run + " launch");
  return ending.exited ? ending.status : -1;
}

std::string logOf(const std::string& home, const std::string& run) {
  return DataUtil::toString(FileManager::readData(home + "/" + run + ".log").value_or(Data()));
}

}  // namespace

// The launches' entry, and the fork server's that forks them; skipped in an ordinary run.
TEST(TransportNextLaunchChild, Run) {
  if (isForkServer()) serveForkedChildren(runLaunchFromEnvironment);
  if (!std::getenv("CORV_NEXT_LAUNCH")) GTEST_SKIP() << "runs only as the child of TransportNextLaunchTest";
  runLaunchFromEnvironment();
}

// The first run's server: it is down for every upload (each connection is dropped unanswered), and
// notes in the home that target 1000's upload came, which only the upload timer brings.
class DownServer {
 public:
  explicit DownServer(const std::string& home)
      : server_([marker = home + kTimerFired](RawLoopbackServer&, int, const std::string& head) {
          if (head.rfind("POST /zct ", 0) == 0) close(open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        }) {}
  int port() const { return server_.port(); }

 private:
  RawLoopbackServer server_;
};

TEST(TransportNextLaunchTest, UploadsLeftByTheLastRunGoOutAtTheStartOfTheNext) {
  TemporarySandbox sandbox;
  {
    DownServer down(sandbox.path());
    ASSERT_EQ(launch("first", sandbox.path(), down.port()), 0) << logOf(sandbox.path(), "first");
  }
  // The server is up again (on a port of its own: the dropped connections may hold the old one).
  LoopbackServer server;
  const int port = server.port();
  ASSERT_GT(port, 0);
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
  ASSERT_TRUE(arrivedAfter.count("/csh")) << "the launch did not send the crash report\n"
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
  {
    DownServer down(sandbox.path());
    ASSERT_EQ(launch("first", sandbox.path(), down.port()), 0) << logOf(sandbox.path(), "first");
  }
  // The server is up again (on a port of its own: the dropped connections may hold the old one).
  LoopbackServer server;
  const int port = server.port();
  ASSERT_GT(port, 0);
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
