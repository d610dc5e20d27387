// libpng, loaded when a PNG image is first read or written rather than at every start of the
// process: a listing of JPEG photos, or of an empty library, never calls it. Each function the image
// code calls is defined here as a call into the library loaded on first use; one the code starts to
// call is added below.
#include <cstdlib>
#include <png.h>
#include <string>

#include "platform/foundation/SharedLibrary.h"

namespace {
// Defines libpng's functions under their own names, so that a call made through png.h lands here
// and is passed on to the shared library named below. Each PNG_FORWARD line supplies the return
// type, name, parameters and arguments of one function. The two error functions have a form of
// their own: a function-local static looks the symbol up once, at the first call, and later calls
// reuse the pointer, whose type comes from the declaration in png.h. The std::abort behind that
// call keeps control from running off the end of a function declared not to return.
const std::string kPngLibrary = "libpng16.so.16";
}  // namespace

// Puts the library name in front of the four parts of a function. Parameters and arguments stand
// in their own parentheses so that their commas do not split them: png_get_io_ptr passes
// png_voidp, its name, (png_const_structrp png_ptr) and (png_ptr). The last part must repeat the
// parameter names in the order of the third, because a swap of two arguments of the same type,
// such as crit_action and ancil_action of png_set_crc_action, would still compile and reach libpng
// in the wrong places. A function that does not return takes the form further down instead.
#define PNG_FORWARD(...) CORV_FORWARD_TO(kPngLibrary, __VA_ARGS__)

// clang-format off
PNG_FORWARD(png_infop, png_create_info_struct, (png_const_structrp png_ptr), (png_ptr))
PNG_FORWARD(png_structp, png_create_read_struct, (png_const_charp user_png_ver, png_voidp error_ptr, png_error_ptr error_fn, png_error_ptr warn_fn), (user_png_ver, error_ptr, error_fn, warn_fn))
PNG_FORWARD(void, png_destroy_read_struct, (png_structpp png_ptr_ptr, png_infopp info_ptr_ptr, png_infopp end_info_ptr_ptr), (png_ptr_ptr, info_ptr_ptr, end_info_ptr_ptr))
PNG_FORWARD(png_byte, png_get_bit_depth, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
PNG_FORWARD(png_byte, png_get_color_type, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
PNG_FORWARD(png_voidp, png_get_error_ptr, (png_const_structrp png_ptr), (png_ptr))
PNG_FORWARD(png_uint_32, png_get_image_height, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
PNG_FORWARD(png_uint_32, png_get_image_width, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
PNG_FORWARD(png_byte, png_get_interlace_type, (png_const_structrp png_ptr, png_const_inforp info_ptr), (png_ptr, info_ptr))
PNG_FORWARD(png_voidp, png_get_io_ptr, (png_const_structrp png_ptr), (png_ptr))
PNG_FORWARD(png_uint_32, png_get_io_state, (png_const_structrp png_ptr), (png_ptr))
PNG_FORWARD(int, png_get_text, (png_const_structrp png_ptr, png_inforp info_ptr, png_textp *text_ptr, int *num_text), (png_ptr, info_ptr, text_ptr, num_text))
PNG_FORWARD(png_voidp, png_get_user_chunk_ptr, (png_const_structrp png_ptr), (png_ptr))
PNG_FORWARD(int, png_image_begin_read_from_memory, (png_imagep image, png_const_voidp memory, size_t size), (image, memory, size))
PNG_FORWARD(int, png_image_finish_read, (png_imagep image, png_const_colorp background, void *buffer, png_int_32 row_stride, void *colormap), (image, background, buffer, row_stride, colormap))
PNG_FORWARD(void, png_image_free, (png_imagep image), (image))
PNG_FORWARD(int, png_image_write_to_memory, (png_imagep image, void *memory, png_alloc_size_t * PNG_RESTRICT memory_bytes, int convert_to_8_bit, const void *buffer, png_int_32 row_stride, const void *colormap), (image, memory, memory_bytes, convert_to_8_bit, buffer, row_stride, colormap))
PNG_FORWARD(void, png_read_end, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
PNG_FORWARD(void, png_read_info, (png_structrp png_ptr, png_inforp info_ptr), (png_ptr, info_ptr))
PNG_FORWARD(void, png_set_benign_errors, (png_structrp png_ptr, int allowed), (png_ptr, allowed))
PNG_FORWARD(void, png_set_chunk_malloc_max, (png_structrp png_ptr, png_alloc_size_t user_chunk_cache_max), (png_ptr, user_chunk_cache_max))
PNG_FORWARD(void, png_set_crc_action, (png_structrp png_ptr, int crit_action, int ancil_action), (png_ptr, crit_action, ancil_action))
PNG_FORWARD(void, png_set_keep_unknown_chunks, (png_structrp png_ptr, int keep, png_const_bytep chunk_list, int num_chunks), (png_ptr, keep, chunk_list, num_chunks))
PNG_FORWARD(jmp_buf*, png_set_longjmp_fn, (png_structrp png_ptr, png_longjmp_ptr longjmp_fn, size_t jmp_buf_size), (png_ptr, longjmp_fn, jmp_buf_size))
PNG_FORWARD(void, png_set_read_fn, (png_structrp png_ptr, png_voidp io_ptr, png_rw_ptr read_data_fn), (png_ptr, io_ptr, read_data_fn))
PNG_FORWARD(void, png_set_read_user_chunk_fn, (png_structrp png_ptr, png_voidp user_chunk_ptr, png_user_chunk_ptr read_user_chunk_fn), (png_ptr, user_chunk_ptr, read_user_chunk_fn))
// clang-format on

// The library's error calls never return (they jump back to the caller's recovery point): neither
// do their forms here.
#define PNG_FORWARD_NORETURN(name, params, args)                                                                       \
  extern "C" void name params {                                                                                        \
    static auto* const real = reinterpret_cast<decltype(&name)>(                                                       \
        SharedLibrary::symbol(kPngLibrary, #name, reinterpret_cast<const void*>(&name)));                              \
    real args;                                                                                                         \
    std::abort();                                                                                                      \
  }

PNG_FORWARD_NORETURN(png_error, (png_const_structrp png_ptr, png_const_charp error_message), (png_ptr, error_message))
PNG_FORWARD_NORETURN(png_longjmp, (png_const_structrp png_ptr, int val), (png_ptr, val))

#undef PNG_FORWARD_NORETURN
#undef PNG_FORWARD
