// A file's picture as a viewer shows it, by readers we did not write: its size and orientation as
// exiftool reads them, and its pixels decoded by the codec libraries' own tools (djpeg, heif-convert)
// or FFmpeg, turned as the file says; and how close two such pictures are (PSNR).
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"
#include "tests/support/CommandOutput.h"

// The bytes are left uninitialised until the decoder's output fills them: test code runs unoptimised
// and sanitized, where zeroing a phone picture's 48 MB first cost as much as reading it.
struct ShownPicture {
  int width = 0, height = 0;
  std::unique_ptr<uint8_t[]> rgb;  // row by row, 3 bytes a pixel
  size_t bytes() const { return size_t(width) * size_t(height) * 3; }
};

// How exiftool says a file is shown: the turn still to apply to its decoded picture (a HEIF's stored
// rotation is applied by decoding, and its Exif orientation then stands for nothing) and the size
// on screen.
struct ShownGeometry {
  int orientation = 1;
  int width = 0, height = 0;
};

inline bool isHeifTags(const Value::Dictionary& tags) {
  std::string type = tags["File:FileType"].stringValue();
  return type == "HEIC" || type == "HEIF";
}

inline ShownGeometry shownByExiftool(const Value::Dictionary& tags) {
  ShownGeometry g;
  long long width = 0, height = 0;
  std::sscanf(tags["Composite:ImageSize"].stringValue().c_str(), "%lld%*[ x]%lld", &width, &height);
  g.width = int(width);
  g.height = int(height);
  const int64_t rotation = tags["QuickTime:Rotation"].integerValue();
  if (isHeifTags(tags) && rotation != 0) {
    if (rotation == 90 || rotation == 270) std::swap(g.width, g.height);
  } else {
    int64_t o = tags["IFD0:Orientation"].integerValue();
    g.orientation = o >= 1 && o <= 8 ? int(o) : 1;
  }
  if (g.orientation >= 5) std::swap(g.width, g.height);
  return g;
}

namespace shown_picture_detail {

inline bool readPnm(const std::string& path, ShownPicture& out) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  if (!(in >> magic >> width >> height >> maxval) || (magic != "P5" && magic != "P6") || maxval != 255 || width <= 0 ||
      height <= 0)
    return false;
  in.get();
  const size_t pixels = size_t(width) * size_t(height);
  std::unique_ptr<uint8_t[]> rgb(new uint8_t[pixels * 3]);
  if (magic == "P6") {
    if (!in.read(reinterpret_cast<char*>(rgb.get()), std::streamsize(pixels * 3))) return false;
  } else {
    // Grey values read into the picture's last third, then spread from the front: each grey byte is
    // read before the pixels written so far reach it.
    uint8_t* grey = rgb.get() + pixels * 2;
    if (!in.read(reinterpret_cast<char*>(grey), std::streamsize(pixels))) return false;
    for (uint8_t *to = rgb.get(), *from = grey, *end = grey + pixels; from != end; ++from, to += 3)
      to[0] = to[1] = to[2] = *from;
  }
  out.width = width;
  out.height = height;
  out.rgb = std::move(rgb);
  return true;
}

inline bool run(const std::string& command) { return commandResult(command + " >/dev/null 2>&1").status == 0; }

inline bool ffmpegToPnm(const std::string& path, const std::string& pnm) {
  return run("ffmpeg -v error -y -i '" + path + "' -frames:v 1 -pix_fmt rgb24 -f image2 -c:v ppm '" + pnm + "'");
}

// The picture turned by an Exif orientation (2-8; 1 leaves it).
inline ShownPicture oriented(ShownPicture p, int orientation) {
  if (orientation < 2 || orientation > 8) return p;
  const int w = p.width, h = p.height;
  const bool swap = orientation >= 5;
  ShownPicture out;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.rgb.reset(new uint8_t[p.bytes()]);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int dx = x, dy = y;
      switch (orientation) {
        case 2: dx = w - 1 - x; break;
        case 3: dx = w - 1 - x, dy = h - 1 - y; break;
        case 4: dy = h - 1 - y; break;
        case 5: dx = y, dy = x; break;
        case 6: dx = h - 1 - y, dy = x; break;
        case 7: dx = h - 1 - y, dy = w - 1 - x; break;
        case 8: dx = y, dy = w - 1 - x; break;
      }
      const uint8_t* from = &p.rgb[(size_t(y) * w + x) * 3];
      uint8_t* to = &out.rgb[(size_t(dy) * out.width + dx) * 3];
      to[0] = from[0], to[1] = from[1], to[2] = from[2];
    }
  }
  return out;
}

}  // namespace shown_picture_detail

// The file's picture as shown; width 0 when no tool could decode it. A JPEG goes through djpeg (FFmpeg
// for what djpeg cannot write as a PNM, CMYK), a HEIF through heif-convert, PNG and TIFF through FFmpeg.
inline ShownPicture decodeShown(const std::string& path, const Value::Dictionary& tags) {
  namespace d = shown_picture_detail;
  const std::string pnm = path + ".shown.pnm", jpeg = path + ".shown.jpg";
  const std::string type = tags["File:FileType"].stringValue();
  bool decoded = false;
  if (type == "JPEG") decoded = d::run("djpeg -pnm -outfile '" + pnm + "' '" + path + "'");
  // heif-convert's JPEG at quality 100 (its PNG takes three times as long to write, for a difference
  // far below the least PSNR the tests allow).
  else if (isHeifTags(tags))
    decoded = d::run("heif-convert --quiet -q 100 '" + path + "' '" + jpeg + "'") &&
              d::run("djpeg -pnm -outfile '" + pnm + "' '" + jpeg + "'");
  ShownPicture picture;
  if (!decoded || !d::readPnm(pnm, picture)) {
    picture = ShownPicture();
    if (!isHeifTags(tags) && d::ffmpegToPnm(path, pnm)) d::readPnm(pnm, picture);
  }
  std::filesystem::remove(pnm);
  std::filesystem::remove(jpeg);
  if (picture.width == 0) return picture;
  return d::oriented(std::move(picture), shownByExiftool(tags).orientation);
}

// Peak signal-to-noise ratio of b against a in dB over the colour channels; infinity when equal, -1
// when their sizes differ.
inline double psnr(const ShownPicture& a, const ShownPicture& b) {
  if (a.width != b.width || a.height != b.height || !a.rgb || !b.rgb || a.bytes() == 0) return -1;
  // Whole squares summed as integers, through plain pointers: the sum is exact, and the loop runs
  // unoptimised in test code.
  uint64_t sum = 0;
  for (const uint8_t *x = a.rgb.get(), *y = b.rgb.get(), *end = x + a.bytes(); x != end; ++x, ++y) {
    const int diff = int(*x) - int(*y);
    sum += uint64_t(diff * diff);
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 / (double(sum) / double(a.bytes())));
}
