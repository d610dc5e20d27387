// TIFF pixels with libtiff, read from memory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tiffio.h>
#include <vector>

#include "platform/dispatch/DispatchOnce.h"
#include "platform/imageio/CodecSupport.h"
#include "platform/imageio/ImageCodec.h"

namespace ImageCodec {
using detail::fail;
using detail::overBudget;

namespace {

// libtiff reads through these callbacks from a buffer in memory.
struct TiffMemory {
  // Decodes a TIFF held in memory into a bitmap of four bytes per pixel, red first. libtiff pulls
  // the file through the callbacks, which share one TiffMemory as their handle; it borrows the
  // bytes, so data must stay alive until TIFFClose. decodeTiff opens the file, checks its size,
  // reads the whole picture and closes the handle on each way out.
  const uint8_t* bytes;
  toff_t size;
  toff_t position;
};

tsize_t tiffRead(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* m = static_cast<TiffMemory*>(handle);
  // The position may lie beyond the end after a seek; this test keeps the subtraction below from
  // wrapping around.
  if (size <= 0 || m->position >= m->size) return 0;
  toff_t n = std::min<toff_t>(static_cast<toff_t>(size), m->size - m->position);
  std::memcpy(buffer, m->bytes + m->position, n);
  m->position += n;
  return static_cast<tsize_t>(n);
}
tsize_t tiffWrite(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
  auto* m = static_cast<TiffMemory*>(handle);
  toff_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->size : 0;
  m->position = base + offset;
  return m->position;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TiffMemory*>(handle)->size; }
// Zero reports that no mapping is available, so reading goes through tiffRead.
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

}  // namespace

bool decodeTiff(const Data& data, Bitmap& out, std::string* error) {
  static DispatchOnce quiet;
  dispatchOnce(quiet, [] {
    // These handlers belong to the whole process, hence set once, not per image.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
  TiffMemory memory{data.data(), static_cast<toff_t>(data.size()), 0};
  TIFF* tiff =
      TIFFClientOpen("memory", "rm", &memory, tiffRead, tiffWrite, tiffSeek, tiffClose, tiffSize, tiffMap, tiffUnmap);
  if (!tiff) {
    fail(error, "TIFF: unreadable file");
    return false;
  }
  uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  // Must come before the raster is allocated, as the dimensions are the file's own claim.
  if (overBudget(width, height)) {
    TIFFClose(tiff);
    fail(error, "TIFF dimensions beyond the decoding budget");
    return false;
  }
  std::vector<uint32_t> raster(size_t(width) * height);
  // The stored pixel order, as for the other formats: libtiff would otherwise flip rows or columns
  // after the file's orientation tag.
  TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  if (!TIFFReadRGBAImageOriented(tiff, width, height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    TIFFClose(tiff);
    fail(error, "TIFF: pixels cannot be decoded");
    return false;
  }
  TIFFClose(tiff);
  out.width = static_cast<int>(width);
  out.height = static_cast<int>(height);
  out.rgba.resize(raster.size() * 4);
  // libtiff packs each pixel into one 32-bit word; its macros take the channels out by shifts,
  // independent of the machine's byte order.
  for (size_t i = 0; i < raster.size(); ++i) {
    out.rgba[i * 4] = static_cast<uint8_t>(TIFFGetR(raster[i]));
    out.rgba[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
    out.rgba[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    out.rgba[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(raster[i]));
  }
  return true;
}

}  // namespace ImageCodec
