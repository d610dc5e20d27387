// libjpeg-turbo, loaded when a JPEG image's pixels are first decoded or encoded rather than at every
// start of the process: reading a photo's metadata, or listing an empty library, never calls it.
// Each function the image code calls is defined here as a call into the library loaded on first
// use; one the code starts to call is added below.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
#include <string>

#include "platform/foundation/SharedLibrary.h"

namespace {
const std::string kJpegLibrary = "libjpeg.so.62";
}  // namespace

#define JPEG_FORWARD(...) CORV_FORWARD_TO(kJpegLibrary, __VA_ARGS__)

// clang-format off
JPEG_FORWARD(void, jpeg_CreateCompress, (j_compress_ptr cinfo, int version, size_t structsize), (cinfo, version, structsize))
JPEG_FORWARD(void, jpeg_CreateDecompress, (j_decompress_ptr cinfo, int version, size_t structsize), (cinfo, version, structsize))
JPEG_FORWARD(void, jpeg_destroy_compress, (j_compress_ptr cinfo), (cinfo))
JPEG_FORWARD(void, jpeg_destroy_decompress, (j_decompress_ptr cinfo), (cinfo))
JPEG_FORWARD(void, jpeg_finish_compress, (j_compress_ptr cinfo), (cinfo))
JPEG_FORWARD(boolean, jpeg_finish_decompress, (j_decompress_ptr cinfo), (cinfo))
JPEG_FORWARD(void, jpeg_mem_src, (j_decompress_ptr cinfo, const unsigned char *inbuffer, unsigned long insize), (cinfo, inbuffer, insize))
JPEG_FORWARD(int, jpeg_read_header, (j_decompress_ptr cinfo, boolean require_image), (cinfo, require_image))
JPEG_FORWARD(JDIMENSION, jpeg_read_scanlines, (j_decompress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION max_lines), (cinfo, scanlines, max_lines))
JPEG_FORWARD(void, jpeg_set_colorspace, (j_compress_ptr cinfo, J_COLOR_SPACE colorspace), (cinfo, colorspace))
JPEG_FORWARD(void, jpeg_set_defaults, (j_compress_ptr cinfo), (cinfo))
JPEG_FORWARD(void, jpeg_set_quality, (j_compress_ptr cinfo, int quality, boolean force_baseline), (cinfo, quality, force_baseline))
JPEG_FORWARD(void, jpeg_start_compress, (j_compress_ptr cinfo, boolean write_all_tables), (cinfo, write_all_tables))
JPEG_FORWARD(boolean, jpeg_start_decompress, (j_decompress_ptr cinfo), (cinfo))
JPEG_FORWARD(struct jpeg_error_mgr *, jpeg_std_error, (struct jpeg_error_mgr *err), (err))
JPEG_FORWARD(JDIMENSION, jpeg_write_scanlines, (j_compress_ptr cinfo, JSAMPARRAY scanlines, JDIMENSION num_lines), (cinfo, scanlines, num_lines))
// clang-format on

#undef JPEG_FORWARD
