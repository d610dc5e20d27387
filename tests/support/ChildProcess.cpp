// Bounded waits for a test's children, the fork of a one-thread process and the fresh start of a
// test.
#include "tests/support/ChildProcess.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Marks the fresh start of a test, by the test's full name.
constexpr const char* kFreshTestVariable = "CORV_FRESH_TEST";

// Duration_cast is needed because fractional seconds don't convert implicitly to the clock's
// ticks. The clock is steady, so setting the system time moves no deadline.
Clock::time_point deadlineAfter(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Decodes a wait status. The exit code and the signal number are each read only under their own
// flag: exit(3) gives exited, status 3, signal 0, and a SIGKILL gives signaled, signal 9, status
// -1.
ChildEnding endingOf(int status) {
  ChildEnding ending;
  ending.exited = WIFEXITED(status);
  ending.status = ending.exited ? WEXITSTATUS(status) : -1;
  ending.signaled = WIFSIGNALED(status);
  ending.signal = ending.signaled ? WTERMSIG(status) : 0;
  return ending;
}

// "0.2", "300": a bound as a failure message gives it.
std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// Suite and name joined by a dot, or an empty string when no test is running.
std::string currentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info ? std::string(info->test_suite_name()) + "." + info->name() : std::string();
}

std::string contentsOf(int fd) {
  std::string text;
  char buffer[4096];
  // Reading starts at the file's offset, which writes through a descriptor sharing it leave at the
  // end.
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

}  // namespace

std::string ChildEnding::describe() const {
  // Comes first because an ending that timed out has neither exited nor signaled set.
  if (timedOut) return "killed when it outlived its bound";
  if (exited) return "exited with " + std::to_string(status);
  if (signaled) return "ended by signal " + std::to_string(signal);
  return "not started";
}

ChildEnding waitForChildWithin(pid_t pid, const std::string& what, double boundSeconds, int progressFile) {
  if (pid < 0) {
    ADD_FAILURE() << "no child could be started for " << what;
    return ChildEnding{};
  }
  auto deadline = deadlineAfter(boundSeconds);
  off_t reported = 0;  // the progress file's size when the bound last started
  int status = 0;
  // Polls with pauses of 1, 2, 4 ms and so on up to 50 ms, so a short child is noticed quickly and
  // a long one costs little.
  for (useconds_t pause = 1000;; pause = std::min<useconds_t>(pause * 2, 50000)) {
    struct stat progress;
    // Only growth past the largest size seen restarts the bound; rewriting bytes in place doesn't
    // count.
    if (progressFile >= 0 && fstat(progressFile, &progress) == 0 && progress.st_size > reported) {
      reported = progress.st_size;
      deadline = deadlineAfter(boundSeconds);
    }
    // Asked before the deadline is checked, so a child that has already ended is reported by its
    // real ending even when the bound has passed.
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return endingOf(status);
    if (done < 0 && errno != EINTR) {
      ADD_FAILURE() << "lost the child of " << what << " (errno " << errno << ")";
      return ChildEnding{};
    }
    if (Clock::now() >= deadline) break;
    usleep(pause);
  }
  kill(pid, SIGKILL);
  // SIGKILL can't be caught, so this blocking wait ends soon. It reaps the child, which would
  // otherwise stay a zombie.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  ADD_FAILURE() << "waited " << secondsText(boundSeconds) << " s" << (progressFile >= 0 ? " of silence" : "") << " for "
                << what << " and killed the child";
  ChildEnding ending;
  ending.timedOut = true;
  return ending;
}

bool readWithin(int fd, void* data, size_t size, const std::string& what, double boundSeconds) {
  const auto deadline = deadlineAfter(boundSeconds);
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    // The deadline covers the whole read, so bytes trickling in don't extend it. Less than a whole
    // millisecond left counts as none.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      ADD_FAILURE() << "waited " << secondsText(boundSeconds) << " s for " << what;
      return false;
    }
    pollfd ready{fd, POLLIN, 0};
    // Slices of at most a second keep the value within poll's int. A slice that runs out, or a
    // signal, goes back to the deadline check.
    int polled = poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (polled < 0 && errno != EINTR) return false;
    if (polled <= 0) continue;
    ssize_t got = read(fd, bytes, size);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero is the end of the stream, with bytes still owed.
    if (got <= 0) return false;
    // A short read is continued: of 8 bytes wanted, 3 received leave 5 to ask for.
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool testRanInAFreshProcess() {
  const std::string name = currentTestName();
  const char* fresh = std::getenv(kFreshTestVariable);
  // The name must match, so a variable set for one test doesn't make another believe it is in its
  // own fresh start.
  if (fresh != nullptr && name == fresh) return false;
  // A fork server never runs a test's fresh start: it declines, and the start is made anew.
  if (isForkServer()) std::_Exit(0);
  int output = memfd_create("fresh-test-output", MFD_CLOEXEC);
  if (output < 0) {
    ADD_FAILURE() << "no output file for the fresh start of " << name;
    return true;
  }
  // Standard output and standard error share one file, so a failure shows both and either one
  // counts as progress.
  TestProgramChild child{name, {{kFreshTestVariable, name}}, {{output, 1}, {output, 2}}};
  child.anew = true;
  ChildEnding ending =
      waitForChildWithin(startTestProgramChild(child), "the fresh start of " + name, kChildBoundSeconds, output);
  // Also reached after a timeout or a failed start, where exitedWith(0) is false, so the output
  // gathered so far is still shown.
  if (!ending.exitedWith(0))
    ADD_FAILURE() << "the fresh start of " << name << " " << ending.describe() << ":\n" << contentsOf(output);
  close(output);
  return true;
}
