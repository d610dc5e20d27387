// A file's picture as a viewer shows it, by readers we did not write: its size and orientation as
// exiftool reads them, and its pixels decoded by the codec libraries' own tools (djpeg, heif-convert)
// or FFmpeg, turned as the file says (the pixels, and how close two pictures are: ShownPixels.h).
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

#include "platform/foundation/Value.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/ShownPixels.h"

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

inline bool run(const std::string& command) { return commandResult(command + " >/dev/null 2>&1").status == 0; }

inline bool ffmpegToPnm(const std::string& path, const std::string& pnm) {
  return run("ffmpeg -v error -y -i '" + path + "' -frames:v 1 -pix_fmt rgb24 -f image2 -c:v ppm '" + pnm + "'");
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
  if (!decoded || !readPnmPixels(pnm, picture)) {
    picture = ShownPicture();
    if (!isHeifTags(tags) && d::ffmpegToPnm(path, pnm)) readPnmPixels(pnm, picture);
  }
  std::filesystem::remove(pnm);
  std::filesystem::remove(jpeg);
  if (picture.width == 0) return picture;
  return orientedPixels(picture, shownByExiftool(tags).orientation);
}
