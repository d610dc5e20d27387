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
#include "platform/imageio/ImageProperties.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/Exiftool.h"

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

// A little-endian TIFF block written and read in place, for planting Exif structures byte by byte.
struct LittleTiff {
  Data bytes;
  // A little-endian structure of size bytes whose first directory starts at 8 with count entries.
  static LittleTiff withFirstDirectory(size_t size, uint16_t count) {
    LittleTiff tiff{Data(size, 0)};
    tiff.bytes[0] = tiff.bytes[1] = 'I';
    tiff.put16(2, 42);
    tiff.put32(4, 8);
    tiff.put16(8, count);
    return tiff;
  }
  void put16(size_t at, uint16_t v) {
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
  }
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
  }
  // A directory entry of 12 bytes at the offset.
  void entry(size_t at, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(at, tag);
    put16(at + 2, type);
    put32(at + 4, count);
    put32(at + 8, value);
  }
  uint16_t get16(size_t at) const { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
  uint32_t get32(size_t at) const {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
  }
};

// A small JPEG whose Exif segment is the TIFF block given.
inline Data jpegWithExif(const Data& tiff) {
  Data plain = encode(plainImage(16, 8), kUTTypeJPEG, {});
  Data out(plain.begin(), plain.begin() + 2);
  size_t length = tiff.size() + 8;
  out.insert(out.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
  for (char c : std::string("Exif\0\0", 6)) out.push_back(uint8_t(c));
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.insert(out.end(), plain.begin() + 2, plain.end());
  return out;
}

inline bool haveExiftool() { return exiftoolInstalled(); }

// exiftool's numeric values of every tag, keyed "Group:Tag" with the specific group (IFD0, ExifIFD, GPS, IPTC, ...).
inline nlohmann::json exiftool(const std::string& path) {
  std::string out = exiftoolOutput("-j -n -G1 -a '" + path + "'");
  auto parsed = nlohmann::json::parse(out, nullptr, false);
  if (!parsed.is_array() || parsed.empty()) return {};
  return parsed[0];
}
