// The fork server: started once, it forks each child from a state in which the test program has
// only been loaded and started (no other test has run, one thread), which is the state a child
// started anew is in when its entry test begins.
#include "tests/support/ForkServer.h"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <signal.h>
#include <tuple>
#include <unistd.h>

extern char** environ;

namespace {

// The server's end of its channel, at a number the test program is unlikely to hold.
constexpr int kChannel = 200;
constexpr size_t kMostDescriptors = 8;
constexpr const char* kServerVariable = "CORV_FORK_SERVER";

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

// Values that only the loader's, the allocator's or the sanitizers' start reads: a forked child
// keeps those the server started with, whatever its environment says afterwards.
Values readAtStart(const Values& values) {
  Values read;
  for (const auto& [name, value] : values) {
    if (name.rfind("LD_", 0) == 0 || name.rfind("MALLOC_", 0) == 0 || name == "GLIBC_TUNABLES" ||
        name.ends_with("SAN_OPTIONS"))
      read[name] = value;
  }
  return read;
}

// The child's environment: this process's own with the child's values on top.
Values childValues(const TestProgramChild& child) {
  Values values = environmentValues();
  for (const auto& [name, value] : child.environment) values[name] = value;
  return values;
}

// Environment entries ("NAME=value") and the pointers execve takes, made before a fork.
struct ExecEnvironment {
  std::vector<std::string> entries;
  std::vector<char*> pointers;
  explicit ExecEnvironment(const Values& values) {
    for (const auto& [name, value] : values) entries.push_back(name + "=" + value);
    for (std::string& entry : entries) pointers.push_back(entry.data());
    pointers.push_back(nullptr);
  }
};

// Puts each from[i] at to[i], wherever the numbers meet (from one of them to another's place):
// each goes to a free high number first. Only calls safe after a fork of a threaded program.
bool placeDescriptors(const int* from, const int* to, size_t count) {
  int moved[kMostDescriptors];
  for (size_t i = 0; i < count; ++i)
    if ((moved[i] = fcntl(from[i], F_DUPFD_CLOEXEC, 1000)) < 0) return false;
  for (size_t i = 0; i < count; ++i)
    if (dup2(moved[i], to[i]) != to[i]) return false;  // without close-on-exec at its place
  for (size_t i = 0; i < count; ++i) close(moved[i]);
  return true;
}

struct Server {
  pid_t pid = -1;
  int channel = -1;
  bool unusable = false;
  std::string entryTest;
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

// The program (this one) running entryTest with --gtest_filter, from a fork of this process.
struct ProgramArguments {
  std::string self = "/proc/self/exe";
  std::string filter;
  char* argv[3];
  explicit ProgramArguments(const std::string& entryTest) : filter("--gtest_filter=" + entryTest) {
    argv[0] = self.data();
    argv[1] = filter.data();
    argv[2] = nullptr;
  }
};

bool startServer(const TestProgramChild& first) {
  // A child's parent in the server ends as soon as it has forked it, so that the child comes to
  // this process, the nearest ancestor that takes orphans, and is its own to wait for.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return false;
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
  Values values = environmentValues();
  for (const auto& [name, value] : readAtStart(childValues(first))) values[name] = value;
  values[kServerVariable] = "1";
  ExecEnvironment environment(values);
  ProgramArguments program(first.entryTest);
  const char* path = program.self.c_str();
  char** argv = program.argv;
  char** envp = environment.pointers.data();
  pid_t pid = fork();
  if (pid == 0) {
    // Only calls safe after a fork of a threaded program until the new program starts. The server
    // keeps no descriptor of the test program but its output: a pipe end it held would never close.
    if (dup2(ends[1], kChannel) != kChannel || fcntl(kChannel, F_SETFD, 0) != 0) _exit(127);
    int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, 1);  // the test framework's lines; errors still reach the test's log
    close_range(3, kChannel - 1, 0);
    close_range(kChannel + 1, ~0U, 0);
    execve(path, argv, envp);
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
  server.entryTest = first.entryTest;
  server.startValues = readAtStart(values);
  return true;
}

// The request: its size, then the descriptors' numbers in the child ("3,1,2"), then the
// environment entries, each ended by a zero byte; the descriptors go with the size's bytes.
bool sendRequest(const TestProgramChild& child, const Values& values) {
  std::string numbers;
  std::vector<int> descriptors;
  for (const auto& [descriptor, number] : child.descriptors) {
    numbers += (numbers.empty() ? "" : ",") + std::to_string(number);
    descriptors.push_back(descriptor);
  }
  std::string request = numbers + '\0';
  for (const auto& [name, value] : values) request += name + "=" + value + '\0';
  auto size = static_cast<uint32_t>(request.size());
  iovec part{&size, sizeof size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)] = {};
  if (!descriptors.empty()) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
  }
  ssize_t sent;
  do sent = sendmsg(server.channel, &message, MSG_NOSIGNAL);
  while (sent < 0 && errno == EINTR);
  if (sent <= 0) return false;
  return sendAll(server.channel, reinterpret_cast<const char*>(&size) + sent,
                 sizeof size - static_cast<size_t>(sent)) &&
         sendAll(server.channel, request.data(), request.size());
}

pid_t startThroughServer(const TestProgramChild& child, const Values& values) {
  std::lock_guard<std::mutex> lock(serverMutex);
  if (server.unusable) return -1;
  if (server.pid < 0 && !startServer(child)) {
    server.unusable = true;
    return -1;
  }
  if (child.entryTest != server.entryTest || readAtStart(values) != server.startValues) return -1;
  pid_t pid = -1;
  if (!sendRequest(child, values) || !receiveAll(server.channel, &pid, sizeof pid)) {
    stopServer();
    return -1;
  }
  return pid;
}

// The program started anew for the child.
pid_t startAnew(const TestProgramChild& child, const Values& values) {
  ExecEnvironment environment(values);
  ProgramArguments program(child.entryTest);
  int from[kMostDescriptors], to[kMostDescriptors];
  for (size_t i = 0; i < child.descriptors.size(); ++i) std::tie(from[i], to[i]) = child.descriptors[i];
  const size_t count = child.descriptors.size();
  const char* path = program.self.c_str();
  char** argv = program.argv;
  char** envp = environment.pointers.data();
  pid_t pid = fork();
  if (pid == 0) {
    if (!placeDescriptors(from, to, count)) _exit(127);
    execve(path, argv, envp);
    _exit(127);
  }
  return pid;
}

// A request as the server receives it: its bytes and the descriptors that came with them.
struct Request {
  std::string bytes;
  std::vector<int> descriptors;
};

bool receiveRequest(Request* request) {
  uint32_t size = 0;
  iovec part{&size, sizeof size};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMostDescriptors)];
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got;
  do got = recvmsg(kChannel, &message, MSG_CMSG_CLOEXEC);
  while (got < 0 && errno == EINTR);
  if (got <= 0) return false;  // the test program has ended
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    request->descriptors.resize(count);
    std::memcpy(request->descriptors.data(), CMSG_DATA(header), count * sizeof(int));
  }
  if (!receiveAll(kChannel, reinterpret_cast<char*>(&size) + got, sizeof size - static_cast<size_t>(got))) return false;
  request->bytes.assign(size, '\0');
  return receiveAll(kChannel, request->bytes.data(), size);
}

// In the new child: the request's environment and descriptors, then the entry test's work.
[[noreturn]] void becomeChild(const Request& request, int (*run)()) {
  close(kChannel);
  std::vector<std::string> fields;
  for (size_t start = 0; start < request.bytes.size();) {
    size_t end = request.bytes.find('\0', start);
    if (end == std::string::npos) end = request.bytes.size();
    fields.push_back(request.bytes.substr(start, end - start));
    start = end + 1;
  }
  std::vector<int> numbers;
  for (size_t start = 0; !fields.empty() && start < fields[0].size();) {
    size_t end = fields[0].find(',', start);
    if (end == std::string::npos) end = fields[0].size();
    numbers.push_back(std::atoi(fields[0].substr(start, end - start).c_str()));
    start = end + 1;
  }
  if (numbers.size() != request.descriptors.size() ||
      !placeDescriptors(request.descriptors.data(), numbers.data(), numbers.size()))
    _exit(126);
  for (int descriptor : request.descriptors)
    if (std::find(numbers.begin(), numbers.end(), descriptor) == numbers.end()) close(descriptor);
  clearenv();
  for (size_t i = 1; i < fields.size(); ++i) {
    size_t equals = fields[i].find('=');
    if (equals != std::string::npos)
      setenv(fields[i].substr(0, equals).c_str(), fields[i].substr(equals + 1).c_str(), 1);
  }
  std::exit(run());
}

// A fresh child for the request, whose parent ends at once; its process id, or -1.
pid_t forkChild(const Request& request, int (*run)()) {
  int handOver[2];
  if (pipe2(handOver, O_CLOEXEC) != 0) return -1;
  pid_t middle = forkWithOneThread();
  if (middle == 0) {
    pid_t child = forkWithOneThread();
    if (child == 0) {
      close(handOver[0]);
      close(handOver[1]);
      becomeChild(request, run);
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

pid_t startTestProgramChild(const TestProgramChild& child) {
  if (child.descriptors.size() > kMostDescriptors) return -1;
  Values values = childValues(child);
  pid_t served = child.anew ? -1 : startThroughServer(child, values);
  return served > 0 ? served : startAnew(child, values);
}

bool childrenComeFromTheForkServer() {
  std::lock_guard<std::mutex> lock(serverMutex);
  return server.pid > 0;
}

bool hasOneThread() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return false;
  size_t count = 0;
  while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.' ? 1 : 0;
  closedir(tasks);
  return count == 1;
}

pid_t forkWithOneThread() {
  if (!hasOneThread()) {
    errno = EDEADLK;
    return -1;
  }
  return fork();
}

bool isForkServer() { return std::getenv(kServerVariable) != nullptr; }

void serveForkedChildren(int (*run)()) {
  // A fork keeps only the thread that forks: a server with more threads than its own would give
  // its children a state no program started anew has, so it declines and children start anew.
  char hello = hasOneThread() ? 'Y' : 'N';
  // Nothing the test framework printed so far goes on into a child's output.
  std::fflush(nullptr);
  if (!sendAll(kChannel, &hello, 1) || hello != 'Y') _exit(0);
  for (;;) {
    Request request;
    if (!receiveRequest(&request)) _exit(0);
    pid_t child = forkChild(request, run);
    for (int descriptor : request.descriptors) close(descriptor);
    if (!sendAll(kChannel, &child, sizeof child)) _exit(0);
  }
}
