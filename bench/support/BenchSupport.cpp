// What every benchmark program shares: the quick switch and the images the image benchmarks make.
#include "bench/support/BenchSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>
#include <vector>

#include "bench/support/BenchProcess.h"
#include "platform/imageio/CGImage.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/ImageProperties.h"

// Supplies the benchmarks with their settings, paths and input photos. Environment variables
// choose between quick and full sizes, the temporary folder and the corpus folder, and are read
// again at each call, so a change must come before the work that depends on it. Paths are worked
// out from the running executable rather than the working directory. Photos come from three
// sources: a JPEG encoded in memory by the project's own image code, one made by outside programs
// run as child processes, or numbered copies of existing files.
bool benchQuick() {
  const char* value = std::getenv("CORV_BENCH_QUICK");
  return value != nullptr && *value != '\0' && std::strcmp(value, "0") != 0;
}

int64_t benchSize(int64_t full, int64_t quick) { return benchQuick() ? quick : full; }

// Replaces a TMPDIR that is already set. benchMakeFolder reads the variable when called, so
// folders made earlier stay where they were, while child processes started later inherit the new
// value.
void benchUseMemoryTemporaryFolder() {
  if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
}

// Answers empty Data when the destination cannot be created or finalized, so a caller has to check
// for that before using the result.
Data benchCameraJpeg(int width, int height, int index) {
  // The cast comes first so that the whole product is computed in size_t, not int.
  std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
      // The divisor is at least 1, which keeps a one-pixel-wide image from dividing by zero. The
      // last column reaches exactly 255.
      p[0] = static_cast<uint8_t>(x * 255 / std::max(width - 1, 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(height - 1, 1));
      // Only the low byte is kept, so the pattern wraps: index 1 at x 15, y 20 gives 37 + 300 =
      // 337, stored as 81.
      p[2] = static_cast<uint8_t>((index * 37 + x * y) & 0xFF);
      p[3] = 255;
    }
  }
  // The day runs from 10 to 27 for a non-negative index, so it has two digits and exists in the
  // month: index 20 gives 12.
  std::string stamp = "2021:05:" + std::to_string(10 + index % 18) + " 12:34:56";
  // The remainders make values repeat at different periods. Index 7 gives Model 0, ISO 300 (7 % 5
  // * 100 + 100) and latitude 48.07.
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
  // Shared with the destination, which fills it; the bytes are read only after finalize has
  // succeeded.
  auto data = std::make_shared<Data>();
  auto destination = CGImageDestination::createWithData(data, "public.jpeg", 1);
  if (!destination) return {};
  destination->addImage(CGImage::create(width, height, std::move(rgba)), &properties);
  if (!destination->finalize()) return {};
  return *data;
}

bool benchWriteFile(const std::string& path, const Data& data) {
  std::error_code ignored;
  // An error here needs no handling of its own: without the folder the open below fails, and the
  // stream then converts to false.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return static_cast<bool>(out);
}

// An absolute argument replaces the program's folder, as path's / operator does. The ".." parts
// are resolved in the text alone, without following symbolic links.
std::string benchBesideProgram(const std::string& relative) {
  std::error_code ignored;
  return (std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() / relative)
      .lexically_normal()
      .string();
}

std::string benchSourceFolder() { return benchBesideProgram(CORV_BENCH_SOURCE_DIR); }

std::string benchCorpusFolder() {
  // CORV_CORPUS names it; otherwise the shared folder beside the project's folder or one above
  // (a work tree kept in a folder of its own).
  std::vector<std::string> candidates;
  if (const char* named = std::getenv("CORV_CORPUS"); named && *named) candidates.push_back(named);
  candidates.push_back(benchSourceFolder() + "/../shared/corpus/real");
  candidates.push_back(benchSourceFolder() + "/../../shared/corpus/real");
  std::error_code error;
  // The first existing folder wins, so a CORV_CORPUS that names no folder falls through to the
  // shared ones. The error_code overload answers false instead of throwing.
  for (const auto& folder : candidates)
    if (std::filesystem::is_directory(folder, error)) return folder;
  return {};
}

std::vector<std::string> benchCorpusImages() {
  std::vector<std::string> files;
  std::string folder = benchCorpusFolder();
  if (folder.empty()) return files;
  std::error_code error;
  // Subfolders are not entered. A folder that cannot be opened gives an end iterator, hence an
  // empty list.
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    std::string extension = entry.path().extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(), ::tolower);
    if (entry.is_regular_file() && extension != ".md" && extension != ".txt") files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting gives the same file the same position in each run over
  // the same folder.
  std::sort(files.begin(), files.end());
  return files;
}

// Appends to paths without clearing it. After a failed copy, the files already made and their
// paths remain.
bool benchMultiply(const std::vector<std::string>& sources, int count, const std::string& folder,
                   std::vector<std::string>* paths) {
  if (sources.empty()) return false;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  for (int i = 0; i < count; ++i) {
    // Sources are taken in rotation: with 3 sources and a count of 5 the order is 0, 1, 2, 0, 1.
    const std::string& source = sources[size_t(i) % sources.size()];
    char prefix[16];
    // The number keeps repeated copies of one source apart. Past 9999 it grows wider than four
    // digits, and the buffer still holds the longest int.
    std::snprintf(prefix, sizeof prefix, "%04d_", i);
    std::string path = folder + "/" + prefix + std::filesystem::path(source).filename().string();
    if (!std::filesystem::copy_file(source, path, std::filesystem::copy_options::overwrite_existing, error))
      return false;
    if (paths) paths->push_back(path);
  }
  return true;
}

bool benchToolJpeg(const std::string& path, int width, int height, int index) {
  // A scene of soft shapes with sensor-like noise: it compresses like a photo, not like a gradient.
  std::string ppm = path + ".ppm";
  {
    std::FILE* out = std::fopen(ppm.c_str(), "wb");
    if (!out) return false;
    std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    std::vector<uint8_t> row(size_t(width) * 3);
    // The generator's state, seeded per index so that photos differ yet are reproducible. It
    // carries on across rows; a state of zero would stay zero through the shifts below.
    uint32_t noise = 2463534242u + uint32_t(index) * 7919u;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        double u = double(x) / width, v = double(y) / height;
        // The product of sine and cosine lies within -1 and 1, so shape stays between 0 and 1.
        double shape = 0.5 + 0.5 * std::sin(6.0 * u + 3.0 * v + index) * std::cos(4.0 * v - 2.0 * u);
        for (int c = 0; c < 3; ++c) {
          // Advanced once per channel, so red, green and blue get separate noise.
          noise ^= noise << 13;
          noise ^= noise >> 17;
          noise ^= noise << 5;
          // Noise adds -12 to 12. The brightest blue approaches 40 + 150 + 60 + 12 = 262, hence
          // the clamp: converting a double beyond 255 to uint8_t is undefined.
          double value = 40 + 150 * shape * (0.6 + 0.2 * c) + 60 * v + double(noise % 25) - 12;
          row[size_t(x) * 3 + size_t(c)] = uint8_t(std::clamp(value, 0.0, 255.0));
        }
      }
      std::fwrite(row.data(), 1, row.size(), out);
    }
    // Closing flushes the last buffered pixels, so a full disk can show up here. It must happen
    // before cjpeg opens the file.
    if (std::fclose(out) != 0) return false;
  }
  bool ok = benchRunProcess({"/usr/bin/cjpeg", "-quality", "90", "-outfile", path, ppm}).ok;
  // Removed before the result is tested, so a failed encode does not leave the large intermediate
  // file behind.
  std::remove(ppm.c_str());
  if (!ok) return false;
  std::string day = std::to_string(10 + index % 18);
  std::string stamp = "2021:05:" + day + " 12:34:56";
  char latitude[32], longitude[32];
  std::snprintf(latitude, sizeof latitude, "%.6f", 48.0 + index % 100 * 0.01);
  std::snprintf(longitude, sizeof longitude, "%.6f", 2.0 + index % 50 * 0.01);
  // Edits the JPEG in place without keeping a backup copy. Each argument reaches exiftool
  // directly, with no shell, so values with spaces need no quoting. The "#" after Orientation
  // passes the raw number, and the repeated Keywords build a list of two.
  return benchRunProcess({"/usr/bin/exiftool",
                          "-q",
                          "-overwrite_original",
                          "-Make=Maker",
                          "-Model=Model " + std::to_string(index % 7),
                          "-Artist=Artist",
                          "-Software=Camera 1.0",
                          "-DateTimeOriginal=" + stamp,
                          "-CreateDate=" + stamp,
                          "-ModifyDate=" + stamp,
                          "-SubSecTimeOriginal=42",
                          "-FNumber=2.8",
                          "-ExposureTime=1/125",
                          "-ISO=" + std::to_string(100 + index % 5 * 100),
                          "-FocalLength=4.2",
                          "-LensModel=Lens",
                          "-Orientation#=1",
                          "-GPSLatitude=" + std::string(latitude),
                          "-GPSLatitudeRef=N",
                          "-GPSLongitude=" + std::string(longitude),
                          "-GPSLongitudeRef=E",
                          "-GPSAltitude=35.5",
                          "-GPSAltitudeRef=0",
                          "-IPTC:Keywords=bench",
                          "-IPTC:Keywords=photo",
                          "-IPTC:By-line=Byline",
                          "-XMP-dc:Title=Bench photo " + std::to_string(index),
                          path},
                         BenchProcessOptions{})
      .ok;
}
