// What every benchmark program shares: the quick switch and the images the image benchmarks make.
#include "bench/support/BenchSupport.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

#include "platform/imageio/CGImage.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/ImageProperties.h"

bool benchQuick() {
  const char* value = std::getenv("CORV_BENCH_QUICK");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

int64_t benchSize(int64_t full, int64_t quick) { return benchQuick() ? quick : full; }

void benchUseMemoryTemporaryFolder() {
  if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
}

Data benchCameraJpeg(int width, int height, int index) {
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / std::max(width - 1, 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(height - 1, 1));
      p[2] = static_cast<uint8_t>((index * 37 + x * y) & 0xFF);
      p[3] = 255;
    }
  }
  std::string stamp = "2021:05:" + std::to_string(10 + index % 18) + " 12:34:56";
  Value::Dictionary properties{
      {kCGImagePropertyOrientation, 1},
      {kCGImagePropertyTIFFDictionary,
       Value::dictionary({{kCGImagePropertyTIFFMake, "Maker"},
                          {kCGImagePropertyTIFFModel, "Model " + std::to_string(index % 7)},
                          {kCGImagePropertyTIFFArtist, "Artist"},
                          {kCGImagePropertyTIFFSoftware, "Bench"},
                          {kCGImagePropertyTIFFDateTime, stamp}})},
      {kCGImagePropertyExifDictionary,
       Value::dictionary({{kCGImagePropertyExifDateTimeOriginal, stamp},
                          {kCGImagePropertyExifDateTimeDigitized, stamp},
                          {kCGImagePropertyExifFNumber, 2.8},
                          {kCGImagePropertyExifExposureTime, 0.008},
                          {kCGImagePropertyExifISOSpeedRatings, Value::array({100 + index % 5 * 100})},
                          {kCGImagePropertyExifFocalLength, 4.2},
                          {kCGImagePropertyExifLensModel, "Lens"},
                          {kCGImagePropertyExifSubsecTime, "42"}})},
      {kCGImagePropertyGPSDictionary, Value::dictionary({{kCGImagePropertyGPSLatitude, 48.0 + index % 100 * 0.01},
                                                         {kCGImagePropertyGPSLatitudeRef, "N"},
                                                         {kCGImagePropertyGPSLongitude, 2.0 + index % 50 * 0.01},
                                                         {kCGImagePropertyGPSLongitudeRef, "E"},
                                                         {kCGImagePropertyGPSAltitude, 35.5},
                                                         {kCGImagePropertyGPSAltitudeRef, 0}})},
      {kCGImagePropertyIPTCDictionary,
       Value::dictionary({{kCGImagePropertyIPTCKeywords, Value::array({"bench", "photo"})},
                          {kCGImagePropertyIPTCByline, Value::array({"Byline"})}})},
  };
  auto data = std::make_shared<Data>();
  auto destination = CGImageDestination::createWithData(data, "public.jpeg", 1);
  if (!destination) return {};
  destination->addImage(CGImage::create(width, height, std::move(rgba)), &properties);
  if (!destination->finalize()) return {};
  return *data;
}

bool benchWriteFile(const std::string& path, const Data& data) {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}
