// Test helpers: a scratch folder, whole-file reads, and running a crash scenario in a child process.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"
#include "tests/support/CommandOutput.h"

// A fresh folder under the temporary directory, removed with its contents on destruction.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  const std::string& path() const { return path_; }
  std::string file(const std::string& leaf) const { return path_ + "/" + leaf; }

 private:
  std::string path_;
};

std::string readWholeFile(const std::string& path);
// Runs body on a detached thread that blocks every signal, so that it cannot be stopped: a crash
// recording waits for it in vain for a moment, and goes on.
void startUnstoppableThread(void (*body)());
// Refuses ptrace to every thread of this process and its later threads and children (a seccomp
// filter), as a restrictive system would; false when the filter cannot be installed.
// With kill, the filter kills the process that calls ptrace instead (as service managers' filters
// do by default).
bool denyPtraceInThisProcess(bool kill = false);
// Holds this process's crash recording where it stops the other threads, for as long as the test
// needs: once a recording has begun, the first realtime signal it sends to a thread (parking it)
// waits in the kernel while atHold runs on a thread of its own; the signal goes on when atHold
// returns true and never otherwise (the process is then to be killed). Signals sent before go at
// once. Only the calls of this thread and of the threads it starts afterwards are held: the crash
// must be recorded on one of them. Call it after denyPtraceInThisProcess; false when the kernel
// cannot hold a call this way.
bool holdCrashRecordingAtItsFirstStop(bool (*atHold)());
// Writes text to path, making its folders first.
void writeTextFile(const std::string& path, const std::string& text);
// A report folder directory/id whose metadata names the session id and its start; with a crash
// time, a signal record of that time too. Returns the folder.
std::string writeReportFolder(const std::string& directory, const std::string& id, int64_t startedAt,
                              std::optional<int64_t> crashedAt);
bool fileExists(const std::string& path);
std::vector<Value> readSections(const std::string& path);
// Two lowercase hex digits per byte, as the record files write hex strings.
std::string hexOf(const std::string& text);
// The value of the first section named name, or null.
Value sectionNamed(const std::vector<Value>& sections, const std::string& name);

// How a child ended: exited with a status, or killed by a signal; timedOut when it had to be killed
// (or was no child of this process to wait for).
struct ChildResult {
  bool exited = false;
  int status = -1;
  bool signaled = false;
  int signal = 0;
  bool coreDumped = false;
  bool timedOut = false;
};

// What the sanitizers are told in a crash child: leave the fatal signals and alternate stacks alone.
extern const std::string kChildSanitizerOptions;

// Runs the scenario in a fresh child of this test binary, as the test CrashChild.Run with the
// scenario and folder in its environment (sanitizers told to leave the fatal signals alone, and
// environment added on top), and waits for its end: at most the bound on any child of a test
// (tests/support/ChildProcess.h), since on a loaded machine a child's wall time is the load beside it. The child is
// forked by the fork server (tests/support/ForkServer.h) where it can be, and the binary is started again for it
// otherwise.
ChildResult runCrashScenario(const std::string& scenario, const std::string& folder,
                             const std::vector<std::pair<std::string, std::string>>& environment = {});
// The same in two steps: the child's process id, then its end (waiting at most that bound).
pid_t startCrashScenario(const std::string& scenario, const std::string& folder,
                         const std::vector<std::pair<std::string, std::string>>& environment = {});
ChildResult waitForChild(pid_t pid);

// Forks a child that stores a byte at address, with the fault signals at their default actions
// (nothing but async-signal-safe steps, this process having threads), and waits for its end: an
// address the store may not reach ends it by SIGSEGV or SIGBUS, another with 0.
ChildResult storeInAChild(void* address);

// The symbols of the crashed thread's frames, from the record file at recordPath and its
// ".symbolicated" file beside it.
std::vector<std::string> crashedThreadSymbols(const std::string& recordPath);

// The library the tests load at run time and crash in, built beside this test program.
std::string crashTestPluginPath();
// The independent reader of what the reporter uploads, in the project's folder (CORV_SOURCE_DIR).
std::string crashUploadDecoderPath();

// What python's JSON reader finds wrong in the record files at paths (a line that is not a JSON
// object, a missing final newline), one complaint a line; empty when every line reads.
std::string recordLineProblems(const std::vector<std::string>& paths);

// Crashes this process the way kind names (segv, bus, fpe, ill, abort, raise, throw, throw-queue,
// overflow-main, overflow-queue, threads, queue-block); returns only for an unknown kind. The
// crashing functions are named in CrashEndToEndTests.cpp.
void crashProcess(const std::string& kind, const std::string& folder);

// The (field 1, field 2) string pairs of protoc's output, unescaped: the file name and contents of
// every file a crash report message carries, in message order.
std::vector<std::pair<std::string, std::string>> decodedReportFiles(const std::string& decodeRawText);
