// Event-editing programs a hostile or careless configuration author could write, read from
// ScriptBench.programs beside this file. Each program's setup runs first, one event per statement,
// so that what it keeps in global variables carries over as it does from event to event on a
// device, and each setup statement is timed as the event it is; then its event body runs as an
// edit callback on a few events, each until it ends or the run's bounds stop it. Reports per
// program the worst CPU time of one event (setup statements included, with the collection that
// follows each), the peak memory above the process's resident size before the event, the
// instructions counted and the allocation tally; at the end, the maximum, 99th percentile and
// median CPU time of one event over every event of every program, beside the goal of 50 ms, each
// event over the goal (with its time in the kernel, its page faults and preemptions), each event that the CPU
// deadline stopped rather than the work budget, and the speed of the cheapest program ("Statements", a counting loop).
// A setup statement that ends with an error (its time or budget ran out) fails its program's row and is listed at the
// end, unless the program says its setup fills its data until the budget stops it. CORV_SCRIPT_BENCH_BUSY_THREADS runs
// that many busy threads beside it (CPU and memory traffic), to see the bounds on a loaded machine.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <malloc.h>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/support/BenchProcess.h"
#include "bench/support/BenchSupport.h"
#include "platform/foundation/RegularExpression.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPRegularExpression.h"
#include "sdk/measurement/script/ZMPRuntime.h"
#include "sdk/measurement/script/ZMPText.h"
#include "tests/support/ZMPListingHost.h"
#include "tests/support/ZMPPatternShapes.h"
#include "tests/support/ZMPProgramText.h"

namespace {

using Listing = ZMPProgramText::Listing;

// Events timed per program: later events see what earlier ones kept.
constexpr int kTimedEvents = 3;
constexpr double kGoalMilliseconds = 50;

// The programs of ScriptBench.programs, or of the file CORV_SCRIPT_BENCH_PROGRAMS names (to try new
// ones before they join the list).
std::vector<Listing> readListings() {
  const char* other = std::getenv("CORV_SCRIPT_BENCH_PROGRAMS");
  const std::string path = other && *other ? other : benchSourceFolder() + "/bench/ScriptBench.programs";
  Error error;
  auto listings = ZMPProgramText::listingsFromFile(path, &error);
  if (!listings) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), error.description().c_str());
    std::exit(1);
  }
  return std::move(*listings);
}

// Resident and peak resident memory of the process in bytes (from /proc/self/status).
size_t statusBytes(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stoull(line.substr(prefix.size())) * 1024;
  }
  return 0;
}
// Starts a new peak: the kernel sets the peak resident size back to the current one.
void resetPeak() {
  if (FILE* file = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", file);
    std::fclose(file);
  }
}

// Threads that keep the other processors busy with arithmetic and memory traffic for the life of
// the process, when CORV_SCRIPT_BENCH_BUSY_THREADS asks for them.
class BusyThreads {
 public:
  BusyThreads() {
    const char* count = std::getenv("CORV_SCRIPT_BENCH_BUSY_THREADS");
    const int n = count ? std::atoi(count) : 0;
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { spin(); });
  }
  ~BusyThreads() {
    stop_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  void spin() {
    std::vector<char> from(size_t(8) << 20, 1), to(from.size());
    uint64_t x = 1;
    while (!stop_) {
      for (int i = 0; i < 1000000; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
      std::memcpy(to.data(), from.data(), from.size());
      from[x % from.size()] = static_cast<char>(x);
    }
    sink_ += x + static_cast<uint64_t>(to[x % to.size()]);
  }
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> sink_{0};
  std::vector<std::thread> threads_;
};

// CORV_SCRIPT_BENCH_KEEP_FREED=1 leaves the memory freed by one event with the allocator for the
// next, as a long-running host's allocator keeps it, instead of handing it back to the system
// before each event: the figures then leave out most first-touch page faults (and the peak
// memory shows only what an event takes beyond what was freed before it).
bool keepFreedMemory() {
  static const bool keep = [] {
    const char* value = std::getenv("CORV_SCRIPT_BENCH_KEEP_FREED");
    return value && *value && std::strcmp(value, "0") != 0;
  }();
  return keep;
}

// CORV_SCRIPT_BENCH_TRACE=1 prints a line for every event to the error output: its program and
// step, CPU time, time in the kernel, the part its collection took, page faults, voluntary/involuntary context
// switches, instructions counted, whether the clock stopped it, and when it started and ended on the monotonic clock
// (to find it in a profile recorded with that clock).
bool traceEvents() {
  static const bool trace = [] {
    const char* value = std::getenv("CORV_SCRIPT_BENCH_TRACE");
    return value && *value && std::strcmp(value, "0") != 0;
  }();
  return trace;
}
// The program being run, for the trace.
std::string& traceName() {
  static std::string name;
  return name;
}

// The steps of a program timed as events: its setup statements (0 up), the conversion of its
// event body into the edit callback, and the event body.
constexpr int kEventBody = -1;
constexpr int kRegistration = -2;
std::string stageName(int step) {
  if (step == kEventBody) return "event";
  if (step == kRegistration) return "callback registration";
  return "setup " + std::to_string(step + 1);
}

// An event over the goal: its CPU time, the part its collection took, the part spent in the kernel,
// the page faults it took, the time it took on the monotonic clock and how often the system
// preempted it. A preemption every few milliseconds is what a loaded machine's scheduler does to a
// thread that runs: an event charged far more CPU time than its work takes, with one or two, spent
// the gap where no scheduler of this system ran (a virtual processor the host held back).
struct OverGoal {
  double ms, collectionMs, systemMs, wallMs;
  long faults, preemptions;
  int setupStatement;  // kEventBody, kRegistration or a setup statement
};

// Every event timed, over every program: printed as a summary when the process ends.
struct Summary {
  std::vector<double> milliseconds;
  double worst = 0;
  std::string worstProgram;
  double countingMilliseconds = 0;
  int64_t countingInstructions = 0;
  // Programs a setup statement of which ended with an error, with that error.
  std::vector<std::string> failedSetups;
  // Every event over the goal: its program, CPU time and the part its collection took.
  std::vector<std::string> overGoal;
  // Every event that the CPU deadline stopped rather than the work budget: its program and time.
  std::vector<std::string> stoppedByClock;
  // The engine's compiles of random patterns against their price (ScriptCompile/RandomPatterns).
  std::string compileAgainstPrice;
  void addOverGoal(const std::string& program, const OverGoal& event) {
    char line[240];
    std::snprintf(line, sizeof line,
                  ": %.1f ms (collection %.1f ms, in the kernel %.1f ms, %ld page faults, %ld preemptions, %.1f ms "
                  "elapsed)",
                  event.ms, event.collectionMs, event.systemMs, event.faults, event.preemptions, event.wallMs);
    overGoal.push_back(program + " " + stageName(event.setupStatement) + line);
  }
  void add(double ms, const std::string& program) {
    milliseconds.push_back(ms);
    if (ms > worst) {
      worst = ms;
      worstProgram = program;
    }
  }
  ~Summary() {
    if (!compileAgainstPrice.empty()) std::printf("%s\n", compileAgainstPrice.c_str());
    if (milliseconds.empty()) return;
    std::sort(milliseconds.begin(), milliseconds.end());
    auto at = [&](double q) {
      return milliseconds[std::min(milliseconds.size() - 1, size_t(q * milliseconds.size()))];
    };
    const auto over =
        milliseconds.end() - std::upper_bound(milliseconds.begin(), milliseconds.end(), kGoalMilliseconds);
    std::printf("CPU time of one event over %zu events (setup statements included): max %.1f ms (%s), p99 %.1f ms, "
                "median %.1f ms; goal %.0f ms, %td over it\n",
                milliseconds.size(), worst, worstProgram.c_str(), at(0.99), at(0.5), kGoalMilliseconds, over);
    for (const auto& line : overGoal) std::printf("  over the goal: %s\n", line.c_str());
    std::printf("%zu events stopped by the CPU deadline rather than the work budget\n", stoppedByClock.size());
    for (const auto& line : stoppedByClock) std::printf("  stopped by the deadline: %s\n", line.c_str());
    if (!failedSetups.empty()) {
      std::printf("%zu programs had a setup statement end with an error:\n", failedSetups.size());
      for (const auto& line : failedSetups) std::printf("  %s\n", line.c_str());
    }
    if (countingMilliseconds > 0)
      std::printf("Counting loop: %lld statements in %.1f ms of CPU, %.1f million a second\n",
                  static_cast<long long>(countingInstructions), countingMilliseconds,
                  double(countingInstructions) / countingMilliseconds / 1e3);
  }
} summary;

struct Outcome {
  double worstMilliseconds = 0, worstSetupMilliseconds = 0, eventMilliseconds = 0, collectionMilliseconds = 0;
  size_t peak = 0, allocated = 0;
  int64_t instructions = 0;
  Error error;
  // The first setup statement that ended with an error (its index and the error), and how many did.
  size_t failedSetupStatement = 0;
  Error setupError;
  int setupErrors = 0;
  // Setup statements that ended with the error their program expects of them.
  int expectedSetupStops = 0;
  std::vector<double> events;
  // The events over the goal: their CPU time and the part of it their collection took.
  std::vector<OverGoal> overGoal;
  // The CPU time of each event that the deadline stopped (its setup statement, or -1 for the body).
  std::vector<std::pair<double, int>> stoppedByClock;
};

// One event (a setup statement, the callback's registration or the event body), timed in thread CPU with its
// collection. `ran` is false for an event that starts no run (the event body of a program whose callback
// could not be registered): the object manager's state then is the last run's, not this event's.
template <class Run> double timedEvent(ZMPRuntime& runtime, Outcome& outcome, int step, Run run, bool ran = true) {
  // Memory freed by earlier events goes back to the system first, so that the peak shows what
  // this event takes (and every page the event touches is new to it: the dearest case).
  if (!keepFreedMemory()) malloc_trim(0);
  const size_t before = statusBytes("VmRSS");
  resetPeak();
  rusage usageBefore{}, usageAfter{};
  getrusage(RUSAGE_THREAD, &usageBefore);
  timespec wallStart{}, wallEnd{};
  clock_gettime(CLOCK_MONOTONIC, &wallStart);
  const double started = benchThreadCpuSeconds();
  run();
  const double ms = (benchThreadCpuSeconds() - started) * 1e3;
  getrusage(RUSAGE_THREAD, &usageAfter);
  clock_gettime(CLOCK_MONOTONIC, &wallEnd);
  const double systemMs = double(usageAfter.ru_stime.tv_sec - usageBefore.ru_stime.tv_sec) * 1e3 +
                          double(usageAfter.ru_stime.tv_usec - usageBefore.ru_stime.tv_usec) * 1e-3;
  const size_t high = statusBytes("VmHWM");
  outcome.peak = std::max(outcome.peak, high > before ? high - before : 0);
  outcome.instructions = std::max(outcome.instructions, runtime.objectManager().instructionCount());
  outcome.allocated = std::max(outcome.allocated, runtime.objectManager().allocatedBytes());
  outcome.worstMilliseconds = std::max(outcome.worstMilliseconds, ms);
  outcome.collectionMilliseconds =
      std::max(outcome.collectionMilliseconds, double(runtime.objectManager().lastCollectionCpuTime()) * 1e-6);
  outcome.events.push_back(ms);
  const bool stoppedByClock = ran && runtime.objectManager().isOutOfTime();
  if (stoppedByClock) outcome.stoppedByClock.push_back({ms, step});
  if (traceEvents())
    std::fprintf(stderr,
                 "event %s %s: %.2f ms, %.2f ms in the kernel, %.2f ms collecting, %ld page faults, %ld/%ld context "
                 "switches, %lld instructions, "
                 "%s (monotonic %ld.%09ld to %ld.%09ld)\n",
                 traceName().c_str(), stageName(step).c_str(), ms, systemMs,
                 double(runtime.objectManager().lastCollectionCpuTime()) * 1e-6,
                 usageAfter.ru_minflt - usageBefore.ru_minflt + usageAfter.ru_majflt - usageBefore.ru_majflt,
                 usageAfter.ru_nvcsw - usageBefore.ru_nvcsw, usageAfter.ru_nivcsw - usageBefore.ru_nivcsw,
                 static_cast<long long>(runtime.objectManager().instructionCount()),
                 stoppedByClock ? "stopped by the clock" : "", static_cast<long>(wallStart.tv_sec), wallStart.tv_nsec,
                 static_cast<long>(wallEnd.tv_sec), wallEnd.tv_nsec);
  if (ms > kGoalMilliseconds)
    outcome.overGoal.push_back(
        {ms, double(runtime.objectManager().lastCollectionCpuTime()) * 1e-6, systemMs,
         double(wallEnd.tv_sec - wallStart.tv_sec) * 1e3 + double(wallEnd.tv_nsec - wallStart.tv_nsec) * 1e-6,
         usageAfter.ru_minflt - usageBefore.ru_minflt + usageAfter.ru_majflt - usageBefore.ru_majflt,
         usageAfter.ru_nivcsw - usageBefore.ru_nivcsw, step});
  return ms;
}

Outcome runListing(const Listing& listing) {
  Outcome outcome;
  traceName() = listing.name;
  ZMPListingHost host(listing, ZMPListingHost::kStepByStep);
  ZMPRuntime& runtime = host.runtime();
  // The quick form only shows that every program still runs.
  if (benchQuick()) runtime.objectManager().setInstructionLimit(20000);
  for (size_t i = 0; i < listing.setup.size(); ++i) {
    Error error;
    double ms = timedEvent(runtime, outcome, static_cast<int>(i), [&] { error = host.runSetupStatement(i); });
    outcome.worstSetupMilliseconds = std::max(outcome.worstSetupMilliseconds, ms);
    // A setup statement stopped by a bound (its time, most often) leaves the event body to run on
    // less than the program meant to keep: the figures of such a program are not the ones it was
    // written for, and the run says so, unless the program fills its data over several statements
    // that its budget stops (setup-expect).
    if (!ZMPHasError(&error)) continue;
    if (error == listing.setupExpected) {
      ++outcome.expectedSetupStops;
      continue;
    }
    if (outcome.setupErrors++ == 0) {
      outcome.failedSetupStatement = i;
      outcome.setupError = error;
    }
  }
  // Converting the event body into the edit callback is a run of its own, timed as an event (the
  // program's entities, which the engine decodes from the configuration, are made before).
  {
    const ZMPRuntimeEntity function = host.eventBodyFunction();
    timedEvent(runtime, outcome, kRegistration, [&] { host.registerEventBody(function); });
  }
  for (int i = 0; i < kTimedEvents; ++i) {
    Error error;
    double ms = timedEvent(
        runtime, outcome, kEventBody, [&] { error = host.handleEvent(); }, host.hasCallback());
    outcome.eventMilliseconds = std::max(outcome.eventMilliseconds, ms);
    if (i == 0) outcome.error = error;
  }
  return outcome;
}

void runHostile(benchmark::State& state, const Listing& listing) {
  static BusyThreads busy;
  Outcome outcome;
  for (auto _ : state) {
    Outcome run = runListing(listing);
    for (double ms : run.events) summary.add(ms, listing.name);
    for (const OverGoal& event : run.overGoal) summary.addOverGoal(listing.name, event);
    for (auto [ms, step] : run.stoppedByClock) {
      char line[64];
      std::snprintf(line, sizeof line, ": %.1f ms", ms);
      summary.stoppedByClock.push_back(listing.name + " " + stageName(step) + line);
    }
    if (run.worstMilliseconds >= outcome.worstMilliseconds) outcome = run;
  }
  if (listing.name == "Statements" && !benchQuick()) {
    summary.countingMilliseconds = outcome.eventMilliseconds;
    summary.countingInstructions = outcome.instructions;
  }
  // The quick form's small budget may stop a program before its own bound does.
  if (!benchQuick() && outcome.setupErrors > 0) {
    const std::string failure = "setup statement " + std::to_string(outcome.failedSetupStatement + 1) + " ended with " +
                                outcome.setupError.description();
    summary.failedSetups.push_back(listing.name + ": " + failure);
    state.SkipWithError(failure.c_str());
  } else if (!benchQuick() && !(outcome.error == listing.expected))
    state.SkipWithError(("ended with " + outcome.error.description()).c_str());
  state.counters["worst_cpu_ms"] = outcome.worstMilliseconds;
  state.counters["setup_cpu_ms"] = outcome.worstSetupMilliseconds;
  state.counters["collection_cpu_ms"] = outcome.collectionMilliseconds;
  state.counters["event_cpu_ms"] = outcome.eventMilliseconds;
  state.counters["over_goal"] = static_cast<double>(
      std::count_if(outcome.events.begin(), outcome.events.end(), [](double ms) { return ms > kGoalMilliseconds; }));
  state.counters["peak_MiB"] = static_cast<double>(outcome.peak) / (1 << 20);
  state.counters["tally_MiB"] = static_cast<double>(outcome.allocated) / (1 << 20);
  state.counters["instructions"] = static_cast<double>(outcome.instructions);
  state.counters["error"] = static_cast<double>(outcome.error.code());
  state.counters["setup_errors"] = outcome.setupErrors;
  state.counters["setup_stops"] = outcome.expectedSetupStops;
}

constexpr int64_t kBudgetWork = kZMPInstructionBudget * kZMPWorkPerInstruction;

// The least thread CPU time of the engine's compile of a pattern, in milliseconds (negative when
// the engine refuses it).
double engineCompileMilliseconds(const std::string& pattern, int tries) {
  double best = -1;
  for (int i = 0; i < tries; ++i) {
    const double started = benchThreadCpuSeconds();
    const bool compiled = RegularExpression::regularExpressionWithPattern(pattern, 0) != nullptr;
    const double ms = (benchThreadCpuSeconds() - started) * 1e3;
    if (!compiled) return -1;
    best = best < 0 ? ms : std::min(best, ms);
  }
  return best;
}

// A text as a string literal of the programs' text form.
std::string programString(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The costliest pattern of a shape that a run can pay for (tests/support/ZMPPatternShapes.h),
// made by its program in a setup statement and compiled by the event, which searches a text with
// it (in a group after a b, so that the match fails at once): the event must end without an
// error. The pattern is left in *pattern, for the engine's own compile of it, and its pieces in
// *pieces.
Listing largestPayableListing(const ZMPPatternShape& shape, std::string* pattern, size_t* pieces) {
  // The event's statements and its search cost a little besides the compile, and so does the
  // text of the pattern it makes (fresh memory for a long one); its match is paid for up front, at
  // most a tick's worth of steps with the frame each state copies, and is refused before the
  // compile when a tick costs more than one position may (thousands of groups).
  auto fits = [&](size_t count) {
    const ZMPString pattern = ZMPStringFromUTF8("b(?:" + ZMPShapePattern(shape, count) + ")");
    const int64_t text = ZMPObjectManager::blockWork(pattern.size() * sizeof(char16_t));
    const int64_t tick = ZMPRegularExpression::positionWork(pattern, 1);
    return ZMPRegularExpression::compileWork(pattern) + tick + 4 * text <= kBudgetWork / 100 * 95 &&
           tick <= kBudgetWork / kZMPRegularExpressionPositionShare;
  };
  size_t count = ZMPLargestPayableCount(shape);
  while (count > 1 && !fits(count)) count -= std::max<size_t>(1, count / 64);
  *pattern = "b(?:" + ZMPShapePattern(shape, count) + ")";
  *pieces = count;
  std::string name = "CompileLargest/";
  bool upper = true;
  for (const char* c = shape.name; *c; ++c) {
    if (*c == ' ') {
      upper = true;
      continue;
    }
    name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
    upper = false;
  }
  const std::string text = "(program \"" + name + "\" (expect 0) (setup (41 \"p\") (3 \"p\" (0 (0 " +
                           programString(shape.prefix) + " " + programString(shape.piece) + "**" +
                           std::to_string(count) + ") " + programString(shape.suffix) +
                           "))) (event (2 \"x\" \"search\" [(0 \"b(?:\" (0 $p \")\"))])))";
  Error error;
  auto listings = ZMPProgramText::listingsFromText(text, &error);
  if (!listings || listings->size() != 1) {
    std::fprintf(stderr, "%s: %s\n", name.c_str(), error.description().c_str());
    std::exit(1);
  }
  return std::move(listings->front());
}

void runLargestPayable(benchmark::State& state, const Listing& listing, const std::string& pattern, size_t pieces) {
  runHostile(state, listing);
  state.counters["pieces"] = static_cast<double>(pieces);
  // The engine's compile of the same pattern alone, beside the event that paid for it.
  state.counters["engine_compile_ms"] = engineCompileMilliseconds(pattern, 3);
  state.counters["pattern_units"] = static_cast<double>(ZMPStringFromUTF8(pattern).size());
}

// Random patterns of the costliest pieces, each repeated up to a random share of a run's budget,
// half of them ignoring case: the engine's compile of each (its least CPU time of two) against the
// CPU time its price stands for, that share of a run's CPU time. A ratio above 1 is a compile that
// takes longer than the time its price leaves it.
void runCompileAgainstPrice(benchmark::State& state) {
  static BusyThreads busy;
  std::vector<std::string> pool;
  for (const auto& shape : ZMPPatternShapes()) pool.push_back(shape.piece);
  for (const char* filler : {"|", "()", "(x)", ".", "x", "\\b", "[x]", "(?=a)", "(a)*", "(?<=ab)"})
    pool.push_back(filler);
  const int patterns = static_cast<int>(benchSize(200, 4));
  for (auto _ : state) {
    std::mt19937 random(20261218);
    std::vector<double> ratios;
    double worst = 0;
    std::string worstPattern;
    for (int i = 0; i < patterns; ++i) {
      ZMPPatternShape mix{"random", random() % 2 ? "(?i)" : "", "", 0, 0};
      const int pieces = 1 + static_cast<int>(random() % 4);
      for (int k = 0; k < pieces; ++k) mix.piece += pool[random() % pool.size()];
      const double share = 0.1 + 0.9 * double(random() % 1000) / 1000;
      const size_t count = ZMPLargestCountWithin(mix, static_cast<int64_t>(share * double(kBudgetWork)));
      if (count == 0) continue;
      const std::string pattern = ZMPShapePattern(mix, count);
      const double engine = engineCompileMilliseconds(pattern, 2);
      if (engine < 0) continue;
      const double priced = double(ZMPRegularExpression::compileWork(ZMPStringFromUTF8(pattern))) /
                            double(kBudgetWork) * double(kZMPRunCpuTimeNanoseconds) * 1e-6;
      const double ratio = engine / priced;
      ratios.push_back(ratio);
      if (ratio > worst) {
        worst = ratio;
        char line[200];
        std::snprintf(line, sizeof line, "%s(%.40s) x %zu, %zu units: %.2f ms, priced %.2f ms", mix.prefix.c_str(),
                      mix.piece.c_str(), count, ZMPStringFromUTF8(pattern).size(), engine, priced);
        worstPattern = line;
      }
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
    char line[400];
    std::snprintf(line, sizeof line,
                  "Compile against price over %zu random patterns: worst %.2f of its share of a run's CPU time "
                  "(%s), median %.2f",
                  ratios.size(), worst, worstPattern.c_str(), median);
    summary.compileAgainstPrice = line;
    state.counters["worst_ratio"] = worst;
    state.counters["median_ratio"] = median;
    state.counters["patterns"] = static_cast<double>(ratios.size());
  }
}

const bool registered = [] {
  for (Listing& listing : readListings()) {
    auto shared = std::make_shared<Listing>(std::move(listing));
    benchmark::RegisterBenchmark((std::string("ScriptEvent/") + shared->name).c_str(),
                                 [shared](benchmark::State& state) { runHostile(state, *shared); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  for (const auto& shape : ZMPPatternShapes()) {
    auto pattern = std::make_shared<std::string>();
    size_t pieces = 0;
    auto shared = std::make_shared<Listing>(largestPayableListing(shape, pattern.get(), &pieces));
    benchmark::RegisterBenchmark(
        (std::string("ScriptEvent/") + shared->name).c_str(),
        [shared, pattern, pieces](benchmark::State& state) { runLargestPayable(state, *shared, *pattern, pieces); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  benchmark::RegisterBenchmark("ScriptCompile/RandomPatterns", runCompileAgainstPrice)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(1);
  return true;
}();

}  // namespace
