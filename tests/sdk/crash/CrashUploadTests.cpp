// Crashes of the SDKs as the application starts them (its load list, the default app) in one child
// process, and the next launch in another, which symbolicates the report and uploads it to a
// loopback server. A reader written from the wire format alone (python) takes the report out of
// the upload; every record file must arrive byte for byte, and every line of it must be JSON.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "CrashTestSupport.h"
#include "app/LoadList.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchShutdown.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/JSONSerialization.h"
#include "platform/foundation/Sandbox.h"
#include "platform/uikit/UIApplication.h"
#include "sdk/core/app/ZDRApp.h"
#include "sdk/core/installations/ZUVOdazeruveruroAPIService.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/component/ZDRRodovadiruz.h"
#include "sdk/crash/network/RDZSettingsManager.h"
#include "sdk/measurement/engine/config/ZIDMeasurementEndpoints.h"
#include "sdk/transport/ZTRNetUploader.h"
#include "sdk/transport/sessions/SessionsSettings.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestWait.h"

namespace {

constexpr const char* kPortVariable = "CORV_CRASH_UPLOAD_PORT";
constexpr ZTRTarget kUploadCrashTarget = 1002;

// Every service the SDKs reach goes to the loopback server; only the crash upload path answers.
void startSDKs(const std::string& folder) {
  Sandbox::setHome(folder + "/home");
  const char* port = getenv(kPortVariable);
  std::string origin = std::string("http://127.0.0.1:") + (port != nullptr ? port : "9");
  ZTREndpoints::setUploadURLForTarget(kUploadCrashTarget, origin + "/crash-upload");
  RDZSetSettingsBaseURL(origin);
  ZUVOdazeruveruroAPIService::setAPIBaseURL(origin);
  SettingsDownloader::setServiceOrigin(origin);
  ZIDMeasurementEndpoints endpoints;
  endpoints.scheme = "http";
  endpoints.configHost = endpoints.uploadHost = endpoints.uploadHostSecondFamily = endpoints.experimentsHost =
      endpoints.adServicesHost = origin.substr(7);
  ZIDMeasurementEndpoints::setCurrent(endpoints);
  corvantisLoadClasses();
  ZDRApp::configure();
}

// startSDKs, then waits until the crash reporter is in place; the child ends with 95 when it is not.
void startSDKsAndAwaitTheReporter(const std::string& folder) {
  startSDKs(folder);
  if (!RunLoop::main().runUntil([] { return RDZContextIsInitialized(); }, kTestWaitSeconds)) _exit(95);
}

std::string uploadPath(const std::string& folder, int index) {
  return folder + "/upload-" + std::to_string(index) + ".bin";
}

// The crash reporter's store folder, kept out of reach by a file in its place until removed.
std::string crashDefaultsFolder(const std::string& folder) {
  return folder + "/home/Library/Application Support/com.rodovadiruz";
}

// The app's own fault handler, installed before the reporter: a fault in a guarded read leaves by
// a jump back to the read; any other returns, and the fault comes straight back. With
// gForeignToDefault it hands such a fault to the default action first, as a handler that serves
// only its own faults does, and with gRaiseAgain it also raises the signal again before it returns;
// with gBlockAgain it blocks the signal in the context it returns to instead.
thread_local sigjmp_buf* tGuardedRead = nullptr;
bool gForeignToDefault = false;
bool gRaiseAgain = false;
bool gBlockAgain = false;

void leaveGuardedRead(int signal, siginfo_t*, void* context) {
  if (tGuardedRead != nullptr) siglongjmp(*tGuardedRead, 1);
  if (gForeignToDefault) ::signal(signal, SIG_DFL);
  if (gRaiseAgain) raise(signal);
  if (gBlockAgain) sigaddset(&static_cast<ucontext_t*>(context)->uc_sigmask, signal);
}

// Whether the read at address faulted (and the app's handler jumped back here).
__attribute__((noinline, no_sanitize("address", "undefined"))) bool guardedReadFaults(uintptr_t address) {
  sigjmp_buf jump;
  tGuardedRead = &jump;
  bool faulted = sigsetjmp(jump, 1) != 0;
  if (!faulted) (void)*reinterpret_cast<volatile int*>(address);
  tGuardedRead = nullptr;
  return faulted;
}

__attribute__((noinline, no_sanitize("address", "undefined"))) void crashByStoreAt64() {
  *reinterpret_cast<volatile int*>(uintptr_t{64}) = 1;
}

void startSDKsBehindTheAppsHandler(const std::string& folder) {
  struct sigaction handler {};
  sigemptyset(&handler.sa_mask);
  handler.sa_flags = SA_SIGINFO;
  handler.sa_sigaction = leaveGuardedRead;
  sigaction(SIGSEGV, &handler, nullptr);
  startSDKsAndAwaitTheReporter(folder);
}

// The run ends normally, as the application's main does: exit handlers and all.
[[noreturn]] void endNormally() {
  ZDRApp::resetApps();
  DispatchDrainAllAndStop();
  exit(0);
}

// "jump-out": a guarded read faults on the main thread and on a worker, and the app's handler
// jumps out of each; the run then ends normally by exit, or ("-then-crash") a later thread
// crashes for real, at address 64. "jump-out-then-term" and "jump-out-then-_exit": one guarded
// read, then the run ends by a SIGTERM (a service being stopped) or by _exit(0).
[[noreturn]] void leaveFaultsByAJump(const std::string& kind, const std::string& folder) {
  startSDKsBehindTheAppsHandler(folder);
  if (!guardedReadFaults(8)) _exit(80);
  if (kind == "jump-out-then-term") {
    kill(getpid(), SIGTERM);
    for (;;) pause();
  }
  if (kind == "jump-out-then-_exit") _exit(0);
  bool workerJumped = false;
  std::thread([&] { workerJumped = guardedReadFaults(16); }).join();
  if (!workerJumped) _exit(81);
  struct sigaction now {};
  sigaction(SIGSEGV, nullptr, &now);
  if (now.sa_sigaction == leaveGuardedRead) _exit(82);  // the reporter's handler is not back
  if (kind == "jump-out-then-crash") {
    std::thread(crashByStoreAt64).join();
    _exit(83);
  }
  endNormally();
}

// "foreign-to-default[-raised]-<main|thread>-<recoveries>": the app's handler hands every fault but
// its guarded reads' to the default action (and raises it again) and returns; "foreign-blocked-..."
// leaves the handler in place but blocks the signal in the context it returns to. After that many
// guarded reads on the main thread, a store at address 64 on the main thread or on a new one.
[[noreturn]] void handForeignFaultsToTheDefault(const std::string& kind, const std::string& folder) {
  gForeignToDefault = kind.rfind("foreign-to-default", 0) == 0;
  gBlockAgain = kind.rfind("foreign-blocked", 0) == 0;
  gRaiseAgain = kind.find("-raised-") != std::string::npos;
  startSDKsBehindTheAppsHandler(folder);
  int recoveries = std::stoi(kind.substr(kind.rfind('-') + 1));
  for (int i = 0; i < recoveries; ++i) {
    if (!guardedReadFaults(8 + 8 * uintptr_t(i))) _exit(80);
  }
  if (kind.find("-thread-") != std::string::npos) {
    std::thread(crashByStoreAt64).join();
  } else {
    crashByStoreAt64();
  }
  _exit(83);
}

// A child of the app, made by vfork ("vfork-then-crash") or fork ("fork-then-exit"), faults: the
// reporter's handler runs in it (a vfork child's on its parent's memory and alternate stack) and
// hands the fault on. The app then crashes for real, or ends normally. 84 when the child did not
// end by its fault.
[[noreturn]] void faultInAChildThenEnd(const std::string& kind, const std::string& folder) {
  startSDKsAndAwaitTheReporter(folder);
  bool vforked = kind == "vfork-then-crash";
  pid_t pid = -1;
  if (vforked) {
    pid = vfork();
    if (pid == 0) {
      crashByStoreAt64();
      _exit(9);
    }
  } else {
    pid = fork();
    if (pid == 0) {
      crashByStoreAt64();
      _exit(9);
    }
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status) || WTERMSIG(status) != SIGSEGV) _exit(84);
  if (!vforked) endNormally();
  crashProcess("segv", folder);
  _exit(97);
}

constexpr int kManyThreads = 2000;

// "many-threads[-without-ptrace]": 2,000 threads wait in pause(); the last one started, named
// "crasher", faults. The number of the process's threads just before goes to folder/thread-count.
[[noreturn]] void crashBesideManyThreads(const std::string& kind, const std::string& folder) {
  if (kind == "many-threads-without-ptrace" && !denyPtraceInThisProcess()) _exit(7);
  startSDKsAndAwaitTheReporter(folder);
  static std::atomic<int> started{0};
  pthread_attr_t small;
  pthread_attr_init(&small);
  pthread_attr_setstacksize(&small, 128 * 1024);
  for (int i = 0; i < kManyThreads - 1; ++i) {
    pthread_t thread;
    auto waitForever = [](void*) -> void* {
      started.fetch_add(1);
      for (;;) pause();
    };
    if (pthread_create(&thread, &small, waitForever, nullptr) != 0) _exit(85);
  }
  while (started.load() < kManyThreads - 1) sched_yield();
  static std::string countPath;
  countPath = folder + "/thread-count";
  std::thread([] {
    pthread_setname_np(pthread_self(), "crasher");
    size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++count;
    writeTextFile(countPath, std::to_string(count));
    crashByStoreAt64();
  }).join();
  _exit(83);
}

}  // namespace

// The child's side: "app-<kind>[-big]" starts the SDKs and crashes (with a custom value of 700,000
// characters for -big, a record over a megabyte; "slow-abort" is held while recording, "opt-out-segv"
// turns collection off first while its store cannot be written; "opt-out-exit" does the same and
// ends normally instead, and "opt-out-exit-blocked" with the store still blocked). "app-next-launch" starts them
// again on the same home and runs until the server has an upload: on a driven clock, or on the
// real one with "-real"; "-crashed" first requires the SDK to know the last run crashed;
// "-opted-out" requires collection to be off and runs as long without an upload; "-none" requires
// that the last run did not crash and runs as long without an upload.
bool runUploadScenario(const std::string& scenario, const std::string& folder) {
  if (scenario.rfind("app-", 0) != 0) return false;
  if (scenario.rfind("app-jump-out", 0) == 0) leaveFaultsByAJump(scenario.substr(4), folder);
  if (scenario.rfind("app-foreign-", 0) == 0) handForeignFaultsToTheDefault(scenario.substr(4), folder);
  if (scenario.rfind("app-many-threads", 0) == 0) crashBesideManyThreads(scenario.substr(4), folder);
  if (scenario == "app-vfork-then-crash" || scenario == "app-fork-then-exit")
    faultInAChildThenEnd(scenario.substr(4), folder);
  if (scenario == "app-exit-while-tasks-end") {
    // The run ends normally while another thread (an upload's completion) still ends background
    // tasks of the application object, as it may until the process is gone.
    startSDKsAndAwaitTheReporter(folder);
    static std::atomic<bool> running{false};
    std::thread([] {
      for (;;) {
        UIApplication* app = UIApplication::sharedApplication();
        app->endBackgroundTask(app->beginBackgroundTaskWithName("upload", {}));
        running = true;
      }
    }).detach();
    while (!running) sched_yield();
    ZDRApp::resetApps();
    DispatchDrainAllAndStop();
    exit(0);
  }
  if (scenario.rfind("app-next-launch", 0) == 0) {
    bool none = scenario == "app-next-launch-none";
    bool optedOut = scenario == "app-next-launch-opted-out" || none;
    if (scenario == "app-next-launch-real") {
      startSDKs(folder);
      RunLoop::main().runUntil([&] { return fileExists(uploadPath(folder, 0)); }, kTestWaitSeconds);
      _exit(fileExists(uploadPath(folder, 0)) ? 0 : 94);
    }
    // The platform clock is driven by hand: the wait for a diagnostic of the crash and the
    // transport's upload timer pass at once; the network runs in real time.
    VirtualClock clock(static_cast<double>(time(nullptr)) + 60);
    startSDKs(folder);
    auto crash = ZDRRodovadiruz::rodovadiruz();
    if (!crash) _exit(96);
    if (scenario == "app-next-launch-crashed" && !crash->didCrashDuringPreviousExecution()) _exit(93);
    if (none && crash->didCrashDuringPreviousExecution()) _exit(92);
    if (optedOut && !none && crash->isRodovadiruzCollectionEnabled()) _exit(93);
    // Opted out, two minutes pass on the clock (four times the transport's upload interval).
    int steps = optedOut ? 240 : 400;
    double wait = optedOut ? 0.005 : 0.05;
    for (int step = 0; step < steps && !fileExists(uploadPath(folder, 0)); ++step) {
      clock.advanceRunningMain(0.5);
      RunLoop::main().runUntil([&] { return fileExists(uploadPath(folder, 0)); }, wait);
    }
    _exit(fileExists(uploadPath(folder, 0)) != optedOut ? 0 : 94);
  }
  std::string kind = scenario.substr(4);
  if (kind.rfind("opt-out-", 0) == 0) {
    VirtualClock clock(static_cast<double>(time(nullptr)));
    writeTextFile(crashDefaultsFolder(folder), "in the way");
    startSDKsAndAwaitTheReporter(folder);
    auto crash = ZDRRodovadiruz::rodovadiruz();
    if (!crash) _exit(96);
    crash->setRodovadiruzCollectionEnabled(false);
    if (kind != "opt-out-exit-blocked") std::filesystem::remove(crashDefaultsFolder(folder));
    if (kind != "opt-out-segv") {
      // The run ends normally, as the application's main does, before the retry's time.
      ZDRApp::resetApps();
      DispatchDrainAllAndStop();
      _exit(0);
    }
    std::string stored = crashDefaultsFolder(folder) + "/ZIVUserDefaults.plist";
    // The failed write is tried again on its own, on the platform clock.
    for (int step = 0; step < 200 && readWholeFile(stored).find("data_collection") == std::string::npos; ++step) {
      clock.advanceRunningMain(0.5);
      RunLoop::main().runUntil([] { return false; }, 0.01);
    }
    if (crash->isRodovadiruzCollectionEnabled()) _exit(93);
    crashProcess("segv", folder);
  }
  bool big = kind.size() > 4 && kind.compare(kind.size() - 4, 4, "-big") == 0;
  if (big) kind.resize(kind.size() - 4);
  // Its recording parks the other threads by signal, and is held there until the test kills it.
  if (kind == "slow-abort") {
    static std::string held;
    held = folder + "/held";
    if (!denyPtraceInThisProcess()) _exit(7);
    if (!holdCrashRecordingAtItsFirstStop([] {
          writeTextFile(held, "");
          return false;
        }))
      _exit(8);
  }
  startSDKsAndAwaitTheReporter(folder);
  auto crash = ZDRRodovadiruz::rodovadiruz();
  if (!crash) _exit(96);
  if (big) crash->setCustomValue(Value(std::string(700000, 'v')), "big");
  crash->log("about to crash");
  for (int i = 0; i < 2; ++i) RDZContextLoggingQueue()->sync([] {});
  RDZContextBinaryImagesQueue()->sync([] {});
  if (kind == "slow-abort") {
    startUnstoppableThread([] {
      for (;;) pause();
    });
    kind = "abort";
  }
  crashProcess(kind, folder);
  _exit(97);
}

namespace {

struct UploadCase {
  const char* kind;
  int signal;
  const char* function;  // named in the crashed thread's symbolicated stack
  const char* file = "signal.crashrecord";
};

// The record files of the crashed run's report folder, by name, as the crash left them.
std::map<std::string, std::string> crashedReportFiles(const std::string& home, const std::string& crashFile) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(home, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const auto& path = it->path();
    if (path.filename() != crashFile || path.parent_path().parent_path().filename() != "active") continue;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
      if (entry.path().extension() == ".crashrecord") files[entry.path().filename()] = readWholeFile(entry.path());
    }
  }
  return files;
}

class CrashUpload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The transport sends a gzip body; it is kept as it came, for the reader.
    server_.server().Post("/crash-upload", [this](const httplib::Request&, httplib::Response& response,
                                                  const httplib::ContentReader& reader) {
      std::string body;
      reader([&](const char* data, size_t length) {
        body.append(data, length);
        return true;
      });
      std::lock_guard<std::mutex> lock(mutex_);
      if (!uploadFolder_.empty()) {
        std::string final = uploadPath(uploadFolder_, uploads_++);
        writeTextFile(final + ".part", body);
        std::filesystem::rename(final + ".part", final);
      }
      response.status = 200;
    });
    setenv(kPortVariable, std::to_string(server_.port()).c_str(), 1);
  }
  void TearDown() override { unsetenv(kPortVariable); }

  // Runs the crash and the next launch, which must know the run crashed and send its report;
  // check then reads the sections of the crash's record file as the upload carried it (and the
  // run's folder).
  void run(const UploadCase& c, bool big = false,
           const std::function<void(const std::vector<Value>&, const std::string&)>& check = nullptr) {
    SCOPED_TRACE(c.kind);
    ScratchFolder folder;
    useFolder(folder);
    ChildResult crashed = runCrashScenario(std::string("app-") + c.kind + (big ? "-big" : ""), folder.path());
    std::string crashLog = readWholeFile(folder.file("child.log"));
    ASSERT_FALSE(crashed.timedOut);
    EXPECT_TRUE(crashed.signaled) << "exit " << crashed.status << "\n" << crashLog.substr(0, 4000);
    EXPECT_EQ(crashed.signal, c.signal);
    auto onDisk = crashedReportFiles(folder.file("home"), c.file);
    ASSERT_TRUE(onDisk.count(c.file)) << crashLog.substr(0, 4000);
    if (big) {
      size_t largest = 0;
      for (const auto& [name, contents] : onDisk) largest = std::max(largest, contents.size());
      EXPECT_GT(largest, 1000000u);
    }

    nextLaunch(folder, "app-next-launch-crashed");
    Value summary = decodeUploads(folder);
    ASSERT_EQ(summary["reports"].asArray().size(), 1u);
    std::string decoded = folder.file("decoded");
    Value report = summary["reports"][size_t{0}];
    EXPECT_EQ(report["app_id"].asString().empty(), false);
    EXPECT_EQ(report["platform"].integerValue(), 1);  // iOS

    // Every record file of the crash, byte for byte; besides them only the symbolicated stacks. A
    // line that another thread was writing when the crash came (a library's image record, say)
    // is ended as cut by the next launch: its whole lines arrive as they were, then the ending.
    // The run's log arrives without the room its writer had reserved past its lines (zero bytes).
    std::string uploaded = decoded + "/0/";
    for (auto [name, contents] : onDisk) {
      EXPECT_TRUE(fileExists(uploaded + name)) << name;
      std::string arrived = readWholeFile(uploaded + name);
      if (name.rfind("log_", 0) == 0) contents.erase(contents.find_last_not_of('\0') + 1);
      if (contents.empty() || contents.back() == '\n') {
        EXPECT_TRUE(arrived == contents) << name << ": " << contents.size() << " bytes on disk, " << arrived.size()
                                         << " uploaded";
        continue;
      }
      size_t whole = contents.rfind('\n') + 1;  // 0 when no line was whole
      EXPECT_TRUE(arrived.compare(0, whole, contents, 0, whole) == 0) << name << ": whole lines changed";
      auto sections = readSections(uploaded + name);
      ASSERT_FALSE(sections.empty()) << name;
      EXPECT_EQ(sections.back()["truncated"]["reason"].asString(), "unfinished") << name;
    }
    for (const auto& [name, size] : report["files"].asDictionary()) {
      EXPECT_TRUE(onDisk.count(name) || (name.size() > 13 && name.compare(name.size() - 13, 13, ".symbolicated") == 0))
          << name;
    }
    auto symbols = crashedThreadSymbols(uploaded + c.file);
    std::string all;
    bool named = false;
    for (const std::string& symbol : symbols) {
      named |= symbol.find(c.function) != std::string::npos;
      all += symbol + "\n";
    }
    EXPECT_TRUE(named) << c.function << " not among:\n" << all;
    if (check) check(readSections(uploaded + c.file), folder.path());
  }

  // Runs the next launch on the folder's home; it must end with status 0.
  void nextLaunch(const ScratchFolder& folder, const std::string& scenario) {
    ChildResult next = runCrashScenario(scenario, folder.path());
    ASSERT_FALSE(next.timedOut);
    ASSERT_TRUE(next.exited && next.status == 0) << next.status << "\n"
                                                 << readWholeFile(folder.file("child.log")).substr(0, 4000);
  }

  // What the python reader takes out of the uploads (its files under folder/decoded); no line of
  // any record file may be bad.
  Value decodeUploads(const ScratchFolder& folder) {
    std::string bodies;
    for (int i = 0; fileExists(uploadPath(folder.path(), i)); ++i) bodies += " '" + uploadPath(folder.path(), i) + "'";
    std::string text =
        commandOutput("python3 '" + crashUploadDecoderPath() + "' '" + folder.file("decoded") + "'" + bodies);
    auto summary = JSONSerialization::JSONObjectWithString(text);
    EXPECT_TRUE(summary && summary->isDictionary()) << text;
    if (!summary || !summary->isDictionary()) return Value();
    std::string badLines;
    for (const Value& line : (*summary)["bad_lines"].asArray()) badLines += line.asString() + "\n";
    EXPECT_TRUE(badLines.empty()) << badLines;
    return *summary;
  }

  void useFolder(const ScratchFolder& folder) {
    std::lock_guard<std::mutex> lock(mutex_);
    uploadFolder_ = folder.path();
    uploads_ = 0;
  }

 private:
  LoopbackServer server_;
  std::mutex mutex_;
  std::string uploadFolder_;
  int uploads_ = 0;
};

}  // namespace

TEST_F(CrashUpload, EachKindOfCrashReachesTheServerOnTheNextLaunchWhole) {
  const UploadCase cases[] = {
      {"segv", SIGSEGV, "crashBySegmentationFault"},
      {"abort", SIGABRT, "crashByAbort"},
      {"throw", SIGABRT, "crashByThrowing", "exception.crashrecord"},
      {"overflow-main", SIGSEGV, "crashByStackOverflow"},
      {"threads", SIGSEGV, "crashTogether"},
  };
  for (const UploadCase& c : cases) run(c);
}

TEST_F(CrashUpload, ARecordFileOverAMegabyteArrivesWhole) { run({"queue-block", SIGSEGV, "crashInQueueBlock"}, true); }

TEST_F(CrashUpload, APendingReportGoesOutOnTheNextLaunchOnTheRealClock) {
  ScratchFolder folder;
  useFolder(folder);
  ChildResult crashed = runCrashScenario("app-segv", folder.path());
  ASSERT_EQ(crashed.signal, SIGSEGV) << readWholeFile(folder.file("child.log")).substr(0, 4000);
  nextLaunch(folder, "app-next-launch-real");
  EXPECT_EQ(decodeUploads(folder)["reports"].asArray().size(), 1u);
}

TEST_F(CrashUpload, AKillWhileRecordingStillTellsTheNextLaunchWhichSendsTheRecordMarkedCut) {
  ScratchFolder folder;
  useFolder(folder);
  pid_t child = startCrashScenario("app-slow-abort", folder.path());
  // Killed once the signal section is on disk, while the recording is held in its stop of the
  // other threads, however slowly either process runs.
  pid_t ended = 0;
  ASSERT_TRUE(pollUntil([&] {
    return fileExists(folder.file("held")) || (ended = waitpid(child, nullptr, WNOHANG)) != 0;
  })) << "the child's recording to be held";
  ASSERT_EQ(ended, 0) << readWholeFile(folder.file("child.log")).substr(0, 4000);
  kill(child, SIGKILL);
  EXPECT_EQ(waitForChild(child).signal, SIGKILL);

  nextLaunch(folder, "app-next-launch-crashed");
  Value summary = decodeUploads(folder);
  ASSERT_EQ(summary["reports"].asArray().size(), 1u);
  auto sections = readSections(folder.file("decoded/0/signal.crashrecord"));
  ASSERT_FALSE(sections.empty());
  EXPECT_EQ(sectionNamed(sections, "signal")["name"].asString(), "SIGABRT");
  EXPECT_EQ(sections.back()["truncated"]["reason"].asString(), "unfinished");
}

// A run that ends normally before its failed opt-out write is tried again writes it as it ends; a
// store that stays blocked lets the run end all the same.
TEST_F(CrashUpload, AnOptOutWhoseWriteFailedIsWrittenAsTheRunEnds) {
  for (const char* kind : {"app-opt-out-exit", "app-opt-out-exit-blocked"}) {
    SCOPED_TRACE(kind);
    ScratchFolder folder;
    useFolder(folder);
    ChildResult ended = runCrashScenario(kind, folder.path());
    ASSERT_TRUE(ended.exited && ended.status == 0) << ended.status << " " << ended.timedOut << "\n"
                                                   << readWholeFile(folder.file("child.log")).substr(0, 4000);
    if (std::string(kind) == "app-opt-out-exit") nextLaunch(folder, "app-next-launch-opted-out");
  }
}

TEST_F(CrashUpload, AnOptOutWhoseFirstWriteFailedHoldsAtTheNextLaunch) {
  ScratchFolder folder;
  useFolder(folder);
  ChildResult crashed = runCrashScenario("app-opt-out-segv", folder.path());
  ASSERT_EQ(crashed.signal, SIGSEGV) << crashed.status << "\n"
                                     << readWholeFile(folder.file("child.log")).substr(0, 4000);
  nextLaunch(folder, "app-next-launch-opted-out");
  EXPECT_FALSE(fileExists(uploadPath(folder.path(), 0)));
}

namespace {

// One crash's record: a single signal section, SIGSEGV at address 64, and the crashed thread first.
void expectOneCrashAt64(const std::vector<Value>& sections) {
  Value signal = sectionNamed(sections, "signal");
  EXPECT_EQ(signal["name"].asString(), "SIGSEGV");
  EXPECT_EQ(signal["address"].unsignedValue(), 64u);
  size_t signalSections = 0;
  for (const Value& section : sections) signalSections += section.asDictionary().contains("signal") ? 1 : 0;
  EXPECT_EQ(signalSections, 1u) << "one crash's record";
  Value threads = sectionNamed(sections, "threads");
  ASSERT_TRUE(threads.isArray() && !threads.asArray().empty());
  EXPECT_TRUE(threads[0]["crashed"].boolValue());
}

}  // namespace

// An app's fault handler that leaves by a jump (a guarded read, on the main thread and on a
// worker) takes the fault: the run ends normally with its own status and the next launch reports
// nothing; a later real crash is recorded as itself, and is the one report the next launch sends.
TEST_F(CrashUpload, FaultsTheAppsHandlerLeavesByAJumpAreNoCrashButALaterCrashIs) {
  {
    ScratchFolder folder;
    useFolder(folder);
    ChildResult ended = runCrashScenario("app-jump-out", folder.path());
    ASSERT_TRUE(ended.exited && ended.status == 0) << ended.status << " " << ended.signal << "\n"
                                                   << readWholeFile(folder.file("child.log")).substr(0, 4000);
    nextLaunch(folder, "app-next-launch-none");
    EXPECT_FALSE(fileExists(uploadPath(folder.path(), 0)));
  }
  ScratchFolder folder;
  useFolder(folder);
  ChildResult crashed = runCrashScenario("app-jump-out-then-crash", folder.path());
  ASSERT_EQ(crashed.signal, SIGSEGV) << crashed.status << "\n"
                                     << readWholeFile(folder.file("child.log")).substr(0, 4000);
  nextLaunch(folder, "app-next-launch-crashed");
  Value summary = decodeUploads(folder);
  ASSERT_EQ(summary["reports"].asArray().size(), 1u);
  expectOneCrashAt64(readSections(folder.file("decoded/0/signal.crashrecord")));
}

// An app's handler that serves its own guarded reads and hands every other fault to the default
// action before it returns (the fault then runs again and ends the process without any handler,
// or the signal it raised again does): that fault is a crash, recorded before the process ends and
// sent by the next launch, on the main thread or another, after guarded reads the handler
// recovered or without any. So is a fault the handler returns from with the signal blocked in its
// context (the kernel then ends the process without calling any handler).
TEST_F(CrashUpload, AFaultTheAppsHandlerHandsToTheDefaultActionIsRecordedAndSent) {
  for (const char* kind :
       {"foreign-to-default-main-0", "foreign-to-default-thread-0", "foreign-to-default-main-10",
        "foreign-to-default-thread-10", "foreign-to-default-raised-main-0", "foreign-blocked-thread-10"}) {
    run({kind, SIGSEGV, "crashByStoreAt64"}, false,
        [](const std::vector<Value>& sections, const std::string&) { expectOneCrashAt64(sections); });
  }
}

// A guarded read the app's handler recovers by a jump, then the run ends by a signal (a service
// being stopped) or by _exit: the run did not crash, and the next launch says so and sends nothing.
TEST_F(CrashUpload, ARunThatRecoveredAFaultThenEndsByASignalOrExitReportsNoCrash) {
  const std::pair<const char*, int> cases[] = {{"jump-out-then-term", SIGTERM}, {"jump-out-then-_exit", 0}};
  for (const auto& [kind, signal] : cases) {
    SCOPED_TRACE(kind);
    ScratchFolder folder;
    useFolder(folder);
    ChildResult ended = runCrashScenario(std::string("app-") + kind, folder.path());
    ASSERT_FALSE(ended.timedOut);
    if (signal != 0) {
      EXPECT_TRUE(ended.signaled && ended.signal == signal) << ended.status << " " << ended.signal;
    } else {
      EXPECT_TRUE(ended.exited && ended.status == 0) << ended.status << " " << ended.signal;
    }
    nextLaunch(folder, "app-next-launch-none");
    EXPECT_FALSE(fileExists(uploadPath(folder.path(), 0)));
  }
}

// Past the 1,024 threads a record lists, the crashed thread still leads it, and every other thread
// is stopped: listed (none running) or counted in "threads_not_listed", with ptrace and by signal.
TEST_F(CrashUpload, PastTheThreadListsCapacityTheCrashedThreadLeadsAndNoThreadIsLeftOut) {
  for (const char* kind : {"many-threads", "many-threads-without-ptrace"}) {
    bool withPtrace = std::string(kind) == "many-threads";
    run({kind, SIGSEGV, "crashByStoreAt64"}, false, [&](const std::vector<Value>& sections, const std::string& folder) {
      Value threads = sectionNamed(sections, "threads");
      ASSERT_TRUE(threads.isArray());
      EXPECT_LE(threads.asArray().size(), 1024u);
      EXPECT_TRUE(threads[0]["crashed"].boolValue());
      EXPECT_EQ(sectionNamed(sections, "thread_names")[0].asString(), "crasher");
      Value unlisted = sectionNamed(sections, "threads_not_listed");
      uint64_t running = unlisted["running"].unsignedValue();
      for (const Value& thread : threads.asArray()) running += thread["running"].boolValue() ? 1 : 0;
      // By ptrace every thread stops; by signal, a thread the load kept from its handler within
      // the bound runs on, and is counted so.
      if (withPtrace) { EXPECT_EQ(running, 0u); }
      uint64_t threadsAtTheFault = std::stoull("0" + readWholeFile(folder + "/thread-count"));
      EXPECT_GT(threadsAtTheFault, uint64_t(kManyThreads));
      EXPECT_GE(threads.asArray().size() + unlisted["count"].unsignedValue(), threadsAtTheFault);
    });
  }
}

// A child made by vfork runs the reporter's handler on its parent's memory and alternate stack
// when it faults; the parent's later crash is still recorded and sent (under the address
// sanitizer, what the child's frames left marked on that stack read as an overflow and ended it).
TEST_F(CrashUpload, AVforkChildsFaultLeavesTheParentsLaterCrashRecorded) {
  run({"vfork-then-crash", SIGSEGV, "crashBySegmentationFault"});
}

// A forked child's crash is not the app's: the app, which then ends normally, leaves no
// sanitizer report at its end (a use of freed memory there was seen in some runs), and the next
// launch reports no crash and sends nothing.
TEST_F(CrashUpload, AForkedChildsCrashLeavesTheAppsNormalEndCleanAndUnreported) {
  ScratchFolder folder;
  useFolder(folder);
  ChildResult ended = runCrashScenario("app-fork-then-exit", folder.path());
  std::string log = readWholeFile(folder.file("child.log"));
  ASSERT_TRUE(ended.exited && ended.status == 0) << ended.status << " " << ended.signal << "\n" << log.substr(0, 4000);
  EXPECT_EQ(log.find("AddressSanitizer"), std::string::npos) << log.substr(log.find("AddressSanitizer"), 4000);
  nextLaunch(folder, "app-next-launch-none");
  EXPECT_FALSE(fileExists(uploadPath(folder.path(), 0)));
}

// Two runs crash one after the other: the second start begins to process the first run's report
// (it waits in processing/ when the second crash comes, the second's in active/). The next launch
// sends the first run's report first.
TEST_F(CrashUpload, CrashesInConsecutiveRunsGoOutOldestFirst) {
  ScratchFolder folder;
  useFolder(folder);
  ChildResult first = runCrashScenario("app-segv", folder.path());
  ASSERT_EQ(first.signal, SIGSEGV) << readWholeFile(folder.file("child.log")).substr(0, 4000);
  ChildResult second = runCrashScenario("app-abort", folder.path());
  ASSERT_EQ(second.signal, SIGABRT) << readWholeFile(folder.file("child.log")).substr(0, 4000);
  nextLaunch(folder, "app-next-launch");
  Value summary = decodeUploads(folder);
  ASSERT_GE(summary["reports"].asArray().size(), 1u);
  EXPECT_EQ(sectionNamed(readSections(folder.file("decoded/0/signal.crashrecord")), "signal")["name"].asString(),
            "SIGSEGV");
}

// The application object outlives every thread that may still reach it while the process ends:
// the address sanitizer (in its builds) finds no use of it after it was freed. The process may
// end with its own status before the sanitizer's report ends it: the report is looked for.
TEST_F(CrashUpload, TheProcessEndLeavesTheApplicationObjectToThreadsStillUsingIt) {
  for (int run = 0; run < 3; ++run) {
    ScratchFolder folder;
    ChildResult ended = runCrashScenario("app-exit-while-tasks-end", folder.path());
    std::string log = readWholeFile(folder.file("child.log"));
    ASSERT_TRUE(ended.exited && ended.status == 0) << ended.status << " " << ended.signal << "\n"
                                                   << log.substr(0, 4000);
    ASSERT_EQ(log.find("AddressSanitizer"), std::string::npos) << log.substr(log.find("AddressSanitizer"), 3000);
  }
}
