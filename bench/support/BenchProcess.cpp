// Child processes of the benchmarks: started with posix_spawn, timed from outside, their CPU time
// from the kernel's accounting, and this program's own workers reached by name.
#include "bench/support/BenchProcess.h"

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <unistd.h>

#include "bench/support/BenchSupport.h"
#include "platform/dispatch/DispatchShutdown.h"

extern char** environ;

namespace {

// The descriptor a worker writes its report on, named to it in this variable.
constexpr const char* kReportVariable = "CORV_BENCH_REPORT_FD";
constexpr const char* kWorkerOption = "--bench-worker";

std::map<std::string, BenchWorker>& workers() {
  static auto* all = new std::map<std::string, BenchWorker>;
  return *all;
}

double seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }

std::string readAll(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) out.append(buffer, size_t(n));
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  return out;
}

// Runs argv with an extra pipe for a worker's report when report is true.
BenchProcessResult spawn(const std::vector<std::string>& argv, const BenchProcessOptions& options, bool report) {
  BenchProcessResult result;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // A variable the options set replaces the inherited one (the C library reads the first of two).
  for (const auto& add : options.environment) {
    const std::string name = add.substr(0, add.find('=') + 1);
    std::erase_if(env, [&](const std::string& entry) { return entry.compare(0, name.size(), name) == 0; });
    env.push_back(add);
  }

  int outPipe[2] = {-1, -1}, reportPipe[2] = {-1, -1};
  if (options.keepOutput && pipe2(outPipe, O_CLOEXEC) != 0) return result;
  if (report) {
    if (pipe2(reportPipe, O_CLOEXEC) != 0) return result;
    // The worker's end keeps a fixed number, above the standard ones.
    env.push_back(std::string(kReportVariable) + "=9");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.keepOutput) posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  else posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (options.quietErrors) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (report) posix_spawn_file_actions_adddup2(&actions, reportPipe[1], 9);

  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  double started = benchWallSeconds();
  pid_t pid = -1;
  int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (options.keepOutput) close(outPipe[1]);
  if (report) close(reportPipe[1]);
  if (failed != 0) {
    std::fprintf(stderr, "bench: cannot start %s: %s\n", args[0], std::strerror(failed));
    if (options.keepOutput) close(outPipe[0]);
    if (report) close(reportPipe[0]);
    return result;
  }
  if (options.keepOutput) {
    result.output = readAll(outPipe[0]);
    close(outPipe[0]);
  }
  std::string reported;
  if (report) {
    reported = readAll(reportPipe[0]);
    close(reportPipe[0]);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
  result.wall = benchWallSeconds() - started;
  result.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.measured = result.wall;
  result.measuredCpu = result.cpu;
  const auto& accepted = options.acceptedStatus;
  result.ok = std::find(accepted.begin(), accepted.end(), result.status) != accepted.end();
  if (!result.ok) std::fprintf(stderr, "bench: %s exited with status %d\n", args[0], result.status);
  if (report && result.ok) {
    double s = 0, c = 0;
    if (std::sscanf(reported.c_str(), "seconds=%lf cpu=%lf", &s, &c) == 2) {
      result.measured = s;
      result.measuredCpu = c;
    } else {
      std::fprintf(stderr, "bench: worker %s reported nothing\n", argv.size() > 2 ? argv[2].c_str() : "?");
      result.ok = false;
    }
  }
  return result;
}

}  // namespace

BenchProcessResult benchRunProcess(const std::vector<std::string>& argv, const BenchProcessOptions& options) {
  return spawn(argv, options, false);
}

bool benchRegisterWorker(const std::string& name, BenchWorker worker) {
  workers()[name] = std::move(worker);
  return true;
}

BenchProcessResult benchRunWorker(const std::string& name, const std::vector<std::string>& arguments,
                                  const BenchProcessOptions& options) {
  std::vector<std::string> argv = {"/proc/self/exe", kWorkerOption, name};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return spawn(argv, options, true);
}

double benchInstructions(const std::vector<std::string>& argv, const BenchProcessOptions& options) {
  if (access("/usr/bin/valgrind", X_OK) != 0) return 0;
  std::string log = benchMakeFolder("corv-callgrind");
  std::vector<std::string> traced = {"/usr/bin/valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                     "--log-file=" + log + "/log"};
  traced.insert(traced.end(), argv.begin(), argv.end());
  BenchProcessOptions quiet = options;
  quiet.keepOutput = false;
  quiet.quietErrors = true;
  bool ran = benchRunProcess(traced, quiet).ok;
  double count = 0;
  std::ifstream in(log + "/log");
  for (std::string line; ran && std::getline(in, line);) {
    auto at = line.find("Collected : ");
    if (at == std::string::npos) continue;
    std::string digits;
    for (char c : line.substr(at + 12))
      if (c >= '0' && c <= '9') digits += c;
    if (!digits.empty()) count = std::stod(digits);
  }
  benchRemoveTree(log);
  return count;
}

double benchWorkerInstructions(const std::string& name, const std::vector<std::string>& arguments,
                               const BenchProcessOptions& options) {
  // The program by its own path: under valgrind /proc/self/exe would name valgrind's tool.
  std::error_code error;
  std::vector<std::string> argv = {std::filesystem::read_symlink("/proc/self/exe", error).string(), kWorkerOption,
                                   name};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return error ? 0 : benchInstructions(argv, options);
}

void benchReport(double seconds, double cpuSeconds) {
  const char* fd = std::getenv(kReportVariable);
  if (fd == nullptr) return;
  char line[128];
  int n = std::snprintf(line, sizeof line, "seconds=%.9f cpu=%.9f\n", seconds, cpuSeconds);
  if (write(std::atoi(fd), line, size_t(n)) != n) std::fprintf(stderr, "bench: cannot report\n");
}

double benchWallSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double benchCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

double benchThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void benchSkipMissingInput(benchmark::State& state, const std::string& what) {
  state.SkipWithError((kBenchMissingInput + what).c_str());
}

bool benchIsMissingInput(const std::string& errorMessage) { return errorMessage.starts_with(kBenchMissingInput); }

std::string benchMissingTool(const std::vector<std::string>& tools) {
  for (const std::string& tool : tools)
    if (access(tool.c_str(), X_OK) != 0) return tool;
  return {};
}

bool benchRecord(benchmark::State& state, const BenchProcessResult& result, double* cpuTotal) {
  if (!result.ok) {
    state.SkipWithError("the child process failed (its errors are in the log)");
    return false;
  }
  state.SetIterationTime(result.measured);
  *cpuTotal += result.measuredCpu;
  return true;
}

void benchFinishCpu(benchmark::State& state, double cpuTotal) {
  state.counters["cpu_s"] = benchmark::Counter(cpuTotal, benchmark::Counter::kAvgIterations);
}

std::vector<std::string> benchWithPeak(std::vector<std::string> argv, const std::string& peakFile) {
  if (access("/usr/bin/time", X_OK) != 0) return argv;
  argv.insert(argv.begin(), {"/usr/bin/time", "-f", "%M", "-o", peakFile});
  return argv;
}

bool benchRecordPeak(benchmark::State& state, const std::string& peakFile) {
  std::FILE* in = std::fopen(peakFile.c_str(), "r");
  if (!in) return false;
  double kib = 0;
  const bool read = std::fscanf(in, "%lf", &kib) == 1 && kib > 0;
  std::fclose(in);
  if (!read) return false;
  auto found = state.counters.find("peak_mib");
  const double earlier = found == state.counters.end() ? 0 : found->second.value;
  state.counters["peak_mib"] = benchmark::Counter(std::max(earlier, kib / 1024));
  return true;
}

std::string benchApplicationPath() { return benchBesideProgram(CORV_BENCH_APPLICATION); }

std::string benchMakeFolder(const std::string& prefix) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) {
    std::fprintf(stderr, "bench: cannot make a folder %s\n", pattern.c_str());
    std::exit(1);
  }
  return buffer.data();
}

void benchRemoveTree(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

bool benchCopyTree(const std::string& from, const std::string& to) {
  std::error_code error;
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, error);
  return !error;
}

// The programs' entry: a worker when asked for one, the benchmarks otherwise.
namespace {

// A benchmark program that crashes says where on its error output (which scripts/bench shows when a
// program fails), then ends by the same signal. The stack is written without allocating.
void reportCrash(int signal) {
  const char* name = strsignal(signal);
  (void)!write(STDERR_FILENO, "bench: crashed with ", 20);
  (void)!write(STDERR_FILENO, name, std::strlen(name));
  (void)!write(STDERR_FILENO, "\n", 1);
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

void reportCrashes() {
  // The first call loads what the unwinder needs, which a signal handler must not do.
  void* frame = nullptr;
  backtrace(&frame, 1);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, reportCrash);
}

// The display reporter, which also notes every row that ended with an error other than a missing
// input: such a row's check or run failed, and so does the program.
class FailedRows : public benchmark::BenchmarkReporter {
 public:
  explicit FailedRows(benchmark::BenchmarkReporter* shown) : shown_(shown) {}
  bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.error_occurred && !benchIsMissingInput(run.error_message))
        failed_.push_back(run.benchmark_name() + ": " + run.error_message);
    shown_->ReportRuns(runs);
  }
  void Finalize() override { shown_->Finalize(); }
  const std::vector<std::string>& failed() const { return failed_; }

 private:
  benchmark::BenchmarkReporter* shown_;  // the library's own, which it keeps
  std::vector<std::string> failed_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], kWorkerOption) == 0) {
    auto found = workers().find(argv[2]);
    if (found == workers().end()) {
      std::fprintf(stderr, "bench: no worker %s\n", argv[2]);
      return 2;
    }
    return found->second(std::vector<std::string>(argv + 3, argv + argc));
  }
  reportCrashes();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // What the benchmarks run in this process (the SDKs' preferences and stores, the script runtime's
  // monitor) and the processes they start without a home of their own write into a home made for
  // this run, never into the user's own (~/.corvantis), unless CORV_HOME names one.
  std::string home;
  if (const char* chosen = std::getenv("CORV_HOME"); chosen == nullptr || *chosen == '\0') {
    home = benchMakeFolder("corv-bench-home");
    setenv("CORV_HOME", home.c_str(), 1);
  }
  FailedRows reporter(benchmark::CreateDefaultDisplayReporter());
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The process ends as the application does: the work the benchmarks left on the queues runs now
  // (the monitor's sample written a moment after a script's last log line, say), then the workers
  // stop, so that no block runs while the static objects it uses are destroyed.
  DispatchDrainAllAndStop();
  benchmark::Shutdown();
  if (!home.empty()) benchRemoveTree(home);
  for (const std::string& row : reporter.failed()) std::fprintf(stderr, "bench: failed: %s\n", row.c_str());
  return reporter.failed().empty() ? 0 : 1;
}
