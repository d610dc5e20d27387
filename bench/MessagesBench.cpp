// The measurement upload batch (1,000 events of 20 parameters in one bundle), encoded and decoded by
// our message layer and by libprotobuf over the same field descriptions, and decoded with every value
// then read through each library's reading interface. Every repetition of each
// side runs in a fresh process, which makes its inputs, checks that both libraries decode them to
// every value put in and encode them back to the same bytes, runs the operation once untimed and
// then times it over about a quarter of a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/BenchProcess.h"
#include "bench/support/BenchSupport.h"
#include "proto/measurement_bench.pb.h"
#include "sdk/measurement/messages/ZMPBAccessors.h"
#include "sdk/measurement/messages/ZMPBEvent.h"
#include "sdk/measurement/messages/ZMPBEventParam.h"
#include "sdk/measurement/messages/ZMPBMeasurementBatch.h"
#include "sdk/measurement/messages/ZMPBMeasurementBundle.h"
#include "sdk/measurement/messages/ZMPBUserAttribute.h"

namespace {

// The values of event `index` and its parameter `p`: every third parameter a string, an integer or a double.
std::string eventName(int index) { return "event_" + std::to_string(index % 25); }
int64_t eventMillis(int index) { return 1700000000000 + int64_t(index) * 1000; }
std::string parameterName(int p) { return "parameter_" + std::to_string(p); }
std::string parameterString(int index, int p) { return "value " + std::to_string(index * 31 + p); }
int64_t parameterInt(int index, int p) { return int64_t(index) * 1000003 + p; }
double parameterDouble(int index, int p) { return index * 0.25 + p; }

std::shared_ptr<ZMPBEvent> makeEvent(int index, int parameters) {
  auto event = ZMPBEvent::initWithMessageInfo();
  ZMPBSetString(event.get(), ZMPBEvent::name, eventName(index));
  ZMPBSetInt64(event.get(), ZMPBEvent::timestamp_millis, eventMillis(index));
  ZMPBSetInt64(event.get(), ZMPBEvent::previous_timestamp_millis, eventMillis(index) - 500);
  std::vector<std::shared_ptr<ZMPBEventParam>> params;
  for (int p = 0; p < parameters; ++p) {
    auto param = ZMPBEventParam::initWithMessageInfo();
    ZMPBSetString(param.get(), ZMPBEventParam::name, parameterName(p));
    switch (p % 3) {
      case 0: ZMPBSetString(param.get(), ZMPBEventParam::string_value, parameterString(index, p)); break;
      case 1: ZMPBSetInt64(param.get(), ZMPBEventParam::int_value, parameterInt(index, p)); break;
      default: ZMPBSetDouble(param.get(), ZMPBEventParam::double_value, parameterDouble(index, p)); break;
    }
    params.push_back(std::move(param));
  }
  ZMPBSetMessageArray(event.get(), ZMPBEvent::params, params);
  return event;
}

// Whether a decoded batch holds every event and parameter that makeBatch put in, read back through
// each library's own reading interface (so that neither side's decode can have left work undone).
bool readsBack(const ZMPBMeasurementBatch& batch, int events, int parameters) {
  auto bundles = ZMPBGetMessageArray<ZMPBMeasurementBundle>(&batch, ZMPBMeasurementBatch::bundles);
  if (!bundles || bundles->size() != 1) return false;
  auto list = ZMPBGetMessageArray<ZMPBEvent>((*bundles)[0].get(), ZMPBMeasurementBundle::events);
  if (!list || list->size() != size_t(events)) return false;
  for (int i = 0; i < events; ++i) {
    const ZMPBEvent* event = (*list)[size_t(i)].get();
    if (ZMPBGetString(event, ZMPBEvent::name) != eventName(i) ||
        ZMPBGetInt64(event, ZMPBEvent::timestamp_millis) != eventMillis(i) ||
        ZMPBGetInt64(event, ZMPBEvent::previous_timestamp_millis) != eventMillis(i) - 500) {
      return false;
    }
    auto params = ZMPBGetMessageArray<ZMPBEventParam>(event, ZMPBEvent::params);
    if (!params || params->size() != size_t(parameters)) return false;
    for (int p = 0; p < parameters; ++p) {
      const ZMPBEventParam* param = (*params)[size_t(p)].get();
      bool same = ZMPBGetString(param, ZMPBEventParam::name) == parameterName(p);
      if (p % 3 == 0) same = same && ZMPBGetString(param, ZMPBEventParam::string_value) == parameterString(i, p);
      if (p % 3 == 1) same = same && ZMPBGetInt64(param, ZMPBEventParam::int_value) == parameterInt(i, p);
      if (p % 3 == 2) same = same && ZMPBGetDouble(param, ZMPBEventParam::double_value) == parameterDouble(i, p);
      if (!same) return false;
    }
  }
  return true;
}

bool readsBack(const corvbench::MeasurementBatch& batch, int events, int parameters) {
  if (batch.bundles_size() != 1 || batch.bundles(0).events_size() != events) return false;
  for (int i = 0; i < events; ++i) {
    const corvbench::Event& event = batch.bundles(0).events(i);
    if (event.name() != eventName(i) || event.timestamp_millis() != eventMillis(i) ||
        event.previous_timestamp_millis() != eventMillis(i) - 500 || event.params_size() != parameters) {
      return false;
    }
    for (int p = 0; p < parameters; ++p) {
      const corvbench::EventParam& param = event.params(p);
      bool same = param.name() == parameterName(p);
      if (p % 3 == 0) same = same && param.string_value() == parameterString(i, p);
      if (p % 3 == 1) same = same && param.int_value() == parameterInt(i, p);
      if (p % 3 == 2) same = same && param.double_value() == parameterDouble(i, p);
      if (!same) return false;
    }
  }
  return true;
}

std::shared_ptr<ZMPBMeasurementBatch> makeBatch(int events, int parameters) {
  auto bundle = ZMPBMeasurementBundle::initWithMessageInfo();
  ZMPBSetInt32(bundle.get(), ZMPBMeasurementBundle::protocol_version, 1);
  ZMPBSetInt64(bundle.get(), ZMPBMeasurementBundle::upload_timestamp_millis, 1700000999000);
  ZMPBSetInt64(bundle.get(), ZMPBMeasurementBundle::start_timestamp_millis, 1700000000000);
  ZMPBSetInt64(bundle.get(), ZMPBMeasurementBundle::end_timestamp_millis, 1700000998000);
  ZMPBSetString(bundle.get(), ZMPBMeasurementBundle::platform, "ios");
  ZMPBSetString(bundle.get(), ZMPBMeasurementBundle::os_version, "17.1");
  ZMPBSetString(bundle.get(), ZMPBMeasurementBundle::device_model, "iPhone15,2");
  ZMPBSetInt32(bundle.get(), ZMPBMeasurementBundle::time_zone_offset_minutes, 60);
  ZMPBSetString(bundle.get(), ZMPBMeasurementBundle::app_id, "com.example.bench");
  ZMPBSetString(bundle.get(), ZMPBMeasurementBundle::app_version, "1.0");
  ZMPBSetInt64(bundle.get(), ZMPBMeasurementBundle::sdk_version, 110000);
  ZMPBSetString(bundle.get(), ZMPBMeasurementBundle::app_instance_id, "0123456789abcdef0123456789abcdef");
  ZMPBSetInt32(bundle.get(), ZMPBMeasurementBundle::bundle_index, 1);
  std::vector<std::shared_ptr<ZMPBEvent>> list;
  for (int i = 0; i < events; ++i) list.push_back(makeEvent(i, parameters));
  ZMPBSetMessageArray(bundle.get(), ZMPBMeasurementBundle::events, list);
  std::vector<std::shared_ptr<ZMPBUserAttribute>> attributes;
  for (int i = 0; i < 10; ++i) {
    auto attribute = ZMPBUserAttribute::initWithMessageInfo();
    ZMPBSetInt64(attribute.get(), ZMPBUserAttribute::set_timestamp_millis, 1700000000000 + i);
    ZMPBSetString(attribute.get(), ZMPBUserAttribute::name, "_attribute_" + std::to_string(i));
    ZMPBSetInt64(attribute.get(), ZMPBUserAttribute::int_value, i);
    attributes.push_back(std::move(attribute));
  }
  ZMPBSetMessageArray(bundle.get(), ZMPBMeasurementBundle::user_attributes, attributes);
  auto batch = ZMPBMeasurementBatch::initWithMessageInfo();
  ZMPBSetMessageArray(batch.get(), ZMPBMeasurementBatch::bundles,
                      std::vector<std::shared_ptr<ZMPBMeasurementBundle>>{bundle});
  return batch;
}

// Every value of a decoded batch read through each library's own reading interface, as a reader that
// uses them all would: string bytes are looked at where they lie, numbers summed.
struct Tally {
  uint64_t bytes = 0;
  int64_t integers = 0;
  double reals = 0;
  void add(std::string_view text) { bytes += text.size() + static_cast<unsigned char>(text.empty() ? 0 : text[0]); }
};

Tally readEveryValue(const ZMPBMeasurementBatch& batch) {
  Tally tally;
  auto bundles = ZMPBGetMessageArray<ZMPBMeasurementBundle>(&batch, ZMPBMeasurementBatch::bundles);
  for (const auto& bundle : bundles.value_or(std::vector<std::shared_ptr<ZMPBMeasurementBundle>>())) {
    auto events = ZMPBGetMessageArray<ZMPBEvent>(bundle.get(), ZMPBMeasurementBundle::events);
    for (const auto& event : events.value_or(std::vector<std::shared_ptr<ZMPBEvent>>())) {
      tally.add(ZMPBGetStringView(event.get(), ZMPBEvent::name).value_or(""));
      tally.integers += ZMPBGetInt64(event.get(), ZMPBEvent::timestamp_millis) +
                        ZMPBGetInt64(event.get(), ZMPBEvent::previous_timestamp_millis);
      auto params = ZMPBGetMessageArray<ZMPBEventParam>(event.get(), ZMPBEvent::params);
      for (const auto& param : params.value_or(std::vector<std::shared_ptr<ZMPBEventParam>>())) {
        tally.add(ZMPBGetStringView(param.get(), ZMPBEventParam::name).value_or(""));
        tally.add(ZMPBGetStringView(param.get(), ZMPBEventParam::string_value).value_or(""));
        tally.integers += ZMPBGetInt64(param.get(), ZMPBEventParam::int_value);
        tally.reals += ZMPBGetDouble(param.get(), ZMPBEventParam::double_value);
      }
    }
  }
  return tally;
}

Tally readEveryValue(const corvbench::MeasurementBatch& batch) {
  Tally tally;
  for (const corvbench::MeasurementBundle& bundle : batch.bundles()) {
    for (const corvbench::Event& event : bundle.events()) {
      tally.add(event.name());
      tally.integers += event.timestamp_millis() + event.previous_timestamp_millis();
      for (const corvbench::EventParam& param : event.params()) {
        tally.add(param.name());
        tally.add(param.string_value());
        tally.integers += param.int_value();
        tally.reals += param.double_value();
      }
    }
  }
  return tally;
}

bool sameTally(const Tally& a, const Tally& b) {
  return a.bytes == b.bytes && a.integers == b.integers && a.reals == b.reals;
}

// One batch for the whole program, with its encoding; both libraries must agree on the bytes.
struct Inputs {
  std::shared_ptr<ZMPBMeasurementBatch> ours;
  Data bytes;
  corvbench::MeasurementBatch reference;
};

const Inputs& inputs() {
  static const Inputs* made = [] {
    auto* in = new Inputs;
    const int events = static_cast<int>(benchSize(1000, 10));
    in->ours = makeBatch(events, 20);
    in->bytes = in->ours->protoBuffer().value_or(Data());
    // Both libraries decode the bytes to every value put in and encode them back to the same bytes.
    auto decoded = ZMPBMeasurementBatch::initWithBuffer(in->bytes);
    const std::string bytes(in->bytes.begin(), in->bytes.end());
    if (in->bytes.empty() || !in->reference.ParseFromString(bytes) || in->reference.SerializeAsString() != bytes ||
        !readsBack(in->reference, events, 20) || decoded == nullptr || decoded->protoBuffer() != in->bytes ||
        !readsBack(*decoded, events, 20) || !sameTally(readEveryValue(*decoded), readEveryValue(in->reference)) ||
        readEveryValue(*decoded).bytes == 0) {
      std::fprintf(stderr, "MessagesBench: the two libraries do not read and write the batch alike\n");
      std::exit(1);
    }
    return in;
  }();
  return *made;
}

// One parameter holding a 1 MiB string (16 bytes in the quick mode), nested 100 levels deep in array parameters: what a
// decode costs when its elements are decoded in place rather than copied level by level. (libprotobuf's default
// recursion limit is 100: one level more and it refuses the bytes, which our message layer decodes.)
constexpr int kNestedLevels = 100;

std::string nestedParameterBytes() {
  auto delimited = [](int tag, const std::string& payload) {
    std::string out;
    for (uint64_t v : {uint64_t(tag) << 3 | 2, uint64_t(payload.size())}) {
      for (; v >= 0x80; v >>= 7) out.push_back(char(v | 0x80));
      out.push_back(char(v));
    }
    return out + payload;
  };
  std::string bytes = delimited(1, std::string(size_t(benchSize(1 << 20, 16)), 'x'));
  for (int level = 0; level < kNestedLevels; ++level) bytes = delimited(6, bytes);
  return bytes;
}

// One operation of each comparison, run by a worker process.
using Operation = std::function<void()>;

const std::string& nestedBytes() {
  static const std::string bytes = nestedParameterBytes();
  return bytes;
}

// Whether both libraries decode the nested parameter alike: both read the innermost level's string
// whole through their reading interfaces, or both refuse the bytes (a refusal that returns at once
// is not the same work as a decode). Checked by the nested rows' workers, before any timing.
bool nestedDecodesAlike() {
  const std::string& bytes = nestedBytes();
  auto ours = ZMPBEventParam::initWithBuffer(Data(bytes.begin(), bytes.end()));
  corvbench::EventParam reference;
  const bool referenceRead = reference.ParseFromString(bytes);
  if ((ours != nullptr) != referenceRead) {
    std::fprintf(stderr, "MessagesBench: the nested parameter is decoded by %s only\n",
                 referenceRead ? "libprotobuf" : "our message layer");
    return false;
  }
  if (!referenceRead) return true;
  std::shared_ptr<ZMPBEventParam> inner = ours;
  const corvbench::EventParam* innerReference = &reference;
  for (int level = 0; level < kNestedLevels; ++level) {
    auto values = ZMPBGetMessageArray<ZMPBEventParam>(inner.get(), ZMPBEventParam::param_value);
    if (!values || values->size() != 1 || innerReference->param_value_size() != 1) return false;
    inner = values->front();
    innerReference = &innerReference->param_value(0);
  }
  const std::string expected(size_t(benchSize(1 << 20, 16)), 'x');
  return ZMPBGetStringView(inner.get(), ZMPBEventParam::name) == std::string_view(expected) &&
         innerReference->name() == expected;
}

std::map<std::string, Operation> operations() {
  return {
      {"MessagesBatchEncode/ours",
       [] {
         auto bytes = inputs().ours->protoBuffer();
         benchmark::DoNotOptimize(bytes);
       }},
      {"MessagesBatchEncode/reference",
       [] {
         std::string bytes;
         inputs().reference.SerializeToString(&bytes);
         benchmark::DoNotOptimize(bytes);
       }},
      {"MessagesBatchDecode/ours",
       [] {
         auto batch = ZMPBMeasurementBatch::initWithBuffer(inputs().bytes);
         benchmark::DoNotOptimize(batch);
       }},
      {"MessagesBatchDecode/reference",
       [] {
         corvbench::MeasurementBatch batch;
         batch.ParseFromArray(inputs().bytes.data(), static_cast<int>(inputs().bytes.size()));
         benchmark::DoNotOptimize(batch);
       }},
      {"MessagesBatchEncodeDecode/ours",
       [] {
         auto bytes = inputs().ours->protoBuffer();
         auto batch = ZMPBMeasurementBatch::initWithBuffer(*bytes);
         benchmark::DoNotOptimize(batch);
       }},
      {"MessagesBatchEncodeDecode/reference",
       [] {
         std::string bytes;
         inputs().reference.SerializeToString(&bytes);
         corvbench::MeasurementBatch batch;
         batch.ParseFromString(bytes);
         benchmark::DoNotOptimize(batch);
       }},
      {"MessagesBatchDecodeRead/ours",
       [] {
         auto batch = ZMPBMeasurementBatch::initWithBuffer(inputs().bytes);
         Tally tally = readEveryValue(*batch);
         benchmark::DoNotOptimize(tally);
       }},
      {"MessagesBatchDecodeRead/reference",
       [] {
         corvbench::MeasurementBatch batch;
         batch.ParseFromArray(inputs().bytes.data(), static_cast<int>(inputs().bytes.size()));
         Tally tally = readEveryValue(batch);
         benchmark::DoNotOptimize(tally);
       }},
      {"MessagesNestedDecode/ours",
       [] {
         static const Data data(nestedBytes().begin(), nestedBytes().end());
         auto param = ZMPBEventParam::initWithBuffer(data);
         benchmark::DoNotOptimize(param);
       }},
      {"MessagesNestedDecode/reference",
       [] {
         corvbench::EventParam param;
         param.ParseFromString(nestedBytes());
         benchmark::DoNotOptimize(param);
       }},
  };
}

// Worker: the inputs made, one untimed operation, then operations for about a quarter of a second
// (one in the quick mode); reports the seconds of one.
int runOperation(const std::vector<std::string>& arguments) {
  auto all = operations();
  auto found = arguments.empty() ? all.end() : all.find(arguments[0]);
  if (found == all.end()) return 2;
  inputs();
  nestedBytes();
  if (found->first.starts_with("MessagesNestedDecode/") && !nestedDecodesAlike()) {
    std::fprintf(stderr, "MessagesBench: the two libraries do not decode the nested parameter alike\n");
    return 1;
  }
  found->second();
  double wall = benchWallSeconds(), cpu = benchCpuSeconds();
  int count = 0;
  do {
    found->second();
    ++count;
  } while (!benchQuick() && (count < 5 || benchWallSeconds() - wall < 0.25));
  benchReport((benchWallSeconds() - wall) / count, (benchCpuSeconds() - cpu) / count);
  return 0;
}

const bool kWorker = benchRegisterWorker("messages", runOperation);

void measure(benchmark::State& state, const std::string& name) {
  double cpu = 0;
  for (auto _ : state)
    if (!benchRecord(state, benchRunWorker("messages", {name}), &cpu)) break;
  benchFinishCpu(state, cpu);
}

void registerAll() {
  for (const auto& [name, operation] : operations())
    benchmark::RegisterBenchmark(name.c_str(), measure, name)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
}

const bool kRegistered = (registerAll(), true);

}  // namespace
