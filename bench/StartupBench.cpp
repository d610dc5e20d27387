// The application's start-up as the user meets it: the CPU time of `corvantis --library EMPTY` on a
// fresh home (crash reporter and SDKs started, nothing to list), and "again" on a home that such a
// run has started before, each run a fresh process, against the yardstick of a metadata tool doing
// the least useful work: `exiv2 -pa` on one photo made by cjpeg and exiftool, each of its runs
// started right beside one of ours. Before timing, each side must have done its work: the
// application names the empty library, exiv2 prints the photo's camera model.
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

bool listsTheEmptyLibrary(const BenchProcessResult& run) {
  return run.ok && run.output.find("Assets: 0 (") != std::string::npos;
}

// A home for the runs of ours: a fresh one for each run, or one home that every run has started
// before (each timed run then leaves its stored events, settings due and state for the next one,
// as a user's runs do).
class Home {
 public:
  explicit Home(bool again) : again_(again) {
    if (again_) path_ = benchMakeFolder("corv-startup-again");
  }
  ~Home() {
    if (again_) benchRemoveTree(path_);
  }
  BenchProcessResult start(bool keepOutput) {
    if (again_) return startOurs(path_, keepOutput);
    std::string home = benchMakeFolder("corv-startup-home");
    auto run = startOurs(home, keepOutput);
    benchRemoveTree(home);
    return run;
  }

 private:
  bool again_;
  std::string path_;
};

// Each iteration starts both programs back to back, in turn first, and times one side: the other
// side's run beside it keeps both rows' samples under the same load of a shared machine (timed in
// separate stretches, a reference of a few tens of milliseconds swung fourfold with the load).
void startup(benchmark::State& state, bool ours, bool again) {
  if (inputs().photo.empty()) return state.SkipWithError("no input photo (see the log)");
  Home home(again);
  if (!listsTheEmptyLibrary(home.start(true)))
    return state.SkipWithError("the application did not list the empty library");
  auto check = startExiv(true);
  if (!check.ok || check.output.find("Exif.Image.Model") == std::string::npos)
    return state.SkipWithError("exiv2 -pa printed no camera model for the photo");
  double cpu = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    BenchProcessResult first = oursFirst ? home.start(false) : startExiv(false);
    BenchProcessResult second = oursFirst ? startExiv(false) : home.start(false);
    bool timedFirst = ours == oursFirst;
    oursFirst = !oursFirst;
    BenchProcessResult& partner = timedFirst ? second : first;
    if (!partner.ok) {
      state.SkipWithError("the run beside the timed one failed (its errors are in the log)");
      break;
    }
    if (!recordCpu(state, timedFirst ? first : second, &cpu)) break;
  }
  benchFinishCpu(state, cpu);
}

void registerAll() {
  benchmark::internal::Benchmark* benches[] = {
      benchmark::RegisterBenchmark("StartupCPU/ours", startup, true, false),
      benchmark::RegisterBenchmark("StartupCPU/reference", startup, false, false),
      benchmark::RegisterBenchmark("StartupCPU/again/ours", startup, true, true),
      benchmark::RegisterBenchmark("StartupCPU/again/reference", startup, false, true)};
  for (auto* bench : benches) bench->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(benchQuick() ? 1 : 10);
}

const bool kRegistered = (registerAll(), true);

}  // namespace
