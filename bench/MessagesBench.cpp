// The measurement upload batch (1,000 events of 20 parameters in one bundle), encoded and decoded by
// our message layer and by libprotobuf over the same field descriptions. Every repetition of each
// side runs in a fresh process, which makes its inputs, runs the operation once untimed and then
// times it over about a quarter of a second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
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

std::shared_ptr<ZMPBEvent> makeEvent(int index, int parameters) {
  auto event = ZMPBEvent::initWithMessageInfo();
  ZMPBSetString(event.get(), ZMPBEvent::name, "event_" + std::to_string(index % 25));
  ZMPBSetInt64(event.get(), ZMPBEvent::timestamp_millis, 1700000000000 + index * 1000);
  ZMPBSetInt64(event.get(), ZMPBEvent::previous_timestamp_millis, 1700000000000 + index * 1000 - 500);
  std::vector<std::shared_ptr<ZMPBEventParam>> params;
  for (int p = 0; p < parameters; ++p) {
    auto param = ZMPBEventParam::initWithMessageInfo();
    ZMPBSetString(param.get(), ZMPBEventParam::name, "parameter_" + std::to_string(p));
    switch (p % 3) {
      case 0:
        ZMPBSetString(param.get(), ZMPBEventParam::string_value, "value " + std::to_string(index * 31 + p));
        break;
      case 1: ZMPBSetInt64(param.get(), ZMPBEventParam::int_value, int64_t(index) * 1000003 + p); break;
      default: ZMPBSetDouble(param.get(), ZMPBEventParam::double_value, index * 0.25 + p); break;
    }
    params.push_back(std::move(param));
  }
  ZMPBSetMessageArray(event.get(), ZMPBEvent::params, params);
  return event;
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

// One batch for the whole program, with its encoding; both libraries must agree on the bytes.
struct Inputs {
  std::shared_ptr<ZMPBMeasurementBatch> ours;
  Data bytes;
  corvbench::MeasurementBatch reference;
};

const Inputs& inputs() {
  static const Inputs* made = [] {
    auto* in = new Inputs;
    in->ours = makeBatch(static_cast<int>(benchSize(1000, 10)), 20);
    in->bytes = in->ours->protoBuffer().value_or(Data());
    if (in->bytes.empty() || !in->reference.ParseFromArray(in->bytes.data(), static_cast<int>(in->bytes.size())) ||
        in->reference.SerializeAsString().size() != in->bytes.size()) {
      std::fprintf(stderr, "MessagesBench: the reference library does not read our encoding the same way\n");
      std::exit(1);
    }
    return in;
  }();
  return *made;
}

// One parameter holding a 1 MiB string (16 bytes in the quick mode), nested 100 levels deep in array parameters: what a
// decode costs when its elements are decoded in place rather than copied level by level.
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
  for (int level = 0; level < 100; ++level) bytes = delimited(6, bytes);
  return bytes;
}

// One operation of each comparison, run by a worker process.
using Operation = std::function<void()>;

const std::string& nestedBytes() {
  static const std::string bytes = nestedParameterBytes();
  return bytes;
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
