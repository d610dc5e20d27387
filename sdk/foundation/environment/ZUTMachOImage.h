// Mach-O header checks over image bytes: whether an image is the main executable and whether
// its encryption-info load command marks it encrypted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// One loaded image: its Mach-O header and load commands as they lie in memory.
struct ZUTLoadedImage {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
};

inline constexpr uint32_t kZUTMachOMagic32 = 0xfeedface;
inline constexpr uint32_t kZUTMachOMagic64 = 0xfeedfacf;
inline constexpr uint32_t kZUTMachOFileTypeExecute = 2;
inline constexpr uint32_t kZUTLoadCommandEncryptionInfo = 0x21;
inline constexpr uint32_t kZUTLoadCommandEncryptionInfo64 = 0x2C;

// The header's file type; 0 when the bytes are not a whole Mach-O header of either magic.
uint32_t ZUTMachOFileType(const ZUTLoadedImage& image);

// Walks the load commands and answers whether the first encryption-info command (32- or 64-bit)
// has a non-zero crypt id. No such command, or a walk that would leave the bytes (a command size
// of 0 or one past the end), answers false.
bool ZUTMachOIsEncrypted(const ZUTLoadedImage& image);

// The first image whose file type is the main executable decides; with none, false.
bool ZUTMainExecutableIsEncrypted(const std::vector<ZUTLoadedImage>& images);
