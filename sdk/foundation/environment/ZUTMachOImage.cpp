// Mach-O header checks over image bytes.
#include "sdk/foundation/environment/ZUTMachOImage.h"

#include <cstring>

namespace {

// Raw image bytes are read here to tell whether the main executable is encrypted. The magic gives
// the header size, which is also where the load commands begin; the file type picks the image, and
// a walk over its commands finds the crypt id. Nothing is kept between calls, and bytes that do
// not parse give 0 or false.
constexpr size_t kHeaderSize32 = 28;
constexpr size_t kHeaderSize64 = 32;
constexpr size_t kFileTypeOffset = 12;
constexpr size_t kCommandCountOffset = 16;
constexpr size_t kCryptIdOffset = 16;

// Images are read in the byte order of the running machine, as the loader maps them.
uint32_t word(const uint8_t* at) {
  // Copied rather than read through a cast pointer, since the address may not be aligned for a
  // 32-bit load.
  uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// The header size for a known magic, else 0.
size_t headerSize(const ZUTLoadedImage& image) {
  if (!image.bytes || image.size < kHeaderSize32) return 0;
  uint32_t magic = word(image.bytes);
  if (magic == kZUTMachOMagic64) return image.size >= kHeaderSize64 ? kHeaderSize64 : 0;
  if (magic == kZUTMachOMagic32) return kHeaderSize32;
  return 0;
}

}  // namespace

uint32_t ZUTMachOFileType(const ZUTLoadedImage& image) {
  if (headerSize(image) == 0) return 0;
  return word(image.bytes + kFileTypeOffset);
}

bool ZUTMachOIsEncrypted(const ZUTLoadedImage& image) {
  size_t offset = headerSize(image);
  if (offset == 0) return false;
  uint32_t commands = word(image.bytes + kCommandCountOffset);
  for (uint32_t i = 0; i < commands; ++i) {
    // The subtraction cannot wrap: a command is added to the offset only after its size was
    // checked against the bytes left.
    if (image.size - offset < 8) return false;
    uint32_t cmd = word(image.bytes + offset);
    uint32_t cmdSize = word(image.bytes + offset + 4);
    if (cmdSize < 8 || cmdSize > image.size - offset) return false;
    if (cmd == kZUTLoadCommandEncryptionInfo || cmd == kZUTLoadCommandEncryptionInfo64) {
      // The crypt id fills bytes 16 to 19 of the command, so a size under 20 cannot hold it.
      if (cmdSize < kCryptIdOffset + 4) return false;
      return word(image.bytes + offset + kCryptIdOffset) != 0;
    }
    offset += cmdSize;
  }
  return false;
}

bool ZUTMainExecutableIsEncrypted(const std::vector<ZUTLoadedImage>& images) {
  for (const ZUTLoadedImage& image : images) {
    if (ZUTMachOFileType(image) == kZUTMachOFileTypeExecute) return ZUTMachOIsEncrypted(image);
  }
  return false;
}
