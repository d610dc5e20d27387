// PNG chunks read and written, and a rewritten file assembled around a newly encoded picture.
#include "platform/imageio/PngFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <zlib.h>

#include "platform/foundation/CompilerQuirks.h"
#include "platform/imageio/ImageProperties.h"

namespace PngFile {
namespace {

using ImageCodec::PngChunk;

const uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr size_t kMaxProfile = 64u << 20;

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

void failWith(std::string* error, const std::string& message) {
  if (error) *error = message;
}

// The keyword of a text chunk (tEXt, zTXt, iTXt), "" for other chunks.
std::string keywordOf(const PngChunk& chunk) {
  if (chunk.type != "tEXt" && chunk.type != "zTXt" && chunk.type != "iTXt") return "";
  auto end = std::find(chunk.data.begin(), chunk.data.end(), uint8_t(0));
  return std::string(chunk.data.begin(), end);
}

// A text chunk of the XMP keyword, compressed or not, readable or not (as pngXmpPacketOf tells them).
bool isXmp(const PngChunk& chunk) { return keywordOf(chunk) == ImageCodec::kPngXmpKeyword; }

// iTXt "XML:com.adobe.xmp", uncompressed, where readers look for a PNG's XMP.
// GCC 12 reports a copy past the end in growing this vector that cannot happen (a known inlining fault).
CORV_GCC_VECTOR_GROWTH_FALSE_POSITIVE_BEGIN
PngChunk xmpChunk(const std::string& packet) {
  PngChunk chunk{"iTXt", {}};
  // The keyword and its zero.
  chunk.data.assign(std::begin(ImageCodec::kPngXmpKeyword), std::end(ImageCodec::kPngXmpKeyword));
  chunk.data.insert(chunk.data.end(), {0, 0, 0, 0});  // not compressed, no language, no translated keyword
  chunk.data.insert(chunk.data.end(), packet.begin(), packet.end());
  return chunk;
}
CORV_GCC_FALSE_POSITIVE_END

// iCCP: name, compression method 0, the zlib-compressed profile.
bool colorProfileChunk(const Data& profile, PngChunk& chunk) {
  uLongf size = compressBound(static_cast<uLong>(profile.size()));
  Data packed(size);
  if (compress2(packed.data(), &size, profile.data(), static_cast<uLong>(profile.size()), Z_BEST_COMPRESSION) != Z_OK)
    return false;
  packed.resize(size);
  static const char kName[] = "ICC Profile";
  chunk.type = "iCCP";
  chunk.data.assign(kName, kName + sizeof kName);  // with its terminating zero
  chunk.data.push_back(0);
  chunk.data.insert(chunk.data.end(), packed.begin(), packed.end());
  return true;
}

Data inflatedProfile(const PngChunk& iccp) {
  auto nameEnd = std::find(iccp.data.begin(), iccp.data.end(), uint8_t(0));
  if (nameEnd == iccp.data.end() || nameEnd + 2 > iccp.data.end()) return {};
  const uint8_t* packed = &*(nameEnd + 2);
  size_t packedSize = static_cast<size_t>(iccp.data.end() - (nameEnd + 2));
  return ImageCodec::inflatedPngStream(packed, packedSize, kMaxProfile).value_or(Data());
}

void putChunk(Data& out, const PngChunk& chunk) {
  uint32_t size = static_cast<uint32_t>(chunk.data.size());
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(size >> shift));
  size_t start = out.size();
  out.insert(out.end(), chunk.type.begin(), chunk.type.end());
  out.insert(out.end(), chunk.data.begin(), chunk.data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + start, static_cast<uInt>(out.size() - start));
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(uint32_t(crc) >> shift));
}

// Chunks that describe the old pixels and no longer fit the new ones (palette, transparency key,
// significant bits, background, histogram, animation).
bool describesOldPixels(const std::string& type) {
  static const std::set<std::string> kTypes = {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "hIST",
                                               "acTL", "fcTL", "fdAT", "sBIT", "bKGD"};
  return kTypes.count(type) > 0;
}

// A sample of `fromDepth` bits scaled to `toDepth` bits, rounded to the nearest.
uint32_t rescaled(uint32_t value, int fromDepth, int toDepth) {
  uint32_t fromMax = (1u << fromDepth) - 1, toMax = (1u << toDepth) - 1;
  if (fromMax == 0 || fromMax == toMax) return std::min(value, toMax);
  return (std::min(value, fromMax) * toMax + fromMax / 2) / fromMax;
}

// The pixel kind a chunk is stated in: bit depth, colour type and the palette, if any.
struct PixelKind {
  int depth = 0;
  int colorType = -1;
  const PngChunk* palette = nullptr;
};

bool hasColor(int colorType) { return colorType == 2 || colorType == 3 || colorType == 6; }
bool hasAlpha(int colorType) { return colorType == 4 || colorType == 6; }

// A background colour (bKGD) restated for new pixels of colour type 2 or 6; false if the source's
// value cannot be read (a palette index past the palette, a short chunk).
bool restatedBackground(const PngChunk& chunk, const PixelKind& from, const PixelKind& to, PngChunk& out) {
  const Data& d = chunk.data;
  uint32_t rgb[3];
  if (from.colorType == 3) {
    if (d.size() < 1 || !from.palette || size_t(d[0]) * 3 + 3 > from.palette->data.size()) return false;
    for (int i = 0; i < 3; ++i) rgb[i] = rescaled(from.palette->data[size_t(d[0]) * 3 + size_t(i)], 8, to.depth);
  } else if (hasColor(from.colorType)) {
    if (d.size() < 6) return false;
    for (int i = 0; i < 3; ++i)
      rgb[i] = rescaled(uint32_t(d[size_t(i) * 2]) << 8 | d[size_t(i) * 2 + 1], from.depth, to.depth);
  } else {
    if (d.size() < 2) return false;
    rgb[0] = rgb[1] = rgb[2] = rescaled(uint32_t(d[0]) << 8 | d[1], from.depth, to.depth);
  }
  out = {"bKGD", {}};
  for (uint32_t v : rgb) out.data.insert(out.data.end(), {uint8_t(v >> 8), uint8_t(v)});
  return true;
}

// The significant bits (sBIT) restated for new pixels of colour type 2 or 6: grey spreads to the
// three colours, an alpha the source lacked is significant in full, none exceeds the new depth.
bool restatedSignificantBits(const PngChunk& chunk, const PixelKind& from, const PixelKind& to, PngChunk& out) {
  const Data& d = chunk.data;
  size_t colors = hasColor(from.colorType) ? 3 : 1;
  if (d.size() < colors + (hasAlpha(from.colorType) ? 1 : 0)) return false;
  int sourceDepth = from.colorType == 3 ? 8 : from.depth;
  auto bits = [&](uint8_t v) { return uint8_t(std::min<int>(std::min<int>(v, sourceDepth), to.depth)); };
  out = {"sBIT", {}};
  for (size_t i = 0; i < 3; ++i) out.data.push_back(bits(d[colors == 3 ? i : 0]));
  if (hasAlpha(to.colorType)) out.data.push_back(hasAlpha(from.colorType) ? bits(d[colors]) : uint8_t(to.depth));
  return true;
}

int dpiFrom(const Value::Dictionary& properties, const char* key) {
  const Value* v = properties.find(key);
  if (!v || !v->isNumber()) return 72;
  double d = v->doubleValue();
  return d >= 1 && d < 65536 ? static_cast<int>(std::lround(d)) : 72;
}

}  // namespace

bool parse(const Data& png, std::vector<PngChunk>& chunks, std::string* error) {
  chunks.clear();
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0) {
    failWith(error, "not a PNG file");
    return false;
  }
  size_t at = 8;
  while (at + 12 <= png.size()) {
    uint32_t size = be32(&png[at]);
    if (size > png.size() - at - 12) {
      failWith(error, "PNG chunk runs past the end of the file");
      return false;
    }
    PngChunk chunk;
    chunk.type.assign(reinterpret_cast<const char*>(&png[at + 4]), 4);
    chunk.data.assign(png.begin() + static_cast<std::ptrdiff_t>(at + 8),
                      png.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
    at += 12 + size;
    bool end = chunk.type == "IEND";
    chunks.push_back(std::move(chunk));
    if (end) return true;
  }
  failWith(error, "PNG file without its end chunk");
  return false;
}

ImageCodec::MetadataBlockList everyBlockOf(const std::vector<PngChunk>& chunks) {
  ImageCodec::MetadataBlockList every;
  for (const PngChunk& chunk : chunks) {
    std::string packet;
    if (chunk.type == "eXIf") {
      every.exif.push_back(chunk.data);
      continue;
    }
    switch (ImageCodec::pngXmpPacketOf(chunk.type, chunk.data.data(), chunk.data.size(), packet)) {
      case ImageCodec::PngXmp::none: break;
      case ImageCodec::PngXmp::packet: every.xmp.push_back(std::move(packet)); break;
      case ImageCodec::PngXmp::unreadable: ++every.unreadable; break;
    }
  }
  return every;
}

ImageMetadata::Blocks blocksOf(const std::vector<PngChunk>& chunks) { return blocksOf(chunks, everyBlockOf(chunks)); }

ImageMetadata::Blocks blocksOf(const std::vector<PngChunk>& chunks, const ImageCodec::MetadataBlockList& every) {
  ImageMetadata::Blocks blocks;
  if (!every.exif.empty()) blocks.exif = every.exif.front();
  if (!every.xmp.empty()) blocks.xmp = every.xmp.front();
  for (const PngChunk& chunk : chunks)
    if (chunk.type == "iCCP" && blocks.colorProfile.empty()) blocks.colorProfile = inflatedProfile(chunk);
  return blocks;
}

bool assemble(const Data& encoded, const std::vector<PngChunk>* source, const ImageMetadata::Rewrite& rewrite,
              const Value::Dictionary& properties, bool clearAll, Data& out, std::string* error) {
  std::vector<PngChunk> fresh;
  if (!parse(encoded, fresh, error)) return false;
  const ImageMetadata::Blocks& blocks = rewrite.blocks;
  std::vector<PngChunk> before, idat, after;
  const PngChunk* header = nullptr;
  for (const PngChunk& chunk : fresh) {
    if (chunk.type == "IHDR") header = &chunk;
    else if (chunk.type == "IDAT") idat.push_back(chunk);
  }
  if (!header || idat.empty()) {
    failWith(error, "PNG encoding without header or image data");
    return false;
  }
  // The text chunks to write: changed keys replace their first chunk, a removed key loses its chunks.
  std::vector<std::pair<std::string, std::optional<std::string>>> texts = rewrite.pngTexts;
  auto textFor = [&texts](const std::string& keyword) {
    return std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.first == keyword; });
  };
  std::set<std::string> textsPlaced;
  bool exifPlaced = false, xmpPlaced = false;

  if (source && !clearAll) {
    PixelKind oldKind, newKind{header->data[8], header->data[9], nullptr};
    bool seenData = false;
    for (const PngChunk& chunk : *source) {
      if (chunk.type == "IHDR" && chunk.data.size() >= 10) {
        oldKind.depth = chunk.data[8];
        oldKind.colorType = chunk.data[9];
      }
      if (chunk.type == "PLTE") oldKind.palette = &chunk;
      if (chunk.type == "IDAT") seenData = true;
      std::vector<PngChunk>& into = seenData ? after : before;
      bool samePixels = oldKind.depth == newKind.depth && oldKind.colorType == newKind.colorType;
      // The background colour and significant bits are the source's own facts: restated for the
      // new pixels when these are of another kind (the encoder writes 8-bit RGB or RGBA).
      if ((chunk.type == "sBIT" || chunk.type == "bKGD") && !samePixels) {
        PngChunk restated;
        bool ok = hasColor(newKind.colorType) && oldKind.depth > 0 && oldKind.depth <= 16 && newKind.depth <= 16 &&
                  (chunk.type == "bKGD" ? restatedBackground(chunk, oldKind, newKind, restated)
                                        : restatedSignificantBits(chunk, oldKind, newKind, restated));
        if (ok) before.push_back(std::move(restated));
        continue;
      }
      if (describesOldPixels(chunk.type) && !((chunk.type == "sBIT" || chunk.type == "bKGD") && samePixels)) continue;
      if (chunk.type == "eXIf") {
        if (exifPlaced) continue;
        exifPlaced = true;
        if (!rewrite.exifChanged) into.push_back(chunk);
        else if (!blocks.exif.empty()) into.push_back({"eXIf", blocks.exif});
      } else if (isXmp(chunk)) {
        if (xmpPlaced) continue;
        xmpPlaced = true;
        if (!rewrite.xmpChanged) into.push_back(chunk);
        else if (!blocks.xmp.empty()) into.push_back(xmpChunk(blocks.xmp));
      } else if (auto text = textFor(keywordOf(chunk)); !keywordOf(chunk).empty() && text != texts.end()) {
        if (textsPlaced.insert(text->first).second && text->second)
          into.push_back(ImageCodec::makeTextChunk(text->first, *text->second));
      } else {
        into.push_back(chunk);
      }
    }
  } else {
    bool profile = !blocks.colorProfile.empty();
    for (const PngChunk& chunk : fresh) {
      // libpng declares sRGB, which a profile of the image's own replaces.
      if (chunk.type == "IHDR" || chunk.type == "IDAT" || chunk.type == "IEND") continue;
      if (profile && (chunk.type == "sRGB" || chunk.type == "gAMA" || chunk.type == "cHRM")) continue;
      before.push_back(chunk);
    }
    if (!clearAll &&
        (properties.contains(kCGImagePropertyDPIWidth) || properties.contains(kCGImagePropertyDPIHeight))) {
      PngChunk phys{"pHYs", {}};
      for (int dpi : {dpiFrom(properties, kCGImagePropertyDPIWidth), dpiFrom(properties, kCGImagePropertyDPIHeight)}) {
        uint32_t ppm = static_cast<uint32_t>(std::lround(dpi / 0.0254));
        for (int shift = 24; shift >= 0; shift -= 8) phys.data.push_back(static_cast<uint8_t>(ppm >> shift));
      }
      phys.data.push_back(1);
      before.push_back(std::move(phys));
    }
    PngChunk iccp;
    bool sourceProfile = false;
    if (source) {
      for (const PngChunk& chunk : *source)
        if (chunk.type == "iCCP" && !sourceProfile) {
          before.push_back(chunk);  // the profile as the source compressed it
          sourceProfile = true;
        }
    }
    if (profile && !sourceProfile && colorProfileChunk(blocks.colorProfile, iccp)) before.push_back(std::move(iccp));
  }
  if (!exifPlaced && !blocks.exif.empty()) before.push_back({"eXIf", blocks.exif});
  if (!xmpPlaced && !blocks.xmp.empty()) before.push_back(xmpChunk(blocks.xmp));
  for (const auto& [keyword, text] : texts)
    if (text && !textsPlaced.count(keyword)) before.push_back(ImageCodec::makeTextChunk(keyword, *text));

  out.assign(std::begin(kSignature), std::end(kSignature));
  putChunk(out, *header);
  for (const auto* list : {&before, &idat, &after})
    for (const PngChunk& chunk : *list) putChunk(out, chunk);
  putChunk(out, {"IEND", {}});
  return true;
}

}  // namespace PngFile
