// JPEG pixels with libjpeg-turbo, PNG pixels with libpng's simplified interface and PNG chunks through libpng.
#include "platform/imageio/ImageCodec.h"

#include <libheif/heif.h>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <jerror.h>
#include <jpeglib.h>
#include <mutex>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include "platform/imageio/ImageProperties.h"
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

bool BitmapView::hasAlpha() const {
  for (size_t i = 3; i < size; i += 4)
    if (rgba[i] != 255) return true;
  return false;
}

namespace ImageCodec {
namespace {

void fail(std::string* error, const std::string& message) {
  if (error) *error = message;
}

bool startsWith(const uint8_t* b, size_t n, const char* magic, size_t m, size_t offset = 0) {
  return n >= offset + m && std::memcmp(b + offset, magic, m) == 0;
}

uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void putBe32(Data& out, uint32_t v) {
  out.push_back(uint8_t(v >> 24));
  out.push_back(uint8_t(v >> 16));
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}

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

std::atomic<int64_t> gPixelBudget{kDefaultPixelBudget};

bool overBudget(int64_t width, int64_t height) { return width <= 0 || height <= 0 || width * height > pixelBudget(); }

// The most a text chunk may inflate to (beyond the file's own size).
constexpr size_t kMaxInflated = 16u << 20;

// libtiff reads through these callbacks from a buffer in memory.
struct TiffMemory {
  const uint8_t* bytes;
  toff_t size;
  toff_t position;
};

tsize_t tiffRead(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto* m = static_cast<TiffMemory*>(handle);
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
int tiffMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void tiffUnmap(thandle_t, tdata_t, toff_t) {}

}  // namespace

int64_t pixelBudget() { return gPixelBudget.load(); }

void setPixelBudget(int64_t pixels) {
  gPixelBudget = pixels >= 1 && pixels <= kMaxPixels ? pixels : kDefaultPixelBudget;
}

std::string latin1ToUtf8(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x80) out += char(c);
    else {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string typeOfData(const uint8_t* b, size_t n) {
  if (startsWith(b, n, "\xFF\xD8\xFF", 3)) return "public.jpeg";
  if (startsWith(b, n, "\x89PNG\r\n\x1A\n", 8)) return "public.png";
  if (startsWith(b, n, "II*\0", 4) || startsWith(b, n, "MM\0*", 4)) return "public.tiff";
  if (startsWith(b, n, "ftyp", 4, 4) && n >= 12) {
    std::string brand(reinterpret_cast<const char*>(b + 8), 4);
    if (brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" ||
        brand == "hevx" || brand == "mif1" || brand == "msf1")
      return "public.heic";
  }
  return "";
}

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

bool decodeTiff(const Data& data, Bitmap& out, std::string* error) {
  static std::once_flag quiet;
  std::call_once(quiet, [] {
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
  for (size_t i = 0; i < raster.size(); ++i) {
    out.rgba[i * 4] = static_cast<uint8_t>(TIFFGetR(raster[i]));
    out.rgba[i * 4 + 1] = static_cast<uint8_t>(TIFFGetG(raster[i]));
    out.rgba[i * 4 + 2] = static_cast<uint8_t>(TIFFGetB(raster[i]));
    out.rgba[i * 4 + 3] = static_cast<uint8_t>(TIFFGetA(raster[i]));
  }
  return true;
}

bool decodeHeif(const Data& data, Bitmap& out, std::string* error) {
  heif_context* context = heif_context_alloc();
  if (!context) {
    fail(error, "HEIF: no decoder");
    return false;
  }
  heif_context_set_maximum_image_size_limit(context, 1 << 15);
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  heif_decoding_options* options = nullptr;
  auto finish = [&](bool ok, const char* message) {
    if (!ok) fail(error, std::string("HEIF: ") + message);
    if (image) heif_image_release(image);
    if (handle) heif_image_handle_release(handle);
    if (options) heif_decoding_options_free(options);
    heif_context_free(context);
    return ok;
  };
  heif_error e = heif_context_read_from_memory_without_copy(context, data.data(), data.size(), nullptr);
  if (e.code != heif_error_Ok) return finish(false, e.message);
  e = heif_context_get_primary_image_handle(context, &handle);
  if (e.code != heif_error_Ok) return finish(false, e.message);
  int width = heif_image_handle_get_width(handle), height = heif_image_handle_get_height(handle);
  if (overBudget(width, height)) return finish(false, "dimensions beyond the decoding budget");
  // Rotation and mirroring applied: the pixels have the size the image source reports.
  options = heif_decoding_options_alloc();
  options->ignore_transformations = 0;
  e = heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options);
  if (e.code != heif_error_Ok) return finish(false, e.message);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(image, heif_channel_interleaved, &stride);
  int planeWidth = heif_image_get_width(image, heif_channel_interleaved);
  int planeHeight = heif_image_get_height(image, heif_channel_interleaved);
  if (!plane || planeWidth <= 0 || planeHeight <= 0 || stride < planeWidth * 4) return finish(false, "no pixel plane");
  out.width = planeWidth;
  out.height = planeHeight;
  out.rgba.resize(size_t(planeWidth) * planeHeight * 4);
  for (int y = 0; y < planeHeight; ++y)
    std::memcpy(out.rgba.data() + size_t(y) * planeWidth * 4, plane + size_t(y) * stride, size_t(planeWidth) * 4);
  return finish(true, "");
}

bool haveHeifEncoder() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

bool encodeHeif(const BitmapView& bitmap, int quality, const HeifMetadata& metadata, Data& out, std::string* error) {
  if (!bitmap.wellFormed()) {
    fail(error, "no pixels to encode as HEIF");
    return false;
  }
#if defined(__SANITIZE_ADDRESS__)
  // The HEVC encoder keeps some allocations for the life of the process: the library's, not leaks.
  __lsan_disable();
  struct Enable {
    ~Enable() { __lsan_enable(); }
  } enable;
#endif
  heif_context* context = heif_context_alloc();
  if (!context) {
    fail(error, "HEIF: no encoder");
    return false;
  }
  heif_encoder* encoder = nullptr;
  heif_image* image = nullptr;
  heif_image_handle* handle = nullptr;
  auto finish = [&](bool ok, const char* message) {
    if (!ok) fail(error, std::string("HEIF encoding: ") + message);
    if (handle) heif_image_handle_release(handle);
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    heif_context_free(context);
    return ok;
  };
  heif_error e = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder);
  if (e.code != heif_error_Ok) return finish(false, e.message);
  heif_encoder_set_lossy_quality(encoder, quality < 1 ? 1 : (quality > 100 ? 100 : quality));
  // The encoder's default preset spends ten times as long for a file a few percent smaller: a
  // 12-megapixel photo takes seconds instead of most of a minute.
  heif_encoder_set_parameter(encoder, "preset", "ultrafast");
  const bool alpha = bitmap.hasAlpha();
  e = heif_image_create(bitmap.width, bitmap.height, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image);
  if (e.code != heif_error_Ok) return finish(false, e.message);
  e = heif_image_add_plane(image, heif_channel_interleaved, bitmap.width, bitmap.height, 8);
  if (e.code != heif_error_Ok) return finish(false, e.message);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  if (!plane) return finish(false, "no pixel plane");
  const int channels = alpha ? 4 : 3;
  for (int y = 0; y < bitmap.height; ++y) {
    const uint8_t* from = bitmap.rgba + size_t(y) * bitmap.width * 4;
    uint8_t* to = plane + size_t(y) * stride;
    for (int x = 0; x < bitmap.width; ++x) std::memcpy(to + x * channels, from + x * 4, channels);
  }
  if (!metadata.colorProfile.empty()) {
    e = heif_image_set_raw_color_profile(image, "prof", metadata.colorProfile.data(), metadata.colorProfile.size());
    if (e.code != heif_error_Ok) return finish(false, e.message);
  }
  if (metadata.hasNclx) {
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    if (!nclx) return finish(false, "out of memory");
    heif_nclx_color_profile_set_color_primaries(nclx, metadata.nclx.primaries);
    heif_nclx_color_profile_set_transfer_characteristics(nclx, metadata.nclx.transfer);
    heif_nclx_color_profile_set_matrix_coefficients(nclx, metadata.nclx.matrix);
    nclx->full_range_flag = metadata.nclx.fullRange ? 1 : 0;
    e = heif_image_set_nclx_color_profile(image, nclx);
    heif_nclx_color_profile_free(nclx);
    if (e.code != heif_error_Ok) return finish(false, e.message);
  }
  e = heif_context_encode_image(context, image, encoder, nullptr, &handle);
  if (e.code != heif_error_Ok) return finish(false, e.message);
  if (!metadata.exif.empty()) {
    e = heif_context_add_exif_metadata(context, handle, metadata.exif.data(), static_cast<int>(metadata.exif.size()));
    if (e.code != heif_error_Ok) return finish(false, e.message);
  }
  if (!metadata.xmp.empty()) {
    e = heif_context_add_XMP_metadata(context, handle, metadata.xmp.data(), static_cast<int>(metadata.xmp.size()));
    if (e.code != heif_error_Ok) return finish(false, e.message);
  }
  for (const HeifItem& item : metadata.items) {
    e = heif_context_add_generic_metadata(context, handle, item.data.data(), static_cast<int>(item.data.size()),
                                          item.type.c_str(),
                                          item.contentType.empty() ? nullptr : item.contentType.c_str());
    if (e.code != heif_error_Ok) return finish(false, e.message);
  }
  Data written;
  heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* userdata) {
                       auto* target = static_cast<Data*>(userdata);
                       const auto* bytes = static_cast<const uint8_t*>(data);
                       target->insert(target->end(), bytes, bytes + size);
                       return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
                     }};
  e = heif_context_write(context, &writer, &written);
  if (e.code != heif_error_Ok) return finish(false, e.message);
  out = std::move(written);
  return finish(true, "");
}

namespace {

// The primary image's handle of a HEIF file, released with its context.
struct HeifReading {
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  ~HeifReading() {
    if (handle) heif_image_handle_release(handle);
    if (context) heif_context_free(context);
  }
  bool open(const Data& data, std::string* error) {
    if (!context) {
      fail(error, "HEIF: no decoder");
      return false;
    }
    heif_error e = heif_context_read_from_memory_without_copy(context, data.data(), data.size(), nullptr);
    if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(context, &handle);
    if (e.code != heif_error_Ok) fail(error, std::string("HEIF: ") + e.message);
    return e.code == heif_error_Ok;
  }
};

// The Exif block of an Exif item: four bytes give the offset of the TIFF header within what follows them.
Data exifOfItem(const Data& item) {
  if (item.size() <= 4) return {};
  size_t offset = 4 + be32(item.data());
  if (offset >= item.size()) return {};
  return Data(item.begin() + static_cast<std::ptrdiff_t>(offset), item.end());
}

// One box of an ISO base media file: its type and where its content lies.
struct Box {
  std::string type;
  size_t content = 0, end = 0;
};

bool nextBox(const Data& data, size_t at, size_t limit, Box& box) {
  if (at + 8 > limit) return false;
  uint64_t size = be32(&data[at]);
  size_t header = 8;
  if (size == 1) {
    if (at + 16 > limit) return false;
    size = (uint64_t(be32(&data[at + 8])) << 32) | be32(&data[at + 12]);
    header = 16;
  } else if (size == 0) {
    size = limit - at;
  }
  if (size < header || size > limit - at) return false;
  box.type.assign(reinterpret_cast<const char*>(&data[at + 4]), 4);
  box.content = at + header;
  box.end = at + static_cast<size_t>(size);
  return true;
}

bool findBox(const Data& data, size_t from, size_t limit, const char* type, Box& found) {
  Box box;
  for (size_t at = from; nextBox(data, at, limit, box); at = box.end)
    if (box.type == type) {
      found = box;
      return true;
    }
  return false;
}

}  // namespace

bool heifHasTransformation(const Data& data) {
  Box meta, pitm, iprp, ipco, ipma;
  if (!findBox(data, 0, data.size(), "meta", meta)) return false;
  size_t inside = meta.content + 4;  // version and flags
  if (!findBox(data, inside, meta.end, "pitm", pitm) || !findBox(data, inside, meta.end, "iprp", iprp) ||
      !findBox(data, iprp.content, iprp.end, "ipco", ipco) || !findBox(data, iprp.content, iprp.end, "ipma", ipma))
    return false;
  if (pitm.content + 6 > pitm.end) return false;
  uint32_t primary = data[pitm.content] == 0 ? uint16_t(data[pitm.content + 4] << 8 | data[pitm.content + 5])
                                             : (pitm.content + 8 <= pitm.end ? be32(&data[pitm.content + 4]) : 0);
  // The property boxes by their index (from 1).
  std::vector<std::string> properties{""};
  Box box;
  for (size_t at = ipco.content; nextBox(data, at, ipco.end, box); at = box.end) properties.push_back(box.type);
  if (ipma.content + 8 > ipma.end) return false;
  const uint8_t version = data[ipma.content];
  const bool wideIndex = data[ipma.content + 3] & 1;
  size_t at = ipma.content + 4;
  uint32_t entries = be32(&data[at]);
  at += 4;
  for (uint32_t i = 0; i < entries && at < ipma.end; ++i) {
    uint32_t item = 0;
    if (version < 1) {
      if (at + 2 > ipma.end) return false;
      item = uint16_t(data[at] << 8 | data[at + 1]);
      at += 2;
    } else {
      if (at + 4 > ipma.end) return false;
      item = be32(&data[at]);
      at += 4;
    }
    if (at >= ipma.end) return false;
    uint8_t count = data[at++];
    for (uint8_t k = 0; k < count; ++k) {
      size_t index = 0;
      if (wideIndex) {
        if (at + 2 > ipma.end) return false;
        index = uint16_t(data[at] << 8 | data[at + 1]) & 0x7FFF;
        at += 2;
      } else {
        if (at >= ipma.end) return false;
        index = data[at++] & 0x7F;
      }
      if (item == primary && index < properties.size() && (properties[index] == "irot" || properties[index] == "imir"))
        return true;
    }
  }
  return false;
}

bool readHeifInfo(const Data& data, HeifInfo& info, std::string* error) {
  HeifReading reading;
  if (!reading.open(data, error)) return false;
  heif_image_handle* handle = reading.handle;
  info.width = heif_image_handle_get_width(handle);
  info.height = heif_image_handle_get_height(handle);
  info.hasAlpha = heif_image_handle_has_alpha_channel(handle) != 0;
  info.transformed = heifHasTransformation(data);
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) == 1) {
    size_t size = heif_image_handle_get_metadata_size(handle, id);
    Data block(size);
    if (size > 4 && size < (64u << 20) &&
        heif_image_handle_get_metadata(handle, id, block.data()).code == heif_error_Ok)
      info.exif = exifOfItem(block);
  }
  // The XMP packet, a "mime" block of type application/rdf+xml.
  heif_item_id ids[8];
  int count = heif_image_handle_get_list_of_metadata_block_IDs(handle, "mime", ids, 8);
  for (int i = 0; i < count && info.xmp.empty(); ++i) {
    const char* contentType = heif_image_handle_get_metadata_content_type(handle, ids[i]);
    size_t size = heif_image_handle_get_metadata_size(handle, ids[i]);
    if (!contentType || std::strcmp(contentType, "application/rdf+xml") != 0 || size == 0 || size >= (16u << 20))
      continue;
    std::string packet(size, '\0');
    if (heif_image_handle_get_metadata(handle, ids[i], packet.data()).code == heif_error_Ok)
      info.xmp = std::move(packet);
  }
  return true;
}

bool readHeifMetadata(const Data& data, HeifMetadata& metadata, std::string* error) {
  metadata = HeifMetadata();
  HeifReading reading;
  if (!reading.open(data, error)) return false;
  heif_image_handle* handle = reading.handle;
  int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  std::vector<heif_item_id> ids(static_cast<size_t>(std::max(count, 0)));
  count = heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
  for (int i = 0; i < count; ++i) {
    size_t size = heif_image_handle_get_metadata_size(handle, ids[size_t(i)]);
    if (size == 0 || size >= (64u << 20)) continue;
    Data block(size);
    if (heif_image_handle_get_metadata(handle, ids[size_t(i)], block.data()).code != heif_error_Ok) continue;
    const char* type = heif_image_handle_get_metadata_type(handle, ids[size_t(i)]);
    const char* contentType = heif_image_handle_get_metadata_content_type(handle, ids[size_t(i)]);
    std::string itemType = type ? type : "";
    std::string content = contentType ? contentType : "";
    if (itemType == "Exif" && metadata.exif.empty()) metadata.exif = exifOfItem(block);
    else if (itemType == "mime" && content == "application/rdf+xml" && metadata.xmp.empty())
      metadata.xmp.assign(block.begin(), block.end());
    else metadata.items.push_back({itemType, content, std::move(block)});
  }
  size_t profileSize = heif_image_handle_get_raw_color_profile_size(handle);
  if (profileSize > 0 && profileSize < (64u << 20)) {
    metadata.colorProfile.resize(profileSize);
    if (heif_image_handle_get_raw_color_profile(handle, metadata.colorProfile.data()).code != heif_error_Ok)
      metadata.colorProfile.clear();
  }
  heif_color_profile_nclx* nclx = nullptr;
  if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
    metadata.hasNclx = true;
    metadata.nclx = {static_cast<uint16_t>(nclx->color_primaries),
                     static_cast<uint16_t>(nclx->transfer_characteristics),
                     static_cast<uint16_t>(nclx->matrix_coefficients), nclx->full_range_flag != 0};
    heif_nclx_color_profile_free(nclx);
  }
  return true;
}

bool encodePng(const BitmapView& bitmap, Data& out, std::string* error) {
  if (!bitmap.wellFormed()) {
    fail(error, "no pixels to encode as PNG");
    return false;
  }
  bool alpha = bitmap.hasAlpha();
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
  } else if (type == "eXIf") {
    info.exif.assign(p, p + length);
  }
  return 1;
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
      if (std::strcmp(t.key, "XML:com.adobe.xmp") == 0) info.xmp = text;
      else info.texts.emplace_back(t.key, text);
    }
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
