// TIFF files written around a source's structure (see TiffFile.h).
#include "platform/imageio/TiffFile.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <tiffio.h>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/imageio/TiffEdit.h"

namespace TiffFile {
namespace {

using Dir = TiffEdit::Directory;

void failWith(std::string* error, const std::string& message) {
  if (error) *error = message;
}

// libtiff writes through these callbacks into a growing buffer.
struct Sink {
  // Every call works at position, so bytes can grow at the end while earlier parts, such as the
  // header's directory offset, are overwritten later.
  Data bytes;
  toff_t position = 0;
};

// At or past the end this returns 0; a read that reaches beyond the end is cut to the bytes left.
tsize_t sinkRead(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* s = static_cast<Sink*>(handle);
  if (size <= 0 || s->position >= s->bytes.size()) return 0;
  size_t n = std::min<size_t>(static_cast<size_t>(size), s->bytes.size() - s->position);
  std::memcpy(buffer, s->bytes.data() + s->position, n);
  s->position += n;
  return static_cast<tsize_t>(n);
}
// Writing inside the buffer replaces bytes without shortening it: 4 bytes at position 4 of a
// 100-byte buffer leave it at 100 and position at 8.
tsize_t sinkWrite(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* s = static_cast<Sink*>(handle);
  if (size < 0) return 0;
  size_t end = static_cast<size_t>(s->position) + static_cast<size_t>(size);
  if (end > s->bytes.size()) s->bytes.resize(end);
  std::memcpy(s->bytes.data() + s->position, buffer, static_cast<size_t>(size));
  s->position = end;
  return size;
}
toff_t sinkSeek(thandle_t handle, toff_t offset, int whence) {
  auto* s = static_cast<Sink*>(handle);
  toff_t base = whence == SEEK_CUR ? s->position : whence == SEEK_END ? s->bytes.size() : 0;
  s->position = base + offset;
  return s->position;
}
// The sink belongs to encode(), which still needs its bytes after TIFFClose, so closing releases
// nothing.
int sinkClose(thandle_t) { return 0; }
toff_t sinkSize(thandle_t handle) { return static_cast<Sink*>(handle)->bytes.size(); }
// Zero tells libtiff that the data cannot be mapped, so it keeps to the read and seek callbacks.
int sinkMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void sinkUnmap(thandle_t, tdata_t, toff_t) {}

// The tags that describe how the first image's pixels are laid out and coded.
const std::set<uint16_t>& layoutTags() {
  // One list serves both for removing the old layout and for copying the new one. A layout tag
  // left out would survive from the source and describe the new pixels wrongly, and its fresh
  // value would not be copied.
  static const std::set<uint16_t> kTags = {256, 257, 258, 259, 262, 263, 264, 265, 266, 273, 277, 278, 279, 280,
                                           281, 284, 290, 291, 317, 320, 322, 323, 324, 325, 338, 339, 340, 341,
                                           347, 512, 513, 514, 515, 517, 518, 519, 520, 521, 529, 530, 532};
  return kTags;
}

// The i-th number of an entry, or 0 when the value is too short to hold it. The bytes are still in
// their block's order, so bigEndian must come from the TiffEdit that gave the entry: 01 00 as a
// SHORT is 1 in little-endian and 256 in big-endian.
uint32_t valueAt(const TiffEdit::Entry& entry, size_t i, bool bigEndian) {
  uint32_t size = TiffEdit::typeSize(entry.type);
  if ((i + 1) * size > entry.value.size()) return 0;
  const uint8_t* p = entry.value.data() + i * size;
  if (size == 2) return bigEndian ? uint32_t(p[0] << 8 | p[1]) : uint32_t(p[1] << 8 | p[0]);
  if (size == 4)
    return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                     : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  return p[0];
}

// The pixels as a TIFF of their own, coded as the source was where libtiff can (LZW otherwise).
// keepAlpha: the source's pixels had an alpha sample, which libtiff's decoding delivered associated
// (premultiplied): it is written back so, opaque or not.
bool encode(const BitmapView& bitmap, bool bigEndian, uint16_t compression, uint16_t predictor, bool keepAlpha,
            Data& out, std::string* error) {
  static DispatchOnce quiet;
  // The handlers are global to libtiff, so they are set just once; failures here are noticed
  // through return values instead.
  dispatchOnce(quiet, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  const bool usable = compression == COMPRESSION_NONE || compression == COMPRESSION_LZW ||
                      compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE ||
                      compression == COMPRESSION_PACKBITS;
  // A codec may be left out of a libtiff build, so a usable compression still has to be checked.
  // The predictor test comes after this line because it must judge the compression finally chosen.
  if (!usable || !TIFFIsCODECConfigured(compression)) compression = COMPRESSION_LZW;
  const bool predicts =
      compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE || compression == COMPRESSION_DEFLATE;
  Sink sink;
  // The byte order follows the structure the pixels will join: assemble() copies entries across as
  // raw bytes, without swapping them.
  TIFF* tiff = TIFFClientOpen("memory", bigEndian ? "wb" : "wl", &sink, sinkRead, sinkWrite, sinkSeek, sinkClose,
                              sinkSize, sinkMap, sinkUnmap);
  if (!tiff) {
    failWith(error, "TIFF: no encoder");
    return false;
  }
  const bool alpha = keepAlpha || bitmap.hasAlpha();
  const int channels = alpha ? 4 : 3;
  TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(bitmap.width));
  TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(bitmap.height));
  TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels);
  TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tiff, TIFFTAG_COMPRESSION, compression);
  // The predictor tag belongs to the codec, so libtiff accepts it only after the compression is
  // set.
  if (predicts && predictor == PREDICTOR_HORIZONTAL) TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
  if (alpha) {
    uint16_t extra = keepAlpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  // The default strip size is derived from the length of a row, so width, sample size and channels
  // must be set before it.
  TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tiff, 0));
  std::vector<uint8_t> row(static_cast<size_t>(bitmap.width) * channels);
  bool ok = true;
  for (int y = 0; y < bitmap.height && ok; ++y) {
    const uint8_t* from = bitmap.rgba + static_cast<size_t>(y) * bitmap.width * 4;
    // The bitmap has 4 bytes a pixel; with 3 channels the copy drops the fourth, so pixel 2 goes
    // from bytes 8-10 to bytes 6-8 of the row.
    for (int x = 0; x < bitmap.width; ++x) std::memcpy(&row[static_cast<size_t>(x) * channels], from + x * 4, channels);
    ok = TIFFWriteScanline(tiff, row.data(), static_cast<uint32_t>(y), 0) >= 0;
  }
  ok = ok && TIFFWriteDirectory(tiff);
  // Closing happens on failure too, and before the bytes are moved out, since libtiff may use the
  // sink until then.
  TIFFClose(tiff);
  if (!ok) {
    failWith(error, "TIFF: pixels cannot be encoded");
    return false;
  }
  out = std::move(sink.bytes);
  return true;
}

}  // namespace

// The input comes back as it is when it cannot be read, holds no layout tags or cannot be written.
// A block with nothing but layout tags gives an empty result, because write() empties its output
// when the first directory has no entries.
Data withoutLayout(const Data& exif) {
  TiffEdit edit(exif);
  if (!edit.valid()) return exif;
  for (uint16_t tag : layoutTags()) edit.remove(Dir::image, tag);
  Data out;
  return edit.changed() && edit.write(out, nullptr) ? out : exif;
}

bool assemble(const BitmapView& bitmap, const ImageMetadata::Rewrite& rewrite, Data& out, std::string* error) {
  if (!bitmap.wellFormed()) {
    failWith(error, "no pixels to encode as TIFF");
    return false;
  }
  TiffEdit edit = rewrite.blocks.exif.empty() ? TiffEdit() : TiffEdit(rewrite.blocks.exif);
  if (!edit.valid()) edit = TiffEdit();
  auto shortOf = [&edit](uint16_t tag, uint16_t fallback) {
    auto entry = edit.entry(Dir::image, tag);
    return entry && entry->count >= 1 ? static_cast<uint16_t>(valueAt(*entry, 0, edit.bigEndian())) : fallback;
  };
  // A source whose extra sample is its alpha (associated or not) keeps one, opaque or not.
  const uint16_t extra = shortOf(338, 0);
  const bool keepAlpha = extra == 1 || extra == 2;
  Data pixels;
  // The source's compression and predictor are read here, before the loop below removes their
  // tags.
  if (!encode(bitmap, edit.bigEndian(), shortOf(259, COMPRESSION_LZW), shortOf(317, PREDICTOR_NONE), keepAlpha, pixels,
              error))
    return false;
  TiffEdit fresh(pixels);
  if (!fresh.valid()) {
    failWith(error, "TIFF: the encoded pixels cannot be read back");
    return false;
  }
  // The old layout goes; the new one comes with its strips put after the end of the structure.
  for (uint16_t tag : layoutTags()) edit.remove(Dir::image, tag);
  auto offsets = fresh.entry(Dir::image, 273), counts = fresh.entry(Dir::image, 279);
  if (!offsets || !counts || offsets->count != counts->count) {
    failWith(error, "TIFF: the encoded pixels have no strips");
    return false;
  }
  // Offsets are always stored as LONGs, whatever type libtiff chose, so 3 strips take 12 bytes.
  TiffEdit::Entry moved{273, 4, offsets->count, Data(size_t(offsets->count) * 4)};
  for (uint32_t i = 0; i < offsets->count; ++i) {
    uint32_t from = valueAt(*offsets, i, fresh.bigEndian()), size = valueAt(*counts, i, fresh.bigEndian());
    if (size_t(from) + size > pixels.size()) {
      failWith(error, "TIFF: a strip lies outside the encoded pixels");
      return false;
    }
    // The offset must be the one append() returns, not the old size: it pads to an even start, so
    // a strip added to 1001 bytes begins at 1002.
    uint32_t at = edit.append(Data(pixels.begin() + from, pixels.begin() + from + size));
    // Offset 0x00012345 is stored as 45 23 01 00 in little-endian and as 00 01 23 45 in
    // big-endian.
    for (int k = 0; k < 4; ++k) moved.value[i * 4 + k] = uint8_t(at >> (edit.bigEndian() ? 24 - 8 * k : 8 * k));
  }
  for (uint16_t tag : layoutTags()) {
    // The fresh strip offsets count from the start of the separate pixel file and would be wrong
    // here; the moved ones are set after the loop.
    if (tag == 273) continue;
    if (auto entry = fresh.entry(Dir::image, tag)) edit.set(Dir::image, *entry);
  }
  edit.set(Dir::image, std::move(moved));
  // XMP and IPTC are tags of the first directory in a TIFF.
  if (rewrite.xmpChanged) {
    if (rewrite.blocks.xmp.empty()) edit.remove(Dir::image, 700);
    else
      edit.set(Dir::image, {700, 1, static_cast<uint32_t>(rewrite.blocks.xmp.size()),
                            Data(rewrite.blocks.xmp.begin(), rewrite.blocks.xmp.end())});
  }
  if (rewrite.iptcChanged) {
    if (rewrite.blocks.iptc.empty()) edit.remove(Dir::image, 33723);
    else {
      // Stored as LONGs, as TIFF readers expect it, padded to whole ones.
      Data padded = rewrite.blocks.iptc;
      // 10 bytes become (10 + 3) / 4 * 4 = 12, a count of 3 LONGs.
      padded.resize((padded.size() + 3) / 4 * 4, 0);
      // Braces initialize from left to right, so the count is taken before padded is moved away.
      edit.set(Dir::image, {33723, 4, static_cast<uint32_t>(padded.size() / 4), std::move(padded)});
    }
  }
  return edit.write(out, error);
}

}  // namespace TiffFile
