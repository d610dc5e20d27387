// Real crashes of child processes, each recorded whole, and on the next launch symbolicated and
// packaged into a crash report that carries every record file byte for byte.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <pthread.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

#include "CrashFakes.h"
#include "CrashTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/JSONSerialization.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZUserLogging.h"
#include "sdk/crash/component/RDZManagerData.h"
#include "sdk/crash/reports/RDZApplicationIdentifierModel.h"
#include "sdk/crash/reports/RDZDataCollectionToken.h"
#include "sdk/crash/reports/RDZExistingReportManager.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZReportUploader.h"
#include "sdk/crash/reports/RDZSettings.h"
#include "sdk/transport/RAVAZIRodozuvez.h"
#include "sdk/transport/ZTRRegistrar.h"
#include "tests/sdk/transport/ProtocDecode.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// The threads that block every signal beside the crash where ptrace is refused
// (crashAmongThreadsThatBlockSignals): half sleep, half are busy.
constexpr int kThreadsWithoutPtrace = 6;

// The crashing functions: each test looks for its name in the symbolicated stack. Written so that
// an optimising compiler keeps both the fault and the function's own frame: addresses and divisors
// are read from volatile memory (a null store the compiler can see becomes a trap, an unused
// division goes away), and a barrier after a call keeps it from becoming a jump.
// Null stores are the point here: the undefined-behaviour checks stay out of the way.
__attribute__((noinline, no_sanitize("undefined"))) void storeThrough(uintptr_t address, int value) {
  volatile uintptr_t where = address;
  *reinterpret_cast<volatile int*>(where) = value;
}

__attribute__((noinline, no_sanitize("undefined"))) void crashBySegmentationFault() {
  volatile uintptr_t where = 0;
  *reinterpret_cast<volatile int*>(where) = 1;
}

__attribute__((noinline)) void crashByBusError(const std::string& folder) {
  // Reading a mapped page past the end of its (empty) file.
  std::string path = folder + "/empty-mapped-file";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ftruncate(fd, 0);
  auto* page = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0));
  (void)page[0];
}

__attribute__((noinline, no_sanitize("undefined"))) int crashByDivisionByZero(int divisor) {
  volatile int zero = divisor;
  volatile int quotient = 100 / zero;
  return quotient;
}

__attribute__((noinline)) void crashByIllegalInstruction() { __builtin_trap(); }

__attribute__((noinline)) void crashByAbort() { abort(); }

__attribute__((noinline)) void crashByRaise() {
  raise(SIGSEGV);
  asm volatile("" ::: "memory");
}

#pragma GCC diagnostic push
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wexceptions"
#else
#pragma GCC diagnostic ignored "-Wterminate"
#endif
__attribute__((noinline)) void crashByThrowing() noexcept { throw std::runtime_error("thrown at the site"); }
#pragma GCC diagnostic pop

__attribute__((noinline)) void throwInQueueBlock() { throw std::logic_error("thrown inside a block"); }

// Recurses until the stack runs out; the condition only keeps the compiler from seeing that.
__attribute__((noinline)) int crashByStackOverflow(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth == -1) return 0;
  return crashByStackOverflow(depth + 1) + frame[0];
}

__attribute__((noinline, no_sanitize("undefined"))) void crashTogether(std::atomic<int>* ready, int count) {
  ready->fetch_add(1);
  while (ready->load() < count) {}
  storeThrough(0, 2);
  asm volatile("" ::: "memory");
}

__attribute__((noinline, no_sanitize("undefined"))) void crashInQueueBlock() {
  storeThrough(0, 3);
  asm volatile("" ::: "memory");
}

__attribute__((noinline)) void throwOnWorker() { throw std::runtime_error("thrown on a worker"); }

// A fault in a library loaded just now, in code without call-frame records or frames of its own
// (the library's function name says which).
__attribute__((noinline)) void faultInPluginOnWorker(const char* function) {
  void* library = dlopen(crashTestPluginPath().c_str(), RTLD_NOW);
  auto fault = reinterpret_cast<void (*)()>(dlsym(library, function));
  if (fault != nullptr) fault();
  asm volatile("" ::: "memory");
}

// The fault of a worker thread started by the C++ library or by pthread_create directly.
void crashOnWorker(const std::string& fault) {
  if (fault == "segv") crashBySegmentationFault();
  if (fault == "overflow") crashByStackOverflow(0);
  if (fault == "throw") throwOnWorker();
  if (fault == "plugin-entry") faultInPluginOnWorker("corvantisCrashTestPluginFaultAtEntry");
  if (fault == "plugin-unrecorded") faultInPluginOnWorker("corvantisCrashTestPluginFaultWithoutCallFrameRecord");
}

void* crashOnWorkerThread(void* fault) {
  crashOnWorker(*static_cast<const std::string*>(fault));
  return nullptr;
}

// "<starter>-<fault>-<block>": a worker started by std::thread ("thread") or pthread_create
// ("pthread") faults while the main thread is blocked in a real system call, sleep or read. Should
// the call come back early, the main thread returns and the process would end with status 0.
void crashWorkerWhileMainBlocks(const std::string& kind) {
  size_t first = kind.find('-'), second = kind.rfind('-');
  std::string starter = kind.substr(0, first), block = kind.substr(second + 1);
  static std::string fault;
  fault = kind.substr(first + 1, second - first - 1);
  int pipeEnds[2] = {-1, -1};
  if (pipe(pipeEnds) != 0) return;
  if (starter == "thread") {
    std::thread([] { crashOnWorker(fault); }).detach();
  } else {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, crashOnWorkerThread, &fault) != 0) return;
    pthread_detach(thread);
  }
  if (block == "sleep") {
    // Asleep until the crash ends the process, however long a loaded machine takes to record it;
    // a sleep cut short returns.
    while (sleep(30) == 0) {}
  } else {
    char byte;
    (void)!read(pipeEnds[0], &byte, 1);
  }
  _exit(0);
}

// The usual signal-thread pattern: main blocks every signal before it starts its threads, so that
// none of them takes one; half of them sleep, half keep a processor busy (threads slow to stop).
// One more thread lets SIGSEGV through and faults. Main ends the process normally as soon as it
// sees the crash being recorded, unless it is stopped first. Where ptrace is refused, the recording
// waits for all of them to park on one bound and gives up on them, while the busy ones and main
// take every processor there is: kThreadsWithoutPtrace are started there instead of twenty (the
// stop of 200 such threads is CrashStop's).
void crashAmongThreadsThatBlockSignals(const std::string& folder, bool withoutPtrace) {
  if (withoutPtrace && !denyPtraceInThisProcess()) _exit(7);
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  static std::atomic<int> started{0};
  const int kThreads = withoutPtrace ? kThreadsWithoutPtrace : 20;
  for (int i = 0; i < kThreads; ++i) {
    bool busy = i % 2 == 1;
    std::thread([busy] {
      started.fetch_add(1);
      for (;;) {
        if (busy) {
          asm volatile("" ::: "memory");
        } else {
          sleep(1);
        }
      }
    }).detach();
  }
  while (started.load() < kThreads) sched_yield();
  std::thread([] {
    sigset_t fault;
    sigemptyset(&fault);
    sigaddset(&fault, SIGSEGV);
    pthread_sigmask(SIG_UNBLOCK, &fault, nullptr);
    crashBySegmentationFault();
  }).detach();
  std::string marker = folder + "/previously-crashed";
  while (access(marker.c_str(), F_OK) != 0) sched_yield();
  exit(0);
}

}  // namespace

void crashProcess(const std::string& kind, const std::string& folder) {
  if (kind == "segv") crashBySegmentationFault();
  if (kind == "bus") crashByBusError(folder);
  if (kind == "fpe") crashByDivisionByZero(0);
  if (kind == "ill") crashByIllegalInstruction();
  if (kind == "abort") crashByAbort();
  if (kind == "raise") crashByRaise();
  if (kind == "throw") crashByThrowing();
  if (kind == "overflow-main") crashByStackOverflow(0);
  if (kind == "throw-queue") {
    DispatchQueue::create("com.corvantis.crash-test.throwing")->async([] { throwInQueueBlock(); });
    for (;;) pause();
  }
  if (kind == "overflow-queue") {
    DispatchQueue::create("com.corvantis.crash-test.deep")->async([] { crashByStackOverflow(0); });
    for (;;) pause();
  }
  if (kind == "threads") {
    static std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back([] { crashTogether(&ready, 8); });
    for (auto& thread : threads) thread.join();
  }
  if (kind == "blocked-threads" || kind == "blocked-threads-without-ptrace")
    crashAmongThreadsThatBlockSignals(folder, kind == "blocked-threads-without-ptrace");
  if (kind.rfind("thread-", 0) == 0 || kind.rfind("pthread-", 0) == 0) crashWorkerWhileMainBlocks(kind);
  if (kind == "plugin" || kind == "preloaded-plugin") {
    // Loaded now (a crash right after the load), or before the process started.
    void* library = kind == "plugin" ? dlopen(crashTestPluginPath().c_str(), RTLD_NOW) : RTLD_DEFAULT;
    auto fault = reinterpret_cast<void (*)()>(dlsym(library, "corvantisCrashTestPluginFault"));
    if (fault != nullptr) fault();
  }
  if (kind == "queue-block") {
    // A thread name that needs escaping, on a queue whose name does too.
    auto queue = DispatchQueue::create("com.corvantis.crash-test.\"quoted\"");
    queue->async([] {
      pthread_setname_np(pthread_self(), "say \"hi\"\\");
      crashInQueueBlock();
    });
    for (;;) pause();
  }
}

// Scenarios of this file, run in the child after the context is ready; true when scenario was one.
bool runEndToEndScenario(const std::string& scenario, const std::string& folder) {
  if (scenario.rfind("e2e-", 0) != 0) return false;
  // The image list is written on its own queue after start-up; these crashes come once it is
  // complete, as an app's do (a crash within the first moments records fewer images).
  RDZContextBinaryImagesQueue()->sync([] {});
  // A custom value over a megabyte (its record is hex: twice that).
  if (scenario == "e2e-queue-block")
    RDZUserLoggingRecordUserKeyValue(std::string("big"), Value(std::string(700000, 'v')));
  crashProcess(scenario.substr(4), folder);
  return false;
}

namespace {

constexpr ZTRTarget kCrashTarget = 1002;

struct Case {
  const char* scenario;
  int signal;
  const char* function;  // named in the crashed thread's symbolicated stack
  const char* file = "signal.crashrecord";
  bool functionFirst = false;  // as its first frame
  std::vector<std::pair<std::string, std::string>> environment = {};
};

// Every line of a record file is a complete JSON object.
void expectEveryLineParses(const std::string& text, const std::string& name) {
  size_t lines = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    ASSERT_NE(end, std::string::npos) << name << ": unterminated last line";
    auto parsed = JSONSerialization::JSONObjectWithString(std::string_view(text).substr(start, end - start));
    EXPECT_TRUE(parsed && parsed->isDictionary())
        << name << " line " << lines + 1 << ": " << text.substr(start, std::min<size_t>(200, end - start));
    ++lines;
    start = end + 1;
  }
  EXPECT_GT(lines, 0u) << name;
}

// The next launch: the report goes through processing (symbolication) and packaging into the
// transport's store, which keeps the payload and leaves the folder in "prepared".
class NextLaunch {
 public:
  NextLaunch() {
    storage_ = std::make_shared<AnsweringStorage>();
    storage_->write = false;
    ZTRRegistrar::sharedInstance()->registerStorage(storage_, kCrashTarget);
    files_ = std::make_shared<RDZFileManager>();
    files_->createReportDirectories();
    auto settings = std::make_shared<RDZSettings>(files_, RDZApplicationIdentifierModel::create());
    data_ = std::make_shared<RDZManagerData>("1:123:ios:abc",
                                             RAVAZIRodozuvez::initWithMappingID("1206", {}, kCrashTarget), nullptr,
                                             std::make_shared<FakeAnalytics>(), files_, nullptr, settings, nullptr);
    uploader_ = std::make_shared<RDZReportUploader>(data_);
  }
  ~NextLaunch() { ZTRRegistrar::sharedInstance()->registerStorage(nullptr, kCrashTarget); }

  // Sends the folders as the reports of earlier runs (each under its own name); returns the
  // messages in the order they went out.
  std::vector<std::string> sendAll(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
      std::filesystem::copy(folder, files_->activePath() + "/" + std::filesystem::path(folder).filename().string(),
                            std::filesystem::copy_options::recursive);
    }
    auto existing = std::make_shared<RDZExistingReportManager>(data_, uploader_);
    existing->collectExistingReports();
    existing->sendUnsentReportsWithToken(RDZDataCollectionToken::validToken(), true);
    std::vector<std::string> messages;
    for (const auto& payload : storage_->payloads) {
      if (payload) messages.emplace_back(payload->begin(), payload->end());
    }
    return messages;
  }

  // Sends the crashed run's folder; returns the folder in "prepared" and the message bytes.
  std::string send(const std::string& reportFolder, std::string* message) {
    std::string active = files_->activePath() + "/session-1";
    std::filesystem::copy(reportFolder, active, std::filesystem::copy_options::recursive);
    auto existing = std::make_shared<RDZExistingReportManager>(data_, uploader_);
    existing->collectExistingReports();
    existing->sendUnsentReportsWithToken(RDZDataCollectionToken::validToken(), true);
    if (storage_->payloads.size() != 1 || !storage_->payloads[0]) return "";
    *message = std::string(storage_->payloads[0]->begin(), storage_->payloads[0]->end());
    return files_->preparedPath() + "/session-1";
  }

 private:
  TemporarySandbox sandbox_;
  std::shared_ptr<AnsweringStorage> storage_;
  std::shared_ptr<RDZFileManager> files_;
  std::shared_ptr<RDZManagerData> data_;
  std::shared_ptr<RDZReportUploader> uploader_;
};

// inspect, when given, sees the packaged folder in "prepared" while the next launch's sandbox still exists.
void runCase(const Case& c, std::string* recordText = nullptr,
             const std::function<void(const std::string&)>& inspect = nullptr) {
  SCOPED_TRACE(c.scenario);
  ScratchFolder folder;
  ChildResult result = runCrashScenario(c.scenario, folder.path(), c.environment);
  ASSERT_FALSE(result.timedOut);
  std::string report = folder.path() + "/report";
  EXPECT_TRUE(result.signaled) << "exit " << result.status << "\n"
                               << readWholeFile(report + "/sdk.log").substr(0, 4000);
  EXPECT_EQ(result.signal, c.signal);

  // A complete record: every line parses and every process section is there.
  std::string record = readWholeFile(report + "/" + c.file);
  expectEveryLineParses(record, c.file);
  auto sections = readSections(report + "/" + c.file);
  for (const char* name : {"threads", "runtime", "dispatch_queue_names", "thread_names", "process_stats", "storage"}) {
    EXPECT_FALSE(sectionNamed(sections, name).isNull()) << name << "\n"
                                                        << readWholeFile(report + "/sdk.log").substr(0, 4000);
  }
  std::vector<std::string> recordFiles;
  for (const auto& entry : std::filesystem::directory_iterator(report)) {
    if (entry.path().extension() != ".crashrecord") continue;
    expectEveryLineParses(readWholeFile(entry.path()), entry.path().filename());
    recordFiles.push_back(entry.path());
  }
  EXPECT_EQ(recordLineProblems(recordFiles), "");
  if (recordText != nullptr) *recordText = record;
  EXPECT_TRUE(fileExists(folder.path() + "/previously-crashed"));

  // The next launch: symbolicated, packaged, every record file carried byte for byte.
  NextLaunch launch;
  std::string message;
  std::string prepared = launch.send(report, &message);
  ASSERT_FALSE(prepared.empty());
  auto carried = decodedReportFiles(protocDecodeRaw(Data(message.begin(), message.end())));
  size_t onDisk = 0;
  for (const auto& entry : std::filesystem::directory_iterator(prepared)) {
    std::string name = entry.path().filename();
    if (entry.path().extension() != ".crashrecord" && entry.path().extension() != ".symbolicated") continue;
    ++onDisk;
    bool found = false;
    for (const auto& [carriedName, contents] : carried) {
      if (carriedName != name) continue;
      found = true;
      EXPECT_TRUE(contents == readWholeFile(entry.path())) << name << ": " << contents.size() << " bytes carried";
    }
    EXPECT_TRUE(found) << name;
  }
  EXPECT_EQ(carried.size(), onDisk);
  auto symbols = crashedThreadSymbols(prepared + "/" + c.file);
  bool named = false;
  std::string all;
  for (const std::string& symbol : symbols) {
    named |= symbol.find(c.function) != std::string::npos;
    all += symbol + "\n";
  }
  EXPECT_TRUE(named) << c.function << " not among:\n" << all;
  if (c.functionFirst) { EXPECT_TRUE(!symbols.empty() && symbols[0].find(c.function) != std::string::npos) << all; }
  EXPECT_TRUE(sectionNamed(readSections(prepared + "/" + c.file), "truncated").isNull());
  if (inspect) inspect(prepared);
}

}  // namespace

TEST(CrashEndToEnd, EachKindOfCrashIsRecordedNamedAndCarriedWhole) {
  const Case cases[] = {
      {"e2e-segv", SIGSEGV, "crashBySegmentationFault"},
      {"e2e-bus", SIGBUS, "crashByBusError"},
      {"e2e-fpe", SIGFPE, "crashByDivisionByZero"},
      {"e2e-ill", SIGILL, "crashByIllegalInstruction"},
      {"e2e-abort", SIGABRT, "crashByAbort"},
      {"e2e-raise", SIGSEGV, "crashByRaise"},
      {"e2e-throw", SIGABRT, "crashByThrowing", "exception.crashrecord", true},
      {"e2e-throw-queue", SIGABRT, "throwInQueueBlock", "exception.crashrecord", true},
      {"e2e-overflow-main", SIGSEGV, "crashByStackOverflow"},
      {"e2e-overflow-queue", SIGSEGV, "crashByStackOverflow"},
  };
  for (const Case& c : cases) runCase(c);
}

TEST(CrashEndToEnd, WorkerCrashWhileTheMainThreadBlocksEndsByItsSignalWithAWholeRecord) {
  const Case cases[] = {
      {"e2e-thread-segv-sleep", SIGSEGV, "crashBySegmentationFault"},
      {"e2e-pthread-segv-read", SIGSEGV, "crashBySegmentationFault"},
      {"e2e-thread-overflow-read", SIGSEGV, "crashByStackOverflow"},
      {"e2e-pthread-overflow-sleep", SIGSEGV, "crashByStackOverflow"},
      {"e2e-thread-throw-sleep", SIGABRT, "throwOnWorker", "exception.crashrecord", true},
      {"e2e-pthread-throw-read", SIGABRT, "throwOnWorker", "exception.crashrecord", true},
  };
  // The early-exit race is timing-bound: each case runs a few times.
  for (int round = 0; round < 3; ++round) {
    for (const Case& c : cases) runCase(c);
  }
}

TEST(CrashEndToEnd, FramesInALibraryTheNextLaunchDoesNotLoadAreNamed) {
  const std::string plugin = crashTestPluginPath();
  const std::string name = plugin.substr(plugin.rfind('/') + 1);
  Case loaded{"e2e-plugin", SIGSEGV, "faultInsideThePlugin"};
  Case preloaded{"e2e-preloaded-plugin", SIGSEGV, "faultInsideThePlugin"};
  preloaded.environment = {{"LD_PRELOAD", plugin},
                           {"ASAN_OPTIONS", kChildSanitizerOptions + ":verify_asan_link_order=0"}};
  for (const Case& c : {loaded, preloaded}) {
    runCase(c, nullptr, [&](const std::string& prepared) {
      // The image as it was at the crash: its file, build identifier and place.
      bool listed = false;
      Value images = sectionNamed(readSections(prepared + "/signal.crashrecord"), "frame_images");
      for (const Value& image : images.asArray())
        listed |= image["path"].asString() == plugin && image["uuid"].asString().size() == 32;
      EXPECT_TRUE(listed);
      Value frames = sectionNamed(readSections(prepared + "/signal.crashrecord.symbolicated"), "threads");
      bool named = false;
      for (const Value& thread : frames.asArray()) {
        for (const Value& frame : thread.asArray())
          named |= frame["symbol"].isString() &&
                   frame["symbol"].asString().find("faultInsideThePlugin") != std::string::npos &&
                   frame["library"].asString() == name;
      }
      EXPECT_TRUE(named);
    });
  }
}

// The crashed thread is walked after others, whose walks ended at their threads' entries; its own
// walk goes on from code without call-frame records or frames (a fault at a function's very first
// instruction) through every caller up to the code that called into the library.
TEST(CrashEndToEnd, AWorkerFaultingInCodeWithoutFramesOrRecordsKeepsEveryCaller) {
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
      {"e2e-thread-plugin-entry-sleep",
       {"corvantisCrashTestPluginStoreAtEntry", "corvantisCrashTestPluginCallWithoutCallFrameRecord",
        "corvantisCrashTestPluginFaultAtEntry", "faultInPluginOnWorker"}},
      {"e2e-thread-plugin-unrecorded-sleep",
       {"corvantisCrashTestPluginStoreWithoutCallFrameRecord", "corvantisCrashTestPluginFaultWithoutCallFrameRecord",
        "faultInPluginOnWorker"}},
  };
  for (const auto& c : cases) {
    const std::string& scenario = c.first;
    const std::vector<std::string>& expected = c.second;
    bool inspected = false;
    runCase({scenario.c_str(), SIGSEGV, expected[0].c_str(), "signal.crashrecord", true}, nullptr,
            [&](const std::string& prepared) {
              inspected = true;
              auto symbols = crashedThreadSymbols(prepared + "/signal.crashrecord");
              std::string all;
              for (const std::string& symbol : symbols) all += symbol + "\n";
              ASSERT_GE(symbols.size(), expected.size()) << all;
              for (size_t i = 0; i < expected.size(); ++i)
                EXPECT_NE(symbols[i].find(expected[i]), std::string::npos) << i << ":\n" << all;
            });
    EXPECT_TRUE(inspected) << scenario;
  }
}

TEST(CrashEndToEnd, EightThreadsCrashingTogetherLeaveOneWholeRecord) {
  std::string record;
  runCase({"e2e-threads", SIGSEGV, "crashTogether"}, &record);
  auto parsed = JSONSerialization::JSONObjectWithString(record.substr(0, record.find('\n')));
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["signal"]["name"].asString(), "SIGSEGV");
}

TEST(CrashEndToEnd, QueueBlockCrashNamesItsQueueAndCarriesLargeRecords) {
  bool inspected = false;
  runCase({"e2e-queue-block", SIGSEGV, "crashInQueueBlock"}, nullptr, [&](const std::string& prepared) {
    inspected = true;
    auto sections = readSections(prepared + "/signal.crashrecord");
    Value threads = sectionNamed(sections, "threads");
    Value queues = sectionNamed(sections, "dispatch_queue_names");
    Value names = sectionNamed(sections, "thread_names");
    bool sawCrashed = false;
    for (size_t i = 0; i < threads.asArray().size(); ++i) {
      if (!threads[i]["crashed"].boolValue()) continue;
      EXPECT_EQ(queues[i].asString(), "com.corvantis.crash-test.\"quoted\"");
      EXPECT_EQ(names[i].asString(), "say \"hi\"\\");
      sawCrashed = true;
    }
    EXPECT_TRUE(sawCrashed);
    EXPECT_GT(readWholeFile(prepared + "/user_incremental_kv.crashrecord").size(), 1000000u);
  });
  EXPECT_TRUE(inspected);
}

// Every thread of the signal-thread pattern is stopped and read, the busy ones too; main never
// gets to end the process normally.
TEST(CrashEndToEnd, ThreadsThatBlockEverySignalAreStoppedAndRead) {
  bool inspected = false;
  runCase({"e2e-blocked-threads", SIGSEGV, "crashBySegmentationFault"}, nullptr, [&](const std::string& prepared) {
    inspected = true;
    Value threads = sectionNamed(readSections(prepared + "/signal.crashrecord"), "threads");
    size_t read = 0;
    for (const Value& thread : threads.asArray()) {
      EXPECT_FALSE(thread["running"].boolValue());
      if (thread["registers"]["pc"].unsignedValue() != 0 && !thread["stacktrace"].asArray().empty()) ++read;
    }
    EXPECT_GE(read, 22u);  // main, the twenty and the crashed thread
  });
  EXPECT_TRUE(inspected);
}

// Where ptrace is refused (here by a seccomp filter) those threads run on: the record names them,
// and main's normal end waits for the crash to end the process by its signal.
TEST(CrashEndToEnd, WithoutPtraceTheThreadsThatRanOnAreNamedAndTheRunEndsByTheCrash) {
  bool inspected = false;
  runCase({"e2e-blocked-threads-without-ptrace", SIGSEGV, "crashBySegmentationFault"}, nullptr,
          [&](const std::string& prepared) {
            inspected = true;
            Value threads = sectionNamed(readSections(prepared + "/signal.crashrecord"), "threads");
            size_t running = 0;
            for (const Value& thread : threads.asArray()) running += thread["running"].boolValue() ? 1 : 0;
            EXPECT_GE(running, size_t(kThreadsWithoutPtrace) + 1);  // main and the threads that block signals
          });
  EXPECT_TRUE(inspected);
}

namespace {

// The carried file of the given name in a report message, or "".
std::string carriedFile(const std::string& message, const std::string& name) {
  for (const auto& [carriedName, contents] :
       decodedReportFiles(protocDecodeRaw(Data(message.begin(), message.end())))) {
    if (carriedName == name) return contents;
  }
  return "";
}

}  // namespace

TEST(CrashEndToEnd, TwoCrashesBeforeAnUploadGoOutOldestFirst) {
  ScratchFolder folder;
  std::string later = writeReportFolder(folder.path(), "later", 2000, 2000);
  std::string earlier = writeReportFolder(folder.path(), "earlier", 1000, 1000);
  NextLaunch launch;
  auto messages = launch.sendAll({later, earlier});
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_NE(carriedFile(messages[0], "metadata.crashrecord").find("\"earlier\""), std::string::npos);
  EXPECT_NE(carriedFile(messages[1], "metadata.crashrecord").find("\"later\""), std::string::npos);
}

// A report whose metadata lost its identity line, and whose crash record holds a NUL, bytes that
// are not UTF-8 and an object cut off mid-file, still goes out: every line of it reads, and each
// damaged line is there in hex, marked.
TEST(CrashEndToEnd, AReportWithDamagedLinesIsSentReadableAndMarked) {
  ScratchFolder folder;
  std::string report = folder.file("damaged");
  const char nul[] = "{\"identity\":{\"session_id\":\"damaged\",\0\"started_at\":3000}}";
  const std::string nulLine(nul, sizeof nul - 1);
  writeTextFile(report + "/metadata.crashrecord", nulLine + "\n{\"host\":{\"platform\":\"ios\"}}\n");
  writeTextFile(report + "/signal.crashrecord", "{\"signal\":{\"name\":\"SIGSEGV\",\"time\":5}}\n"
                                                "{\"name\":\"\xff\xfe\"}\n"
                                                "{\"threads\":[{\"registers\":\n"
                                                "{\"storage\":{\"free\":0,\"total\":0}}\n");
  NextLaunch launch;
  auto messages = launch.sendAll({report});
  ASSERT_EQ(messages.size(), 1u);
  std::string metadata = carriedFile(messages[0], "metadata.crashrecord");
  std::string record = carriedFile(messages[0], "signal.crashrecord");
  expectEveryLineParses(metadata, "metadata.crashrecord");
  expectEveryLineParses(record, "signal.crashrecord");
  EXPECT_NE(metadata.find("{\"damaged_line\":{\"line\":1,\"hex\":\"" + hexOf(nulLine) + "\"}}"), std::string::npos)
      << metadata;
  size_t marked = 0;
  for (size_t at = record.find("damaged_line"); at != std::string::npos; at = record.find("damaged_line", at + 1))
    ++marked;
  EXPECT_EQ(marked, 2u) << record;
  EXPECT_NE(record.find("\"SIGSEGV\""), std::string::npos);
  EXPECT_NE(record.find("\"storage\""), std::string::npos);
}

// A run killed while it first wrote its metadata leaves the record cut inside its identity line;
// its crash goes out all the same.
TEST(CrashEndToEnd, AReportWhoseMetadataWasCutWhileWrittenIsSent) {
  ScratchFolder folder;
  std::string report = folder.file("cut");
  writeTextFile(report + "/metadata.crashrecord", "{\"identity\":{\"session_");
  writeTextFile(report + "/signal.crashrecord", "{\"signal\":{\"name\":\"SIGSEGV\",\"time\":5}}\n");
  NextLaunch launch;
  auto messages = launch.sendAll({report});
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(carriedFile(messages[0], "signal.crashrecord").find("\"SIGSEGV\""), std::string::npos);
  expectEveryLineParses(carriedFile(messages[0], "metadata.crashrecord"), "metadata.crashrecord");
}
