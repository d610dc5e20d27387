// The crash children's server: started once, it forks each crash child from a state in which the
// test program has only been loaded and started (no test has run, no handler is installed, one
// thread), which is the state a child started anew is in when its scenario begins.
#include "CrashChildServer.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <signal.h>
#include <unistd.h>

#include "CrashTestSupport.h"

extern char** environ;

namespace {

// The server's end of its channel, at a number the test program is unlikely to hold.
constexpr int kChannel = 200;
constexpr const char* kServerVariable = "CORV_CRASH_CHILD_SERVER";

bool receiveAll(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// MSG_NOSIGNAL: a server or test program that has gone away is an error here, not a SIGPIPE.
bool sendAll(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t sent = send(fd, bytes, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}

using Values = std::map<std::string, std::string>;

Values environmentValues() {
  Values values;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text(*entry);
    size_t equals = text.find('=');
    if (equals != std::string::npos) values[text.substr(0, equals)] = text.substr(equals + 1);
  }
  return values;
}

// Values that only the loader's or the sanitizers' start reads: a forked child keeps those the
// server started with, whatever its environment says afterwards.
Values readAtStart(const Values& values) {
  Values read;
  for (const auto& [name, value] : values) {
    if (name.rfind("LD_", 0) == 0 || name.rfind("MALLOC_", 0) == 0 || name == "GLIBC_TUNABLES" ||
        (name.size() > 12 && name.compare(name.size() - 12, 12, "SAN_OPTIONS") == 0))
      read[name] = value;
  }
  return read;
}

struct Server {
  pid_t pid = -1;
  int channel = -1;
  bool unusable = false;
  Values startValues;
};
std::mutex serverMutex;
Server server;

void stopServer() {
  if (server.channel >= 0) close(server.channel);
  if (server.pid > 0) {
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
  }
  server = Server{};
  server.unusable = true;
}

bool startServer() {
  // A crash child's parent ends as soon as it has forked it, so that the child comes to this
  // process, the nearest ancestor that takes orphans, and is its own to wait for.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  Values values = environmentValues();
  values["ASAN_OPTIONS"] = kChildSanitizerOptions;
  values[kServerVariable] = "1";
  std::vector<std::string> entries;
  for (const auto& [name, value] : values) entries.push_back(name + "=" + value);
  std::vector<char*> environment;
  for (std::string& entry : entries) environment.push_back(entry.data());
  environment.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=CrashChild.Run";
  char* argv[] = {self, filter, nullptr};
  pid_t pid = fork();
  if (pid == 0) {
    // Only calls safe after a fork of a threaded program until the new program starts.
    if (dup2(ends[1], kChannel) != kChannel || fcntl(kChannel, F_SETFD, 0) != 0) _exit(127);
    int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 1);  // the test framework's lines; errors still reach the test's log
    execve(self, argv, environment.data());
    _exit(127);
  }
  close(ends[1]);
  char hello = 0;
  if (pid < 0 || !receiveAll(ends[0], &hello, 1) || hello != 'Y') {
    close(ends[0]);
    if (pid > 0) waitpid(pid, nullptr, 0);
    return false;
  }
  server.pid = pid;
  server.channel = ends[0];
  server.startValues = readAtStart(values);
  return true;
}

size_t threadCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  size_t count = 0;
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(tasks);
  return count;
}

// In the new child: the request's environment and output, then the scenario, which ends it.
[[noreturn]] void becomeCrashChild(const std::string& request,
                                   void (*run)(const std::string& scenario, const std::string& folder)) {
  std::vector<std::string> fields;
  for (size_t start = 0; start < request.size();) {
    size_t end = request.find('\0', start);
    if (end == std::string::npos) end = request.size();
    fields.push_back(request.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() < 2) _exit(126);
  clearenv();
  for (size_t i = 2; i < fields.size(); ++i) {
    size_t equals = fields[i].find('=');
    if (equals != std::string::npos)
      setenv(fields[i].substr(0, equals).c_str(), fields[i].substr(equals + 1).c_str(), 1);
  }
  int log = open((fields[1] + "/child.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (log >= 0) {
    dup2(log, 1);
    dup2(log, 2);
    close(log);
  }
  run(fields[0], fields[1]);
  _exit(92);
}

// A fresh child for the request, whose parent ends at once; its process id, or -1.
pid_t forkCrashChild(const std::string& request, void (*run)(const std::string&, const std::string&)) {
  int handOver[2];
  if (pipe2(handOver, O_CLOEXEC) != 0) return -1;
  pid_t middle = fork();
  if (middle == 0) {
    pid_t child = fork();
    if (child == 0) {
      close(handOver[0]);
      close(handOver[1]);
      close(kChannel);
      becomeCrashChild(request, run);
    }
    _exit(write(handOver[1], &child, sizeof child) == static_cast<ssize_t>(sizeof child) ? 0 : 1);
  }
  close(handOver[1]);
  pid_t child = -1;
  if (middle < 0 || !receiveAll(handOver[0], &child, sizeof child)) child = -1;
  close(handOver[0]);
  // Once the middle process is waited for, the child has come to the test program.
  if (middle > 0) waitpid(middle, nullptr, 0);
  return child;
}

}  // namespace

pid_t startCrashChildThroughServer(const std::string& scenario, const std::string& folder,
                                   const ChildEnvironment& environment) {
  Values values = environmentValues();
  values["CORV_CRASH_SCENARIO"] = scenario;
  values["CORV_CRASH_DIR"] = folder;
  values["ASAN_OPTIONS"] = kChildSanitizerOptions;
  for (const auto& [name, value] : environment) values[name] = value;

  std::lock_guard<std::mutex> lock(serverMutex);
  if (server.unusable) return -1;
  if (server.pid < 0 && !startServer()) {
    server.unusable = true;
    return -1;
  }
  if (readAtStart(values) != server.startValues) return -1;
  std::string request = scenario + '\0' + folder;
  for (const auto& [name, value] : values) request += '\0' + name + "=" + value;
  auto size = static_cast<uint32_t>(request.size());
  pid_t child = -1;
  if (!sendAll(server.channel, &size, sizeof size) || !sendAll(server.channel, request.data(), request.size()) ||
      !receiveAll(server.channel, &child, sizeof child)) {
    stopServer();
    return -1;
  }
  return child;
}

bool crashChildrenComeFromTheServer() {
  std::lock_guard<std::mutex> lock(serverMutex);
  return server.pid > 0;
}

bool isCrashChildServer() { return std::getenv(kServerVariable) != nullptr; }

void serveCrashChildren(void (*run)(const std::string& scenario, const std::string& folder)) {
  // A fork keeps only the thread that forks: a server with more threads than its own would give
  // its children a state no program started anew has, so it declines and children start anew.
  char hello = threadCount() == 1 ? 'Y' : 'N';
  if (!sendAll(kChannel, &hello, 1) || hello != 'Y') _exit(0);
  for (;;) {
    uint32_t size = 0;
    if (!receiveAll(kChannel, &size, sizeof size)) _exit(0);  // the test program has ended
    std::string request(size, '\0');
    if (!receiveAll(kChannel, request.data(), size)) _exit(0);
    pid_t child = forkCrashChild(request, run);
    if (!sendAll(kChannel, &child, sizeof child)) _exit(0);
  }
}
