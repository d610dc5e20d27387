// JPEG headers and pixels with libjpeg-turbo.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <vector>

#include "platform/imageio/CodecSupport.h"
#include "platform/imageio/ImageCodec.h"

namespace ImageCodec {
using detail::fail;
using detail::overBudget;

namespace {

// libjpeg reports fatal errors through error_exit, which must not return: jump back to the caller.
struct JpegError {
  jpeg_error_mgr mgr;
  bool truncated = false;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegError*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}
// Warnings are not printed; a scan that ends before its data (a truncated file) is remembered.
void jpegSilence(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) reinterpret_cast<JpegError*>(cinfo->err)->truncated = true;
}

// The error manager of one libjpeg call, for its cinfo.err; the caller sets jerr.jump.
jpeg_error_mgr* jpegErrors(JpegError& jerr) {
  jpeg_error_mgr* mgr = jpeg_std_error(&jerr.mgr);
  mgr->error_exit = jpegErrorExit;
  mgr->emit_message = jpegSilence;
  return mgr;
}

}  // namespace

bool readJpegInfo(const Data& data, JpegInfo& info, std::string* error) {
  if (data.size() < 4) {
    fail(error, "JPEG data too short");
    return false;
  }
  jpeg_decompress_struct cinfo;
  JpegError jerr;
  cinfo.err = jpegErrors(jerr);
  if (setjmp(jerr.jump)) {
    fail(error, std::string("JPEG header: ") + jerr.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  info.width = static_cast<int>(cinfo.image_width);
  info.height = static_cast<int>(cinfo.image_height);
  info.components = cinfo.num_components;
  info.progressive = cinfo.progressive_mode != 0;
  info.hasJfif = cinfo.saw_JFIF_marker != 0;
  info.jfifMajor = cinfo.JFIF_major_version;
  info.jfifMinor = cinfo.JFIF_minor_version;
  info.densityUnit = cinfo.density_unit;
  info.xDensity = cinfo.X_density;
  info.yDensity = cinfo.Y_density;
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool decodeJpeg(const Data& data, Bitmap& out, std::string* error) {
  if (data.size() < 4) {
    fail(error, "JPEG data too short");
    return false;
  }
  jpeg_decompress_struct cinfo;
  JpegError jerr;
  cinfo.err = jpegErrors(jerr);
  // Nothing with a destructor lives between setjmp and the jumps below; the pixels are out's.
  out.rgba.clear();
  if (setjmp(jerr.jump)) {
    fail(error, std::string("JPEG: ") + jerr.message);
    jpeg_destroy_decompress(&cinfo);
    out.rgba.clear();
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (overBudget(cinfo.image_width, cinfo.image_height)) {
    fail(error, "JPEG dimensions beyond the decoding budget");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_start_decompress(&cinfo);
  out.width = static_cast<int>(cinfo.output_width);
  out.height = static_cast<int>(cinfo.output_height);
  const size_t stride = size_t(out.width) * 4;
  out.rgba.resize(stride * out.height);
  // libjpeg-turbo writes a row that starts on a 32-byte boundary with non-temporal stores, which
  // leave the pixels out of the caches. A photo that fits them is read back at once (to be
  // encoded again), and reading it from memory cost more than decoding it: its rows are decoded
  // into one buffer that starts off that boundary and copied into place. Bigger ones could not
  // stay in the caches anyway and are decoded in place. (The buffer is the thread's, so that a
  // jump out of the decoder leaves nothing to destroy.)
  constexpr size_t kCachedBytes = size_t(16) << 20;
  static thread_local std::vector<uint8_t> rowBuffer;
  uint8_t* offBoundary = nullptr;
  if (out.rgba.size() <= kCachedBytes) {
    if (rowBuffer.size() < stride + 64) rowBuffer.resize(stride + 64);
    offBoundary = rowBuffer.data() + (32 - reinterpret_cast<uintptr_t>(rowBuffer.data()) % 32) % 32 + 16;
  }
  while (cinfo.output_scanline < cinfo.output_height) {
    uint8_t* place = out.rgba.data() + size_t(cinfo.output_scanline) * stride;
    JSAMPROW row = offBoundary ? offBoundary : place;
    if (jpeg_read_scanlines(&cinfo, &row, 1) == 1 && offBoundary) std::memcpy(place, offBoundary, stride);
  }
  // A truncated scan would decode with the missing rows filled in grey; re-encoding that would
  // save a damaged picture as if it were whole, so it is refused.
  if (jerr.truncated) {
    fail(error, "JPEG data ends before the image does");
    jpeg_destroy_decompress(&cinfo);
    out.rgba.clear();
    return false;
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (cmyk) {
    // Adobe writes CMYK inverted; convert to RGB in place.
    for (size_t i = 0; i + 3 < out.rgba.size(); i += 4) {
      int c = out.rgba[i], m = out.rgba[i + 1], y = out.rgba[i + 2], k = out.rgba[i + 3];
      out.rgba[i] = uint8_t(c * k / 255);
      out.rgba[i + 1] = uint8_t(m * k / 255);
      out.rgba[i + 2] = uint8_t(y * k / 255);
      out.rgba[i + 3] = 255;
    }
  }
  return true;
}

bool encodeJpeg(const BitmapView& bitmap, int quality, int dpiX, int dpiY, Data& out, std::string* error) {
  if (!bitmap.wellFormed() || bitmap.width > 65500 || bitmap.height > 65500) {
    fail(error, "no pixels to encode as JPEG");
    return false;
  }
  jpeg_compress_struct cinfo;
  JpegError jerr;
  cinfo.err = jpegErrors(jerr);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  if (setjmp(jerr.jump)) {
    fail(error, std::string("JPEG encoding: ") + jerr.message);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(bitmap.width);
  cinfo.image_height = static_cast<JDIMENSION>(bitmap.height);
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
  cinfo.write_JFIF_header = TRUE;
  cinfo.density_unit = 1;
  cinfo.X_density = static_cast<UINT16>(dpiX > 0 && dpiX < 65536 ? dpiX : 72);
  cinfo.Y_density = static_cast<UINT16>(dpiY > 0 && dpiY < 65536 ? dpiY : 72);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bitmap.rgba + size_t(cinfo.next_scanline) * bitmap.width * 4);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  out.assign(buffer, buffer + size);
  std::free(buffer);
  return true;
}

}  // namespace ImageCodec
