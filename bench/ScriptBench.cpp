// Event-editing programs a hostile or careless configuration author could write, each run as one
// event (a fresh runtime, the instruction counter from zero) until the run's budget stops it.
// Reports per program the worst time of one event, the peak memory above the process's resident
// size before the event, the instructions counted and the allocation tally. "Statements" is the
// cheapest possible program (a counting loop) for comparison: no program should take much longer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "sdk/measurement/script/ZMPError.h"
#include "sdk/measurement/script/ZMPLimits.h"
#include "sdk/measurement/script/ZMPObjectManager.h"
#include "sdk/measurement/script/ZMPRuntime.h"
#include "sdk/measurement/script/ZMPRuntimeEntity.h"

namespace {

using Entity = ZMPRuntimeEntity;
using Program = std::vector<Entity>;

Entity text(std::string value) { return Entity::string(std::move(value)); }
Entity number(double value) { return Entity::number(value); }
template <class... Operands> Entity op(std::string command, Operands&&... operands) {
  std::vector<Entity> list;
  (list.push_back(std::forward<Operands>(operands)), ...);
  return Entity::statementWith(std::move(command), std::move(list));
}
Entity read(const std::string& name) { return op("15", text(name)); }
Entity declare(const std::string& name) { return op("41", text(name)); }
Entity assign(const std::string& name, Entity value) { return op("3", text(name), std::move(value)); }
template <class... Statements> Entity list(Statements&&... statements) {
  return op("46", std::forward<Statements>(statements)...);
}
// receiver.name(arguments)
template <class... Arguments> Entity call(Entity receiver, const std::string& name, Arguments&&... arguments) {
  return op("2", std::move(receiver), text(name), op("7", std::forward<Arguments>(arguments)...));
}
// function (parameters) {}
template <class... Parameters> Entity emptyFunction(Parameters... parameters) {
  return op("51", text(""), op("7", text(parameters)...));
}
// while (true) { body }
Entity forever(Entity body) {
  return op("42", Entity::boolean(true), op("44"), Entity::boolean(false), list(std::move(body)));
}

Program with(std::vector<std::function<Entity()>> parts) {
  Program program;
  for (auto& part : parts) program.push_back(part());
  return program;
}
// a = []; a[2^20 - 1] = 1: one element and a million holes.
std::vector<std::function<Entity()>> sparse() {
  return {[] { return declare("a"); }, [] { return assign("a", op("7")); },
          [] { return op("43", read("a"), number(double(kZMPMaximumArrayLength) - 1), number(1)); }};
}
std::vector<std::function<Entity()>> plus(std::vector<std::function<Entity()>> parts, std::function<Entity()> last) {
  parts.push_back(std::move(last));
  return parts;
}

struct Hostile {
  const char* name;
  std::function<Program()> program;
};

const std::string& longName() {
  static const std::string name(1 << 18, 'k');
  return name;
}

std::vector<Hostile> hostilePrograms() {
  return {
      {"Statements",
       [] {
         return with({[] { return declare("i"); }, [] { return assign("i", number(0)); },
                      [] { return forever(assign("i", op("0", read("i"), number(1)))); }});
       }},
      {"SparseForIn",
       [] { return with(plus(sparse(), [] { return forever(op("55", text("k"), read("a"), list())); })); }},
      {"SparseForEach",
       [] { return with(plus(sparse(), [] { return forever(call(read("a"), "forEach", emptyFunction())); })); }},
      {"SparseReduce",
       [] {
         return with(
             plus(sparse(), [] { return forever(call(read("a"), "reduce", emptyFunction("x", "y"), number(0))); }));
       }},
      {"SparseJoin", [] { return with(plus(sparse(), [] { return forever(call(read("a"), "join")); })); }},
      {"LongPropertyNames",
       [] {
         return with({[] { return declare("o"); }, [] { return assign("o", op("8")); },
                      [] { return forever(op("43", read("o"), text(longName()), number(1))); }});
       }},
      {"LongVariableNames",
       [] {
         return with({[] { return declare(longName()); }, [] { return forever(read(longName())); }});
       }},
      {"SplitLoop",
       [] {
         std::string commas;
         for (int i = 0; i < 100000; ++i) commas += "a,";
         return with({[commas] { return forever(call(text(commas), "split", text(","))); }});
       }},
      {"SortLoop",
       [] {
         return with({[] { return declare("a"); },
                      [] { return assign("a", call(text(std::string(1 << 17, 'x')), "split", text(""))); },
                      [] { return forever(call(read("a"), "sort")); }});
       }},
      {"CatastrophicRegex",
       [] { return with({[] { return forever(call(text(std::string(28, 'a') + "!"), "match", text("^(a+)+$"))); }}); }},
      {"CanonicalSearch",
       [] {
         std::string decomposed;
         for (int i = 0; i < 1 << 16; ++i) decomposed += "e\xCC\x81";
         return with({[decomposed] { return forever(call(text(decomposed), "indexOf", text("x"))); }});
       }},
      {"ComposedSearch",
       [] {
         std::string composed;
         for (int i = 0; i < 1 << 16; ++i) composed += "\xC3\xA9";
         return with({[composed] { return forever(call(text(composed), "indexOf", text("x"))); }});
       }},
      {"DeepRecursion",
       [] {
         // function f(x) { return f([x]) } f(1): recursion that also builds nested data.
         return with({[] { return op("50", text("f"), op("7", text("x")), op("36", op("f", op("7", read("x"))))); },
                      [] { return op("f", number(1)); }});
       }},
      {"KeptStrings",
       [] {
         // keep = []; while (true) keep.push(text.split("")): memory, not statements, ends it.
         return with({[] { return declare("keep"); }, [] { return assign("keep", op("7")); },
                      [] {
                        return forever(
                            call(read("keep"), "push", call(text(std::string(1000, 'x')), "split", text(""))));
                      }});
       }},
  };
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

void runHostile(benchmark::State& state, const Hostile& hostile) {
  const Program program = hostile.program();
  double worst = 0;
  size_t peak = 0, allocated = 0;
  int64_t instructions = 0, code = 0;
  for (auto _ : state) {
    // Memory freed by earlier events goes back to the system first, so that the peak shows what
    // this event takes.
    malloc_trim(0);
    const size_t before = statusBytes("VmRSS");
    resetPeak();
    auto started = std::chrono::steady_clock::now();
    {
      ZMPRuntime runtime;
      // The quick form only shows that every program still runs.
      if (benchQuick()) runtime.objectManager().setInstructionLimit(20000);
      runtime.resetInstructionCount();
      Error error;
      runtime.executeStatements(program, &error);
      runtime.collectGarbage();
      code = error.code();
      instructions = runtime.objectManager().instructionCount();
      allocated = runtime.objectManager().allocatedBytes();
    }
    worst =
        std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    const size_t high = statusBytes("VmHWM");
    peak = std::max(peak, high > before ? high - before : 0);
  }
  state.counters["worst_ms"] = worst;
  state.counters["peak_MiB"] = static_cast<double>(peak) / (1 << 20);
  state.counters["tally_MiB"] = static_cast<double>(allocated) / (1 << 20);
  state.counters["instructions"] = static_cast<double>(instructions);
  state.counters["error"] = static_cast<double>(code);
}

const bool registered = [] {
  for (const Hostile& hostile : hostilePrograms()) {
    benchmark::RegisterBenchmark((std::string("ScriptEvent/") + hostile.name).c_str(),
                                 [hostile](benchmark::State& state) { runHostile(state, hostile); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(benchQuick() ? 1 : 5);
  }
  return true;
}();

}  // namespace
