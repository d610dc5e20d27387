// Decoding a JSON answer of many keys (a settings answer grown hostile, under the 16 MiB cap) into
// our values, against nlohmann-json parsing the same text into its own document, as its authors use
// it. Each side's decoded memory per answer byte is reported beside its time (heap in use after the
// decode, less before, while the result is held). And the crash reporter's start-up cost of its
// cached settings with a 1 MB answer: read, decoded within the document's budget and its values
// taken, against nlohmann-json reading and parsing the same file. And answers the budget refuses
// (nested 100,000 deep, a million values in 2 MiB) against nlohmann-json parsing them whole, which
// is what a reader without a budget spends on them.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <malloc.h>
#include <string>
#include <time.h>

#include "bench/support/BenchSupport.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/JSONSerialization.h"
#include "sdk/crash/reports/RDZFileManager.h"
#include "sdk/crash/reports/RDZSettings.h"
#include "tests/support/TemporarySandbox.h"

namespace {

constexpr size_t kAnswerCap = size_t(16) << 20;

// {"app_quality":{...},"key0":0,"key1":1,...}: the shape of a settings answer with count extra keys.
std::string answerWithKeys(int64_t count) {
  std::string text = "{\"app_quality\":{\"sessions_enabled\":true,\"sampling_rate\":0.5}";
  for (int64_t i = 0; i < count; ++i) text += ",\"key" + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

// Heap in use, blocks the allocator maps on their own included.
size_t heapInUse() {
  auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

double threadCPUSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Each iteration's CPU seconds, its page faults and the release of what it decoded included, in the
// counter the summary judges ("cpu_s").
class CPUSeconds {
 public:
  explicit CPUSeconds(benchmark::State& state) : state_(state) {}
  ~CPUSeconds() { state_.counters["cpu_s"] = benchmark::Counter(total_, benchmark::Counter::kAvgIterations); }
  template <class Work> void measure(const Work& work) {
    const double start = threadCPUSeconds();
    work();
    total_ += threadCPUSeconds() - start;
  }

 private:
  benchmark::State& state_;
  double total_ = 0;
};

void decodeOurs(benchmark::State& state) {
  int64_t keys = benchSize(state.range(0), 1000);
  std::string text = answerWithKeys(keys);
  auto limits = JSONSerialization::limitsForAnswer(text.size(), kAnswerCap);
  {
    auto check = JSONSerialization::JSONObjectWithString(text, 0, limits);
    if (!check || check->count() != size_t(keys + 1) || (*check)["key" + std::to_string(keys - 1)] != Value(keys - 1))
      return state.SkipWithError("the answer did not decode whole");
  }
  double perByte = 0;
  CPUSeconds cpu(state);
  for (auto _ : state) {
    cpu.measure([&] {
      size_t before = heapInUse();
      auto value = JSONSerialization::JSONObjectWithString(text, 0, limits);
      perByte = double(heapInUse() - before) / double(text.size());
      benchmark::DoNotOptimize(value);
    });
  }
  state.counters["heap_per_answer_byte"] = perByte;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void decodeReference(benchmark::State& state) {
  int64_t keys = benchSize(state.range(0), 1000);
  std::string text = answerWithKeys(keys);
  {
    auto check = nlohmann::json::parse(text);
    if (check.size() != size_t(keys + 1) || check["key" + std::to_string(keys - 1)] != keys - 1)
      return state.SkipWithError("the answer did not parse whole");
  }
  double perByte = 0;
  CPUSeconds cpu(state);
  for (auto _ : state) {
    cpu.measure([&] {
      size_t before = heapInUse();
      auto document = nlohmann::json::parse(text);
      perByte = double(heapInUse() - before) / double(text.size());
      benchmark::DoNotOptimize(document);
    });
  }
  state.counters["heap_per_answer_byte"] = perByte;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// A settings answer of about `bytes`: the sections the getters read, and many more members beside
// them, as a grown answer has.
std::string settingsAnswer(size_t bytes) {
  std::string text =
      "{\"settings_version\":3,\"cache_duration\":86400,\"features\":{\"collect_reports\":true,"
      "\"collect_logged_exceptions\":true,\"collect_metric_kit\":false},\"session\":{\"log_buffer_size\":64000,"
      "\"max_custom_exception_events\":8,\"max_custom_key_value_pairs\":64},\"on_demand_upload_rate_per_minute\":10,"
      "\"app\":{";
  for (size_t i = 0; text.size() < bytes; ++i)
    text += (i ? ",\"" : "\"") + std::string("member_") + std::to_string(i) + "\":\"a value of some length " +
            std::to_string(i * 7919) + "\"";
  return text + "}}";
}

// A settings file of the given size cached in a sandbox of its own, with its key.
struct CachedSettings {
  TemporarySandbox sandbox;
  std::shared_ptr<RDZFileManager> files = std::make_shared<RDZFileManager>();
  std::string text;

  explicit CachedSettings(size_t bytes) : text(settingsAnswer(bytes)) {
    files->createReportDirectories();
    FileManager::defaultManager()->createDirectoryAtPath(files->settingsDirectoryPath(), true);
    files->createFileAtPath(files->settingsFilePath(), Data(text.begin(), text.end()));
  }
};

void settingsStartOurs(benchmark::State& state) {
  CachedSettings cached(size_t(benchSize(state.range(0), 4096)));
  {
    auto settings = std::make_shared<RDZSettings>(cached.files, nullptr);
    settings->cacheSettingsWithZoderiAppID("app", 0);
    if (!settings->settingsDictionary() || settings->cacheDurationSeconds() != 86400)
      return state.SkipWithError("the cached settings did not load");
  }
  for (auto _ : state) {
    auto settings = std::make_shared<RDZSettings>(cached.files, nullptr);
    settings->reloadFromCacheWithZoderiAppID("app", 0);
    benchmark::DoNotOptimize(settings->maxCustomKeys());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cached.text.size()));
}

void settingsStartReference(benchmark::State& state) {
  CachedSettings cached(size_t(benchSize(state.range(0), 4096)));
  for (auto _ : state) {
    auto data = cached.files->dataWithContentsOfFile(cached.files->settingsFilePath());
    auto document = nlohmann::json::parse(data->begin(), data->end());
    benchmark::DoNotOptimize(document["session"]["max_custom_key_value_pairs"]);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(cached.text.size()));
}

// A hostile answer of about `bytes`: arrays nested as deep as it goes (kind 0), or zeros, one value
// per two bytes (kind 1).
std::string hostileAnswer(int64_t kind, size_t bytes) {
  if (kind == 0) return std::string(bytes / 2, '[') + std::string(bytes / 2, ']');
  std::string text = "[0";
  text.reserve(bytes + 1);
  while (text.size() + 2 < bytes) text += ",0";
  return text + "]";
}

void refuseOurs(benchmark::State& state) {
  const std::string text = hostileAnswer(state.range(0), size_t(benchSize(state.range(1), 10000)));
  auto limits = JSONSerialization::limitsForAnswer(text.size(), kAnswerCap);
  if (JSONSerialization::JSONObjectWithString(text, 0, limits) && !benchQuick())
    return state.SkipWithError("the hostile answer was read");
  CPUSeconds cpu(state);
  for (auto _ : state)
    cpu.measure([&] { benchmark::DoNotOptimize(JSONSerialization::JSONObjectWithString(text, 0, limits)); });
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

void refuseReference(benchmark::State& state) {
  const std::string text = hostileAnswer(state.range(0), size_t(benchSize(state.range(1), 10000)));
  CPUSeconds cpu(state);
  for (auto _ : state) {
    cpu.measure([&] {
      auto document = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(document);
    });
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(settingsStartOurs)->Name("CrashSettingsStart/ours")->Arg(1 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(settingsStartReference)->Name("CrashSettingsStart/reference")->Arg(1 << 20)->Unit(benchmark::kMillisecond);

BENCHMARK(decodeOurs)->Name("AnswerDecode/ours")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeReference)->Name("AnswerDecode/reference")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

// 200,000 bytes of brackets (100,000 deep), and 2 MiB of zeros (1M values, twice the budget of
// their size; the reference takes some 4 CPU seconds over the 8M values of the 16 MiB cap).
BENCHMARK(refuseOurs)
    ->Name("AnswerRefused/ours")
    ->ArgNames({"kind", "bytes"})
    ->Args({0, 200000})
    ->Args({1, 2 << 20})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(refuseReference)
    ->Name("AnswerRefused/reference")
    ->ArgNames({"kind", "bytes"})
    ->Args({0, 200000})
    ->Args({1, 2 << 20})
    ->Unit(benchmark::kMillisecond);

}  // namespace
