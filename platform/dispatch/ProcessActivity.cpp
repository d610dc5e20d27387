// Reads each thread's state from /proc/self/task and each child's from /proc/<pid>/stat.
#include "platform/dispatch/ProcessActivity.h"

#include <sys/syscall.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

namespace {

// The state letter of a /proc stat file: the field after the command name's closing parenthesis
// (the name itself may hold parentheses and spaces). 0 when it cannot be read.
char stateOf(const std::string& statPath) {
  FILE* file = std::fopen(statPath.c_str(), "re");
  if (!file) return 0;
  char buffer[512];
  size_t length = std::fread(buffer, 1, sizeof buffer - 1, file);
  std::fclose(file);
  buffer[length] = 0;
  const char* close = std::strrchr(buffer, ')');
  if (!close || close[1] != ' ' || close[2] == 0) return 0;
  return close[2];
}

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

bool ProcessActivity::threadRunnable(long thread) {
  return stateOf("/proc/self/task/" + std::to_string(thread) + "/stat") == 'R';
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
