// Version 4 UUIDs and their upper-case text form, as the platform's NSUUID.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class UUID {
 public:
  UUID();  // a fresh random version 4 identifier
  explicit UUID(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}
  static std::optional<UUID> fromString(std::string_view text);

  std::string UUIDString() const;  // "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }
  bool operator==(const UUID& other) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};
