// The application's main job as the user runs it: `corvantis --library DIR` listing every photo's
// metadata, start-up included, against `exiv2 -pa` on the same files (and `exiftool -j` as a second
// line); each run a fresh process. Before timing, the camera model exiv2 reads from the last photo
// must show in our listing too.
// Two folders of 1,000 photos: copies of the real camera files beside the project, and synthetic
// photos made by cjpeg and exiftool. "first" runs on a fresh home, so the library's index is built
// from the folder; "again" on a home that has listed the folder once before.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/BenchProcess.h"
#include "bench/support/BenchSupport.h"

namespace {

struct Folder {
  std::string path;
  std::vector<std::string> files;
  std::string missing;  // what this machine lacks to make them, if anything
};

// Made once per benchmark program, left to the temporary folder's owner only on a crash.
struct Inputs {
  std::string root;
  Folder real, synthetic;
  ~Inputs() { benchRemoveTree(root); }
};

const Inputs& inputs() {
  static Inputs made = [] {
    Inputs in;
    in.root = benchMakeFolder("corv-mainjob");
    int count = int(benchSize(1000, 3));
    in.real.path = in.root + "/real";
    const auto corpus = benchCorpusImages();
    if (corpus.empty()) in.real.missing = kBenchCorpusName;
    else if (!benchMultiply(corpus, count, in.real.path, &in.real.files)) in.real.files.clear();
    in.synthetic.path = in.root + "/synthetic";
    std::vector<std::string> made;
    int distinct = std::min(count, 10), width = int(benchSize(640, 64)), height = int(benchSize(480, 48));
    in.synthetic.missing = benchMissingTool(kBenchJpegTools);
    for (int i = 0; in.synthetic.missing.empty() && i < distinct; ++i) {
      std::string path = in.root + "/made/photo" + std::to_string(i) + ".jpg";
      std::filesystem::create_directories(in.root + "/made");
      if (!benchToolJpeg(path, width, height, i)) {
        std::fprintf(stderr, "MainJobBench: cjpeg or exiftool failed\n");
        made.clear();
        break;
      }
      made.push_back(path);
    }
    if (made.empty() || !benchMultiply(made, count, in.synthetic.path, &in.synthetic.files)) in.synthetic.files.clear();
    return in;
  }();
  return made;
}

const Folder& folderNamed(const std::string& name) {
  const Inputs& in = inputs();
  return name == "real" ? in.real : in.synthetic;
}

// Why a row on the folder that runs the tool cannot run on this machine; empty when it can.
std::string missingFor(const Folder& folder, const std::string& tool) {
  return folder.missing.empty() ? benchMissingTool({tool}) : folder.missing;
}

BenchProcessResult listOnce(const std::string& folder, const std::string& home, bool keepOutput) {
  BenchProcessOptions options;
  options.environment = {"CORV_HOME=" + home};
  options.keepOutput = keepOutput;
  options.quietErrors = !keepOutput;  // the lines about files it leaves out
  return benchRunProcess({benchApplicationPath(), "--library", folder}, options);
}

// The listing names every file once: "Assets: N (N photos, 0 videos)".
bool listsAll(const BenchProcessResult& run, size_t count) {
  std::string expected = "Assets: " + std::to_string(count) + " (";
  return run.ok && run.output.find(expected) != std::string::npos;
}

BenchProcessResult exivOnce(const Folder& folder, bool keepOutput);

// The value exiv2 prints for the key on the last photo ("Exif.Image.Model  Ascii  6  DMC-FZ") or "".
std::string exivValue(const std::string& output, const std::string& key) {
  std::string value;
  size_t at = 0;
  while ((at = output.find(key + " ", at)) != std::string::npos) {
    size_t end = output.find('\n', at);
    std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
    // The key, the type, the count, then the value.
    size_t field = 0, i = 0;
    while (field < 3 && i < line.size()) {
      while (i < line.size() && line[i] != ' ') ++i;
      while (i < line.size() && line[i] == ' ') ++i;
      ++field;
    }
    value = line.substr(std::min(i, line.size()));
    while (!value.empty() && value.back() == ' ') value.pop_back();
    at = end == std::string::npos ? output.size() : end;
  }
  return value;
}

void listOurs(benchmark::State& state, const std::string& name, bool again) {
  const Folder& folder = folderNamed(name);
  if (auto missing = missingFor(folder, "/usr/bin/exiv2"); !missing.empty())
    return benchSkipMissingInput(state, missing);
  if (folder.files.empty()) return state.SkipWithError("the input photos could not be made (see the log)");
  std::string home = benchMakeFolder("corv-mainjob-home");
  benchRemoveTree(home);
  // One run before the clock, kept to check that it lists every photo; it leaves the home that
  // "again" lists from.
  auto first = listOnce(folder.path, home, true);
  if (!listsAll(first, folder.files.size())) {
    benchRemoveTree(home);
    return state.SkipWithError("the application did not list every photo");
  }
  std::string model = exivValue(exivOnce(folder, true).output, "Exif.Image.Model");
  if (model.empty() || first.output.find(model) == std::string::npos) {
    std::fprintf(stderr, "MainJobBench: exiv2 reads the model \"%s\", the listing does not show it\n", model.c_str());
    benchRemoveTree(home);
    return state.SkipWithError("the listing and exiv2 disagree (see the log)");
  }
  double cpu = 0;
  for (auto _ : state) {
    if (!again) benchRemoveTree(home);
    if (!benchRecord(state, listOnce(folder.path, home, false), &cpu)) break;
  }
  benchRemoveTree(home);
  benchFinishCpu(state, cpu);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(folder.files.size()));
}

BenchProcessResult exivOnce(const Folder& folder, bool keepOutput) {
  std::vector<std::string> argv = {"/usr/bin/exiv2", "-pa"};
  argv.insert(argv.end(), folder.files.begin(), folder.files.end());
  BenchProcessOptions options;
  options.keepOutput = keepOutput;
  options.quietErrors = true;
  options.acceptedStatus = {0, 1};  // 1: some file had nothing it could read (a damaged one)
  return benchRunProcess(argv, options);
}

void listReference(benchmark::State& state, const std::string& name) {
  const Folder& folder = folderNamed(name);
  if (auto missing = missingFor(folder, "/usr/bin/exiv2"); !missing.empty())
    return benchSkipMissingInput(state, missing);
  if (folder.files.empty()) return state.SkipWithError("the input photos could not be made (see the log)");
  auto check = exivOnce(folder, true);
  if (!check.ok || check.output.find(folder.files.back()) == std::string::npos)
    return state.SkipWithError("exiv2 -pa printed nothing for the last photo");
  double cpu = 0;
  for (auto _ : state)
    if (!benchRecord(state, exivOnce(folder, false), &cpu)) break;
  benchFinishCpu(state, cpu);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(folder.files.size()));
}

// exiftool's JSON of every photo, one process for the folder as its users run it.
void listExiftool(benchmark::State& state, const std::string& name) {
  const Folder& folder = folderNamed(name);
  if (auto missing = missingFor(folder, "/usr/bin/exiftool"); !missing.empty())
    return benchSkipMissingInput(state, missing);
  if (folder.files.empty()) return state.SkipWithError("the input photos could not be made (see the log)");
  std::vector<std::string> argv = {"/usr/bin/exiftool", "-j"};
  argv.insert(argv.end(), folder.files.begin(), folder.files.end());
  BenchProcessOptions options;
  options.quietErrors = true;
  options.acceptedStatus = {0, 1};  // 1: some file it could not read
  double cpu = 0;
  for (auto _ : state)
    if (!benchRecord(state, benchRunProcess(argv, options), &cpu)) break;
  benchFinishCpu(state, cpu);
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(folder.files.size()));
}

void registerAll() {
  for (const char* name : {"real", "synthetic"}) {
    for (bool again : {false, true}) {
      std::string base = std::string("MainJobListing/") + name + (again ? "/again" : "/first");
      benchmark::RegisterBenchmark((base + "/ours").c_str(), listOurs, std::string(name), again)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(1);
    }
    // exiv2 keeps nothing between runs: one reference serves both.
    for (const char* when : {"first", "again"}) {
      std::string base = std::string("MainJobListing/") + name + "/" + when;
      benchmark::RegisterBenchmark((base + "/reference").c_str(), listReference, std::string(name))
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(1);
    }
  }
  for (const char* name : {"real", "synthetic"})
    benchmark::RegisterBenchmark((std::string("MainJobListing/") + name + "/exiftool").c_str(), listExiftool,
                                 std::string(name))
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
}

const bool kRegistered = (registerAll(), true);

}  // namespace
