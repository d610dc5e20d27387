#include "tests/support/Exiftool.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <regex>
#include <signal.h>
#include <stdexcept>
#include <unistd.h>

#include "tests/support/ChildProcess.h"

extern char** environ;

namespace {

// A started child: its id and our ends of its standard input, output and error (-1: none).
struct Child {
  pid_t pid = -1;
  int input = -1, output = -1, errors = -1;
};

void closeFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// exiftool with these arguments, its standard input a socket (written with MSG_NOSIGNAL, so that a
// dead exiftool is an error and not a SIGPIPE for the test binary) or /dev/null. A kept-open child
// is killed when the thread that started it ends: the caller starts it only from the main thread,
// whose end is the binary's.
// The program of this name on PATH, found here rather than by execvp in the child, which may call
// only async-signal-safe functions; the name itself when none is found (the exec then fails).
std::string programOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t start = 0; start <= folders.size();) {
    size_t end = std::min(folders.find(':', start), folders.size());
    std::string candidate = (end > start ? folders.substr(start, end - start) : ".") + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return name;
}

Child spawn(const std::vector<std::string>& arguments, bool keptOpen) {
  static const std::string program = programOnPath("exiftool");
  std::vector<std::string> words = {"exiftool"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  char** args = argv.data();
  const char* path = program.c_str();

  int input[2] = {-1, -1}, output[2] = {-1, -1}, errors[2] = {-1, -1};
  bool made = pipe2(output, O_CLOEXEC) == 0 && pipe2(errors, O_CLOEXEC) == 0 &&
              (keptOpen ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) == 0
                        : (input[0] = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0);
  Child child;
  const pid_t parent = getpid();
  pid_t pid = made ? fork() : -1;
  if (pid == 0) {
    if (keptOpen && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) _exit(127);
    if (dup2(input[0], 0) < 0 || dup2(output[1], 1) < 0 || dup2(errors[1], 2) < 0) _exit(127);
    execve(path, args, environ);
    _exit(127);
  }
  for (int* end : {&input[0], &output[1], &errors[1]}) closeFd(*end);
  if (pid < 0) {
    for (int* end : {&input[1], &output[0], &errors[0]}) closeFd(*end);
    return child;
  }
  child.pid = pid;
  child.input = input[1];
  child.output = output[0];
  child.errors = errors[0];
  return child;
}

// Writes what is pending to the child's input and reads its output and errors until done() says
// the answer is whole or both streams end. False when a stream ended or failed first.
template <typename Done>
bool exchange(Child& child, std::string pending, std::string& output, std::string& errors, Done done) {
  size_t written = 0;
  bool outputOpen = true, errorsOpen = true;
  char buffer[1 << 15];
  // An exiftool that gives no answer within the bound on a test's child is killed: the query fails
  // instead of holding the test.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(kChildBoundSeconds));
  while (!done()) {
    if (!outputOpen && !errorsOpen) return false;
    pollfd fds[3] = {{child.output, short(outputOpen ? POLLIN : 0), 0},
                     {child.errors, short(errorsOpen ? POLLIN : 0), 0},
                     {written < pending.size() ? child.input : -1, POLLOUT, 0}};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      std::fprintf(stderr, "exiftool gave no answer within %g s and was killed\n", kChildBoundSeconds);
      kill(child.pid, SIGKILL);
      return false;
    }
    int polled = poll(fds, 3, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (polled < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (polled == 0) continue;
    if (fds[2].revents & (POLLERR | POLLHUP)) return false;
    if (fds[2].revents & POLLOUT) {
      ssize_t n = send(child.input, pending.data() + written, pending.size() - written, MSG_NOSIGNAL);
      if (n < 0 && errno != EINTR && errno != EAGAIN) return false;
      if (n > 0) written += size_t(n);
    }
    for (int k = 0; k < 2; ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) (k == 0 ? outputOpen : errorsOpen) = false;
      else (k == 0 ? output : errors).append(buffer, size_t(n));
    }
  }
  return true;
}

int exitStatus(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + (WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0);
}

// A process of its own for one command, as the shell would start it.
ExiftoolResult runOnce(const std::vector<std::string>& arguments) {
  ExiftoolResult result;
  Child child = spawn(arguments, false);
  if (child.pid < 0) return result;
  exchange(child, "", result.output, result.errors, [] { return false; });
  int status = 0;
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {}
  closeFd(child.output);
  closeFd(child.errors);
  result.status = exitStatus(status);
  result.started = result.status != 127;
  return result;
}

// One argument as a line of exiftool's argument file, read back as the same word; "" when no line
// can say it. A plain line loses leading blanks, blanks around an assignment's "=" and a leading
// "#"; a C-string line ("#[CSTR]") keeps them, but escapes every "$" and "@".
std::string argumentLine(const std::string& word) {
  static const std::regex assignment(R"(^-[-:\w]+#?(\s+[-+<]?=|[-+<]?= ))");
  bool plain = !word.empty() && word[0] != '#' && !std::isspace(static_cast<unsigned char>(word[0])) &&
               !std::regex_search(word, assignment);
  if (word.find_first_of("\r\n") == std::string::npos && plain) return word + "\n";
  if (word.find_first_of("$@") != std::string::npos) return "";
  std::string line = "#[CSTR]";
  for (char c : word) {
    if (c == '\\') line += "\\\\";
    else if (c == '\n') line += "\\n";
    else if (c == '\r') line += "\\r";
    else if (c == '"') line += "\\\"";
    else line += c;
  }
  return line + "\n";
}

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The binary's kept-open exiftool.
class KeptOpen {
 public:
  ~KeptOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    stop();
  }

  ExiftoolResult run(const std::vector<std::string>& arguments) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counts_.queries;
    std::string request;
    for (const auto& word : arguments) {
      std::string line = argumentLine(word);
      if (line.empty()) return once(arguments);
      request += line;
    }
    if (!ensureStarted()) return once(arguments);
    const std::string serial = std::to_string(++serial_);
    const std::string ready = "{ready" + serial + "}\n", readyErrors = "{ready" + serial + " ";
    request += "-echo4\n{ready" + serial + " ${status}}\n-execute" + serial + "\n";
    ExiftoolResult result;
    // The start of the errors' last line when it is this query's marker (exiftool prints it, then
    // "{readyN}" on its output), npos until then.
    auto markerAt = [&]() -> size_t {
      if (!endsWith(result.errors, "}\n")) return std::string::npos;
      size_t start = result.errors.rfind('\n', result.errors.size() - 2);
      start = start == std::string::npos ? 0 : start + 1;
      return result.errors.compare(start, readyErrors.size(), readyErrors) == 0 ? start : std::string::npos;
    };
    auto whole = [&] { return endsWith(result.output, ready) && markerAt() != std::string::npos; };
    if (!exchange(child_, request, result.output, result.errors, whole)) {
      stop();
      result.started = false;
      return result;
    }
    result.output.resize(result.output.size() - ready.size());
    const size_t at = markerAt();
    result.status = std::atoi(result.errors.c_str() + at + readyErrors.size());
    result.errors.resize(at);
    result.started = true;
    return result;
  }

  ExiftoolCounts counts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return counts_;
  }

 private:
  ExiftoolResult once(const std::vector<std::string>& arguments) {
    ++counts_.processes;
    return runOnce(arguments);
  }

  // Started from this process's main thread (see spawn), and again if it ended; a forked child of
  // the binary, or a query from another thread before any from the main one, runs a process of its
  // own instead.
  bool ensureStarted() {
    if (child_.pid >= 0 && owner_ == getpid()) {
      int status = 0;
      if (waitpid(child_.pid, &status, WNOHANG) == 0) return true;
      child_.pid = -1;
      stop();
    }
    if (owner_ >= 0 && owner_ != getpid()) return false;
    if (syscall(SYS_gettid) != getpid()) return false;
    child_ = spawn({"-stay_open", "True", "-@", "-"}, true);
    if (child_.pid < 0) return false;
    owner_ = getpid();
    ++counts_.processes;
    return true;
  }

  void stop() {
    if (owner_ != getpid()) return;
    if (child_.pid >= 0) {
      static const char kEnd[] = "-stay_open\nFalse\n";
      if (send(child_.input, kEnd, sizeof kEnd - 1, MSG_NOSIGNAL) < 0) kill(child_.pid, SIGKILL);
    }
    closeFd(child_.input);
    closeFd(child_.output);
    closeFd(child_.errors);
    if (child_.pid >= 0) {
      while (waitpid(child_.pid, nullptr, 0) < 0 && errno == EINTR) {}
    }
    child_.pid = -1;
  }

  std::mutex mutex_;
  Child child_;
  pid_t owner_ = -1;
  unsigned long serial_ = 0;
  ExiftoolCounts counts_;
};

KeptOpen& keptOpen() {
  static KeptOpen instance;
  return instance;
}

}  // namespace

std::vector<std::string> exiftoolWords(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  auto refuse = [&](size_t at) {
    throw std::invalid_argument("exiftool arguments a shell would expand or redirect at " + std::to_string(at) + ": " +
                                std::string(line));
  };
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else if (c == '\'') {
      size_t end = line.find('\'', i + 1);
      if (end == std::string_view::npos) refuse(i);
      word.append(line.substr(i + 1, end - i - 1));
      i = end;
      inWord = true;
    } else if (c == '"') {
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] == '$' || line[i] == '`') refuse(i);
        if (line[i] == '\\' && i + 1 < line.size() && std::strchr("\"\\$`\n", line[i + 1])) ++i;
        word += line[i];
      }
      if (i >= line.size()) refuse(i);
      inWord = true;
    } else if (c == '\\') {
      if (i + 1 >= line.size()) refuse(i);
      word += line[++i];
      inWord = true;
    } else if (std::strchr("$`*?[]|&;<>(){}", c) || (c == '~' && !inWord)) {
      refuse(i);
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(word);
  return words;
}

ExiftoolResult exiftoolRun(const std::vector<std::string>& arguments) { return keptOpen().run(arguments); }

ExiftoolResult exiftoolRun(std::string_view commandLine) { return exiftoolRun(exiftoolWords(commandLine)); }

bool exiftoolInstalled() {
  ExiftoolResult version = exiftoolRun(std::vector<std::string>{"-ver"});
  return version.started && version.status == 0 && !version.output.empty();
}

ExiftoolCounts exiftoolCounts() { return keptOpen().counts(); }
