// Small images, temporary files and the independent reader shared by the image I/O tests.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"
#include "platform/imageio/CGImage.h"
#include "platform/imageio/CGImageDestination.h"
#include "tests/support/CommandOutput.h"

struct Rgba {
  uint8_t r, g, b, a;
};

// An image whose pixels are given row by row.
inline CGImageRef imageOf(size_t width, size_t height, const std::vector<Rgba>& colours) {
  std::vector<uint8_t> bytes;
  for (const auto& c : colours) bytes.insert(bytes.end(), {c.r, c.g, c.b, c.a});
  return CGImage::create(width, height, std::move(bytes));
}

inline CGImageRef plainImage(size_t width, size_t height, Rgba colour = {200, 120, 40, 255}) {
  return imageOf(width, height, std::vector<Rgba>(width * height, colour));
}

// Encodes the image with the properties; empty data when the destination fails.
inline Data encode(const CGImageRef& image, const std::string& type, const Value::Dictionary& properties) {
  auto data = std::make_shared<Data>();
  auto destination = CGImageDestination::createWithData(data, type, 1);
  if (!destination) return {};
  destination->addImage(image, &properties);
  if (!destination->finalize()) return {};
  return *data;
}

class TempFile {
 public:
  explicit TempFile(const Data& data, const std::string& extension) {
    static int counter = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("corv-imageio-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + extension);
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

inline bool haveExiftool() { return std::system("exiftool -ver >/dev/null 2>&1") == 0; }

// exiftool's numeric values of every tag, keyed "Group:Tag" with the specific group (IFD0, ExifIFD, GPS, IPTC, ...).
inline nlohmann::json exiftool(const std::string& path) {
  std::string out = commandOutput("exiftool -j -n -G1 -a '" + path + "' 2>/dev/null");
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  if (!parsed.is_array() || parsed.empty()) return {};
  return parsed[0];
}
