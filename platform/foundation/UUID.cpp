// Random version 4 UUIDs.
#include "platform/foundation/UUID.h"

#include "platform/foundation/Data.h"

UUID::UUID() {
  DataUtil::secureRandomFill(bytes_.data(), bytes_.size());
  bytes_[6] = (bytes_[6] & 0x0F) | 0x40;
  bytes_[8] = (bytes_[8] & 0x3F) | 0x80;
}

std::string UUID::UUIDString() const {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes_[i] >> 4];
    out += digits[bytes_[i] & 15];
  }
  return out;
}

std::optional<UUID> UUID::fromString(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string hex;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    hex += text[i];
  }
  auto bytes = DataUtil::hexDecode(hex);
  if (!bytes || bytes->size() != 16) return std::nullopt;
  std::array<uint8_t, 16> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return UUID(out);
}
