// PNG pixels with libpng's simplified interface, and PNG chunks read and written through libpng.
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <optional>
#include <png.h>
#include <string_view>
#include <vector>
#include <zlib.h>

#include "platform/foundation/Inflater.h"
#include "platform/imageio/CodecSupport.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageProperties.h"

namespace ImageCodec {
using detail::be32;
using detail::fail;
using detail::overBudget;
using detail::putBe32;
using detail::startsWith;

namespace {

// The most a text chunk may inflate to (beyond the file's own size).
constexpr size_t kMaxInflated = 16u << 20;

// A compressed text chunk's text, inflated to at most kMaxInflated bytes; false for a damaged or
// larger one.
bool inflated(const uint8_t* packed, size_t size, std::string& out) {
  std::optional<Data> text = inflatedPngStream(packed, size, kMaxInflated);
  if (!text) return false;
  out.assign(text->begin(), text->end());
  return true;
}

}  // namespace

std::optional<Data> inflatedPngStream(const uint8_t* packed, size_t size, size_t most) {
  Data out;
  if (Inflater::inflateAll(packed, size, Inflater::Wrapping::zlib, most, out) != Inflater::Outcome::ended)
    return std::nullopt;
  return out;
}

PngXmp pngXmpPacketOf(const std::string& type, const uint8_t* data, size_t size, std::string& packet) {
  packet.clear();
  if (type != "tEXt" && type != "zTXt" && type != "iTXt") return PngXmp::none;
  const uint8_t* end = data + size;
  const uint8_t* keywordEnd = std::find(data, end, uint8_t(0));
  if (std::string_view(reinterpret_cast<const char*>(data), size_t(keywordEnd - data)) != kPngXmpKeyword)
    return PngXmp::none;
  if (keywordEnd == end) return PngXmp::unreadable;
  const uint8_t* at = keywordEnd + 1;
  if (type == "tEXt") {
    packet = latin1ToUtf8(std::string(at, end));
    return PngXmp::packet;
  }
  if (type == "zTXt") {
    std::string text;
    if (at == end || *at != 0 || !inflated(at + 1, size_t(end - at - 1), text)) return PngXmp::unreadable;
    packet = latin1ToUtf8(text);
    return PngXmp::packet;
  }
  // iTXt: compression flag and method, then the language and the translated keyword, each ending in zero.
  if (end - at < 2 || at[0] > 1 || (at[0] == 1 && at[1] != 0)) return PngXmp::unreadable;
  const bool compressed = at[0] == 1;
  at += 2;
  for (int field = 0; field < 2; ++field) {
    at = std::find(at, end, uint8_t(0));
    if (at == end) return PngXmp::unreadable;
    ++at;
  }
  if (!compressed) packet.assign(at, end);
  else if (!inflated(at, size_t(end - at), packet)) return PngXmp::unreadable;
  return PngXmp::packet;
}

bool decodePng(const Data& data, Bitmap& out, std::string* error) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    fail(error, std::string("PNG: ") + image.message);
    png_image_free(&image);
    return false;
  }
  if (overBudget(image.width, image.height)) {
    fail(error, "PNG dimensions beyond the decoding budget");
    png_image_free(&image);
    return false;
  }
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.assign(PNG_IMAGE_SIZE(image), 0);
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    fail(error, std::string("PNG: ") + image.message);
    png_image_free(&image);
    out.rgba.clear();
    return false;
  }
  return true;
}

bool encodePng(const BitmapView& bitmap, Data& out, std::string* error, bool keepAlpha) {
  if (!bitmap.wellFormed()) {
    fail(error, "no pixels to encode as PNG");
    return false;
  }
  bool alpha = keepAlpha || bitmap.hasAlpha();
  std::vector<uint8_t> pixels;
  if (!alpha) {
    pixels.reserve(size_t(bitmap.width) * bitmap.height * 3);
    for (size_t i = 0; i < bitmap.size; i += 4) pixels.insert(pixels.end(), bitmap.rgba + i, bitmap.rgba + i + 3);
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.width);
  image.height = static_cast<png_uint_32>(bitmap.height);
  image.format = alpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  const void* buffer = alpha ? static_cast<const void*>(bitmap.rgba) : static_cast<const void*>(pixels.data());
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, buffer, 0, nullptr)) {
    fail(error, std::string("PNG encoding: ") + image.message);
    return false;
  }
  out.assign(size, 0);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, buffer, 0, nullptr)) {
    fail(error, std::string("PNG encoding: ") + image.message);
    out.clear();
    return false;
  }
  out.resize(size);
  return true;
}

namespace {

// The PNG being read: its bytes, where libpng is, and whether it wanted bytes past the end in the
// middle of a chunk (a cut file) rather than where a next chunk would start.
struct PngSource {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  size_t position = 0;
  bool cutInChunk = false;
  std::string message;
};

void pngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  if (length > source->size - source->position) {
    // Fewer bytes than a chunk's header at the end are no chunk at all.
    source->cutInChunk = (png_get_io_state(png) & PNG_IO_CHUNK_HDR) == 0;
    png_error(png, "the file ends");
  }
  std::memcpy(out, source->bytes + source->position, length);
  source->position += length;
}

void pngError(png_structp png, png_const_charp message) {
  static_cast<PngSource*>(png_get_error_ptr(png))->message = message;
  png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// The chunks read here from libpng's unknown-chunk callback, as they stand: the image data is
// passed over without being inflated, and the small chunks keep their values even where libpng
// would weigh them against each other.
constexpr png_byte kChunksReadHere[] = {'I', 'D', 'A', 'T', 0, 'p', 'H', 'Y', 's', 0, 'g', 'A', 'M', 'A', 0,
                                        's', 'R', 'G', 'B', 0, 't', 'R', 'N', 'S', 0, 'e', 'X', 'I', 'f', 0};

int readChunk(png_structp png, png_unknown_chunkp chunk) {
  auto& info = *static_cast<PngInfo*>(png_get_user_chunk_ptr(png));
  std::string type(reinterpret_cast<const char*>(chunk->name), 4);
  const uint8_t* p = chunk->data;
  size_t length = chunk->size;
  if (type == "IDAT") return 1;
  if (type == "pHYs" && length == 9) {
    info.hasPhys = true;
    info.ppmX = be32(p);
    info.ppmY = be32(p + 4);
    info.physUnit = p[8];
  } else if (type == "gAMA" && length == 4) {
    info.hasGamma = true;
    info.gamma = be32(p) / 100000.0;
  } else if (type == "sRGB" && length == 1) {
    info.hasSrgb = true;
    info.srgbIntent = p[0];
  } else if (type == "tRNS") {
    info.hasTransparency = true;
  } else if (type == "eXIf" && info.exif.empty()) {
    // The first, as the rewrite takes a PNG's blocks (PngFile::blocksOf): what is shown is what a
    // save keeps.
    info.exif.assign(p, p + length);
  }
  return 1;
}

// The first XMP packet of the file's chunks (pngXmpPacketOf), as the rewrite takes it
// (PngFile::blocksOf): what is shown is what a save keeps.
std::string firstXmpPacket(const Data& png) {
  std::string packet;
  for (size_t at = 8; at + 12 <= png.size();) {
    const size_t size = be32(&png[at]);
    if (size > png.size() - at - 12) break;
    const std::string type(reinterpret_cast<const char*>(&png[at + 4]), 4);
    if (pngXmpPacketOf(type, &png[at + 8], size, packet) == PngXmp::packet) return packet;
    if (type == "IEND") break;
    at += 12 + size;
  }
  return std::string();
}

// One pass of libpng over the chunks; false when it stopped with an error.
bool readPngChunks(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  png_read_end(png, info);
  return true;
}

}  // namespace

bool readPngInfo(const Data& data, PngInfo& info, std::string* error) {
  if (!startsWith(data.data(), data.size(), "\x89PNG\r\n\x1A\n", 8)) {
    fail(error, "not a PNG file");
    return false;
  }
  if (data.size() < 8 + 8 || be32(data.data() + 8) != 13 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) {
    fail(error, data.size() < 8 + 8 ? "truncated PNG file" : "PNG file without header chunk");
    return false;
  }
  PngSource source;
  source.bytes = data.data();
  source.size = data.size();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, pngError, pngWarning);
  png_infop pngInfo = png ? png_create_info_struct(png) : nullptr;
  if (!pngInfo) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    fail(error, "PNG: out of memory");
    return false;
  }
  png_set_read_fn(png, &source, pngRead);
  // Damage that libpng would stop at is passed over, as far as the chunks' framing allows.
  png_set_crc_action(png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_benign_errors(png, 1);
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kChunksReadHere, sizeof kChunksReadHere / 5);
  png_set_read_user_chunk_fn(png, &info, readChunk);
  // Every chunk, and every text inflated, may be as large as the file or the text limit.
  png_set_chunk_malloc_max(png, std::max<png_alloc_size_t>(kMaxInflated, data.size()));
  // An error after the header keeps what was read before it; only a chunk cut off by the end fails.
  readPngChunks(png, pngInfo);
  png_uint_32 width = png_get_image_width(png, pngInfo);
  bool ok = width != 0 && !source.cutInChunk;
  if (ok) {
    info.width = width;
    info.height = png_get_image_height(png, pngInfo);
    info.bitDepth = png_get_bit_depth(png, pngInfo);
    info.colorType = png_get_color_type(png, pngInfo);
    info.interlace = png_get_interlace_type(png, pngInfo);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, pngInfo, &texts, &count);
    for (int i = 0; i < count; ++i) {
      const png_text& t = texts[i];
      bool international = t.compression == PNG_ITXT_COMPRESSION_NONE || t.compression == PNG_ITXT_COMPRESSION_zTXt;
      std::string text(t.text ? t.text : "", international ? t.itxt_length : t.text_length);
      if (!international) text = latin1ToUtf8(text);
      // The XMP packet is read from the chunks below, as the rewrite reads it.
      if (std::strcmp(t.key, kPngXmpKeyword) != 0) info.texts.emplace_back(t.key, text);
    }
    info.xmp = firstXmpPacket(data);
  } else {
    fail(error, width != 0          ? "PNG chunk runs past the end of the file"
                : source.cutInChunk ? std::string("truncated PNG file")
                                    : "PNG: " + source.message);
  }
  png_destroy_read_struct(&png, &pngInfo, nullptr);
  return ok;
}

namespace {
const std::pair<const char*, const char*> kPngTextKeys[] = {
    {"Author", kCGImagePropertyPNGAuthor},
    {"Copyright", kCGImagePropertyPNGCopyright},
    {"Description", kCGImagePropertyPNGDescription},
    {"Software", kCGImagePropertyPNGSoftware},
    {"Title", kCGImagePropertyPNGTitle},
    {"Creation Time", kCGImagePropertyPNGCreationTime},
    {"Comment", kCGImagePropertyPNGComment},
    {"Disclaimer", kCGImagePropertyPNGDisclaimer},
    {"Source", kCGImagePropertyPNGSource},
    {"Warning", kCGImagePropertyPNGWarning},
};
}  // namespace

const char* pngPropertyKeyForKeyword(const std::string& keyword) {
  for (const auto& [chunkKeyword, key] : kPngTextKeys)
    if (keyword == chunkKeyword) return key;
  return nullptr;
}

const char* pngKeywordForPropertyKey(const std::string& key) {
  for (const auto& [chunkKeyword, propertyKey] : kPngTextKeys)
    if (key == propertyKey) return chunkKeyword;
  return nullptr;
}

PngChunk makeTextChunk(const std::string& keyword, const std::string& text) {
  PngChunk chunk;
  bool ascii = true;
  for (unsigned char c : text) ascii = ascii && c < 0x80;
  chunk.data.assign(keyword.begin(), keyword.end());
  chunk.data.push_back(0);
  if (ascii) {
    chunk.type = "tEXt";
  } else {
    // Text outside Latin-1's ASCII part goes into an international chunk as UTF-8.
    chunk.type = "iTXt";
    chunk.data.insert(chunk.data.end(), {0, 0, 0, 0});  // uncompressed, no language, no translated keyword
  }
  chunk.data.insert(chunk.data.end(), text.begin(), text.end());
  return chunk;
}

bool insertPngChunks(Data& png, const std::vector<PngChunk>& chunks, std::string* error) {
  if (png.size() < 8 + 25 || be32(png.data() + 8) != 13 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) {
    fail(error, "PNG without header chunk");
    return false;
  }
  Data extra;
  for (const auto& chunk : chunks) {
    putBe32(extra, static_cast<uint32_t>(chunk.data.size()));
    size_t start = extra.size();
    extra.insert(extra.end(), chunk.type.begin(), chunk.type.end());
    extra.insert(extra.end(), chunk.data.begin(), chunk.data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    crc = crc32(crc, extra.data() + start, static_cast<uInt>(extra.size() - start));
    putBe32(extra, static_cast<uint32_t>(crc));
  }
  png.insert(png.begin() + 8 + 25, extra.begin(), extra.end());
  return true;
}

}  // namespace ImageCodec