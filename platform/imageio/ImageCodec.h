// Pixel decoding and encoding of JPEG and PNG files, and recognition of image file types.
// Internal to the image I/O stand-in: every function reports failure instead of throwing or crashing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"

// Eight-bit RGBA pixels, rows top to bottom, not premultiplied, borrowed from their owner: the
// encoders read an image's pixels where they are instead of copying them first.
struct BitmapView {
  int width = 0;
  int height = 0;
  const uint8_t* rgba = nullptr;
  size_t size = 0;  // bytes at rgba
  bool hasAlpha() const;
  bool wellFormed() const { return width > 0 && height > 0 && rgba && size == size_t(width) * size_t(height) * 4; }
};

// The same layout, owning its pixels (what the decoders produce).
struct Bitmap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  BitmapView view() const { return {width, height, rgba.data(), rgba.size()}; }
  bool hasAlpha() const { return view().hasAlpha(); }
};

namespace ImageCodec {

// Largest number of pixels decoded or encoded; bigger claims are treated as malformed input.
inline constexpr int64_t kMaxPixels = int64_t(1) << 28;
// The decoding budget: images claiming more pixels than this are refused before any pixel memory is
// taken (a few hundred bytes can claim gigabytes). A setting; the default suits any camera photo.
inline constexpr int64_t kDefaultPixelBudget = 120'000'000;
int64_t pixelBudget();
// Values of 1 to kMaxPixels; anything else restores the default.
void setPixelBudget(int64_t pixels);

// The type identifier of the bytes ("public.jpeg", "public.png", "public.tiff", "public.heic"), or "".
std::string typeOfData(const uint8_t* bytes, size_t size);

// A JPEG's sampling factors, per component (at most four), as its frame header gives them.
struct JpegSampling {
  int components = 0;
  int horizontal[4] = {}, vertical[4] = {};
};

struct JpegInfo {
  int width = 0;
  int height = 0;
  int components = 0;
  JpegSampling sampling;
  bool progressive = false;
  bool hasJfif = false;
  int jfifMajor = 1, jfifMinor = 1;
  int densityUnit = 0, xDensity = 0, yDensity = 0;
};
bool readJpegInfo(const Data& data, JpegInfo& info, std::string* error);
bool decodeJpeg(const Data& data, Bitmap& out, std::string* error);
// The picture decoded at the smallest of libjpeg's DCT scales n/8 (n = 1 to 8) whose output covers
// minWidth x minHeight (both sides at least as large; the full size when no smaller scale does):
// what a screen of that size needs, at a fraction of the full decode's work and memory.
bool decodeJpegCovering(const Data& data, int minWidth, int minHeight, Bitmap& out, std::string* error);
// The size decodeJpegCovering gives a picture of width x height: each side times n/8, rounded up.
std::pair<int, int> jpegSizeCovering(int width, int height, int minWidth, int minHeight);
// quality 0..100; the density is written as dots per inch in the JFIF header. cmyk: the pixels are
// stored as Adobe's inverted CMYK (YCCK, no JFIF header), as a CMYK source was. sampling: the
// factors of the source the pixels came from, kept where they fit the encoded components (else the
// encoder's own, 4:2:0 for colour).
bool encodeJpeg(const BitmapView& bitmap, int quality, int dpiX, int dpiY, Data& out, std::string* error,
                bool cmyk = false, const JpegSampling* sampling = nullptr);
// The picture of a JPEG file encoded again as encodeJpeg encodes its decoded pixels, with the rows
// streamed from the decoder into the encoder: no buffer of the whole picture; the file's own
// sampling factors are kept. Fails as decodeJpeg
// does for a file it would not decode (a truncated one included). A CMYK picture stays CMYK.
// startFile, when given, is called once before the first row with what the encoder has written so
// far (its SOI and header segments): it puts the start of the file into `out`, after which the
// encoder's bytes follow; false from it fails the transcoding (it tells its own reason).
using JpegFileStart = std::function<bool(const Data& encoderHead, Data& out)>;
bool transcodeJpeg(const Data& data, int quality, int dpiX, int dpiY, Data& out, std::string* error,
                   const JpegFileStart& startFile = {});

bool decodePng(const Data& data, Bitmap& out, std::string* error);
// TIFF (libtiff) pixels, stored orientation kept as for the other formats.
bool decodeTiff(const Data& data, Bitmap& out, std::string* error);
// HEIF (libheif) pixels with the image's stored rotation and mirroring applied, so that they have
// the size the file shows (an Exif orientation is left to the caller, as for the other formats).
bool decodeHeif(const Data& data, Bitmap& out, std::string* error);
// RGB, or RGBA when a pixel is not opaque or keepAlpha asks for the channel all the same.
bool encodePng(const BitmapView& bitmap, Data& out, std::string* error, bool keepAlpha = false);
// Every Exif block and standard XMP packet a file holds for its (primary) image, in file order, each
// whole: an Exif block split over several JPEG segments is one block, and an extended-XMP
// continuation belongs to the packet it continues. A rewrite edits one of each; what a second one
// holds (a place removed from the first) it would keep, so a file with more, or with one whose bytes
// cannot be read, is not rewritten (ambiguity says why).
struct MetadataBlockList {
  std::vector<Data> exif;        // TIFF structures
  std::vector<std::string> xmp;  // packets, inflated where the file compresses them
  size_t unreadable = 0;         // Exif or XMP blocks that could not be read
  // "the file holds two Exif blocks", or "" when the file holds at most one of each, all readable.
  std::string ambiguity() const;
};

// A HEIF image's colour description by code points (primaries, transfer, matrix, range), as
// phones write it instead of an ICC profile.
struct HeifNclx {
  uint16_t primaries = 2, transfer = 2, matrix = 6;
  bool fullRange = true;
};
// A metadata item of a HEIF image other than Exif and XMP, carried as it is.
struct HeifItem {
  std::string type;         // "mime", "uri ", ...
  std::string contentType;  // of a "mime" item
  Data data;
};
// What a HEIF file stores beside its primary image's pixels.
struct HeifMetadata {
  Data exif;        // a TIFF structure (the offset prefix added when written): the first of every.exif
  std::string xmp;  // the first of every.xmp
  // As read: every Exif and XMP item of the primary image (a later one is also among items, carried
  // as it is). Not written.
  MetadataBlockList every;
  Data colorProfile;  // ICC
  bool hasNclx = false;
  HeifNclx nclx;
  std::vector<HeifItem> items;
  // A phone's named blocks after the file's last box, "SEFT" at their end (their directory counts
  // from that end, so they hold as they are after any boxes): written after the new file's boxes.
  Data trailer;
};
// HEIC through libheif's HEVC encoder, set for the speed a phone photo wants, with the metadata
// given. False when no HEVC encoder is installed.
bool haveHeifEncoder();
// preset: the HEVC encoder's speed preset ("ultrafast" by default; "medium" takes some three times
// as long for a file about a third smaller at the same quality).
bool encodeHeif(const BitmapView& bitmap, int quality, const HeifMetadata& metadata, Data& out, std::string* error,
                const char* preset = "ultrafast");

// What a PNG file says about itself besides its pixels.
struct PngInfo {
  uint32_t width = 0, height = 0;
  int bitDepth = 0, colorType = 0, interlace = 0;
  bool hasTransparency = false;
  bool hasPhys = false;
  uint32_t ppmX = 0, ppmY = 0;
  int physUnit = 0;
  bool hasGamma = false;
  double gamma = 0;
  bool hasSrgb = false;
  int srgbIntent = 0;
  std::vector<std::pair<std::string, std::string>> texts;  // keyword, UTF-8 text
  // The first eXIf chunk (a TIFF structure) and the first XMP packet (pngXmpPacketOf), as a rewrite
  // takes them (PngFile::blocksOf); a later one is not read.
  Data exif;
  std::string xmp;
};
bool readPngInfo(const Data& data, PngInfo& info, std::string* error);

// What a PNG chunk is to a reader of XMP: a text chunk (tEXt, zTXt or iTXt, compressed or not) with
// the keyword "XML:com.adobe.xmp" holds an XMP packet. The one reading of a PNG's XMP, for the
// properties and for the rewrite alike.
enum class PngXmp { none, packet, unreadable };
// The keyword of a PNG text chunk that holds XMP.
inline constexpr char kPngXmpKeyword[] = "XML:com.adobe.xmp";
// A zlib stream of a PNG chunk (compressed text, a colour profile) inflated whole to at most `most`
// bytes; nullopt for a damaged or larger one.
std::optional<Data> inflatedPngStream(const uint8_t* packed, size_t size, size_t most);
// The packet of a chunk of that type and data, inflated where compressed (at most 16 MB), Latin-1
// text made UTF-8: packet; unreadable for an XMP chunk whose text cannot be read.
PngXmp pngXmpPacketOf(const std::string& type, const uint8_t* data, size_t size, std::string& packet);

// What a HEIF file says about its primary image besides its pixels. The size is the displayed one:
// decoding applies the stored rotation and mirroring (transformed tells whether there are any).
struct HeifInfo {
  int width = 0, height = 0;
  bool hasAlpha = false;
  bool transformed = false;
  Data exif;  // the Exif block as a TIFF structure (the offset prefix and "Exif\0\0" removed)
  std::string xmp;
};
bool readHeifInfo(std::span<const uint8_t> data, HeifInfo& info, std::string* error);
// The same facts from an open file's 'meta' box and the metadata items it locates, without the
// library and without reading the coded picture. False where the file holds anything this reading
// does not follow exactly as the library would; the file is then read with readHeifInfo.
bool readHeifInfoFromFile(int fd, uint64_t size, HeifInfo& info);
// Everything a rewrite carries of a HEIF file's primary image.
bool readHeifMetadata(const Data& data, HeifMetadata& metadata, std::string* error);
// Whether the primary image has a rotation or mirroring among its properties.
bool heifHasTransformation(std::span<const uint8_t> data);

// Latin-1 bytes as UTF-8 (older PNG text and metadata are Latin-1).
std::string latin1ToUtf8(const std::string& latin1);

// One PNG chunk: four-letter type and its data.
struct PngChunk {
  std::string type;
  Data data;
};
// The {PNG} property key of a text chunk's keyword ("Creation Time" -> "CreationTime"), and back;
// nullptr for keywords and keys without a counterpart.
const char* pngPropertyKeyForKeyword(const std::string& keyword);
const char* pngKeywordForPropertyKey(const std::string& key);
PngChunk makeTextChunk(const std::string& keyword, const std::string& utf8Text);
// Inserts chunks right after IHDR, with their lengths and CRCs.
bool insertPngChunks(Data& png, const std::vector<PngChunk>& chunks, std::string* error);

}  // namespace ImageCodec
