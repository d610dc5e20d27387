// String helpers of the measurement SDK.
#include <cstring>

#include "platform/foundation/Text.h"
#include "sdk/measurement/model/util/NSData+ZIDAdditions.h"
#include "sdk/measurement/model/util/NSString+ZIDAdditions.h"

// Reads and converts UTF-8 text without shared state, going through UTF-16, UTF-32 or raw bytes as
// the task needs. Failure is reported by an empty optional or false. The UTF-32 functions belong
// together: for valid text, four times the length is the buffer size that holds all of it.
bool isBitEnabledAtIndex(std::string_view string, long long index) {
  if (index < 0) return false;
  // The index counts UTF-16 units, so a character beyond U+FFFF takes up two positions.
  std::u16string units = Text::toUTF16(string);
  if (static_cast<unsigned long long>(index) >= units.size()) return false;
  return units[static_cast<size_t>(index)] == u'1';
}

std::optional<std::string> zid_MD5String(std::string_view string) {
  if (!Text::isValidUTF8(string)) return std::nullopt;
  Data digest = zid_MD5Data(Data(string.begin(), string.end()));
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (uint8_t b : digest) {
    // The high half comes first: byte 0xA7 gives "a7".
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

std::optional<std::string> zid_stringByUnescapingFromURLArgument(std::string_view string) {
  std::string plus(string);
  // Plus signs are replaced before percent decoding; afterwards, a literal plus sent as "%2B"
  // would become a space too.
  for (char& c : plus) {
    if (c == '+') c = ' ';
  }
  return Text::removingPercentEncoding(plus);
}

size_t zid_UTF32Length(std::string_view string) { return Text::codePointCount(string); }

bool zid_getUTF32Bytes(std::string_view string, void* buffer, size_t maxBytes, size_t* usedBytes) {
  if (usedBytes) *usedBytes = 0;
  if (!Text::isValidUTF8(string) || !buffer) return false;
  // Only the characters that fit are decoded: in valid text each lead byte gives its length.
  size_t prefix = 0;
  // With maxBytes 10 at most two characters are taken, and the last two bytes of the buffer stay
  // untouched.
  for (size_t wanted = maxBytes / 4; prefix < string.size() && wanted > 0; --wanted) {
    auto lead = static_cast<unsigned char>(string[prefix]);
    prefix += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  }
  std::u32string points = Text::toUTF32(string.substr(0, prefix));
  size_t count = points.size();
  auto* out = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = static_cast<uint32_t>(points[i]);
    // The lowest byte goes first whatever the host's byte order: U+20AC is written as AC 20 00 00.
    out[i * 4] = static_cast<uint8_t>(c);
    out[i * 4 + 1] = static_cast<uint8_t>(c >> 8);
    out[i * 4 + 2] = static_cast<uint8_t>(c >> 16);
    out[i * 4 + 3] = static_cast<uint8_t>(c >> 24);
  }
  if (usedBytes) *usedBytes = count * 4;
  // Text cut to fit still counts as success; usedBytes shows how much was written.
  return true;
}
