// Formatting helpers shared by the metadata screens.
#include "app/metadata/display/CommonUtils.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "platform/foundation/Text.h"
#include "platform/imageio/ImageProperties.h"

namespace {

// The characters of a UTF-8 text, each as its own UTF-8 piece.
std::vector<std::string> characters(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + length > s.size()) length = s.size() - i;
    out.push_back(s.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace

std::string CommonUtils::keyStringForAVMetadataItemKey(const Value& key) {
  if (key.isString()) return key.asString();
  if (!key.isNumber()) return "";
  uint32_t code = static_cast<uint32_t>(key.unsignedValue());
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    char byte = static_cast<char>((code >> shift) & 0xFF);
    if (byte == 0) break;
    text += byte;
  }
  if (!text.empty() && static_cast<unsigned char>(text[0]) == 0xA9) text[0] = '@';
  return Text::isValidUTF8(text) ? text : "";
}

std::string CommonUtils::byteSizeToString(uint64_t count) {
  char buffer[64];
  if (count < 1000) std::snprintf(buffer, sizeof buffer, "%" PRIu64 " B", count);
  else if (count < 1000000) std::snprintf(buffer, sizeof buffer, "%.2f KB", static_cast<double>(count) / 1000.0);
  else std::snprintf(buffer, sizeof buffer, "%.2f MB", static_cast<double>(count) / 1000000.0);
  return buffer;
}

std::string CommonUtils::videoDurationToString(uint64_t count) {
  std::string out;
  char buffer[64];
  uint64_t hours = count / 3600, minutes = (count / 60) % 60, seconds = count % 60;
  if (count >= 3600 && hours > 0) {
    std::snprintf(buffer, sizeof buffer, "%" PRIu64 " hours, ", hours);
    out += buffer;
  }
  if (minutes > 0) {
    std::snprintf(buffer, sizeof buffer, "%" PRIu64 " minute%s, ", minutes, minutes == 1 ? "" : "s");
    out += buffer;
  }
  if (seconds > 0) {
    std::snprintf(buffer, sizeof buffer, "%" PRIu64 " second%s", seconds, seconds == 1 ? "" : "s");
    out += buffer;
  }
  return out;
}

bool CommonUtils::isUppercase(const std::string& text) {
  if (text.size() == 1 && static_cast<unsigned char>(text[0]) < 0x80) return !(text[0] >= 'a' && text[0] <= 'z');
  return text == Text::uppercaseString(text);
}

std::string CommonUtils::addSpaces(const std::string& key) {
  // A listing titles the same few dozen keys for every photo, on several threads: each thread keeps
  // the titles it made (a look-up costs a fraction of the making), up to a bound.
  thread_local std::unordered_map<std::string, std::string> made;
  if (auto found = made.find(key); found != made.end()) return found->second;
  if (made.size() >= 512) made.clear();
  return made.emplace(key, spacedKey(key)).first->second;
}

std::string CommonUtils::spacedKey(const std::string& key) {
  if (key == kCGImagePropertyExifFocalLenIn35mmFilm) return "Focal Len In 35mm Film";
  // Keys are ASCII nearly always: the same rule over bytes, without splitting into characters.
  if (std::all_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    auto upper = [&](size_t i) { return !(key[i] >= 'a' && key[i] <= 'z'); };
    std::string out;
    out.reserve(key.size() + 8);
    for (size_t i = 0; i < key.size(); ++i) {
      if (i > 0 && upper(i) && key[i] != ' ' && key[i - 1] != ' ' &&
          (!upper(i - 1) || (i + 1 < key.size() && !upper(i + 1))))
        out += ' ';
      out += key[i];
    }
    return out;
  }
  std::vector<std::string> chars = characters(key);
  if (chars.empty()) return "";
  std::vector<bool> upper;
  upper.reserve(chars.size());
  for (const auto& c : chars) upper.push_back(isUppercase(c));
  std::string out = chars[0];
  for (size_t i = 1; i < chars.size(); ++i) {
    // An upper-case letter opens a word after a lower-case one, and ends a run of capitals when a
    // lower-case letter follows it ("DPIWidth" -> "DPI Width").
    // Spaces count as upper case, but no space is ever put next to one ("creation date" stays as it is).
    if (upper[i] && chars[i] != " " && chars[i - 1] != " ") {
      if (!upper[i - 1]) out += ' ';
      else if (i + 1 < chars.size() && !upper[i + 1]) out += ' ';
    }
    out += chars[i];
  }
  return out;
}
