// JPEG headers and pixels with libjpeg-turbo.
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <utility>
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
// Warnings are not printed; a scan whose data ends before its rows do (a file cut short) is
// remembered. The decoder reads ahead of the rows it needs, so a file that lacks only its end
// marker warns of its end too (JWRN_JPEG_EOF) with every row read whole: only the entropy decoder's
// running out of data in a row (JWRN_HIT_MARKER) means rows are missing.
void jpegSilence(j_common_ptr cinfo, int level) {
  if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER) reinterpret_cast<JpegError*>(cinfo->err)->truncated = true;
}

// The error manager of one libjpeg call, for its cinfo.err; the caller sets jerr.jump.
jpeg_error_mgr* jpegErrors(JpegError& jerr) {
  jpeg_error_mgr* mgr = jpeg_std_error(&jerr.mgr);
  mgr->error_exit = jpegErrorExit;
  mgr->emit_message = jpegSilence;
  return mgr;
}

bool longEnoughForJpeg(const Data& data, std::string* error) {
  if (data.size() >= 4) return true;
  fail(error, "JPEG data too short");
  return false;
}

// A decompressor over the data in memory, its header read. Called once setjmp(jerr.jump) is set:
// libjpeg's errors jump back there.
void readJpegHeader(jpeg_decompress_struct& cinfo, const Data& data) {
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  jpeg_read_header(&cinfo, TRUE);
}

ImageCodec::JpegSampling samplingOf(const jpeg_decompress_struct& cinfo) {
  ImageCodec::JpegSampling sampling;
  if (cinfo.num_components < 1 || cinfo.num_components > 4) return sampling;
  sampling.components = cinfo.num_components;
  for (int i = 0; i < cinfo.num_components; ++i) {
    sampling.horizontal[i] = cinfo.comp_info[i].h_samp_factor;
    sampling.vertical[i] = cinfo.comp_info[i].v_samp_factor;
  }
  return sampling;
}

// The encoder's components take the source's sampling factors where the source has as many
// components and the factors make a unit the encoder can write (each 1 to 4, at most ten blocks).
void keepSampling(jpeg_compress_struct& cinfo, const ImageCodec::JpegSampling& sampling) {
  if (sampling.components != cinfo.num_components) return;
  int blocks = 0;
  for (int i = 0; i < sampling.components; ++i) {
    if (sampling.horizontal[i] < 1 || sampling.horizontal[i] > 4 || sampling.vertical[i] < 1 ||
        sampling.vertical[i] > 4)
      return;
    blocks += sampling.horizontal[i] * sampling.vertical[i];
  }
  if (blocks > 10) return;
  for (int i = 0; i < sampling.components; ++i) {
    cinfo.comp_info[i].h_samp_factor = sampling.horizontal[i];
    cinfo.comp_info[i].v_samp_factor = sampling.vertical[i];
  }
}

}  // namespace

bool readJpegInfo(const Data& data, JpegInfo& info, std::string* error) {
  if (!longEnoughForJpeg(data, error)) return false;
  jpeg_decompress_struct cinfo;
  JpegError jerr;
  cinfo.err = jpegErrors(jerr);
  if (setjmp(jerr.jump)) {
    fail(error, std::string("JPEG header: ") + jerr.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  readJpegHeader(cinfo, data);
  info.width = static_cast<int>(cinfo.image_width);
  info.height = static_cast<int>(cinfo.image_height);
  info.components = cinfo.num_components;
  info.sampling = samplingOf(cinfo);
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

namespace {

// One side at a scale of eighths, rounded up as libjpeg rounds it (jdiv_round_up).
int scaledSide(int side, int eighths) { return int((int64_t(side) * eighths + 7) / 8); }

// The smallest scale of eighths whose picture covers minWidth x minHeight; 8 when none smaller does.
int eighthsCovering(int width, int height, int minWidth, int minHeight) {
  for (int n = 1; n < 8; ++n)
    if (scaledSide(width, n) >= minWidth && scaledSide(height, n) >= minHeight) return n;
  return 8;
}

}  // namespace

std::pair<int, int> jpegSizeCovering(int width, int height, int minWidth, int minHeight) {
  const int eighths = eighthsCovering(width, height, minWidth, minHeight);
  return {scaledSide(width, eighths), scaledSide(height, eighths)};
}

namespace {

// The picture at the smallest scale that covers minWidth x minHeight (the full size for larger ones).
bool decodeJpegScaled(const Data& data, int minWidth, int minHeight, Bitmap& out, std::string* error) {
  if (!longEnoughForJpeg(data, error)) return false;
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
  readJpegHeader(cinfo, data);
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  if (overBudget(cinfo.image_width, cinfo.image_height)) {
    fail(error, "JPEG dimensions beyond the decoding budget");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.scale_num =
      static_cast<unsigned>(eighthsCovering(int(cinfo.image_width), int(cinfo.image_height), minWidth, minHeight));
  cinfo.scale_denom = 8;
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

}  // namespace

bool decodeJpeg(const Data& data, Bitmap& out, std::string* error) {
  return decodeJpegScaled(data, INT_MAX, INT_MAX, out, error);
}

bool decodeJpegCovering(const Data& data, int minWidth, int minHeight, Bitmap& out, std::string* error) {
  return decodeJpegScaled(data, minWidth, minHeight, out, error);
}

namespace {

// One row as Adobe's inverted CMYK, the inverse of the decoding's C * K / 255: K holds the brightest
// channel, and each colour its share of it.
void cmykRow(const uint8_t* rgba, size_t width, std::vector<uint8_t>& row) {
  row.resize(width * 4);
  for (size_t x = 0; x < width; ++x) {
    const uint8_t* p = rgba + x * 4;
    const int k = std::max({p[0], p[1], p[2]});
    uint8_t* q = &row[x * 4];
    for (int c = 0; c < 3; ++c) q[c] = k == 0 ? 0 : uint8_t((p[c] * 255 + k / 2) / k);
    q[3] = uint8_t(k);
  }
}

}  // namespace

namespace {

// The encoder writes into a small buffer of the thread's that stays in the caches, and each buffer's
// worth is appended to the caller's vector, whose room is reserved first from a guess. Writing
// straight into the vector meant making it as long as the guess first, which fills it with zeros:
// for a 24 MP photo a whole file's worth cleared before the encoder wrote over it (its page faults
// and the clearing were a tenth of a save session's CPU). libjpeg's own memory destination starts
// at 4 KB and moves everything written into a fresh buffer twice as large each time it fills, and
// its result would then be copied once more into the vector.
struct VectorDestination {
  jpeg_destination_mgr mgr;  // first: libjpeg hands this struct back as its destination
  Data* out;
};

VectorDestination* vectorDestination(j_compress_ptr cinfo) { return reinterpret_cast<VectorDestination*>(cinfo->dest); }

// The thread's buffer that the encoder writes into (the thread's: nothing with a destructor may
// stand between the encoder's setjmp and its jumps).
Data& stagingBuffer() {
  static thread_local Data staging(64 * 1024);
  return staging;
}

void startVector(j_compress_ptr cinfo) {
  VectorDestination* d = vectorDestination(cinfo);
  d->mgr.next_output_byte = stagingBuffer().data();
  d->mgr.free_in_buffer = stagingBuffer().size();
}

// Appends what the encoder has written to the buffer to the vector, and hands it the buffer again.
void flushVector(VectorDestination& d) {
  const Data& staging = stagingBuffer();
  d.out->insert(d.out->end(), staging.data(), staging.data() + (staging.size() - d.mgr.free_in_buffer));
  d.mgr.next_output_byte = stagingBuffer().data();
  d.mgr.free_in_buffer = staging.size();
}

// Called when the whole buffer is written.
boolean growVector(j_compress_ptr cinfo) {
  VectorDestination* d = vectorDestination(cinfo);
  d->mgr.free_in_buffer = 0;
  flushVector(*d);
  return TRUE;
}

void endVector(j_compress_ptr cinfo) { flushVector(*vectorDestination(cinfo)); }

// Points the encoder at `out`, emptied, with room for `expected` bytes.
void useVectorDestination(jpeg_compress_struct& cinfo, VectorDestination& destination, Data& out, size_t expected) {
  out.clear();
  out.reserve(expected);
  destination.out = &out;
  destination.mgr.init_destination = startVector;
  destination.mgr.empty_output_buffer = growVector;
  destination.mgr.term_destination = endVector;
  cinfo.dest = &destination.mgr;
}

}  // namespace

bool encodeJpeg(const BitmapView& bitmap, int quality, int dpiX, int dpiY, Data& out, std::string* error, bool cmyk,
                const JpegSampling* sampling) {
  if (!bitmap.wellFormed() || bitmap.width > 65500 || bitmap.height > 65500) {
    fail(error, "no pixels to encode as JPEG");
    return false;
  }
  jpeg_compress_struct cinfo;
  JpegError jerr;
  cinfo.err = jpegErrors(jerr);
  VectorDestination destination{};
  if (setjmp(jerr.jump)) {
    fail(error, std::string("JPEG encoding: ") + jerr.message);
    jpeg_destroy_compress(&cinfo);
    out.clear();
    return false;
  }
  jpeg_create_compress(&cinfo);
  // A photo's JPEG at a usual quality takes some one to two bits a pixel.
  useVectorDestination(cinfo, destination, out, size_t(bitmap.width) * size_t(bitmap.height) / 4);
  cinfo.image_width = static_cast<JDIMENSION>(bitmap.width);
  cinfo.image_height = static_cast<JDIMENSION>(bitmap.height);
  cinfo.input_components = 4;
  cinfo.in_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  // CMYK is stored as YCCK with an Adobe segment that says so, as the source was.
  if (cmyk) jpeg_set_colorspace(&cinfo, JCS_YCCK);
  if (sampling) keepSampling(cinfo, *sampling);
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
  cinfo.write_JFIF_header = !cmyk;
  cinfo.density_unit = 1;
  cinfo.X_density = static_cast<UINT16>(dpiX > 0 && dpiX < 65536 ? dpiX : 72);
  cinfo.Y_density = static_cast<UINT16>(dpiY > 0 && dpiY < 65536 ? dpiY : 72);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> converted;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(bitmap.rgba + size_t(cinfo.next_scanline) * bitmap.width * 4);
    if (cmyk) {
      cmykRow(row, size_t(bitmap.width), converted);
      row = converted.data();
    }
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

namespace {

// The encoder's settings of encodeJpeg, for pixels given in the colour space of `space`.
void setUpEncoder(jpeg_compress_struct& cinfo, JDIMENSION width, JDIMENSION height, J_COLOR_SPACE space, int components,
                  int quality, int dpiX, int dpiY) {
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = space;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality < 1 ? 1 : (quality > 100 ? 100 : quality), TRUE);
  cinfo.write_JFIF_header = TRUE;
  cinfo.density_unit = 1;
  cinfo.X_density = static_cast<UINT16>(dpiX > 0 && dpiX < 65536 ? dpiX : 72);
  cinfo.Y_density = static_cast<UINT16>(dpiY > 0 && dpiY < 65536 ? dpiY : 72);
}

}  // namespace

bool transcodeJpeg(const Data& data, int quality, int dpiX, int dpiY, Data& out, std::string* error,
                   const JpegFileStart& startFile) {
  if (!longEnoughForJpeg(data, error)) return false;
  // Both structures are zeroed so that destroying one never begun is harmless; one error manager
  // serves both. Nothing with a destructor lives between setjmp and the jumps: the rows are the
  // thread's, the output the caller's.
  jpeg_decompress_struct decoder;
  jpeg_compress_struct encoder;
  std::memset(&decoder, 0, sizeof decoder);
  std::memset(&encoder, 0, sizeof encoder);
  JpegError jerr;
  decoder.err = encoder.err = jpegErrors(jerr);
  VectorDestination destination{};
  auto finish = [&](bool ok, const std::string& message) {
    if (!ok) fail(error, message);
    jpeg_destroy_compress(&encoder);
    jpeg_destroy_decompress(&decoder);
    if (!ok) out.clear();
    return ok;
  };
  if (setjmp(jerr.jump)) return finish(false, std::string("JPEG: ") + jerr.message);
  jpeg_create_compress(&encoder);
  readJpegHeader(decoder, data);
  if (overBudget(decoder.image_width, decoder.image_height) || decoder.image_width > 65500 ||
      decoder.image_height > 65500)
    return finish(false, "JPEG dimensions beyond the decoding budget");
  // A colour photo's pixels stay in the file's own YCbCr from decoder to encoder: converting them
  // to RGB and back is work whose result the encoder would only undo. Grey ones become RGB as the
  // decoded image's pixels would; CMYK ones stay CMYK (YCCK with its Adobe segment), as the file's
  // colour profile describes them.
  const bool ycc = decoder.jpeg_color_space == JCS_YCbCr && decoder.num_components == 3;
  const bool cmyk = decoder.jpeg_color_space == JCS_CMYK || decoder.jpeg_color_space == JCS_YCCK;
  decoder.out_color_space = ycc ? JCS_YCbCr : cmyk ? JCS_CMYK : JCS_RGB;
  jpeg_start_decompress(&decoder);
  const int components = decoder.output_components;
  // The copy is about as large as its source at a like quality. Where the caller starts the file,
  // the encoder's header goes to a small buffer of its own first, and the rest follows the caller's
  // start in `out`: the picture is written once, in its place in the file.
  const size_t expected = data.size() + data.size() / 8;
  static thread_local Data head;  // the thread's: nothing with a destructor between setjmp and the jumps
  useVectorDestination(encoder, destination, startFile ? head : out, startFile ? 4096 : expected);
  setUpEncoder(encoder, decoder.output_width, decoder.output_height,
               ycc    ? JCS_YCbCr
               : cmyk ? JCS_CMYK
                      : JCS_RGB,
               components, quality, dpiX, dpiY);
  if (cmyk) {
    jpeg_set_colorspace(&encoder, JCS_YCCK);
    encoder.write_JFIF_header = FALSE;
  }
  keepSampling(encoder, samplingOf(decoder));
  jpeg_start_compress(&encoder, TRUE);
  if (startFile) {
    flushVector(destination);  // the encoder's header, into head
    if (!startFile(head, out)) return finish(false, "JPEG: the file's start could not be written");
    out.reserve(out.size() + expected);
    destination.out = &out;
  }
  // A few rows at a time through one small buffer that stays in the caches; it starts off the
  // 32-byte boundary where libjpeg-turbo would store the rows past the caches.
  const size_t stride = size_t(decoder.output_width) * size_t(components);
  const int batch = std::max(1, decoder.rec_outbuf_height);
  static thread_local std::vector<uint8_t> rows;
  if (rows.size() < stride * size_t(batch) + 64) rows.resize(stride * size_t(batch) + 64);
  uint8_t* first = rows.data() + (32 - reinterpret_cast<uintptr_t>(rows.data()) % 32) % 32 + 16;
  JSAMPROW pointers[16];
  for (int i = 0; i < batch && i < 16; ++i) pointers[i] = first + size_t(i) * stride;
  while (decoder.output_scanline < decoder.output_height) {
    JDIMENSION got = jpeg_read_scanlines(&decoder, pointers, JDIMENSION(std::min(batch, 16)));
    if (got == 0) break;
    jpeg_write_scanlines(&encoder, pointers, got);
  }
  // A truncated scan would be saved with its missing rows grey, as if the picture were whole.
  if (jerr.truncated || encoder.next_scanline < encoder.image_height)
    return finish(false, "JPEG data ends before the image does");
  jpeg_finish_compress(&encoder);
  jpeg_finish_decompress(&decoder);
  return finish(true, "");
}

}  // namespace ImageCodec
