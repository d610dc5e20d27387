// A file's picture as a viewer shows it, by readers we did not write: its size and orientation as
// exiftool reads them, and its pixels decoded by the codec libraries' own tools (djpeg, heif-convert)
// or FFmpeg, turned as the file says; and how close two such pictures are (PSNR).
#pragma once

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"
#include "tests/support/CommandOutput.h"

struct ShownPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // row by row, 3 bytes a pixel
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
  const size_t channels = magic == "P6" ? 3 : 1;
  std::vector<uint8_t> raw(size_t(width) * size_t(height) * channels);
  if (!in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()))) return false;
  out.width = width;
  out.height = height;
  if (channels == 3) {
    out.rgb = std::move(raw);
  } else {
    out.rgb.resize(raw.size() * 3);
    for (size_t i = 0; i < raw.size(); ++i) out.rgb[3 * i] = out.rgb[3 * i + 1] = out.rgb[3 * i + 2] = raw[i];
  }
  return true;
}

inline bool run(const std::string& command) { return commandResult(command + " >/dev/null 2>&1").status == 0; }

inline bool ffmpegToPnm(const std::string& path, const std::string& pnm) {
  return run("ffmpeg -v error -y -i '" + path + "' -frames:v 1 -pix_fmt rgb24 -f image2 -c:v ppm '" + pnm + "'");
}

// The picture turned by an Exif orientation (2-8; 1 leaves it).
inline ShownPicture oriented(const ShownPicture& p, int orientation) {
  if (orientation < 2 || orientation > 8) return p;
  const int w = p.width, h = p.height;
  const bool swap = orientation >= 5;
  ShownPicture out;
  out.width = swap ? h : w;
  out.height = swap ? w : h;
  out.rgb.resize(p.rgb.size());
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
  return d::oriented(picture, shownByExiftool(tags).orientation);
}

// Peak signal-to-noise ratio of b against a in dB over the colour channels; infinity when equal, -1
// when their sizes differ.
inline double psnr(const ShownPicture& a, const ShownPicture& b) {
  if (a.width != b.width || a.height != b.height || a.rgb.size() != b.rgb.size() || a.rgb.empty()) return -1;
  double sum = 0;
  for (size_t i = 0; i < a.rgb.size(); ++i) {
    double diff = double(a.rgb[i]) - double(b.rgb[i]);
    sum += diff * diff;
  }
  if (sum == 0) return std::numeric_limits<double>::infinity();
  return 10 * std::log10(255.0 * 255.0 / (sum / double(a.rgb.size())));
}
