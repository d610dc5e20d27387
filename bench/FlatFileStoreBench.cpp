// The event transport's flat-file store: events stored per second, against the bare cost of what
// each store does on disk (one new file per event written whole: temporary file, rename; a new
// event's file owes the disk no sync, see ZTRWriteArchiveData).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "platform/dispatch/DispatchQueue.h"
#include "sdk/transport/ZTRClock.h"
#include "sdk/transport/ZTREvent.h"
#include "sdk/transport/ZTREventDataObject.h"
#include "sdk/transport/ZTRFlatFileStorage.h"
#include "sdk/transport/ZTRPlatform.h"
#include "tests/support/TemporarySandbox.h"

namespace {

constexpr int kEventsPerIteration = 50;
constexpr ZTRTarget kTarget = 1001;

class BytesPayload : public ZTREventDataObject {
 public:
  explicit BytesPayload(Data bytes) : bytes_(std::move(bytes)) {}
  std::optional<Data> transportBytes() const override { return bytes_; }

 private:
  Data bytes_;
};

std::shared_ptr<ZTREvent> makeEvent(int index) {
  auto event = ZTREvent::initWithMappingIDTarget("1974", kTarget);
  std::string text(400, 'x');
  text.replace(0, std::to_string(index).size(), std::to_string(index));
  event->setDataObject(std::make_shared<BytesPayload>(Data(text.begin(), text.end())));
  event->setQosTier(3);
  event->setClockSnapshot(std::make_shared<ZTRClock>(1700000000000, 3600, 5, 6));
  return event;
}

void removeContents(const std::string& folder) {
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    std::filesystem::remove_all(entry, ignored);
}

// The event files under a folder, at any depth.
size_t filesUnder(const std::string& folder) {
  size_t count = 0;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
    if (it->is_regular_file()) ++count;
  return count;
}

// One iteration's events stored by a store of their own before the timed one starts: every store
// must answer that it wrote its event, and leave one file for each. The files go again, and the
// timed store (which sizes its folder at its first store) starts from the same empty folder.
bool storesEveryEvent() {
  auto storage = std::make_shared<ZTRFlatFileStorage>();
  std::atomic<int> written{0};
  for (int i = 0; i < kEventsPerIteration; ++i)
    storage->storeEvent(makeEvent(-1 - i), [&written](bool wasWritten, const std::optional<Error>& error) {
      if (wasWritten && !error) ++written;
    });
  size_t files = 0;
  storage->storageQueue()->sync([&] {
    files = filesUnder(ZTRFlatFileStorage::eventDataStoragePath());
    removeContents(ZTRFlatFileStorage::eventDataStoragePath());
  });
  if (written != kEventsPerIteration || files != size_t(kEventsPerIteration)) {
    std::fprintf(stderr, "FlatFileStoreBench: %d of %d stores written, %zu files\n", written.load(),
                 kEventsPerIteration, files);
    return false;
  }
  return true;
}

void storeOurs(benchmark::State& state) {
  TemporarySandbox sandbox;
  if (!storesEveryEvent()) return state.SkipWithError("the store did not write every event (see the log)");
  auto storage = std::make_shared<ZTRFlatFileStorage>();
  int index = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEventsPerIteration; ++i) storage->storeEvent(makeEvent(index++), nullptr);
    storage->storageQueue()->sync([] {});
    state.PauseTiming();
    storage->storageQueue()->sync([&] { removeContents(ZTRFlatFileStorage::eventDataStoragePath()); });
    // The files went behind the store's back, so the size it keeps of its folder would only grow:
    // past its limit (some 24,000 events, 480 iterations) it would refuse every event without
    // writing it, and be timed doing nothing. Each iteration has a store of its own instead, which
    // sizes the emptied folder at its first store, as a process's first store does.
    storage = std::make_shared<ZTRFlatFileStorage>();
    state.ResumeTiming();
  }
  // A store that still writes an event at the end refused none for its size.
  std::atomic<bool> written{false};
  storage->storeEvent(makeEvent(index),
                      [&written](bool wasWritten, const std::optional<Error>&) { written = wasWritten; });
  storage->storageQueue()->sync([] {});
  if (!written) state.SkipWithError("the store refused events in the timed runs: the size it keeps passed its limit");
  state.SetItemsProcessed(int64_t(state.iterations()) * kEventsPerIteration);
}

bool writeWhole(const std::string& path, const Data& bytes) {
  std::string temp = path + ".XXXXXX";
  std::vector<char> pattern(temp.begin(), temp.end());
  pattern.push_back(0);
  int fd = mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ok = close(fd) == 0 && ok;
  return ok && rename(pattern.data(), path.c_str()) == 0;
}

void storeReference(benchmark::State& state) {
  TemporarySandbox sandbox;
  std::string folder = sandbox.path() + "/reference/" + std::to_string(kTarget);
  std::filesystem::create_directories(folder);
  int index = 0;
  for (auto _ : state) {
    for (int i = 0; i < kEventsPerIteration; ++i) {
      // The same bytes the store writes: the event's archive.
      auto event = makeEvent(index++);
      auto archive = ZTRArchiveObject(Value::object(event), "");
      if (!archive || !writeWhole(folder + "/" + event->eventID(), *archive)) state.SkipWithError("write failed");
    }
    state.PauseTiming();
    removeContents(folder);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kEventsPerIteration);
}

}  // namespace

BENCHMARK(storeOurs)->Name("FlatFileStore/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(storeReference)->Name("FlatFileStore/reference")->Unit(benchmark::kMillisecond)->UseRealTime();
