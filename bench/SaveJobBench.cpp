// The save job "remove GPS" as copies over a photo library of camera JPEGs made here, against
// libjpeg-turbo decoding and re-encoding the same images (file in, file out).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <jpeglib.h>
#include <memory>
#include <string>
#include <vector>

#include "app/metadata/save/Operations.h"
#include "app/metadata/save/SaveAssetsOperationParams.h"
#include "bench/support/BenchSupport.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/TemporarySandbox.h"

namespace {

const std::vector<Data>& images() {
  static const std::vector<Data>* made = [] {
    auto* list = new std::vector<Data>;
    int count = static_cast<int>(benchSize(1000, 3));
    int width = static_cast<int>(benchSize(640, 32)), height = static_cast<int>(benchSize(480, 24));
    std::vector<Data> distinct;
    for (int i = 0; i < std::min(count, 10); ++i) distinct.push_back(benchCameraJpeg(width, height, i));
    for (int i = 0; i < count; ++i) list->push_back(distinct[i % distinct.size()]);
    return list;
  }();
  return *made;
}

// CPU seconds of the whole process (the job runs on worker threads): beside the wall time it shows
// how much of an iteration is waiting, for the disk or for a loaded machine's cores.
double processCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

std::vector<std::string> writeLibrary(const std::string& folder) {
  std::vector<std::string> paths;
  const auto& all = images();
  for (size_t i = 0; i < all.size(); ++i) {
    std::string path = folder + "/IMG_" + std::to_string(1000 + i) + ".JPG";
    benchWriteFile(path, all[i]);
    paths.push_back(path);
  }
  return paths;
}

void saveOurs(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto clock = std::make_unique<VirtualClock>();
    auto sandbox = std::make_unique<TemporarySandbox>();
    PHPhotoLibrary::resetAuthorizationSettings();
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
    std::string folder = sandbox->path() + "/Pictures";
    writeLibrary(folder);
    Error error;
    auto library = PHPhotoLibrary::openSharedLibraryAtPath(folder, &error);
    if (!library) {
      state.SkipWithError(("cannot open the library: " + error.description()).c_str());
      break;
    }
    auto params = std::make_shared<SaveAssetsOperationParams>();
    params->setAssets(PHAsset::fetchAssetsWithOptions(nullptr)->objects());
    params->setSaveType(1);
    params->setCopyAll(true);
    state.ResumeTiming();

    double started = processCpuSeconds();
    auto done = std::make_shared<DispatchSemaphore>(0);
    std::make_shared<Operations>()->saveAssetsWithParams(params, [done] { done->signal(); });
    done->wait();
    library->performChangesAndWait([] {});  // the album change the job started
    cpu += processCpuSeconds() - started;

    state.PauseTiming();
    if (PHAsset::fetchAssetsWithOptions(nullptr)->count() != 2 * images().size()) state.SkipWithError("copies missing");
    PHPhotoLibrary::closeSharedLibrary();
    PHPhotoLibrary::resetAuthorizationSettings();
    sandbox.reset();
    clock.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(images().size()));
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

Data readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Decodes to RGB and encodes again at quality 90, as a plain re-encode of the image does.
bool reencode(const Data& input, Data& output) {
  jpeg_decompress_struct decoder{};
  jpeg_error_mgr errors{};
  decoder.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, input.data(), input.size());
  if (jpeg_read_header(&decoder, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&decoder);
    return false;
  }
  decoder.out_color_space = JCS_RGB;
  jpeg_start_decompress(&decoder);
  const size_t stride = size_t(decoder.output_width) * decoder.output_components;
  std::vector<uint8_t> pixels(stride * decoder.output_height);
  while (decoder.output_scanline < decoder.output_height) {
    JSAMPROW row = &pixels[decoder.output_scanline * stride];
    jpeg_read_scanlines(&decoder, &row, 1);
  }
  jpeg_finish_decompress(&decoder);

  jpeg_compress_struct encoder{};
  encoder.err = jpeg_std_error(&errors);
  jpeg_create_compress(&encoder);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&encoder, &buffer, &size);
  encoder.image_width = decoder.output_width;
  encoder.image_height = decoder.output_height;
  encoder.input_components = 3;
  encoder.in_color_space = JCS_RGB;
  jpeg_destroy_decompress(&decoder);
  jpeg_set_defaults(&encoder);
  jpeg_set_quality(&encoder, 90, TRUE);
  jpeg_start_compress(&encoder, TRUE);
  while (encoder.next_scanline < encoder.image_height) {
    JSAMPROW row = &pixels[encoder.next_scanline * stride];
    jpeg_write_scanlines(&encoder, &row, 1);
  }
  jpeg_finish_compress(&encoder);
  output.assign(buffer, buffer + size);
  jpeg_destroy_compress(&encoder);
  free(buffer);
  return true;
}

void saveReference(benchmark::State& state) {
  TemporarySandbox sandbox;
  auto paths = writeLibrary(sandbox.path() + "/Pictures");
  std::string out = sandbox.path() + "/Copies";
  std::filesystem::create_directories(out);
  double cpu = 0;
  for (auto _ : state) {
    double started = processCpuSeconds();
    for (size_t i = 0; i < paths.size(); ++i) {
      Data encoded;
      if (!reencode(readFile(paths[i]), encoded) ||
          !benchWriteFile(out + "/copy_" + std::to_string(i) + ".jpg", encoded)) {
        state.SkipWithError("re-encode failed");
      }
    }
    cpu += processCpuSeconds() - started;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(paths.size()));
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
}

}  // namespace

BENCHMARK(saveOurs)->Name("SaveJobRemoveGPS/ours")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(saveReference)->Name("SaveJobRemoveGPS/reference")->Unit(benchmark::kMillisecond)->UseRealTime();
