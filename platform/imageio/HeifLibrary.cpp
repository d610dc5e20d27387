// libheif, loaded when a HEIF image is first read or written rather than at every start of the
// process (it brings along its HEVC and AV1 codecs). Each function the image code calls is defined
// here as a call into the library loaded on first use; one the code starts to call is added below.
#include <libheif/heif.h>

#include <string>

#include "platform/foundation/SharedLibrary.h"

namespace {
// The header's packed version number carries the major version in its top byte, so shifting right
// by 24 leaves just that: 0x01020300 gives 1 and the name "libheif.so.1". The name thus follows
// the header the code is compiled against: a library with another major version goes by another
// file name and is not picked up, which matters because the signatures and struct layouts used
// here are that header's. The string is built at run time during static initialization, so
// whatever reads it has to run after this file's initializers.
const std::string kHeifLibrary = "libheif.so." + std::to_string(LIBHEIF_NUMERIC_VERSION >> 24);
}  // namespace

// Every row below gives four things: return type, function name, parameter list with names, and
// the same names as the argument list. The parentheses keep the commas inside a list from
// splitting it, and a function without parameters has () twice. Since libheif's header is included
// above, a row whose parameter or return types differ from the declaration there does not compile.
// The order of names in the last list is not checked that way: two swapped arguments of compatible
// types, such as the two ints of heif_image_create, would compile and reach the library reversed.
#define HEIF(...) CORV_FORWARD_TO(kHeifLibrary, __VA_ARGS__)

// clang-format off
HEIF(struct heif_error, heif_context_add_XMP_metadata, (struct heif_context* a0, const struct heif_image_handle* a1, const void* a2, int a3), (a0, a1, a2, a3))
HEIF(struct heif_error, heif_context_add_exif_metadata, (struct heif_context* a0, const struct heif_image_handle* a1, const void* a2, int a3), (a0, a1, a2, a3))
HEIF(struct heif_error, heif_context_add_generic_metadata, (struct heif_context* a0, const struct heif_image_handle* a1, const void* a2, int a3, const char* a4, const char* a5), (a0, a1, a2, a3, a4, a5))
HEIF(struct heif_context*, heif_context_alloc, (), ())
HEIF(struct heif_error, heif_context_encode_image, (struct heif_context* a0, const struct heif_image* a1, struct heif_encoder* a2, const struct heif_encoding_options* a3, struct heif_image_handle** a4), (a0, a1, a2, a3, a4))
HEIF(void, heif_context_free, (struct heif_context* a0), (a0))
HEIF(struct heif_error, heif_context_get_encoder_for_format, (struct heif_context* a0, enum heif_compression_format a1, struct heif_encoder** a2), (a0, a1, a2))
HEIF(struct heif_error, heif_context_get_primary_image_handle, (struct heif_context* a0, struct heif_image_handle** a1), (a0, a1))
HEIF(struct heif_error, heif_context_read_from_memory_without_copy, (struct heif_context* a0, const void* a1, size_t a2, const struct heif_reading_options* a3), (a0, a1, a2, a3))
HEIF(void, heif_context_set_maximum_image_size_limit, (struct heif_context* a0, int a1), (a0, a1))
HEIF(struct heif_error, heif_context_write, (struct heif_context* a0, struct heif_writer* a1, void* a2), (a0, a1, a2))
HEIF(struct heif_error, heif_decode_image, (const struct heif_image_handle* a0, struct heif_image** a1, enum heif_colorspace a2, enum heif_chroma a3, const struct heif_decoding_options* a4), (a0, a1, a2, a3, a4))
HEIF(struct heif_decoding_options*, heif_decoding_options_alloc, (), ())
HEIF(void, heif_decoding_options_free, (struct heif_decoding_options* a0), (a0))
HEIF(void, heif_encoder_release, (struct heif_encoder* a0), (a0))
HEIF(struct heif_error, heif_encoder_set_lossy_quality, (struct heif_encoder* a0, int a1), (a0, a1))
HEIF(struct heif_error, heif_encoder_set_parameter, (struct heif_encoder* a0, const char* a1, const char* a2), (a0, a1, a2))
HEIF(int, heif_have_encoder_for_format, (enum heif_compression_format a0), (a0))
HEIF(struct heif_error, heif_image_add_plane, (struct heif_image* a0, enum heif_channel a1, int a2, int a3, int a4), (a0, a1, a2, a3, a4))
HEIF(struct heif_error, heif_image_create, (int a0, int a1, enum heif_colorspace a2, enum heif_chroma a3, struct heif_image** a4), (a0, a1, a2, a3, a4))
HEIF(int, heif_image_get_height, (const struct heif_image* a0, enum heif_channel a1), (a0, a1))
HEIF(uint8_t*, heif_image_get_plane, (struct heif_image* a0, enum heif_channel a1, int* a2), (a0, a1, a2))
HEIF(const uint8_t*, heif_image_get_plane_readonly, (const struct heif_image* a0, enum heif_channel a1, int* a2), (a0, a1, a2))
HEIF(int, heif_image_get_width, (const struct heif_image* a0, enum heif_channel a1), (a0, a1))
HEIF(int, heif_image_handle_get_height, (const struct heif_image_handle* a0), (a0))
HEIF(int, heif_image_handle_get_list_of_metadata_block_IDs, (const struct heif_image_handle* a0, const char* a1, heif_item_id* a2, int a3), (a0, a1, a2, a3))
HEIF(struct heif_error, heif_image_handle_get_metadata, (const struct heif_image_handle* a0, heif_item_id a1, void* a2), (a0, a1, a2))
HEIF(const char*, heif_image_handle_get_metadata_content_type, (const struct heif_image_handle* a0, heif_item_id a1), (a0, a1))
HEIF(size_t, heif_image_handle_get_metadata_size, (const struct heif_image_handle* a0, heif_item_id a1), (a0, a1))
HEIF(const char*, heif_image_handle_get_metadata_type, (const struct heif_image_handle* a0, heif_item_id a1), (a0, a1))
HEIF(struct heif_error, heif_image_handle_get_nclx_color_profile, (const struct heif_image_handle* a0, struct heif_color_profile_nclx** a1), (a0, a1))
HEIF(int, heif_image_handle_get_number_of_metadata_blocks, (const struct heif_image_handle* a0, const char* a1), (a0, a1))
HEIF(struct heif_error, heif_image_handle_get_raw_color_profile, (const struct heif_image_handle* a0, void* a1), (a0, a1))
HEIF(size_t, heif_image_handle_get_raw_color_profile_size, (const struct heif_image_handle* a0), (a0))
HEIF(int, heif_image_handle_get_width, (const struct heif_image_handle* a0), (a0))
HEIF(int, heif_image_handle_has_alpha_channel, (const struct heif_image_handle* a0), (a0))
HEIF(void, heif_image_handle_release, (const struct heif_image_handle* a0), (a0))
HEIF(void, heif_image_release, (const struct heif_image* a0), (a0))
HEIF(struct heif_error, heif_image_set_nclx_color_profile, (struct heif_image* a0, const struct heif_color_profile_nclx* a1), (a0, a1))
HEIF(struct heif_error, heif_image_set_raw_color_profile, (struct heif_image* a0, const char* a1, const void* a2, const size_t a3), (a0, a1, a2, a3))
HEIF(struct heif_color_profile_nclx*, heif_nclx_color_profile_alloc, (), ())
HEIF(void, heif_nclx_color_profile_free, (struct heif_color_profile_nclx* a0), (a0))
HEIF(struct heif_error, heif_nclx_color_profile_set_color_primaries, (struct heif_color_profile_nclx* a0, uint16_t a1), (a0, a1))
HEIF(struct heif_error, heif_nclx_color_profile_set_matrix_coefficients, (struct heif_color_profile_nclx* a0, uint16_t a1), (a0, a1))
HEIF(struct heif_error, heif_nclx_color_profile_set_transfer_characteristics, (struct heif_color_profile_nclx* a0, uint16_t a1), (a0, a1))
// clang-format on

#undef HEIF
