// Event-editing programs a hostile or careless configuration author could write, read from
// ScriptBench.programs beside this file. Each program's setup runs first, one event per statement,
// so that what it keeps in global variables carries over as it does from event to event on a
// device; then its event body runs as an edit callback on a few events, each until it ends or the
// run's budget stops it. Reports per program the worst CPU time of one event (with the collection
// that follows it), the peak memory above the process's resident size before the event, the
// instructions counted and the allocation tally; at the end, the worst CPU time of one event over
// every program, beside the goal of 50 ms. "Statements" is the cheapest possible program (a
// counting loop) for comparison: no program should take much longer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/BenchProcess.h"
#include "bench/support/BenchSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPRuntime.h"
#include "tests/support/ZMPListingHost.h"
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
  const std::string path = other && *other ? other : CORV_SCRIPT_BENCH_PROGRAMS;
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

struct Outcome {
  double worstMilliseconds = 0;
  size_t peak = 0, allocated = 0;
  int64_t instructions = 0;
  Error error;
};

Outcome runListing(const Listing& listing) {
  Outcome outcome;
  ZMPListingHost host(listing);
  ZMPRuntime& runtime = host.runtime();
  // The quick form only shows that every program still runs.
  if (benchQuick()) runtime.objectManager().setInstructionLimit(20000);
  for (int i = 0; i < kTimedEvents; ++i) {
    // Memory freed by earlier events goes back to the system first, so that the peak shows what
    // this event takes.
    malloc_trim(0);
    const size_t before = statusBytes("VmRSS");
    resetPeak();
    const double started = benchThreadCpuSeconds();
    Error error = host.handleEvent();
    outcome.worstMilliseconds = std::max(outcome.worstMilliseconds, (benchThreadCpuSeconds() - started) * 1e3);
    const size_t high = statusBytes("VmHWM");
    outcome.peak = std::max(outcome.peak, high > before ? high - before : 0);
    outcome.instructions = std::max(outcome.instructions, runtime.objectManager().instructionCount());
    outcome.allocated = std::max(outcome.allocated, runtime.objectManager().allocatedBytes());
    if (i == 0) outcome.error = error;
  }
  return outcome;
}

// The worst over every program run, printed when the process ends.
struct Worst {
  double milliseconds = 0;
  std::string program;
  ~Worst() {
    if (program.empty()) return;
    std::printf("Worst CPU time of one event over every hostile program: %.1f ms (%s); goal %.0f ms\n", milliseconds,
                program.c_str(), kGoalMilliseconds);
  }
} worst;

void runHostile(benchmark::State& state, const Listing& listing) {
  Outcome outcome;
  for (auto _ : state) {
    Outcome run = runListing(listing);
    if (run.worstMilliseconds >= outcome.worstMilliseconds) outcome = run;
  }
  if (outcome.worstMilliseconds > worst.milliseconds) {
    worst.milliseconds = outcome.worstMilliseconds;
    worst.program = listing.name;
  }
  // The quick form's small budget may stop a program before its own bound does.
  if (!benchQuick() && !(outcome.error == listing.expected))
    state.SkipWithError(("ended with " + outcome.error.description()).c_str());
  state.counters["worst_cpu_ms"] = outcome.worstMilliseconds;
  state.counters["peak_MiB"] = static_cast<double>(outcome.peak) / (1 << 20);
  state.counters["tally_MiB"] = static_cast<double>(outcome.allocated) / (1 << 20);
  state.counters["instructions"] = static_cast<double>(outcome.instructions);
  state.counters["error"] = static_cast<double>(outcome.error.code());
}

const bool registered = [] {
  for (Listing& listing : readListings()) {
    auto shared = std::make_shared<Listing>(std::move(listing));
    benchmark::RegisterBenchmark((std::string("ScriptEvent/") + shared->name).c_str(),
                                 [shared](benchmark::State& state) { runHostile(state, *shared); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
  return true;
}();

}  // namespace
