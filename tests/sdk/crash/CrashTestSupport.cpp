// Scratch folders, file reads and bounded child processes for the crash tests.
#include "CrashTestSupport.h"

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "platform/foundation/JSONSerialization.h"
#include "sdk/crash/capture/RDZContext.h"
#include "sdk/crash/capture/RDZFile.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/ForkServer.h"

ScratchFolder::ScratchFolder() {
  // mkdtemp writes the chosen name over the X's of pattern itself, so pattern is the path once it
  // succeeds. On failure path_ stays empty, which the destructor takes as nothing to remove.
  std::string pattern = (std::filesystem::temp_directory_path() / "rdz-test-XXXXXX").string();
  path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

ScratchFolder::~ScratchFolder() {
  // With an error_code, a failing removal does not throw out of the destructor.
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

void startUnstoppableThread(void (*body)()) {
  // Born with every signal blocked: a thread that blocked them itself could be stopped before.
  sigset_t all, before;
  sigfillset(&all);
  // A new thread inherits the mask of the thread that creates it, so the order is block, create,
  // restore. The caller gets its own mask back, and the detached thread keeps the full one for as
  // long as body leaves it alone.
  pthread_sigmask(SIG_BLOCK, &all, &before);
  std::thread(body).detach();
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

bool denyPtraceInThisProcess(bool kill) {
  // Jump offsets count from the next instruction: for ptrace 0 falls through to the refusal, for
  // any other call 1 skips it and lands on ALLOW. Without kill, ptrace fails with EPERM and the
  // process lives on.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_ptrace, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kill ? SECCOMP_RET_KILL_PROCESS : SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // The kernel takes a filter from an unprivileged process only once this is set.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  // TSYNC puts the filter on the threads already running too. When one of them cannot take it the
  // call returns that thread's id, a positive number, so only 0 counts as success.
  return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

namespace {

// Filled in before the answering thread starts and only read by it afterwards, so it needs no
// lock.
struct RecordingHold {
  int listener = -1;
  bool (*atHold)() = nullptr;
};
RecordingHold recordingHold;

// Answers the held calls: those before a crash recording began go on at once, the first after it
// waits for atHold, and what follows goes on only when atHold let it.
void answerHeldCalls() {
  bool holding = false, letGo = true;
  for (;;) {
    // Zeroed anew in each round: the kernel refuses a receive into a structure that is not all
    // zero.
    seccomp_notif call{};
    if (ioctl(recordingHold.listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) {
      // ENOENT means the caller was killed or interrupted before its call could be received, so
      // the next one is awaited. Any other error ends the answering.
      if (errno == EINTR || errno == ENOENT) continue;
      return;
    }
    // holding is never reset, so atHold runs at most once, on this thread, while the call that
    // triggered it stays blocked in the kernel.
    if (!holding && rdzContext.writable != nullptr && rdzContext.writable->recordingThread != 0) {
      holding = true;
      letGo = recordingHold.atHold();
    }
    if (holding && !letGo) continue;  // never answered: the caller waits until the process ends
    seccomp_notif_resp answer{};
    // The id ties the answer to its call. CONTINUE lets the kernel run the call as it was made,
    // and demands that the answer's value and error be zero, as the initializer leaves them.
    answer.id = call.id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ioctl(recordingHold.listener, SECCOMP_IOCTL_NOTIF_SEND, &answer);
  }
}

}  // namespace

bool holdCrashRecordingAtItsFirstStop(bool (*atHold)()) {
  // tgkill with a realtime signal goes to the listener; every other call as it is.
  const auto signalArgument = static_cast<uint32_t>(offsetof(seccomp_data, args) + 2 * sizeof(uint64_t));
  // A call other than tgkill skips three instructions to ALLOW; a tgkill with a signal below
  // SIGRTMIN skips one to the same place. The signal is the third argument: args begins at byte 16
  // of seccomp_data, so its low half on a little-endian machine is at 16 + 2 * 8 = 32.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_tgkill, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, signalArgument),
      BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, static_cast<uint32_t>(SIGRTMIN), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  // Without TSYNC the filter covers the calling thread and the threads started from it later;
  // threads already running keep sending signals unheld. Success returns the listener's
  // descriptor, so only a negative result is a failure.
  long listener = syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
  if (listener < 0) return false;
  recordingHold = {static_cast<int>(listener), atHold};
  startUnstoppableThread(answerHeldCalls);
  return true;
}

// A file that is missing or cannot be opened reads as "", the same as an empty one.
std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

std::vector<Value> readSections(const std::string& path) {
  auto sections = RDZFileReadSections(path.c_str(), false);
  return sections ? *sections : std::vector<Value>{};
}

std::string hexOf(const std::string& text) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // Unsigned, so that a byte from 0x80 up does not become a negative index. 'K' is 0x4b and gives
  // "4b".
  for (unsigned char c : text) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The first section that holds the name wins; with none, the result is a default Value.
Value sectionNamed(const std::vector<Value>& sections, const std::string& name) {
  for (const Value& section : sections) {
    if (section.isDictionary() && section.asDictionary().contains(name)) return section.asDictionary()[name];
  }
  return Value();
}

// Leaves the crash signals to the program under test: with the sanitizer's own handlers in place,
// a child would end by a sanitizer report instead of by its signal.
const std::string kChildSanitizerOptions =
    "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:detect_leaks=0:use_sigaltstack=0";

ChildResult waitForChild(pid_t pid) {
  ChildResult result;
  int status = 0;
  // Bounded by the bound on any child of a test (tests/support/ChildProcess.h), in polls of 10 ms.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kChildBoundSeconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      result.exited = WIFEXITED(status);
      result.status = result.exited ? WEXITSTATUS(status) : -1;
      result.signaled = WIFSIGNALED(status);
      result.signal = result.signaled ? WTERMSIG(status) : 0;
      result.coreDumped = result.signaled && WCOREDUMP(status);
      return result;
    }
    // Not a child of this process (or no longer one): nothing to wait for.
    if (done < 0 && errno == ECHILD) break;
    usleep(10000);
  }
  // Only 0 means a child that is still running, so nothing is killed when the pid is no longer
  // this process's child. The blocking wait after SIGKILL reaps it. A child that ends just after
  // the last poll is reaped here, yet still reported as timed out.
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  result.timedOut = true;
  return result;
}

ChildResult runCrashScenario(const std::string& scenario, const std::string& folder,
                             const std::vector<std::pair<std::string, std::string>>& environment) {
  return waitForChild(startCrashScenario(scenario, folder, environment));
}

pid_t startCrashScenario(const std::string& scenario, const std::string& folder,
                         const std::vector<std::pair<std::string, std::string>>& environment) {
  TestProgramChild child{
      "CrashChild.Run",
      {{"CORV_CRASH_SCENARIO", scenario}, {"CORV_CRASH_DIR", folder}, {"ASAN_OPTIONS", kChildSanitizerOptions}},
      {}};
  child.environment.insert(child.environment.end(), environment.begin(), environment.end());
  // The child's own output goes to a file beside its records.
  int log = open((folder + "/child.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // Both standard output and standard error go to the log. If it could not be opened, the scenario
  // is started all the same, without the redirection.
  if (log >= 0) child.descriptors = {{log, 1}, {log, 2}};
  pid_t pid = startTestProgramChild(child);
  if (log >= 0) close(log);
  return pid;
}

// The store runs in a fork so that its fault does not end the test: exit status 0 means that it
// went through, an ending by SIGSEGV or SIGBUS that the page refused it.
ChildResult storeInAChild(void* address) {
  pid_t pid = fork();
  if (pid == 0) {
    // The fault itself is the result; no sanitizer report in between.
    signal(SIGSEGV, SIG_DFL);
    signal(SIGBUS, SIG_DFL);
    *static_cast<volatile char*>(address) = 1;
    // Not exit(), which would run the parent's exit handlers and flush its copied output buffers a
    // second time.
    _exit(0);
  }
  return waitForChild(pid);
}

void writeTextFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Without crashedAt no signal.crashrecord is written, which makes it the report of a run without a
// crash. The id goes into the JSON as it stands, so it must hold nothing that needs escaping.
std::string writeReportFolder(const std::string& directory, const std::string& id, int64_t startedAt,
                              std::optional<int64_t> crashedAt) {
  std::string folder = directory + "/" + id;
  writeTextFile(folder + "/metadata.crashrecord",
                "{\"identity\":{\"session_id\":\"" + id + "\",\"started_at\":" + std::to_string(startedAt) + "}}\n");
  if (crashedAt) {
    writeTextFile(folder + "/signal.crashrecord", "{\"signal\":{\"time\":" + std::to_string(*crashedAt) + "}}\n");
  }
  return folder;
}

std::string crashTestPluginPath() {
  std::error_code ignored;
  // Looked up beside the running executable, whatever the working directory. If the link cannot be
  // read, the bare file name remains.
  return (std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() / CORV_CRASH_TEST_PLUGIN_NAME)
      .string();
}

std::string crashUploadDecoderPath() {
  // Without the variable, the working directory must be the root of the sources.
  const char* source = std::getenv("CORV_SOURCE_DIR");
  return std::string(source ? source : ".") + "/tests/sdk/crash/decode_crash_upload.py";
}

// Returns "" when every line is good, else the bad lines or the failure to get an answer. The
// paths are put between single quotes for the shell, so they must not contain one.
std::string recordLineProblems(const std::vector<std::string>& paths) {
  std::string command = "python3 '" + crashUploadDecoderPath() + "' --lines";
  for (const std::string& path : paths) command += " '" + path + "'";
  std::string text = commandOutput(command);
  auto answer = JSONSerialization::JSONObjectWithString(text);
  if (!answer || !answer->isDictionary() || !(*answer)["bad_lines"].isArray()) return "no answer from python: " + text;
  std::string problems;
  for (const Value& line : (*answer)["bad_lines"].asArray()) problems += line.asString() + "\n";
  return problems;
}

std::vector<std::string> crashedThreadSymbols(const std::string& recordPath) {
  Value threads = sectionNamed(readSections(recordPath), "threads");
  // The symbolicated file lists its threads in the record's order, so the index found in one
  // serves for the other. With no thread marked as crashed it stays 0, the first thread.
  size_t crashedIndex = 0;
  for (size_t i = 0; i < threads.asArray().size(); ++i) {
    if (threads[i]["crashed"].boolValue()) crashedIndex = i;
  }
  std::vector<std::string> symbols;
  Value symbolicated = sectionNamed(readSections(recordPath + ".symbolicated"), "threads");
  if (crashedIndex < symbolicated.asArray().size()) {
    for (const Value& frame : symbolicated[crashedIndex].asArray()) {
      // Frames without a symbol are left out, so a position in the result is not a frame number.
      if (frame["symbol"].isString()) symbols.push_back(frame["symbol"].asString());
    }
  }
  return symbols;
}

namespace {

// protoc prints bytes C-escaped: \n \r \t \" \' \\ and three octal digits for the rest.
std::string unescapeProtocString(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // A backslash at the very end has nothing to escape and is copied as it is.
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default:
        if (c >= '0' && c <= '7') {
          int value = 0;
          // Takes at most three digits: "\303" is 3 * 64 + 0 * 8 + 3 = 195, and in "\0012" the 2
          // is a character of its own.
          for (int k = 0; k < 3 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++k, ++i)
            value = value * 8 + (text[i] - '0');
          // The digit loop stops one past the last digit and the outer loop steps again, so
          // without this the next character would be lost.
          --i;
          out += static_cast<char>(value);
        } else {
          out += c;
        }
    }
  }
  return out;
}

// The quoted value of a line "<indent><field>: \"...\"", or nullopt for another field or form.
std::optional<std::string> quotedField(std::string_view line, const char* field) {
  // For the line '  1: "a.log"' of 12 characters, start is 2 and the prefix is 4 long, which
  // leaves 12 - 2 - 4 - 1 = 5 characters, a.log, without the closing quote.
  size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) return std::nullopt;
  std::string prefix = std::string(field) + ": \"";
  if (line.compare(start, prefix.size(), prefix) != 0 || line.back() != '"') return std::nullopt;
  return unescapeProtocString(line.substr(start + prefix.size(), line.size() - start - prefix.size() - 1));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decodedReportFiles(const std::string& decodeRawText) {
  std::vector<std::string_view> lines;
  // The lines are views into decodeRawText; only the unescaped names and contents are copied out.
  std::string_view text(decodeRawText);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::pair<std::string, std::string>> files;
  // A file is a field 1 with a field 2 on the very next line, at any indentation. A pair whose
  // second value is not a quoted string is passed over. Writing the bound as i + 1 keeps an empty
  // text from wrapping below zero.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    auto name = quotedField(lines[i], "1");
    auto contents = name ? quotedField(lines[i + 1], "2") : std::nullopt;
    if (name && contents) files.emplace_back(*name, *contents);
  }
  return files;
}
