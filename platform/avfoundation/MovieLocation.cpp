// The place of a movie in each of the forms cameras and phones write.
#include "platform/avfoundation/MovieLocation.h"

#include <cstdio>

#include "platform/avfoundation/AVMetadataKeys.h"

namespace MovieLocation {
namespace {

constexpr uint32_t kLoci = uint32_t('l') << 24 | uint32_t('o') << 16 | uint32_t('c') << 8 | uint32_t('i');
constexpr uint32_t kXmp = uint32_t('X') << 24 | uint32_t('M') << 16 | uint32_t('P') << 8 | uint32_t('_');
constexpr uint32_t kITunesPlace = uint32_t(0xA9) << 24 | uint32_t('x') << 16 | uint32_t('y') << 8 | uint32_t('z');
constexpr const char* kLocationPrefix = "com.apple.quicktime.location.";

// An iTunes-style item list's ©xyz item: the place as ISO 6709 text, as the user-data atom of the
// same name holds it (readers show it as the movie's GPS coordinates).
bool isITunesPlace(const AVMetadataItem& item) {
  if (item.keySpace() != AVMetadataKeySpaceiTunes) return false;
  auto code = AVMetadataItem::fourCharCodeForKey(item.key());
  return code && *code == kITunesPlace;
}

bool isLoci(const AVMetadataItem& item) {
  if (item.keySpace() != AVMetadataKeySpaceQuickTimeUserData) return false;
  auto code = AVMetadataItem::fourCharCodeForKey(item.key());
  return code && *code == kLoci;
}

// A 3GPP location: version and flags, language, a name (UTF-8 ending in a zero, or UTF-16 after a
// byte-order mark ending in two), the role, then longitude, latitude and altitude as signed 16.16
// fixed-point numbers.
std::optional<std::string> lociText(const Data& payload) {
  size_t at = 6;
  if (at + 2 <= payload.size() && payload[at] == 0xFE && payload[at + 1] == 0xFF) {
    at += 2;
    while (at + 1 < payload.size() && (payload[at] != 0 || payload[at + 1] != 0)) at += 2;
    at += 2;
  } else {
    while (at < payload.size() && payload[at] != 0) ++at;
    at += 1;
  }
  at += 1;  // the role
  if (at + 12 > payload.size()) return std::nullopt;
  auto fixed = [&payload](size_t p) {
    int32_t raw = static_cast<int32_t>(uint32_t(payload[p]) << 24 | uint32_t(payload[p + 1]) << 16 |
                                       uint32_t(payload[p + 2]) << 8 | payload[p + 3]);
    return raw / 65536.0;
  };
  double longitude = fixed(at), latitude = fixed(at + 4), altitude = fixed(at + 8);
  if (latitude < -90 || latitude > 90 || longitude < -180 || longitude > 180) return std::nullopt;
  char text[64];
  std::snprintf(text, sizeof text, "%+09.5f%+010.5f%+.3f/", latitude, longitude, altitude);
  return std::string(text);
}

}  // namespace

bool isLocationItem(const AVMetadataItem& item) {
  if (item.commonKey() == AVMetadataCommonKeyLocation || isLoci(item) || isITunesPlace(item)) return true;
  if (item.keySpace() != AVMetadataKeySpaceQuickTimeMetadata || !item.key().isString()) return false;
  const std::string& key = item.key().asString();
  return key == "location" || key.rfind(kLocationPrefix, 0) == 0;
}

bool isXmpPacket(const AVMetadataItem& item) {
  if (item.keySpace() != AVMetadataKeySpaceQuickTimeUserData) return false;
  auto code = AVMetadataItem::fourCharCodeForKey(item.key());
  return code && *code == kXmp;
}

std::optional<std::string> iso6709(const AVMetadataItem& item) {
  if (isLoci(item)) return item.value().isData() ? lociText(item.value().asData()) : std::nullopt;
  bool text = item.commonKey() == AVMetadataCommonKeyLocation || isITunesPlace(item) ||
              (item.keySpace() == AVMetadataKeySpaceQuickTimeMetadata && item.key().isString() &&
               item.key().asString() == "location");
  if (!text) return std::nullopt;
  auto value = item.stringValue();
  return value && !value->empty() ? value : std::nullopt;
}

int preference(const AVMetadataItem& item) {
  if (isLoci(item)) return 2;
  if (item.keySpace() == AVMetadataKeySpaceQuickTimeMetadata) return 0;
  if (item.keySpace() == AVMetadataKeySpaceQuickTimeUserData) return 1;
  return 3;
}

}  // namespace MovieLocation
