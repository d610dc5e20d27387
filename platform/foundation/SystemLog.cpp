// The console log.
#include "platform/foundation/SystemLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/DeviceSettings.h"

namespace {
std::mutex gLogMutex;
SystemLog::Sink gSink;

std::string stamp() { return UTCStamp(Clock::now(), UTCStampStyle::Milliseconds); }

// The process's identifier for the lines' prefix, asked of the kernel once per process (a job logs a
// line per photo) and again in a child made by fork.
std::atomic<pid_t> gPid{0};

pid_t processId() {
  pid_t pid = gPid.load(std::memory_order_relaxed);
  if (pid != 0) return pid;
  // (A function's static, not the C library's once: that wakes possible waiters with a system call.)
  [[maybe_unused]] static const int watchForks = ::pthread_atfork(nullptr, nullptr, [] { gPid.store(0); });
  pid = ::getpid();
  gPid.store(pid, std::memory_order_relaxed);
  return pid;
}
}  // namespace

void SystemLog::log(const std::string& message) {
  Sink sink;
  {
    std::lock_guard lock(gLogMutex);
    sink = gSink;
  }
  // Called outside the lock so that a sink may log or swap sinks itself.
  if (sink) {
    sink(message);
    return;
  }
  std::string prefix = stamp() + " " + DeviceSettings::current().processName + "[" + std::to_string(processId()) + "] ";
  std::string line = prefix + message + "\n";
  std::lock_guard lock(gLogMutex);
  fwrite(line.data(), 1, line.size(), stderr);
  fflush(stderr);
}

void SystemLog::logf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  log(text);
}

SystemLog::Sink SystemLog::setSink(Sink sink) {
  std::lock_guard lock(gLogMutex);
  Sink previous = std::move(gSink);
  gSink = std::move(sink);
  return previous;
}

struct SystemLog::Capture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

SystemLog::Capture::Capture() : state_(std::make_shared<State>()) {
  auto state = state_;
  previous_ = setSink([state](const std::string& line) {
    std::lock_guard lock(state->mutex);
    state->lines.push_back(line);
  });
}

SystemLog::Capture::~Capture() { setSink(std::move(previous_)); }

std::vector<std::string> SystemLog::Capture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool SystemLog::Capture::contains(const std::string& fragment) const {
  std::lock_guard lock(state_->mutex);
  for (const auto& l : state_->lines)
    if (l.find(fragment) != std::string::npos) return true;
  return false;
}
