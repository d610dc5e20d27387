// The --export of 1,000 photos as the user runs it (`corvantis --library DIR --export OUT`, the
// library's index made once before the clock), against `cp -a DIR OUT` and one `sync`, the copy
// with which a user would back the folder up by hand; each run a fresh process into an empty folder.
// Before timing, the export must have written every photo.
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
  std::string root, library, home;
  std::vector<std::string> files;
  std::string missing;  // what this machine lacks to make them, if anything
  ~Inputs() { benchRemoveTree(root); }
};

const Inputs& inputs() {
  static Inputs made = [] {
    Inputs in;
    in.root = benchMakeFolder("corv-export");
    in.library = in.root + "/library";
    in.home = in.root + "/home";
    const auto sources = benchCorpusImages();
    if (sources.empty()) in.missing = kBenchCorpusName;
    else if (!benchMultiply(sources, int(benchSize(1000, 20)), in.library, &in.files)) in.files.clear();
    return in;
  }();
  return made;
}

BenchProcessResult exportOnce(const Inputs& in, const std::string& out, bool keepOutput) {
  BenchProcessOptions options;
  options.environment = {"CORV_HOME=" + in.home};
  options.keepOutput = keepOutput;
  options.quietErrors = !keepOutput;  // the lines about files the library leaves out
  return benchRunProcess({benchApplicationPath(), "--library", in.library, "--export", out}, options);
}

size_t filesIn(const std::string& folder) {
  size_t count = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') ++count;
  return count;
}

void exportOurs(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.missing.empty()) return benchSkipMissingInput(state, in.missing);
  if (in.files.empty()) return state.SkipWithError("the input photos could not be copied");
  const std::string out = in.root + "/exported";
  // One run before the clock: it makes the library's index the timed runs open, and must export
  // every photo the library holds.
  benchRemoveTree(out);
  auto first = exportOnce(in, out, true);
  const size_t exported = filesIn(out);
  if (!first.ok || exported != in.files.size()) {
    std::fprintf(stderr, "ExportBench: the export wrote %zu files of %zu photos\n", exported, in.files.size());
    return state.SkipWithError("the export did not write every photo (see the log)");
  }
  double cpu = 0;
  for (auto _ : state) {
    benchRemoveTree(out);
    if (!benchRecord(state, exportOnce(in, out, false), &cpu)) break;
  }
  if (filesIn(out) != exported) state.SkipWithError("a timed export wrote another number of files");
  benchRemoveTree(out);
  benchFinishCpu(state, cpu);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(exported));
}

void exportReference(benchmark::State& state) {
  const Inputs& in = inputs();
  if (!in.missing.empty()) return benchSkipMissingInput(state, in.missing);
  if (in.files.empty()) return state.SkipWithError("the input photos could not be copied");
  const std::string out = in.root + "/copied";
  double cpu = 0;
  for (auto _ : state) {
    benchRemoveTree(out);
    auto copied = benchRunProcess({"/bin/sh", "-c", "cp -a \"$0\" \"$1\" && sync", in.library, out});
    if (!benchRecord(state, copied, &cpu)) break;
  }
  if (filesIn(out) != in.files.size()) state.SkipWithError("cp -a copied another number of files");
  benchRemoveTree(out);
  benchFinishCpu(state, cpu);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.files.size()));
}

const bool kRegistered = [] {
  benchmark::RegisterBenchmark("LibraryExport/ours", exportOurs)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(3);
  benchmark::RegisterBenchmark("LibraryExport/reference", exportReference)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime()
      ->Iterations(3);
  return true;
}();

}  // namespace
