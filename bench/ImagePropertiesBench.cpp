// Reading every image's properties: our image source's property dictionaries against exiv2's
// library reading the same tags (Exif, IPTC and XMP values as text) and the pixel size, over a
// folder of camera JPEGs made here.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <exiv2/exiv2.hpp>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchSupport.h"
#include "platform/imageio/CGImageSource.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Both benchmarks walk one shared list of paths, so they read identical files in identical order.
// Whichever runs first triggers the making of the files, and the other reuses them. Each pass
// folds what it read into a running sum, and the item count turns the time into a rate per photo.
struct Library {
  TemporarySandbox sandbox;
  std::vector<std::string> paths;
};

// The static local's initializer runs once per process. A photo that cannot be made or written
// ends the program with status 1, so no timing covers a partial set.
const Library& library() {
  static const Library* made = [] {
    auto* library = new Library;
    int count = static_cast<int>(benchSize(1000, 3));
    int width = static_cast<int>(benchSize(640, 32)), height = static_cast<int>(benchSize(480, 24));
    // A few distinct images, each written under many names: the reading, not the making, is measured.
    std::vector<Data> images;
    for (int i = 0; i < std::min(count, 10); ++i) images.push_back(benchCameraJpeg(width, height, i));
    // With 1000 files and 10 images, i = 23 writes image 3 as IMG_1023.JPG.
    for (int i = 0; i < count; ++i) {
      std::string path = library->sandbox.path() + "/Pictures/IMG_" + std::to_string(1000 + i) + ".JPG";
      if (images[i % images.size()].empty() || !benchWriteFile(path, images[i % images.size()])) {
        std::fprintf(stderr, "ImagePropertiesBench: cannot make %s\n", path.c_str());
        std::exit(1);
      }
      library->paths.push_back(path);
    }
    return library;
  }();
  return *made;
}

void readOurs(benchmark::State& state) {
  // Fetched before the timed loop, so writing the files is not part of the measurement.
  const Library& in = library();
  for (auto _ : state) {
    size_t keys = 0;
    for (const auto& path : in.paths) {
      auto source = CGImageSource::createWithPath(path);
      auto properties = source ? source->copyPropertiesAtIndex(0) : std::nullopt;
      if (!properties) state.SkipWithError("unreadable image");
      else keys += properties->size();
    }
    // Uses the sum, so the compiler cannot discard the reads as having no effect.
    benchmark::DoNotOptimize(keys);
  }
  // Five iterations over 1000 files count as 5000 items.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.paths.size()));
}

void readReference(benchmark::State& state) {
  const Library& in = library();
  for (auto _ : state) {
    size_t length = 0;
    for (const auto& path : in.paths) {
      try {
        auto image = Exiv2::ImageFactory::open(path);
        // Opening only picks the image type; the size and the tag containers are filled by this
        // call.
        image->readMetadata();
        length += image->pixelWidth() + image->pixelHeight();
        // Calling toString makes exiv2 format each value as text, not merely locate its tag.
        for (const auto& datum : image->exifData()) length += datum.key().size() + datum.toString().size();
        for (const auto& datum : image->iptcData()) length += datum.key().size() + datum.toString().size();
        for (const auto& datum : image->xmpData()) length += datum.key().size() + datum.toString().size();
      } catch (const Exiv2::Error&) { state.SkipWithError("unreadable image"); }
    }
    benchmark::DoNotOptimize(length);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(in.paths.size()));
}

}  // namespace

BENCHMARK(readOurs)->Name("ImageProperties/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(readReference)->Name("ImageProperties/reference")->Unit(benchmark::kMillisecond);
