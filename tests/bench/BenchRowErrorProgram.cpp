// A benchmark program with a row that runs, a row whose input is missing on this machine and a row
// whose check failed: the programs' entry must end with status 1 when a row failed its check and
// name it, and with status 0 when every row ran or lacked only its input (row_errors_test.py).
#include <benchmark/benchmark.h>

#include "bench/support/BenchProcess.h"

namespace {

void Ran(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(Ran)->Iterations(1);

void MissingInput(benchmark::State& state) { benchSkipMissingInput(state, "/usr/bin/no-such-tool"); }
BENCHMARK(MissingInput)->Iterations(1);

void CheckFailed(benchmark::State& state) { state.SkipWithError("the sides did not do the same work"); }
BENCHMARK(CheckFailed)->Iterations(1);

}  // namespace
