// Whole crash recordings: each scenario runs in a fresh child process, the parent reads its record files.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <pthread.h>
#include <sched.h>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

#include "CrashContextSetup.h"
#include "CrashTestSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Exception.h"
#include "platform/kernel/Dyld.h"
#include "platform/kernel/MachPort.h"
#include "sdk/crash/capture/RDZAllocator.h"
#include "sdk/crash/capture/RDZBinaryImage.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZFile.h"
#include "sdk/crash/reports/RDZInternalReport.h"
#include "sdk/crash/symbolication/RDZProcessReportOperation.h"
#include "sdk/crash/symbolication/RDZSymbolResolver.h"
#include "tests/support/ForkServer.h"
#include "tests/support/TestWait.h"

// Scenarios of the user-logging tests, run in the child after the context is ready; true when
// scenario was one of them.
bool runUserLoggingScenario(const std::string& scenario);
// The end-to-end crash scenarios, run in the child after the context is ready.
bool runEndToEndScenario(const std::string& scenario, const std::string& folder);
// The component scenario, run in the child without a context of its own; true when it was the one.
bool runComponentScenario(const std::string& scenario, const std::string& folder);
bool runSettingsStartScenario(const std::string& scenario, const std::string& folder);
// The upload scenarios, which start the SDKs as the application does; they end the child.
bool runUploadScenario(const std::string& scenario, const std::string& folder);
// CrashStopTests.cpp
bool runStopScenario(const std::string& scenario, const std::string& folder);

namespace {

__attribute__((noinline)) int faultAfterRecursion(int depth) {
  if (depth == 0) {
    // The sealed block rejects the write.
    *reinterpret_cast<volatile bool*>(&rdzContext.readonly->initialized) = false;
    return 0;
  }
  int result = faultAfterRecursion(depth - 1);
  asm volatile("" ::: "memory");
  return result + 1;
}

// An exception leaving a noexcept function goes straight to the terminate handler.
#pragma GCC diagnostic push
#if defined(__clang__)
#pragma GCC diagnostic ignored "-Wexceptions"
#else
#pragma GCC diagnostic ignored "-Wterminate"
#endif
void throwInteger() noexcept { throw 42; }
void throwRuntimeError() noexcept { throw std::runtime_error("boom"); }
void throwExceptionObject() noexcept { Exception::raise("NSInvalidArgumentException", "bad index"); }
#pragma GCC diagnostic pop

// Recurses depth frames deep, then faults; the barrier keeps the recursion a recursion.
__attribute__((noinline, no_sanitize("undefined"))) int recurseThenFault(int depth) {
  if (depth == 0) {
    volatile uintptr_t unmapped = 16;
    return *reinterpret_cast<volatile int*>(unmapped);
  }
  int result = recurseThenFault(depth - 1);
  asm volatile("" ::: "memory");
  return result + 1;
}

// Two functions calling each other: no two neighbouring frames alike, so every frame is written.
__attribute__((noinline)) int alternateB(int depth);
__attribute__((noinline)) int alternateA(int depth) {
  int result = depth == 0 ? recurseThenFault(0) : alternateB(depth - 1);
  asm volatile("" ::: "memory");
  return result + 1;
}
__attribute__((noinline)) int alternateB(int depth) {
  int result = alternateA(depth);
  asm volatile("" ::: "memory");
  return result + 1;
}

// Runs body on a thread with a stack of the given size and waits for it (the body crashes).
void onBigStack(size_t stackSize, void* (*body)(void*)) {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, stackSize);
  pthread_t thread;
  if (pthread_create(&thread, &attributes, body, nullptr) != 0) _exit(4);
  pthread_join(thread, nullptr);
}

// The folder of the running scenario, for the hold's actions (which take no arguments).
std::string scenarioFolder;

// Run while the recording is held in its stop of the other threads, the signal section on disk:
// the page of the record's write buffer turns read-only, so the recording's next write faults.
bool faultTheRecording() {
  auto page = reinterpret_cast<uintptr_t>(rdzContext.writable->recordBuffer) & ~uintptr_t{4095};
  mprotect(reinterpret_cast<void*>(page), 4096, PROT_READ);
  return true;
}

// Tells the test that the recording is held, and keeps it held until the test kills the process.
bool announceTheHold() {
  writeTextFile(scenarioFolder + "/held", "");
  return false;
}

// The scenario again in a process of its own whose report folder is a small file system of its
// own, filled before the crash; the records are copied out after it. Ends with 77 where no file
// system can be mounted, else with 100 + the crash's signal.
[[noreturn]] void crashOnAFullDisk(const std::string& scenario, const std::string& folder) {
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (unshare(CLONE_NEWNS) != 0) {
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) _exit(77);
    writeTextFile("/proc/self/setgroups", "deny");
    writeTextFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    writeTextFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  std::string disk = folder + "/disk";
  std::filesystem::create_directories(disk);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=2m") != 0) {
    _exit(77);
  }
  // The scenario's process is a fresh start with one thread, so that the child may call anything.
  pid_t pid = forkWithOneThread();
  if (pid < 0) _exit(2);
  if (pid == 0) {
    startCrashRecordingInChild(disk);
    RDZContextBinaryImagesQueue()->sync([] {});
    int fill = open((disk + "/filler").c_str(), O_WRONLY | O_CREAT, 0600);
    static char block[4096];
    while (write(fill, block, sizeof block) > 0) {}
    if (errno != ENOSPC) _exit(5);
    if (scenario == "full-disk-deep")
      onBigStack(64 << 20, [](void*) -> void* { return reinterpret_cast<void*>(alternateA(40000)); });
    recurseThenFault(0);
    _exit(6);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::filesystem::copy(disk + "/report", folder + "/report", std::filesystem::copy_options::recursive);
  _exit(WIFSIGNALED(status) ? 100 + WTERMSIG(status) : 1);
}

// 0 when this process is as a program started anew is before its scenario: the fatal signals
// neither caught nor blocked, one thread and no crash context; else the number of the first thing
// that is not.
int freshProcessProblem() {
  int number = 1;
  for (int signalNumber : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGRTMIN}) {
    struct sigaction now {};
    sigaction(signalNumber, nullptr, &now);
    if (now.sa_handler != SIG_DFL) return number;
    ++number;
  }
  sigset_t blocked;
  pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
  for (int signalNumber : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGRTMIN}) {
    if (sigismember(&blocked, signalNumber)) return number;
    ++number;
  }
  size_t threads = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++threads;
  if (threads != 1) return number;
  ++number;
  return rdzContext.readonly == nullptr ? 0 : number;
}

// Its own frame in every build: the abort test finds it in the symbolicated stack.
__attribute__((noinline)) void runScenario(const std::string& scenario, const std::string& folder) {
  if (scenario == "fresh-process") _exit(freshProcessProblem());
  if (runComponentScenario(scenario, folder)) _exit(0);
  if (runSettingsStartScenario(scenario, folder)) _exit(0);
  if (scenario.rfind("full-disk", 0) == 0) crashOnAFullDisk(scenario, folder);
  if (runUploadScenario(scenario, folder)) _exit(0);
  if (runStopScenario(scenario, folder)) _exit(0);
  if (scenario == "ignored-previous") signal(SIGBUS, SIG_IGN);
  // The recordings these scenarios hold in their stop of the other threads park them by signal:
  // with ptrace they would be stopped by a helper process, so it is refused to them, as a seccomp
  // filter would.
  if (scenario == "fault-in-recorder" || scenario == "held-recording") {
    scenarioFolder = folder;
    if (!denyPtraceInThisProcess()) _exit(7);
    if (!holdCrashRecordingAtItsFirstStop(scenario == "fault-in-recorder" ? faultTheRecording : announceTheHold))
      _exit(8);
  }
  startCrashRecordingInChild(folder);

  if (scenario == "abort") {
    RDZContextBinaryImagesQueue()->sync([] {});  // the image list complete, for the symbolication
    // A second thread to be stopped and read.
    static std::atomic<bool> spinning{false};
    std::thread([] {
      spinning = true;
      for (;;) sched_yield();
    }).detach();
    while (!spinning) sched_yield();
    abort();
  }
  if (scenario == "recursion") faultAfterRecursion(50);
  if (scenario == "million-frames") {
    RDZContextBinaryImagesQueue()->sync([] {});
    onBigStack(256 << 20, [](void*) -> void* { return reinterpret_cast<void*>(recurseThenFault(1000000)); });
  }
  if (scenario == "wait-for-kill") {
    writeTextFile(folder + "/ready", "");
    for (;;) pause();
  }
  if (scenario == "fault-in-recorder" || scenario == "held-recording") {
    RDZContextBinaryImagesQueue()->sync([] {});
    // A thread that cannot be stopped: a thread the recording parks by signal whatever the
    // platform's queues run.
    startUnstoppableThread([] {
      for (;;) pause();
    });
    abort();
  }
  if (scenario == "fault-while-recording") {
    RDZContextBinaryImagesQueue()->sync([] {});
    // SIGSEGV to this thread every 200 µs: the first is the crash, later ones arrive while the
    // handler is still recording it (a record takes milliseconds even when the machine is fast).
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGSEGV;
    event._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    timer_t timer;
    if (timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) _exit(4);
    itimerspec every{{0, 200000}, {0, 1000000}};
    timer_settime(timer, 0, &every, nullptr);
    for (;;) pause();
  }
  if (scenario == "start-and-end") _exit(0);
  if (scenario == "second") {
    RDZContextMarkAndCheckIfCrashed();
    abort();
  }
  if (scenario == "ignored-previous") {
    raise(SIGBUS);
    // Still ours: a later real crash is recorded.
    struct sigaction now {};
    sigaction(SIGBUS, nullptr, &now);
    _exit((now.sa_flags & SA_SIGINFO) != 0 ? 0 : 3);
  }
  if (scenario == "mach-exception") {
    // A thread faults; the kernel's raise waits for the server's answer.
    kern_return_t first = KERN_INVALID_ARGUMENT, second = KERN_INVALID_ARGUMENT;
    std::thread([&] {
      const mach_exception_data_type_t codes[] = {1, 0x10};
      first = exception_deliver(mach_thread_self(), EXC_BAD_ACCESS, codes, 2);
      second = exception_deliver(mach_thread_self(), EXC_BREAKPOINT, codes, 0);
    }).join();
    struct sigaction now {};
    sigaction(SIGSEGV, nullptr, &now);
    // Recorded, answered with success, then no longer registered; the signal handlers are back to the defaults.
    _exit(first == KERN_SUCCESS && second == KERN_FAILURE && now.sa_handler == SIG_DFL ? 0 : 3);
  }
  if (scenario == "mach-foreign-task") {
    mach_port_name_t reply = 0;
    mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &reply);
    mach_exception_raise_request_t request{};
    request.Head.msgh_bits = MACH_MSG_TYPE_COPY_SEND;
    request.Head.msgh_remote_port = rdzContext.readonly->machException.port;
    request.Head.msgh_local_port = reply;
    request.Head.msgh_id = kMachExceptionRaiseId;
    request.thread.name = mach_thread_self();
    request.task.name = mach_task_self() + 1;
    request.exception = EXC_BAD_ACCESS;
    mach_msg(&request.Head, MACH_SEND_MSG, sizeof request, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL);
    mach_exception_raise_reply_t answer{};
    mach_msg(&answer.Head, MACH_RCV_MSG, 0, sizeof answer, reply, 0, MACH_PORT_NULL);
    _exit(answer.RetCode == KERN_FAILURE && answer.Head.msgh_id == kMachExceptionRaiseId + 100 ? 0 : 3);
  }
  if (scenario == "images") {
    auto drain = [] { RDZContextBinaryImagesQueue()->sync([] {}); };
    drain();
    // A plain dlopen, as any library may call it, is tracked too.
    void* handle = dlopen("libBrokenLocale.so.1", RTLD_NOW);
    if (handle == nullptr) _exit(4);
    uintptr_t header = 0;
    for (uint32_t i = 0; i < _dyld_image_count(); ++i) {
      const char* name = _dyld_get_image_name(i);
      if (name != nullptr && strstr(name, "BrokenLocale") != nullptr)
        header = reinterpret_cast<uintptr_t>(_dyld_get_image_header(i));
    }
    drain();
    RDZBinaryImageRuntimeNode node{};
    bool foundLoaded =
        header != 0 && RDZBinaryImageSafeFindImageForAddress(header + 16, &node) && node.baseAddress == header;
    dlclose(handle);
    drain();
    bool foundUnloaded = RDZBinaryImageSafeFindImageForAddress(header + 16, &node);
    // A library reached through links the test made.
    if (const char* linked = getenv("CORV_CRASH_LINKED_IMAGE"); linked != nullptr) {
      if (dlopen(linked, RTLD_NOW) == nullptr) _exit(5);
      drain();
    }
    _exit(foundLoaded && !foundUnloaded ? 0 : 3);
  }
  if (runUserLoggingScenario(scenario)) _exit(0);
  if (runEndToEndScenario(scenario, folder)) _exit(0);
  if (scenario == "throw-int") throwInteger();
  if (scenario == "throw-runtime-error") throwRuntimeError();
  if (scenario == "throw-exception-object") throwExceptionObject();
  _exit(92);
}

struct Scenario {
  ScratchFolder folder;
  ChildResult result;
  explicit Scenario(const std::string& name, const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    result = runCrashScenario(name, folder.path(), environment);
  }
  std::string report(const std::string& leaf) const { return folder.path() + "/report/" + leaf; }
  std::vector<Value> sections(const std::string& leaf) const { return readSections(report(leaf)); }
};

std::optional<Value> crashedThread(const std::vector<Value>& sections) {
  Value threads = sectionNamed(sections, "threads");
  for (const Value& thread : threads.asArray()) {
    if (thread["crashed"].boolValue()) return thread;
  }
  return std::nullopt;
}

}  // namespace

// Entry point of the child processes and of the server that forks them; does nothing in an
// ordinary run.
TEST(CrashChild, Run) {
  if (isForkServer())
    serveForkedChildren([] {
      runScenario(getenv("CORV_CRASH_SCENARIO"), getenv("CORV_CRASH_DIR"));
      return 92;
    });
  const char* scenario = getenv("CORV_CRASH_SCENARIO");
  const char* folder = getenv("CORV_CRASH_DIR");
  if (scenario == nullptr || folder == nullptr) return;  // an ordinary run
  runScenario(scenario, folder);
}

// Every scenario's process is a new one, and starts as a program started anew does, also after
// scenarios that installed the crash handlers, ignored a signal and started threads.
TEST(CrashChild, EachScenarioStartsInAFreshProcess) {
  std::vector<pid_t> seen{getpid()};
  for (const char* scenario : {"fresh-process", "ignored-previous", "abort", "fresh-process", "fresh-process"}) {
    SCOPED_TRACE(scenario);
    ScratchFolder folder;
    pid_t child = startCrashScenario(scenario, folder.path());
    ASSERT_GT(child, 0);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), child), 0);
    seen.push_back(child);
    ChildResult result = waitForChild(child);
    ASSERT_FALSE(result.timedOut);
    if (std::string(scenario) == "abort") {
      EXPECT_EQ(result.signal, SIGABRT);
    } else {
      EXPECT_TRUE(result.exited) << readWholeFile(folder.file("child.log"));
      EXPECT_EQ(result.status, 0) << readWholeFile(folder.file("child.log"));
    }
  }
  // Forked by the server, not started anew each: a server that declines is a fault of its own.
  EXPECT_TRUE(childrenComeFromTheForkServer());
}

TEST(CrashRecording, AbortWritesSignalProcessAndMetadataRecords) {
  Scenario run("abort");
  ASSERT_FALSE(run.result.timedOut);
  EXPECT_TRUE(run.result.signaled);
  EXPECT_EQ(run.result.signal, SIGABRT);

  auto sections = run.sections("signal.crashrecord");
  ASSERT_GE(sections.size(), 7u) << readWholeFile(run.report("signal.crashrecord"));
  Value signalSection = sectionNamed(sections, "signal");
  EXPECT_EQ(signalSection["number"].unsignedValue(), static_cast<uint64_t>(SIGABRT));
  EXPECT_EQ(signalSection["name"].asString(), "SIGABRT");
  EXPECT_EQ(signalSection["code_name"].asString(), "ABORT");
  EXPECT_GT(signalSection["time"].unsignedValue(), 1600000000u);

  auto crashed = crashedThread(sections);
  ASSERT_TRUE(crashed);
  EXPECT_NE((*crashed)["registers"]["pc"].unsignedValue(), 0u);
  // The stack, symbolicated as the next launch does, runs from the C library's abort through the
  // function that called it: the frames in the C library come from its call-frame records.
  ASSERT_TRUE(RDZProcessReportOperation::symbolicateFile(run.report("signal.crashrecord"), [&] {
    auto resolver = std::make_shared<RDZSymbolResolver>();
    resolver->loadBinaryImagesFromFile(run.report("binary_images.crashrecord"));
    return resolver;
  }()));
  std::vector<std::string> names;
  Value symbolicated = sectionNamed(readSections(run.report("signal.crashrecord.symbolicated")), "threads");
  Value threadList = sectionNamed(sections, "threads");
  for (size_t i = 0; i < threadList.asArray().size(); ++i) {
    if (!threadList[i]["crashed"].boolValue()) continue;
    for (const Value& frame : symbolicated[i].asArray())
      names.push_back(frame["symbol"].isString() ? frame["symbol"].asString() : "?");
  }
  auto position = [&](const std::string& part) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (names[i].find(part) != std::string::npos) return static_cast<long>(i);
    }
    return -1L;
  };
  std::string all;
  for (const std::string& name : names) all += name + "\n";
  EXPECT_GE(position("abort"), 0) << all;
  EXPECT_GT(position("runScenario"), position("abort")) << all;
  EXPECT_GT(position("CrashChild_Run"), position("runScenario")) << all;
  size_t threadCount = sectionNamed(sections, "threads").asArray().size();
  EXPECT_EQ(sectionNamed(sections, "dispatch_queue_names").asArray().size(), threadCount);
  EXPECT_EQ(sectionNamed(sections, "thread_names").asArray().size(), threadCount);
  EXPECT_TRUE(sectionNamed(sections, "runtime")["crash_info_entries"].isArray());
  EXPECT_EQ(sectionNamed(sections, "runtime")["crash_info_entries"].asArray().size(), 0u);
  EXPECT_GT(sectionNamed(sections, "process_stats")["resident"].unsignedValue(), 0u);
  EXPECT_EQ(sectionNamed(sections, "storage")["free"].unsignedValue(), 0u);
  EXPECT_EQ(sectionNamed(sections, "storage")["total"].unsignedValue(), 0u);

  EXPECT_TRUE(fileExists(run.folder.path() + "/previously-crashed"));
  EXPECT_NE(readWholeFile(run.report("sdk.log")).find("Signal: 6"), std::string::npos);

  auto metadata = run.sections("metadata.crashrecord");
  Value identity = sectionNamed(metadata, "identity");
  EXPECT_EQ(identity["install_id"].asString(), "");
  EXPECT_EQ(identity["session_id"].asString(), "session-1");
  EXPECT_EQ(identity["app_quality_session_id"].asString(), "aqs-1");
  EXPECT_EQ(identity["generator"].asString().rfind("Rodovadiruz iOS SDK/", 0), 0u);
  EXPECT_TRUE(identity["absolute_log_timestamps"].boolValue());
  EXPECT_TRUE(sectionNamed(metadata, "application")["custom_bundle_id"].isNull());
  EXPECT_TRUE(sectionNamed(metadata, "application").asDictionary().contains("custom_bundle_id"));
  Value host = sectionNamed(metadata, "host");
  EXPECT_EQ(host["platform"].asString(), "ios");
  EXPECT_EQ(host["os_display_version"].asString(), "17.0.0");
  EXPECT_EQ(host["os_build_version"].asString(), "21A329");

  // Every other thread was stopped and its registers read.
  Value threads = sectionNamed(sections, "threads");
  for (const Value& thread : threads.asArray()) {
    EXPECT_NE(thread["registers"]["pc"].unsignedValue(), 0u);
    EXPECT_NE(thread["registers"]["sp"].unsignedValue(), 0u);
  }
  Value executable = sectionNamed(metadata, "executable");
  EXPECT_EQ(executable["uuid"].asString().size(), 32u);
  EXPECT_GT(executable["size"].unsignedValue(), 0u);
  EXPECT_EQ(executable["encrypted"].boolValue(), false);
  EXPECT_EQ(executable["minimum_sdk_version"].asString(), "0.0.0");

  // The loaded images, the executable among them, with the ranges the unwinder searches.
  auto images = run.sections("binary_images.crashrecord");
  ASSERT_GT(images.size(), 2u);
  bool sawExecutable = false;
  for (const Value& image : images) {
    Value load = image["load"];
    ASSERT_TRUE(load.isDictionary());
    sawExecutable |= load["base"].unsignedValue() == executable["base"].unsignedValue() &&
                     load["uuid"].asString() == executable["uuid"].asString();
  }
  EXPECT_TRUE(sawExecutable);
}

TEST(CrashRecording, WriteToTheSealedBlockIsRecordedAsSegmentationFault) {
  Scenario run("recursion");
  ASSERT_FALSE(run.result.timedOut);
  EXPECT_TRUE(run.result.signaled) << run.result.status << "\n" << readWholeFile(run.folder.path() + "/child.log");
  EXPECT_EQ(run.result.signal, SIGSEGV);
  auto sections = run.sections("signal.crashrecord");
  Value signalSection = sectionNamed(sections, "signal");
  EXPECT_EQ(signalSection["name"].asString(), "SIGSEGV");
  EXPECT_TRUE(signalSection["code_name"].isNull());
  EXPECT_NE(signalSection["address"].unsignedValue(), 0u);

  // Fifty identical return addresses collapse into a few written frames and a repeat count.
  auto crashed = crashedThread(sections);
  ASSERT_TRUE(crashed);
  ASSERT_TRUE(crashed->asDictionary().contains("repeated_pc")) << readWholeFile(run.report("signal.crashrecord"));
  uint64_t repeated = (*crashed)["repeated_pc"].unsignedValue();
  size_t written = 0;
  for (const Value& pc : (*crashed)["stacktrace"].asArray()) written += pc.unsignedValue() == repeated ? 1 : 0;
  EXPECT_GE(written, 9u);
  EXPECT_LE(written, 10u);
  EXPECT_GE((*crashed)["repeat_count"].unsignedValue(), 40u);
  // Logging went quiet during the recursion and came back.
  EXPECT_NE(readWholeFile(run.report("sdk.log")).find("Possible infinite recursion"), std::string::npos);
}

TEST(CrashRecording, SignalsSentToTheRecordingThreadDoNotCutTheRecord) {
  Scenario run("fault-while-recording");
  ASSERT_FALSE(run.result.timedOut);
  EXPECT_TRUE(run.result.signaled) << run.result.status;
  EXPECT_EQ(run.result.signal, SIGSEGV);
  std::string log = readWholeFile(run.report("sdk.log"));
  EXPECT_NE(log.find("sent while recording a crash; recording goes on"), std::string::npos)
      << log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
  auto sections = run.sections("signal.crashrecord");
  EXPECT_EQ(sectionNamed(sections, "signal")["name"].asString(), "SIGSEGV");
  EXPECT_FALSE(sectionNamed(sections, "storage").isNull()) << readWholeFile(run.report("signal.crashrecord"));
  EXPECT_TRUE(sectionNamed(sections, "truncated").isNull());
}

TEST(CrashRecording, SignalFromAnotherProcessNamesItsSender) {
  ScratchFolder folder;
  pid_t child = startCrashScenario("wait-for-kill", folder.path());
  EXPECT_TRUE(pollUntil([&] { return fileExists(folder.file("ready")); })) << "the child to be ready for the signal";
  kill(child, SIGSEGV);
  ChildResult result = waitForChild(child);
  ASSERT_FALSE(result.timedOut);
  EXPECT_TRUE(result.signaled) << "exit " << result.status;
  EXPECT_EQ(result.signal, SIGSEGV);
  Value signalSection = sectionNamed(readSections(folder.file("report/signal.crashrecord")), "signal");
  EXPECT_EQ(signalSection["code"].unsignedValue(), static_cast<uint64_t>(SI_USER));
  EXPECT_EQ(signalSection["sender_pid"].unsignedValue(), static_cast<uint64_t>(getpid()));
  EXPECT_EQ(signalSection["sender_uid"].unsignedValue(), static_cast<uint64_t>(getuid()));
  EXPECT_EQ(signalSection["address"].unsignedValue(), 0u);
}

namespace {

// What a cut record must be: every line JSON, the signal section whole, a last "truncated" section.
void expectCutRecord(const std::string& path, const std::string& reason) {
  EXPECT_EQ(recordLineProblems({path}), "");
  auto sections = readSections(path);
  ASSERT_FALSE(sections.empty()) << readWholeFile(path);
  EXPECT_EQ(sectionNamed(sections, "signal")["name"].asString(), "SIGABRT");
  ASSERT_TRUE(sections.back().asDictionary().contains("truncated")) << readWholeFile(path).substr(0, 2000);
  EXPECT_EQ(sections.back()["truncated"]["reason"].asString(), reason);
}

}  // namespace

TEST(CrashRecording, FaultOfTheRecordingItselfEndsACutRecordWithTheCrashSignal) {
  Scenario run("fault-in-recorder");
  ASSERT_FALSE(run.result.timedOut);
  EXPECT_TRUE(run.result.signaled) << run.result.status;
  EXPECT_EQ(run.result.signal, SIGABRT);
  EXPECT_NE(readWholeFile(run.report("sdk.log")).find("fault while recording a crash"), std::string::npos);
  expectCutRecord(run.report("signal.crashrecord"), "fault while recording");
}

TEST(CrashRecording, KillWhileRecordingLeavesTheMarkerAndTheNextLaunchEndsTheRecordAsCut) {
  ScratchFolder folder;
  pid_t child = startCrashScenario("held-recording", folder.path());
  // The recording is held until the kill, however slowly either process runs.
  pid_t ended = 0;
  ASSERT_TRUE(pollUntil([&] {
    return fileExists(folder.file("held")) || (ended = waitpid(child, nullptr, WNOHANG)) != 0;
  })) << "the child's recording to be held";
  ASSERT_EQ(ended, 0) << "the child ended before its recording was held: " << readWholeFile(folder.file("child.log"));
  kill(child, SIGKILL);
  ChildResult result = waitForChild(child);
  EXPECT_EQ(result.signal, SIGKILL);
  EXPECT_TRUE(fileExists(folder.file("previously-crashed")));
  std::string record = folder.file("report/signal.crashrecord");
  ASSERT_FALSE(readWholeFile(record).empty());
  EXPECT_TRUE(sectionNamed(readSections(record), "storage").isNull()) << "the recording was not held";

  auto report = RDZInternalReport::reportWithPath(folder.file("report"));
  ASSERT_TRUE(report);
  report->settleAfterItsRun();
  expectCutRecord(record, "unfinished");
  EXPECT_FALSE(fileExists(folder.file("report/record-space.reserve")));
  // Settled once: a second look changes nothing.
  std::string settled = readWholeFile(record);
  report->settleAfterItsRun();
  EXPECT_EQ(readWholeFile(record), settled);
}

TEST(CrashRecording, AStackCutAtItsFrameLimitSaysHowManyFramesWereDropped) {
  Scenario run("million-frames");
  ASSERT_FALSE(run.result.timedOut);
  EXPECT_EQ(run.result.signal, SIGSEGV) << run.result.status;
  auto crashed = crashedThread(run.sections("signal.crashrecord"));
  ASSERT_TRUE(crashed) << readWholeFile(run.report("signal.crashrecord")).substr(0, 2000);
  // A million frames of the recursion and the few of the thread's start; 100,000 walked.
  EXPECT_GE((*crashed)["frames_dropped"].unsignedValue(), 900000u);
  EXPECT_LE((*crashed)["frames_dropped"].unsignedValue(), 900020u);
  EXPECT_GE((*crashed)["repeat_count"].unsignedValue(), 99980u);
}

TEST(CrashRecording, AFullDiskStillTakesTheRecordAndACutOneSaysSo) {
  {
    Scenario run("full-disk");
    if (run.result.exited && run.result.status == 77) GTEST_SKIP() << "no file system of its own can be mounted here";
    EXPECT_EQ(run.result.status, 100 + SIGSEGV) << readWholeFile(run.folder.file("child.log"));
    auto sections = run.sections("signal.crashrecord");
    EXPECT_FALSE(sectionNamed(sections, "storage").isNull()) << readWholeFile(run.report("signal.crashrecord"));
    EXPECT_TRUE(sectionNamed(sections, "truncated").isNull());
    EXPECT_EQ(recordLineProblems({run.report("signal.crashrecord")}), "");
  }
  // A record larger than the space held for it: cut inside the threads, closed, and said so.
  Scenario run("full-disk-deep");
  EXPECT_EQ(run.result.status, 100 + SIGSEGV);
  std::string path = run.report("signal.crashrecord");
  EXPECT_EQ(recordLineProblems({path}), "");
  auto sections = readSections(path);
  ASSERT_FALSE(sections.empty());
  EXPECT_EQ(sectionNamed(sections, "signal")["name"].asString(), "SIGSEGV");
  EXPECT_FALSE(sectionNamed(sections, "threads").isNull());
  EXPECT_EQ(sections.back()["truncated"]["reason"].asString(), "write failed");
  EXPECT_EQ(sections.back()["truncated"]["section"].asString(), "threads");
}

TEST(CrashRecording, TheSpaceHeldForTheRecordSitsBesideTheMarkerAndOutlivesARunThatDidNotCrash) {
  ScratchFolder folder;
  std::string reserve = folder.file("record-space.reserve");
  ino_t held = 0;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    ChildResult result = runCrashScenario("start-and-end", folder.path());
    ASSERT_TRUE(result.exited && result.status == 0) << result.status;
    struct stat info {};
    ASSERT_EQ(stat(reserve.c_str(), &info), 0);
    EXPECT_GE(static_cast<uint64_t>(info.st_blocks) * 512, kRDZRecordSpaceSize);
    if (run == 1) { EXPECT_EQ(info.st_ino, held) << "the next run made the file anew"; }
    held = info.st_ino;
    EXPECT_FALSE(fileExists(folder.file("report/record-space.reserve")));
  }
}

TEST(CrashRecording, CrashAfterAnotherRecordingEndsWithItsOwnSignalWithoutRecording) {
  Scenario run("second");
  ASSERT_FALSE(run.result.timedOut);
  EXPECT_TRUE(run.result.signaled) << run.result.status;
  EXPECT_EQ(run.result.signal, SIGABRT);
  EXPECT_FALSE(fileExists(run.report("signal.crashrecord")) &&
               !readWholeFile(run.report("signal.crashrecord")).empty());
  EXPECT_NE(readWholeFile(run.report("sdk.log")).find("crash has already occurred"), std::string::npos);
}

TEST(CrashRecording, SignalSentWhileTheAppIgnoresItIsNotACrash) {
  Scenario run("ignored-previous");
  ASSERT_FALSE(run.result.timedOut);
  EXPECT_TRUE(run.result.exited);
  EXPECT_EQ(run.result.status, 0);
  EXPECT_FALSE(fileExists(run.report("signal.crashrecord")));
  EXPECT_FALSE(fileExists(run.folder.path() + "/previously-crashed"));
}

TEST(CrashRecording, UncaughtExceptionsAreRecordedThenAbort) {
  struct Case {
    const char* scenario;
    const char* name;
    const char* reason;
    const char* type = "c++";
  };
  for (const Case& c : {Case{"throw-int", "int", ""}, Case{"throw-runtime-error", "std::runtime_error", "boom"},
                        Case{"throw-exception-object", "NSInvalidArgumentException", "bad index", "objective-c"}}) {
    SCOPED_TRACE(c.scenario);
    Scenario run(c.scenario);
    ASSERT_FALSE(run.result.timedOut);
    EXPECT_TRUE(run.result.signaled);
    EXPECT_EQ(run.result.signal, SIGABRT);
    auto sections = run.sections("exception.crashrecord");
    Value exception = sectionNamed(sections, "exception");
    EXPECT_EQ(exception["type"].asString(), c.type);
    EXPECT_EQ(exception["name"].asString(), hexOf(c.name));
    EXPECT_EQ(exception["reason"].asString(), hexOf(c.reason));
    EXPECT_FALSE(exception.asDictionary().contains("frames"));
    EXPECT_TRUE(crashedThread(sections));
    // The abort that follows is recorded by the signal handler in its own file.
    EXPECT_EQ(sectionNamed(run.sections("signal.crashrecord"), "signal")["name"].asString(), "SIGABRT");
  }
}

TEST(CrashRecording, MachExceptionIsRecordedAnsweredAndUnregistered) {
  Scenario run("mach-exception");
  ASSERT_FALSE(run.result.timedOut);
  EXPECT_TRUE(run.result.exited);
  EXPECT_EQ(run.result.status, 0) << readWholeFile(run.report("sdk.log"));
  auto sections = run.sections("mach_exception.crashrecord");
  Value exception = sectionNamed(sections, "mach_exception");
  EXPECT_EQ(exception["exception"].unsignedValue(), 1u);
  ASSERT_EQ(exception["codes"].asArray().size(), 2u);
  EXPECT_EQ(exception["codes"][1].unsignedValue(), 0x10u);
  EXPECT_EQ(exception["name"].asString(), "EXC_BAD_ACCESS");
  EXPECT_EQ(exception["code_name"].asString(), "KERN_INVALID_ADDRESS");
  EXPECT_EQ(exception["original_ports"].unsignedValue(), 1u);
  EXPECT_TRUE(crashedThread(sections));
  EXPECT_TRUE(fileExists(run.folder.path() + "/previously-crashed"));
  EXPECT_FALSE(fileExists(run.report("signal.crashrecord")));

  Scenario foreign("mach-foreign-task");
  ASSERT_FALSE(foreign.result.timedOut);
  EXPECT_EQ(foreign.result.status, 0);
  EXPECT_FALSE(fileExists(foreign.report("mach_exception.crashrecord")));
  EXPECT_NE(readWholeFile(foreign.report("sdk.log")).find("task mis-match"), std::string::npos);
}

TEST(CrashRecording, LoadedAndUnloadedLibrariesAreTrackedAndRecorded) {
  // The child starts in a folder holding a file named as the kernel's virtual shared object, which
  // is no file: its bare name is recorded, not that file's path.
  ScratchFolder here;
  writeTextFile(here.path() + "/linux-vdso.so.1", "another file");
  // A library loaded by a link to a link: an absolute one to another folder, then a relative one
  // that leaves that folder. Its real path is the file at the end.
  std::filesystem::create_directories(here.path() + "/links");
  std::filesystem::create_directories(here.path() + "/far/deep");
  std::filesystem::create_directories(here.path() + "/real");
  std::filesystem::copy_file(crashTestPluginPath(), here.path() + "/real/plugin.so");
  std::filesystem::create_symlink("../../real/plugin.so", here.path() + "/far/deep/libmid.so");
  std::filesystem::create_symlink(here.path() + "/far/deep/libmid.so", here.path() + "/links/libchain.so");
  const std::string chainedReal = std::filesystem::canonical(here.path() + "/real/plugin.so").string();
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(here.path().c_str()), 0);
  Scenario run("images", {{"CORV_CRASH_LINKED_IMAGE", here.path() + "/links/libchain.so"}});
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_FALSE(run.result.timedOut);
  ASSERT_EQ(run.result.status, 0) << readWholeFile(run.report("sdk.log"));
  uint64_t loadedBase = 0, unloadedBase = 0;
  size_t named = 0, vdso = 0, chained = 0;
  for (const Value& section : run.sections("binary_images.crashrecord")) {
    // Each image is named by its file's real path: no folder link (/lib), no version link (.so.6).
    const std::string path = section["load"]["path"].asString();
    if (path.find("linux-vdso") != std::string::npos) {
      EXPECT_EQ(path, "linux-vdso.so.1");
      ++vdso;
    }
    if (!path.empty() && path[0] == '/') {
      std::error_code error;
      EXPECT_EQ(std::filesystem::canonical(path, error).string(), path);
      ++named;
      if (path == chainedReal) ++chained;
    }
    for (const char* kind : {"load", "unload"}) {
      const Value& image = section[kind];
      if (!image.isDictionary() || image["path"].asString().find("BrokenLocale") == std::string::npos) continue;
      (std::string(kind) == "load" ? loadedBase : unloadedBase) = image["base"].unsignedValue();
      EXPECT_GT(image["size"].unsignedValue(), 0u);
      EXPECT_FALSE(image.asDictionary().contains("bundle_id"));
    }
  }
  EXPECT_NE(loadedBase, 0u);
  EXPECT_EQ(unloadedBase, loadedBase);
  EXPECT_GT(named, 3u);
  EXPECT_EQ(vdso, 1u);
  EXPECT_EQ(chained, 1u);
}
