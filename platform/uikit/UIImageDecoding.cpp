// Image sizes from encoded bytes (PNG and JPEG headers) and image lookup in bundles.
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/FileManager.h"
#include "platform/uikit/UIImage.h"
#include "platform/uikit/UIScreen.h"

namespace {
// Reads the pixel size of an encoded PNG or JPEG from its header, without decoding pixels, and
// finds image files in bundles by name and scale. Both loading paths read a file's bytes and end
// in imageWithDataScale, which divides pixels by scale to get points. The byte readers do no
// bounds checks, so each caller first proves that the bytes exist.
uint32_t be32(const Data& d, size_t at) {
  return (uint32_t(d[at]) << 24) | (uint32_t(d[at + 1]) << 16) | (uint32_t(d[at + 2]) << 8) | uint32_t(d[at + 3]);
}
uint16_t be16(const Data& d, size_t at) { return static_cast<uint16_t>((d[at] << 8) | d[at + 1]); }

bool pngSize(const Data& d, CGSize* size) {
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // 8 signature bytes, 4 of chunk length, 4 of type (IHDR), then 4 each of width and height: 24
  // bytes cover every read below.
  if (d.size() < 24) return false;
  for (int i = 0; i < 8; ++i)
    if (d[i] != sig[i]) return false;
  if (d[12] != 'I' || d[13] != 'H' || d[14] != 'D' || d[15] != 'R') return false;
  uint32_t w = be32(d, 16), h = be32(d, 20);
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
  *size = {double(w), double(h)};
  return true;
}

// Walks the segments from the start marker to the first frame header, the one that holds the size.
// size is written only on success.
bool jpegSize(const Data& d, CGSize* size) {
  if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t at = 2;
  while (at + 4 <= d.size()) {
    if (d[at] != 0xFF) return false;
    uint8_t marker = d[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }                                                    // fill byte
    if (marker == 0xD9 || marker == 0xDA) return false;  // end of image or scan before a frame header
    // These markers stand alone with no length field, so reading one would take the next marker's
    // bytes for a length.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    uint16_t len = be16(d, at + 2);
    // The length counts its own two bytes but not the marker's. The check keeps the whole segment
    // inside the data.
    if (len < 2 || at + 2 + len > d.size()) return false;
    // C4, C8 and CC lie in the frame range but are not frame headers.
    bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      // Length 2, precision 1, height 2 and width 2 make 7; height comes before width.
      if (len < 7) return false;
      uint16_t h = be16(d, at + 5), w = be16(d, at + 7);
      if (w == 0 || h == 0) return false;
      *size = {double(w), double(h)};
      return true;
    }
    at += 2 + len;
  }
  return false;
}

// GCC 12 reports an overlapping copy in building this string that cannot happen (its bug 105329).
CORV_GCC_FALSE_POSITIVE_BEGIN("-Wrestrict")
std::shared_ptr<UIImage> fromBundle(const Bundle& bundle, const std::string& name) {
  double screen = UIScreen::mainScreen()->scale();
  struct Try {
    std::string suffix;
    double scale;
  };
  std::vector<Try> tries;
  // Each scale is tried once: on a 3x screen the screen's own is the first of the others.
  for (double s : {screen, 3.0, 2.0}) {
    bool tried = false;
    for (const auto& t : tries) tried = tried || t.scale == s;
    if (s > 1 && !tried) tries.push_back({"@" + std::to_string(int(s)) + "x", s});
  }
  // On a 2x screen the order is @2x, @3x, then the plain name.
  tries.push_back({"", 1});
  for (const char* type : {"png", "jpg", "jpeg"}) {
    for (auto& t : tries) {
      if (auto path = bundle.pathForResource(name + t.suffix, type)) {
        auto bytes = FileManager::readData(*path);
        if (!bytes) continue;
        auto img = UIImage::imageWithDataScale(*bytes, t.scale);
        if (!img) continue;
        // The decoded image has no name, so it is rebuilt with the one asked for, without the
        // suffix.
        return std::make_shared<UIImage>(img->size(), img->scale(), name);
      }
    }
  }
  return nullptr;
}
CORV_GCC_FALSE_POSITIVE_END
}  // namespace

bool UIImage::pixelSizeOfEncodedImage(const Data& data, CGSize* size) {
  CGSize s;
  if (!pngSize(data, &s) && !jpegSize(data, &s)) return false;
  if (size) *size = s;
  return true;
}

std::shared_ptr<UIImage> UIImage::imageWithDataScale(const Data& data, double scale) {
  CGSize pixels;
  if (!pixelSizeOfEncodedImage(data, &pixels)) return nullptr;
  if (scale <= 0) scale = 1;
  // 300 x 150 pixels at scale 3 become 100 x 50 points.
  return std::make_shared<UIImage>(CGSize{pixels.width / scale, pixels.height / scale}, scale);
}

std::shared_ptr<UIImage> UIImage::imageWithContentsOfFile(const std::string& path) {
  auto bytes = FileManager::readData(path);
  if (!bytes) return nullptr;
  // "name@2x.png" carries its scale in its name, as on the platform.
  double scale = 1;
  auto at = path.rfind('@');
  if (at != std::string::npos && at + 2 < path.size() && path[at + 2] == 'x' && path[at + 1] >= '1' &&
      path[at + 1] <= '9') {
    scale = path[at + 1] - '0';
  }
  return imageWithDataScale(*bytes, scale);
}

std::shared_ptr<UIImage> UIImageLookupInBundle(const std::string& name, const std::string& bundlePath) {
  if (bundlePath.empty()) {
    auto main = Bundle::mainBundle();
    return main ? fromBundle(*main, name) : nullptr;
  }
  auto b = Bundle::bundleWithPath(bundlePath);
  return b ? fromBundle(*b, name) : nullptr;
}
