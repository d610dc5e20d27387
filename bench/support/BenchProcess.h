// Benchmarks whose every repetition is a fresh process: a program of ours or a tool run as the user
// runs it, or this benchmark program run again as one of its own named child workers. Nothing a
// measurement depends on is left over from what the benchmark process did before.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

// What one child process cost.
struct BenchProcessResult {
  bool ok = false;         // it ran, exited with an accepted status and (for a worker) reported
  int status = -1;         // exit status (128 + signal for a killed child)
  double wall = 0;         // seconds from start to exit, as the parent saw them
  double cpu = 0;          // user + system seconds of the child (and its own children)
  double measured = 0;     // a worker's reported seconds; otherwise equal to wall
  double measuredCpu = 0;  // a worker's reported CPU seconds of its measured part; otherwise cpu
  std::string output;      // what it printed on standard output, when asked to keep it
};

struct BenchProcessOptions {
  std::vector<std::string> environment;  // NAME=VALUE, added to the benchmark's own
  bool keepOutput = false;               // standard output kept in output (else sent to /dev/null)
  bool quietErrors = false;              // standard error sent to /dev/null (else the benchmark's)
  std::vector<int> acceptedStatus = {0};
};

// Runs argv (argv[0] a path) and waits for it.
BenchProcessResult benchRunProcess(const std::vector<std::string>& argv, const BenchProcessOptions& options = {});

// A child worker: runs the part to measure and reports it with benchReport; answers its exit status.
using BenchWorker = std::function<int(const std::vector<std::string>& arguments)>;
// Registers a worker under a name; use at namespace scope: `const bool kRegistered = benchRegisterWorker(...)`.
bool benchRegisterWorker(const std::string& name, BenchWorker worker);
// Runs this program again as the named worker with its arguments.
BenchProcessResult benchRunWorker(const std::string& name, const std::vector<std::string>& arguments,
                                  const BenchProcessOptions& options = {});
// The instructions callgrind counts for one run of argv (every thread of the process), a figure the
// machine's load does not sway; 0 when the run fails or valgrind is missing.
double benchInstructions(const std::vector<std::string>& argv, const BenchProcessOptions& options = {});
// The same for this program run again as the named worker.
double benchWorkerInstructions(const std::string& name, const std::vector<std::string>& arguments,
                               const BenchProcessOptions& options = {});

// In a worker: the seconds (wall) and CPU seconds of the measured part, handed to the parent.
void benchReport(double seconds, double cpuSeconds);
// Clocks for workers: monotonic wall seconds, the process's CPU seconds and the calling thread's.
double benchWallSeconds();
double benchCpuSeconds();
double benchThreadCpuSeconds();

// A row whose input is missing on this machine (the corpus of real files, a tool a side runs or
// makes its inputs with) ends with an error that starts with these words, and the program still
// succeeds. Any other error of a row is a run or a check that failed, and the program's exit status
// is then 1 (bench/summary.py knows the same words).
inline constexpr const char* kBenchMissingInput = "missing on this machine: ";
// Ends the row with kBenchMissingInput and what is missing.
void benchSkipMissingInput(benchmark::State& state, const std::string& what);
bool benchIsMissingInput(const std::string& errorMessage);
// The first of the tools (absolute paths) that cannot be run here, empty when every one can.
std::string benchMissingTool(const std::vector<std::string>& tools);

// Records one child run as one iteration of a manual-time benchmark: its measured seconds as the
// iteration's time, the CPU seconds in the "cpu_s" counter. A failed run ends the benchmark.
bool benchRecord(benchmark::State& state, const BenchProcessResult& result, double* cpuTotal);
void benchFinishCpu(benchmark::State& state, double cpuTotal);
// argv run under /usr/bin/time, which writes the peak resident memory of the command and its own
// children to peakFile: what the kernel reports to this program of a child it spawned includes
// this program's own peak. argv as it is where the tool is missing.
std::vector<std::string> benchWithPeak(std::vector<std::string> argv, const std::string& peakFile);
// The largest peak of the iterations so far, in MiB, as the "peak_mib" counter, from the file
// benchWithPeak had written; false (and no counter) when there is none.
bool benchRecordPeak(benchmark::State& state, const std::string& peakFile);

// The application's program, built with the benchmarks.
std::string benchApplicationPath();
// Makes a fresh folder under the temporary folder; removed with benchRemoveTree.
std::string benchMakeFolder(const std::string& prefix);
void benchRemoveTree(const std::string& path);
// Copies a folder tree (files and folders only).
bool benchCopyTree(const std::string& from, const std::string& to);
