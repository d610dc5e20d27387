// The application's start-up as the user meets it: the CPU time of `corvantis --library EMPTY` on a
// fresh home (crash reporter and SDKs started, nothing to list), and "again" on a home that such a
// run has started before (each timed run then leaves its stored events, settings due and state
// for the next one, as a user's runs do), each run a fresh process, against
// the yardstick of a metadata tool doing the least useful work: `exiv2 -pa` on one photo made by
// cjpeg and exiftool. Before timing, each side must have done its work: the application names the
// empty library, exiv2 prints the photo's camera model.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/BenchProcess.h"
#include "bench/support/BenchSupport.h"

namespace {

// Made once per benchmark program, left to the temporary folder's owner only on a crash.
struct Inputs {
  std::string root, empty, photo;
  ~Inputs() { benchRemoveTree(root); }
};

const Inputs& inputs() {
  static Inputs made = [] {
    Inputs in;
    in.root = benchMakeFolder("corv-startup");
    in.empty = in.root + "/empty";
    std::filesystem::create_directories(in.empty);
    std::string photo = in.root + "/photo.jpg";
    if (benchToolJpeg(photo, int(benchSize(640, 64)), int(benchSize(480, 48)), 0)) in.photo = photo;
    else std::fprintf(stderr, "StartupBench: cjpeg or exiftool failed\n");
    return in;
  }();
  return made;
}

BenchProcessResult startOurs(const std::string& home, bool keepOutput) {
  BenchProcessOptions options;
  options.environment = {"CORV_HOME=" + home};
  options.keepOutput = keepOutput;
  return benchRunProcess({benchApplicationPath(), "--library", inputs().empty}, options);
}

BenchProcessResult startExiv(bool keepOutput) {
  BenchProcessOptions options;
  options.keepOutput = keepOutput;
  return benchRunProcess({"/usr/bin/exiv2", "-pa", inputs().photo}, options);
}

// The goal is CPU time: it is each iteration's time, on both sides.
bool recordCpu(benchmark::State& state, BenchProcessResult run, double* cpu) {
  run.measured = run.cpu;
  return benchRecord(state, run, cpu);
}

void startupOurs(benchmark::State& state) {
  {
    std::string home = benchMakeFolder("corv-startup-home");
    auto check = startOurs(home, true);
    benchRemoveTree(home);
    if (!check.ok || check.output.find("Assets: 0 (") == std::string::npos)
      return state.SkipWithError("the application did not list the empty library");
  }
  double cpu = 0;
  for (auto _ : state) {
    std::string home = benchMakeFolder("corv-startup-home");
    auto run = startOurs(home, false);
    benchRemoveTree(home);
    if (!recordCpu(state, run, &cpu)) break;
  }
  benchFinishCpu(state, cpu);
}

// The first start makes the home and checks the listing; the timed starts all find it made.
void startupOursAgain(benchmark::State& state) {
  std::string home = benchMakeFolder("corv-startup-again");
  auto check = startOurs(home, true);
  if (!check.ok || check.output.find("Assets: 0 (") == std::string::npos) {
    benchRemoveTree(home);
    return state.SkipWithError("the application did not list the empty library");
  }
  double cpu = 0;
  for (auto _ : state)
    if (!recordCpu(state, startOurs(home, false), &cpu)) break;
  benchRemoveTree(home);
  benchFinishCpu(state, cpu);
}

void startupReference(benchmark::State& state) {
  if (inputs().photo.empty()) return state.SkipWithError("no input photo (see the log)");
  auto check = startExiv(true);
  if (!check.ok || check.output.find("Exif.Image.Model") == std::string::npos)
    return state.SkipWithError("exiv2 -pa printed no camera model for the photo");
  double cpu = 0;
  for (auto _ : state)
    if (!recordCpu(state, startExiv(false), &cpu)) break;
  benchFinishCpu(state, cpu);
}

void registerAll() {
  benchmark::internal::Benchmark* benches[] = {
      benchmark::RegisterBenchmark("StartupCPU/ours", startupOurs),
      benchmark::RegisterBenchmark("StartupCPU/reference", startupReference),
      benchmark::RegisterBenchmark("StartupCPU/again/ours", startupOursAgain),
      benchmark::RegisterBenchmark("StartupCPU/again/reference", startupReference)};
  for (auto* bench : benches) bench->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(benchQuick() ? 1 : 10);
}

const bool kRegistered = (registerAll(), true);

}  // namespace
