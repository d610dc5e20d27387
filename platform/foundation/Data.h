// Byte buffers (the platform's NSData) and the helpers that encode them as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using Data = std::vector<uint8_t>;

namespace DataUtil {

Data fromString(std::string_view text);
std::string toString(const Data& data);

enum class Base64Options { Standard, UrlSafe };
std::string base64Encode(const Data& data, Base64Options options = Base64Options::Standard, bool padding = true);
// Accepts the standard and the URL-safe alphabet, with or without padding; nullopt on any other byte
// and on padding that does not complete the last group of four.
std::optional<Data> base64Decode(std::string_view text);

std::string hexEncode(const Data& data, bool upperCase = false);
std::optional<Data> hexDecode(std::string_view text);

// Bytes from the kernel's random source (getrandom); never a user-space generator.
Data secureRandomBytes(size_t count);
bool secureRandomFill(void* buffer, size_t count);

}  // namespace DataUtil
