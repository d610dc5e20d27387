// The application's start-up as the user meets it, in CPU time: `corvantis --library DIR` on an
// empty library, on a library of one photo and on one of 1,000 photos, each on a fresh home (crash
// reporter and SDKs started, the library indexed) and, for the empty library and the 1,000 photos,
// on a home that such a run has started before; and `--launch` on the library of one photo, on a
// home that has listed it before (the photo access answered, its first screen the photos); against the
// yardstick of a metadata tool doing the least useful work on the same photos, `exiv2 -pa` (on one
// photo for the empty library). The photos are made by cjpeg and exiftool. Each run is a fresh
// process started right beside one of the other side. Before timing, each side must have done its
// work: the application lists every photo (or names the empty library, or shows its first screen),
// exiv2 prints the camera model; and each side runs once under callgrind, whose instruction count
// goes beside the times (the "instructions" counter), a figure the machine's load does not sway.
// Two rows are the user's harder starts, given as figures only: a library of one camera photo whose
// metadata the application reads with the image metadata library (the corpus's Nikon D70 photo: the
// row says it did not run where the corpus is missing), and the one-photo library on a home whose
// measurement store is full (100,000 events, as many as it keeps), each run on a copy of that home.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/support/BenchProcess.h"
#include "bench/support/BenchSupport.h"

namespace {

struct Library {
  std::string path;
  std::vector<std::string> photos;  // what exiv2 reads: the library's photos, or one for the empty one
};

// Made once per benchmark program, left to the temporary folder's owner only on a crash.
struct Inputs {
  std::string root;
  Library empty, one, thousand, camera;
  bool ok = false;
  std::string missing;        // what this machine lacks to make them or to run the reference, if anything
  std::string cameraMissing;  // the corpus's camera photo, where it is missing
  ~Inputs() { benchRemoveTree(root); }
};

// The camera photo of the corpus whose metadata only the image metadata library reads.
constexpr const char* kCameraPhoto = "Nikon_D70.jpg";

const Inputs& inputs() {
  static Inputs made = [] {
    Inputs in;
    in.root = benchMakeFolder("corv-startup");
    std::vector<std::string> tools = kBenchJpegTools;
    tools.push_back("/usr/bin/exiv2");
    in.missing = benchMissingTool(tools);
    if (!in.missing.empty()) return in;
    int width = int(benchSize(640, 64)), height = int(benchSize(480, 48));
    std::vector<std::string> distinct;
    std::filesystem::create_directories(in.root + "/made");
    for (int i = 0; i < 10; ++i) {
      std::string photo = in.root + "/made/photo" + std::to_string(i) + ".jpg";
      if (!benchToolJpeg(photo, width, height, i)) {
        std::fprintf(stderr, "StartupBench: cjpeg or exiftool failed\n");
        return in;
      }
      distinct.push_back(photo);
    }
    in.empty.path = in.root + "/empty";
    std::filesystem::create_directories(in.empty.path);
    in.empty.photos = {distinct[0]};
    in.one.path = in.root + "/one";
    in.thousand.path = in.root + "/thousand";
    in.ok = benchMultiply({distinct[0]}, 1, in.one.path, &in.one.photos) &&
            benchMultiply(distinct, int(benchSize(1000, 3)), in.thousand.path, &in.thousand.photos);
    if (!in.ok) std::fprintf(stderr, "StartupBench: the photos could not be copied\n");
    const std::string corpus = benchCorpusFolder();
    const std::string camera = corpus + "/" + kCameraPhoto;
    std::error_code error;
    in.camera.path = in.root + "/camera";
    if (corpus.empty()) in.cameraMissing = kBenchCorpusName;
    else if (!std::filesystem::is_regular_file(camera, error)) in.cameraMissing = camera;
    else if (!benchMultiply({camera}, 1, in.camera.path, &in.camera.photos)) in.ok = false;
    return in;
  }();
  return made;
}

// The events a full measurement store holds: as many as the store keeps.
int64_t fullStoreEvents() { return benchSize(100000, 100); }

// A home whose measurement store is full: the application's first start on the one-photo library
// makes the store and logs its first events, then sqlite3 copies its newest event until the store
// holds fullStoreEvents(). Empty when that fails (the log says why).
const std::string& fullStoreHome() {
  static const struct Made {
    std::string home;
    Made() {
      std::string made = benchMakeFolder("corv-startup-full-store");
      BenchProcessOptions options;
      options.environment = {"CORV_HOME=" + made};
      options.quietErrors = true;
      const std::string store = made + kBenchMeasurementStore;
      auto query = [&](const std::string& sql) {
        BenchProcessOptions quiet;
        quiet.keepOutput = true;
        auto result = benchRunProcess({"/usr/bin/sqlite3", store, sql}, quiet);
        return result.ok ? std::atoll(result.output.c_str()) : -1;
      };
      if (!benchRunProcess({benchApplicationPath(), "--library", inputs().one.path}, options).ok) {
        std::fprintf(stderr, "StartupBench: the first start of the full store's home failed\n");
        benchRemoveTree(made);
        return;
      }
      const long long missing = fullStoreEvents() - query("SELECT COUNT(*) FROM raw_events");
      query("BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(missing) +
            ") INSERT INTO raw_events (name, timestamp, metadata_fingerprint, data, is_realtime) SELECT r.name, "
            "r.timestamp - 3600 + n.i / 1000.0, r.metadata_fingerprint, r.data, r.is_realtime FROM n, "
            "(SELECT * FROM raw_events ORDER BY rowid DESC LIMIT 1) AS r; COMMIT; SELECT 0;");
      if (query("SELECT COUNT(*) FROM raw_events") != fullStoreEvents()) {
        std::fprintf(stderr, "StartupBench: the measurement store could not be filled\n");
        benchRemoveTree(made);
        return;
      }
      home = made;
    }
    ~Made() {
      if (!home.empty()) benchRemoveTree(home);
    }
  } full;
  return full.home;
}

// One start-up of the user's: the library, whether it launches the application, whether its home
// was started before, whether it starts from a copy of the home with a full measurement store.
enum class Which { empty, one, thousand, camera };
struct Start {
  Which which;
  bool launch = false;
  bool again = false;
  bool fullStore = false;
  const Library& library() const {
    const Inputs& in = inputs();
    switch (which) {
      case Which::empty: return in.empty;
      case Which::one: return in.one;
      case Which::thousand: return in.thousand;
      case Which::camera: break;
    }
    return in.camera;
  }
};

std::vector<std::string> ourCommand(const Start& start) {
  std::vector<std::string> argv = {benchApplicationPath(), "--library", start.library().path};
  if (start.launch) argv.push_back("--launch");
  return argv;
}

std::vector<std::string> exivCommand(const Start& start) {
  std::vector<std::string> argv = {"/usr/bin/exiv2", "-pa"};
  argv.insert(argv.end(), start.library().photos.begin(), start.library().photos.end());
  return argv;
}

// A home for the runs of ours: a fresh one for each run, a fresh copy of a prepared home (`from`)
// for each run, or one home that every run has started before (each timed run then leaves its
// stored events, settings due, index and state for the next one, as a user's runs do).
class Home {
 public:
  explicit Home(bool again, std::string from = {}) : again_(again), from_(std::move(from)) {
    if (again_) path_ = benchMakeFolder("corv-startup-again");
  }
  ~Home() {
    if (again_) benchRemoveTree(path_);
  }
  // Runs argv (a command of ours) with the home.
  BenchProcessResult run(const std::vector<std::string>& argv, bool keepOutput) {
    std::string home = take();
    auto result = benchRunProcess(argv, options(home, keepOutput));
    give(home);
    return result;
  }
  // The instructions of a run of argv with the home.
  double instructions(const std::vector<std::string>& argv) {
    std::string home = take();
    double count = benchInstructions(argv, options(home, false));
    give(home);
    return count;
  }

 private:
  std::string take() {
    if (again_) return path_;
    std::string home = benchMakeFolder("corv-startup-home");
    if (!from_.empty()) {
      benchRemoveTree(home);
      benchCopyTree(from_, home);
    }
    return home;
  }
  void give(const std::string& home) {
    if (!again_) benchRemoveTree(home);
  }
  static BenchProcessOptions options(const std::string& home, bool keepOutput) {
    BenchProcessOptions options;
    options.keepOutput = keepOutput;
    options.quietErrors = !keepOutput;
    options.environment = {"CORV_HOME=" + home};
    return options;
  }

  bool again_;
  std::string from_;
  std::string path_;
};

BenchProcessResult runExiv(const Start& start, bool keepOutput) {
  BenchProcessOptions options;
  options.keepOutput = keepOutput;
  options.quietErrors = true;
  return benchRunProcess(exivCommand(start), options);
}

bool didItsWork(const Start& start, const BenchProcessResult& run) {
  if (!run.ok) return false;
  if (start.launch)
    return run.output.find("PKAssetCollectionViewController") != std::string::npos &&
           run.output.find("Photos Access Required") == std::string::npos;
  size_t count = start.which == Which::empty ? 0 : start.library().photos.size();
  return run.output.find("Assets: " + std::to_string(count) + " (") != std::string::npos;
}

// Each iteration starts both programs back to back, in turn first, and times one side: the other
// side's run beside it keeps both rows' samples under the same load of a shared machine (timed in
// separate stretches, a reference of a few tens of milliseconds swung fourfold with the load).
void startup(benchmark::State& state, Start start, bool ours) {
  if (!inputs().missing.empty()) return benchSkipMissingInput(state, inputs().missing);
  if (!inputs().ok) return state.SkipWithError("the input photos could not be made (see the log)");
  if (start.which == Which::camera && !inputs().cameraMissing.empty())
    return benchSkipMissingInput(state, inputs().cameraMissing);
  if (auto missing = start.fullStore ? benchMissingTool({"/usr/bin/sqlite3"}) : std::string(); !missing.empty())
    return benchSkipMissingInput(state, missing);
  if (start.fullStore && fullStoreHome().empty())
    return state.SkipWithError("the home with a full measurement store could not be made (see the log)");
  Home home(start.again, start.fullStore ? fullStoreHome() : std::string());
  // A launch is timed on a home that has listed the library once: the user has answered the
  // question about photo access, and the first screen shows the photos.
  if (start.launch) home.run({benchApplicationPath(), "--library", start.library().path}, false);
  if (!didItsWork(start, home.run(ourCommand(start), true)))
    return state.SkipWithError("the application did not list the library or show its first screen");
  auto check = runExiv(start, true);
  if (!check.ok || check.output.find("Exif.Image.Model") == std::string::npos)
    return state.SkipWithError("exiv2 -pa printed no camera model for the photos");
  if (!benchQuick())
    state.counters["instructions"] =
        ours ? home.instructions(ourCommand(start)) : benchInstructions(exivCommand(start));
  double cpu = 0;
  bool oursFirst = true;
  for (auto _ : state) {
    BenchProcessResult first = oursFirst ? home.run(ourCommand(start), false) : runExiv(start, false);
    BenchProcessResult second = oursFirst ? runExiv(start, false) : home.run(ourCommand(start), false);
    bool timedFirst = ours == oursFirst;
    oursFirst = !oursFirst;
    BenchProcessResult& partner = timedFirst ? second : first;
    if (!partner.ok) {
      state.SkipWithError("the run beside the timed one failed (its errors are in the log)");
      break;
    }
    BenchProcessResult timed = timedFirst ? first : second;
    timed.measured = timed.cpu;  // the goal is CPU time: it is each iteration's time, on both sides
    if (!benchRecord(state, timed, &cpu)) break;
  }
  benchFinishCpu(state, cpu);
}

void registerAll() {
  const struct {
    const char* name;
    Start start;
  } starts[] = {
      {"StartupCPU/empty", {Which::empty, false, false}},
      {"StartupCPU/empty/again", {Which::empty, false, true}},
      {"StartupCPU/one_photo", {Which::one, false, false}},
      {"StartupCPU/launch", {Which::one, true, true}},
      {"StartupCPU/1000_photos", {Which::thousand, false, false}},
      {"StartupCPU/1000_photos/again", {Which::thousand, false, true}},
      {"StartupCPU/camera_photo", {Which::camera}},
      {"StartupCPU/full_event_store", {Which::one, false, false, true}},
  };
  for (const auto& entry : starts) {
    for (bool ours : {true, false}) {
      std::string name = std::string(entry.name) + (ours ? "/ours" : "/reference");
      benchmark::RegisterBenchmark(name.c_str(), startup, entry.start, ours)
          ->Unit(benchmark::kMillisecond)
          ->UseManualTime()
          ->Iterations(benchQuick() ? 1 : 10);
    }
  }
}

const bool kRegistered = (registerAll(), true);

}  // namespace
