// Reads each thread's state from /proc/self/task and each child's from /proc/<pid>/stat.
#include "platform/dispatch/ProcessActivity.h"

#include <sys/syscall.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// The state letter in a /proc stat file's text: the field after the command name's closing
// parenthesis (the name itself may hold parentheses and spaces). 0 when it is not there.
char stateIn(char* text, ssize_t length) {
  if (length <= 0) return 0;
  text[length] = 0;
  const char* close = std::strrchr(text, ')');
  if (!close || close[1] != ' ' || close[2] == 0) return 0;
  return close[2];
}

// The state letter of a /proc stat file, 0 when it cannot be read.
char stateOf(const std::string& statPath) {
  int file = ::open(statPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return 0;
  char buffer[512];
  char state = stateIn(buffer, ::read(file, buffer, sizeof buffer - 1));
  ::close(file);
  return state;
}

std::string threadStatPath(long thread) { return "/proc/self/task/" + std::to_string(thread) + "/stat"; }

// Sleeping or stopped: nothing it does can move on until something wakes it.
bool asleep(char state) {
  return state == 'S' || state == 'T' || state == 't' || state == 'Z' || state == 'X' || state == 'I';
}

// Every child process of one thread is asleep (or there is none).
bool childrenAsleep(const std::string& taskPath) {
  FILE* file = std::fopen((taskPath + "/children").c_str(), "re");
  if (!file) return true;  // a kernel without the list: the threads alone decide
  bool quiet = true;
  long pid;
  while (quiet && std::fscanf(file, "%ld", &pid) == 1) {
    quiet = asleep(stateOf("/proc/" + std::to_string(pid) + "/stat"));
  }
  std::fclose(file);
  return quiet;
}

}  // namespace

long ProcessActivity::currentThread() { return ::syscall(SYS_gettid); }

ProcessActivity::ThreadStates::~ThreadStates() {
  for (auto& [thread, file] : files_) ::close(file);
}

bool ProcessActivity::ThreadStates::runnable(long thread) {
  char buffer[512];
  auto kept = files_.find(thread);
  if (kept != files_.end()) {
    // The kernel writes the file afresh at each read from its start.
    char state = stateIn(buffer, ::pread(kept->second, buffer, sizeof buffer - 1, 0));
    if (state != 0) return state == 'R';
    ::close(kept->second);  // the thread has ended; its id may name a newer thread now
    files_.erase(kept);
  }
  int file = ::open(threadStatPath(thread).c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return false;
  files_.emplace(thread, file);
  return stateIn(buffer, ::pread(file, buffer, sizeof buffer - 1, 0)) == 'R';
}

void ProcessActivity::ThreadStates::keepOnly(const std::vector<long>& threads) {
  for (auto kept = files_.begin(); kept != files_.end();) {
    if (std::find(threads.begin(), threads.end(), kept->first) != threads.end()) {
      ++kept;
    } else {
      ::close(kept->second);
      kept = files_.erase(kept);
    }
  }
}

bool ProcessActivity::othersAsleep() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (!tasks) return false;
  const long self = ::syscall(SYS_gettid);
  bool quiet = true;
  while (quiet) {
    dirent* entry = ::readdir(tasks);
    if (!entry) break;
    if (entry->d_name[0] == '.') continue;
    std::string taskPath = std::string("/proc/self/task/") + entry->d_name;
    if (std::strtol(entry->d_name, nullptr, 10) != self) quiet = asleep(stateOf(taskPath + "/stat"));
    if (quiet) quiet = childrenAsleep(taskPath);
  }
  ::closedir(tasks);
  return quiet;
}
