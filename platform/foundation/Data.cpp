// Byte buffer helpers: base64, hex and kernel random bytes.
#include "platform/foundation/Data.h"

#include <sys/random.h>

#include <cerrno>

namespace DataUtil {

// Converts byte buffers to and from raw text, base64 and hex, and fills buffers with kernel random
// bytes. The functions share no state. The decoders give nullopt for the whole input at the first
// character outside their alphabet, never a partial result, while the random helpers report
// failure as false or as an empty buffer.
Data fromString(std::string_view text) { return Data(text.begin(), text.end()); }

std::string toString(const Data& data) { return std::string(data.begin(), data.end()); }

std::string base64Encode(const Data& data, Base64Options options, bool padding) {
  static const char* standard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static const char* urlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* alphabet = options == Base64Options::UrlSafe ? urlSafe : standard;
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two bytes.
  for (; i + 2 < data.size(); i += 3) {
    // Three bytes become four 6-bit indexes: 4D 61 6E gives 19, 22, 5, 46, which is "TWFu".
    uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  size_t rest = data.size() - i;
  if (rest > 0) {
    // The absent bytes count as zero bits. A lone 4D gives "TQ" and two padding signs; two bytes
    // give three characters and one sign.
    uint32_t n = data[i] << 16;
    if (rest == 2) n |= data[i + 1] << 8;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (rest == 2) out += alphabet[(n >> 6) & 63];
    if (padding) out.append(rest == 1 ? "==" : "=");
  }
  return out;
}

std::optional<Data> base64Decode(std::string_view text) {
  auto decodeChar = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+' || c == '-') return 62;
    if (c == '/' || c == '_') return 63;
    return -1;
  };
  size_t padding = 0;
  for (; !text.empty() && text.back() == '='; ++padding) text.remove_suffix(1);
  // Padding, where there is some, completes the last group of four characters, as the platform's
  // decoder wants it.
  if (padding > 2 || (padding > 0 && (text.size() + padding) % 4 != 0)) return std::nullopt;
  // A single character left over holds 6 bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  Data out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = decodeChar(c);
    if (v < 0) return std::nullopt;
    // Old bits are never cleared: they shift out at the top of the unsigned value, and the mask
    // below picks just the 8 wanted. At most 6 bits wait between rounds.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::string hexEncode(const Data& data, bool upperCase) {
  const char* digits = upperCase ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 2);
  for (uint8_t b : data) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::optional<Data> hexDecode(std::string_view text) {
  if (text.size() % 2) return std::nullopt;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Data out;
  out.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return out;
}

bool secureRandomFill(void* buffer, size_t count) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes
    // on until the count is used up.
    ssize_t n = getrandom(p, count, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

Data secureRandomBytes(size_t count) {
  Data out(count);
  // A failed fill returns an empty buffer instead of zeros, so callers asking for a nonzero count
  // must check the size.
  if (count && !secureRandomFill(out.data(), count)) out.clear();
  return out;
}

}  // namespace DataUtil
