// Decoding a JSON answer of many keys (a settings answer grown hostile, under the 16 MiB cap) into
// our values, against nlohmann-json parsing the same text into its own document, as its authors use
// it. Each side's decoded memory per answer byte is reported beside its time (heap in use after the
// decode, less before, while the result is held).
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <malloc.h>
#include <string>

#include "bench/support/BenchSupport.h"
#include "platform/foundation/JSONSerialization.h"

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
  for (auto _ : state) {
    size_t before = heapInUse();
    auto value = JSONSerialization::JSONObjectWithString(text, 0, limits);
    perByte = double(heapInUse() - before) / double(text.size());
    benchmark::DoNotOptimize(value);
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
  for (auto _ : state) {
    size_t before = heapInUse();
    auto document = nlohmann::json::parse(text);
    perByte = double(heapInUse() - before) / double(text.size());
    benchmark::DoNotOptimize(document);
  }
  state.counters["heap_per_answer_byte"] = perByte;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

BENCHMARK(decodeOurs)->Name("AnswerDecode/ours")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(decodeReference)->Name("AnswerDecode/reference")->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace
