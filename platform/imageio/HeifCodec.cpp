// HEIF pixels and metadata with libheif, and HEIC encoding through its HEVC encoder.
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "platform/foundation/Sanitizers.h"
#include "platform/imageio/CodecSupport.h"
#include "platform/imageio/ImageCodec.h"
#if CORV_ADDRESS_SANITIZER
#include <sanitizer/lsan_interface.h>
#endif

namespace ImageCodec {
using detail::be32;
using detail::exifOfItem;
using detail::fail;
using detail::overBudget;

namespace {

// One libheif context and what a decode, an encode or a reading of metadata takes from it, all
// released together whichever way the work ends.
struct HeifSession {
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  heif_encoder* encoder = nullptr;
  heif_decoding_options* options = nullptr;

  HeifSession() = default;
  HeifSession(const HeifSession&) = delete;
  HeifSession& operator=(const HeifSession&) = delete;
  ~HeifSession() {
    if (handle) heif_image_handle_release(handle);
    if (image) heif_image_release(image);
    if (encoder) heif_encoder_release(encoder);
    if (options) heif_decoding_options_free(options);
    if (context) heif_context_free(context);
  }
  // Reads the file's structure (its bytes stay the caller's) and takes its primary image's handle;
  // a maximum side other than 0 refuses larger images.
  bool open(std::span<const uint8_t> data, std::string* error, int maximumSide = 0) {
    if (!context) {
      fail(error, "HEIF: no decoder");
      return false;
    }
    if (maximumSide > 0) heif_context_set_maximum_image_size_limit(context, maximumSide);
    heif_error e = heif_context_read_from_memory_without_copy(context, data.data(), data.size(), nullptr);
    if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(context, &handle);
    if (e.code != heif_error_Ok) fail(error, std::string("HEIF: ") + e.message);
    return e.code == heif_error_Ok;
  }
};

}  // namespace

bool decodeHeif(const Data& data, Bitmap& out, std::string* error) {
  HeifSession heif;
  if (!heif.open(data, error, 1 << 15)) return false;
  auto failed = [&](const char* message) {
    fail(error, std::string("HEIF: ") + message);
    return false;
  };
  int width = heif_image_handle_get_width(heif.handle), height = heif_image_handle_get_height(heif.handle);
  if (overBudget(width, height)) return failed("dimensions beyond the decoding budget");
  // Rotation and mirroring applied: the pixels have the size the image source reports.
  heif.options = heif_decoding_options_alloc();
  heif.options->ignore_transformations = 0;
  heif_error e =
      heif_decode_image(heif.handle, &heif.image, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, heif.options);
  if (e.code != heif_error_Ok) return failed(e.message);
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(heif.image, heif_channel_interleaved, &stride);
  int planeWidth = heif_image_get_width(heif.image, heif_channel_interleaved);
  int planeHeight = heif_image_get_height(heif.image, heif_channel_interleaved);
  if (!plane || planeWidth <= 0 || planeHeight <= 0 || stride < planeWidth * 4) return failed("no pixel plane");
  out.width = planeWidth;
  out.height = planeHeight;
  out.rgba.resize(size_t(planeWidth) * planeHeight * 4);
  for (int y = 0; y < planeHeight; ++y)
    std::memcpy(out.rgba.data() + size_t(y) * planeWidth * 4, plane + size_t(y) * stride, size_t(planeWidth) * 4);
  return true;
}

bool haveHeifEncoder() { return heif_have_encoder_for_format(heif_compression_HEVC) != 0; }

bool encodeHeif(const BitmapView& bitmap, int quality, const HeifMetadata& metadata, Data& out, std::string* error,
                const char* preset) {
  if (!bitmap.wellFormed()) {
    fail(error, "no pixels to encode as HEIF");
    return false;
  }
#if CORV_ADDRESS_SANITIZER
  // The HEVC encoder keeps some allocations for the life of the process: the library's, not leaks.
  __lsan_disable();
  struct Enable {
    ~Enable() { __lsan_enable(); }
  } enable;
#endif
  HeifSession heif;
  if (!heif.context) {
    fail(error, "HEIF: no encoder");
    return false;
  }
  auto failed = [&](const char* message) {
    fail(error, std::string("HEIF encoding: ") + message);
    return false;
  };
  heif_context* context = heif.context;
  heif_error e = heif_context_get_encoder_for_format(context, heif_compression_HEVC, &heif.encoder);
  if (e.code != heif_error_Ok) return failed(e.message);
  heif_encoder_set_lossy_quality(heif.encoder, quality < 1 ? 1 : (quality > 100 ? 100 : quality));
  // The encoder's default preset spends ten times as long for a file a few percent smaller: a
  // 12-megapixel photo takes seconds instead of most of a minute.
  heif_encoder_set_parameter(heif.encoder, "preset", preset ? preset : "ultrafast");
  const bool alpha = bitmap.hasAlpha();
  e = heif_image_create(bitmap.width, bitmap.height, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &heif.image);
  if (e.code != heif_error_Ok) return failed(e.message);
  heif_image* image = heif.image;
  e = heif_image_add_plane(image, heif_channel_interleaved, bitmap.width, bitmap.height, 8);
  if (e.code != heif_error_Ok) return failed(e.message);
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
  if (!plane) return failed("no pixel plane");
  const int channels = alpha ? 4 : 3;
  for (int y = 0; y < bitmap.height; ++y) {
    const uint8_t* from = bitmap.rgba + size_t(y) * bitmap.width * 4;
    uint8_t* to = plane + size_t(y) * stride;
    for (int x = 0; x < bitmap.width; ++x) std::memcpy(to + x * channels, from + x * 4, channels);
  }
  if (!metadata.colorProfile.empty()) {
    e = heif_image_set_raw_color_profile(image, "prof", metadata.colorProfile.data(), metadata.colorProfile.size());
    if (e.code != heif_error_Ok) return failed(e.message);
  }
  if (metadata.hasNclx) {
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    if (!nclx) return failed("out of memory");
    heif_nclx_color_profile_set_color_primaries(nclx, metadata.nclx.primaries);
    heif_nclx_color_profile_set_transfer_characteristics(nclx, metadata.nclx.transfer);
    heif_nclx_color_profile_set_matrix_coefficients(nclx, metadata.nclx.matrix);
    nclx->full_range_flag = metadata.nclx.fullRange ? 1 : 0;
    e = heif_image_set_nclx_color_profile(image, nclx);
    heif_nclx_color_profile_free(nclx);
    if (e.code != heif_error_Ok) return failed(e.message);
  }
  e = heif_context_encode_image(context, image, heif.encoder, nullptr, &heif.handle);
  if (e.code != heif_error_Ok) return failed(e.message);
  heif_image_handle* handle = heif.handle;
  if (!metadata.exif.empty()) {
    e = heif_context_add_exif_metadata(context, handle, metadata.exif.data(), static_cast<int>(metadata.exif.size()));
    if (e.code != heif_error_Ok) return failed(e.message);
  }
  if (!metadata.xmp.empty()) {
    e = heif_context_add_XMP_metadata(context, handle, metadata.xmp.data(), static_cast<int>(metadata.xmp.size()));
    if (e.code != heif_error_Ok) return failed(e.message);
  }
  for (const HeifItem& item : metadata.items) {
    e = heif_context_add_generic_metadata(context, handle, item.data.data(), static_cast<int>(item.data.size()),
                                          item.type.c_str(),
                                          item.contentType.empty() ? nullptr : item.contentType.c_str());
    if (e.code != heif_error_Ok) return failed(e.message);
  }
  Data written;
  heif_writer writer{1, [](heif_context*, const void* data, size_t size, void* userdata) {
                       auto* target = static_cast<Data*>(userdata);
                       const auto* bytes = static_cast<const uint8_t*>(data);
                       target->insert(target->end(), bytes, bytes + size);
                       return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
                     }};
  e = heif_context_write(context, &writer, &written);
  if (e.code != heif_error_Ok) return failed(e.message);
  written.insert(written.end(), metadata.trailer.begin(), metadata.trailer.end());
  out = std::move(written);
  return true;
}

namespace {

// One box of an ISO base media file: its type and where its content lies.
struct Box {
  std::string type;
  size_t content = 0, end = 0;
};

bool nextBox(std::span<const uint8_t> data, size_t at, size_t limit, Box& box) {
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

bool findBox(std::span<const uint8_t> data, size_t from, size_t limit, const char* type, Box& found) {
  Box box;
  for (size_t at = from; nextBox(data, at, limit, box); at = box.end)
    if (box.type == type) {
      found = box;
      return true;
    }
  return false;
}

}  // namespace

bool heifHasTransformation(std::span<const uint8_t> data) {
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

bool readHeifInfo(std::span<const uint8_t> data, HeifInfo& info, std::string* error) {
  HeifSession reading;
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

namespace {

// What follows the file's last box when it is a phone's trailer of named blocks: it ends with its
// directory ("SEFH", a version, a count, then per block its type, its distance back from the
// directory and its length), the directory's length and "SEFT". The trailer starts at the block
// farthest back, and the file's boxes must end exactly there: a block's header can read as the
// header of a box that fits in the file, so the boxes are not walked past it. Empty otherwise.
Data heifTrailerOf(const Data& data) {
  const size_t size = data.size();
  auto le32 = [&data](size_t at) {
    return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
           uint32_t(data[at + 3]) << 24;
  };
  if (size < 8 || std::memcmp(&data[size - 4], "SEFT", 4) != 0) return {};
  const size_t directoryLength = le32(size - 8);
  if (directoryLength < 12 || directoryLength > size - 8) return {};
  const size_t directoryAt = size - 8 - directoryLength;
  if (std::memcmp(&data[directoryAt], "SEFH", 4) != 0) return {};
  const size_t count = le32(directoryAt + 8);
  if (count > (directoryLength - 12) / 12) return {};
  size_t farthest = 0;
  for (size_t i = 0; i < count; ++i) farthest = std::max<size_t>(farthest, le32(directoryAt + 12 + 12 * i + 4));
  if (farthest > directoryAt) return {};
  const size_t start = directoryAt - farthest;
  std::span<const uint8_t> bytes(data.data(), size);
  size_t at = 0;
  Box box;
  while (at < start && nextBox(bytes, at, start, box)) at = box.end;
  if (at != start || start == 0) return {};
  return Data(data.begin() + static_cast<std::ptrdiff_t>(start), data.end());
}

}  // namespace

bool readHeifMetadata(const Data& data, HeifMetadata& metadata, std::string* error) {
  metadata = HeifMetadata();
  HeifSession reading;
  if (!reading.open(data, error)) return false;
  heif_image_handle* handle = reading.handle;
  int count = heif_image_handle_get_number_of_metadata_blocks(handle, nullptr);
  std::vector<heif_item_id> ids(static_cast<size_t>(std::max(count, 0)));
  count = heif_image_handle_get_list_of_metadata_block_IDs(handle, nullptr, ids.data(), count);
  MetadataBlockList& every = metadata.every;
  for (int i = 0; i < count; ++i) {
    const char* type = heif_image_handle_get_metadata_type(handle, ids[size_t(i)]);
    const char* contentType = heif_image_handle_get_metadata_content_type(handle, ids[size_t(i)]);
    std::string itemType = type ? type : "";
    std::string content = contentType ? contentType : "";
    const bool exif = itemType == "Exif", xmp = itemType == "mime" && content == "application/rdf+xml";
    size_t size = heif_image_handle_get_metadata_size(handle, ids[size_t(i)]);
    Data block(size > 0 && size < (64u << 20) ? size : 0);
    if (block.empty() || heif_image_handle_get_metadata(handle, ids[size_t(i)], block.data()).code != heif_error_Ok) {
      if ((exif || xmp) && size > 0) ++every.unreadable;
      continue;
    }
    // The first Exif and XMP are the ones a rewrite edits; a later one is counted and carried as it is.
    if (exif) {
      every.exif.push_back(exifOfItem(block));
      if (every.exif.back().empty()) {  // its offset points past its end
        every.exif.pop_back();
        ++every.unreadable;
        metadata.items.push_back({itemType, content, std::move(block)});
        continue;
      }
    }
    if (xmp) every.xmp.emplace_back(block.begin(), block.end());
    if (exif && every.exif.size() == 1) metadata.exif = every.exif.front();
    else if (xmp && every.xmp.size() == 1) metadata.xmp = every.xmp.front();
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
  metadata.trailer = heifTrailerOf(data);
  return true;
}

}  // namespace ImageCodec
