// The XMP properties that mirror an Exif value (its namesake in the tiff and exif namespaces, and
// those other writers keep in step with it), and what each becomes when the value is edited.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string_view>

#include "platform/foundation/Text.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/MetadataRewriteParts.h"

namespace ImageMetadata::rewriting {
namespace {

// "2021:05:06 07:08:09" as XMP writes dates, "2021-05-06T07:08:09"; other text as it is.
std::string isoDate(const std::string& exifDate) {
  int y, mo, d, h, mi, s;
  char tail;
  if (std::sscanf(exifDate.c_str(), "%4d:%2d:%2d %2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &s, &tail) != 6) return exifDate;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
  return buffer;
}

std::string rationalText(double value, bool isSigned) {
  int64_t num = 0, den = 1;
  if (!rationalFor(value, isSigned, num, den)) return "";
  return std::to_string(num) + "/" + std::to_string(den);
}

// The XMP form of a coordinate: degrees, decimal minutes and the reference, "48,51.000000N".
std::string xmpCoordinate(double degrees, const std::string& ref) {
  double magnitude = std::fabs(degrees);
  double whole = std::floor(magnitude);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d,%.6f%s", int(whole), (magnitude - whole) * 60, ref.c_str());
  return buffer;
}

// The items of an Exif value as XMP text; empty when XMP has no form for it.
std::vector<std::string> xmpItems(const detail::ExifTag& tag, const Value& value, const Value::Dictionary* properties) {
  std::vector<std::string> items;
  const std::string name = exivName(tag.exivKey);
  switch (tag.kind) {
    case detail::Kind::Ascii:
      items.push_back(name.find("DateTime") != std::string::npos ? isoDate(value.stringValue()) : value.stringValue());
      break;
    case detail::Kind::Comment: items.push_back(value.stringValue()); break;
    case detail::Kind::Rational:
    case detail::Kind::SRational:
    case detail::Kind::RationalArray:
      for (const auto& item : detail::asArray(value))
        items.push_back(rationalText(item.doubleValue(), tag.kind == detail::Kind::SRational));
      break;
    case detail::Kind::Version: {
      const Value::Array parts = detail::asArray(value);
      if (value.isString()) items.push_back(value.asString());
      else if (!parts.empty()) {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "%02d%d%d", int(parts[0].integerValue() % 100),
                      parts.size() > 1 ? int(parts[1].integerValue() % 10) : 0,
                      parts.size() > 2 ? int(parts[2].integerValue() % 10) : 0);
        items.push_back(buffer);
      }
      break;
    }
    case detail::Kind::GpsCoord: {
      bool latitude = std::string(tag.key) == kCGImagePropertyGPSLatitude ||
                      std::string(tag.key) == kCGImagePropertyGPSDestLatitude;
      const char* refKey =
          latitude ? (std::string(tag.key) == kCGImagePropertyGPSLatitude ? kCGImagePropertyGPSLatitudeRef
                                                                          : kCGImagePropertyGPSDestLatitudeRef)
                   : (std::string(tag.key) == kCGImagePropertyGPSLongitude ? kCGImagePropertyGPSLongitudeRef
                                                                           : kCGImagePropertyGPSDestLongitudeRef);
      const Value* ref = lookup(properties, kCGImagePropertyGPSDictionary, refKey);
      std::string letter = ref ? ref->stringValue() : "";
      if (letter.empty()) letter = value.doubleValue() < 0 ? (latitude ? "S" : "W") : (latitude ? "N" : "E");
      items.push_back(xmpCoordinate(value.doubleValue(), letter.substr(0, 1)));
      break;
    }
    case detail::Kind::GpsTime: break;  // XMP joins it with the date stamp: the mirror goes instead
    case detail::Kind::ByteArray:
      if (name == "GPSVersionID") {
        std::string text;
        for (const auto& item : detail::asArray(value)) {
          if (!text.empty()) text += '.';
          text += std::to_string(item.integerValue());
        }
        items.push_back(text);
        break;
      }
      [[fallthrough]];
    default:
      for (const auto& item : detail::asArray(value)) items.push_back(std::to_string(item.integerValue()));
  }
  return items;
}

// The new value of an existing mirror, in the mirror's own form (alternative language text, array
// or simple text). False when there is none to give.
bool mirrorValue(const Exiv2::XmpData& xmp, const std::string& top, const std::vector<std::string>& items,
                 Exiv2::XmpData& out) {
  if (items.empty()) return false;
  auto existing = xmp.findKey(Exiv2::XmpKey(top));
  Exiv2::TypeId type = existing != xmp.end() ? existing->typeId() : Exiv2::xmpText;
  Exiv2::XmpKey key(top);
  if (type == Exiv2::langAlt) {
    Exiv2::LangAltValue v;
    v.value_["x-default"] = items[0];
    out.add(key, &v);
  } else if (type == Exiv2::xmpSeq || type == Exiv2::xmpBag || type == Exiv2::xmpAlt) {
    Exiv2::XmpArrayValue v(type);
    for (const auto& item : items) v.read(item);
    out.add(key, &v);
  } else {
    Exiv2::XmpTextValue v(items[0]);
    out.add(key, &v);
  }
  return true;
}

}  // namespace

std::string xmpTopKey(const std::string& key) { return key.substr(0, key.find_first_of("[/")); }

bool hasTopKey(const Exiv2::XmpData& xmp, const std::string& top) {
  return std::any_of(xmp.begin(), xmp.end(), [&](const Exiv2::Xmpdatum& d) { return xmpTopKey(d.key()) == top; });
}

void eraseTopKey(Exiv2::XmpData& xmp, const std::string& top) {
  for (auto it = xmp.begin(); it != xmp.end();) {
    if (xmpTopKey(it->key()) == top) it = xmp.erase(it);
    else ++it;
  }
}

namespace {

// The words of a property name that say it holds a place, in any namespace ("exif:GPSLatitude",
// a drone's "drone-dji:GpsLongitude", "RelativeAltitude", a location structure's "GPSLatitude").
constexpr std::string_view kPlaceWords[] = {"gps", "latitude", "longitude", "altitude"};

// The latitude of an ISO speed (exifEX:ISOSpeedLatitudeyyy and ...zzz, as Exif names it) is a film's
// or sensor's exposure latitude: a camera value, which the place's removal keeps.
constexpr std::string_view kNotPlace = "isospeedlatitude";

bool namesPlace(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (size_t at; (at = lower.find(kNotPlace)) != std::string::npos;) lower.erase(at, kNotPlace.size());
  return std::any_of(std::begin(kPlaceWords), std::end(kPlaceWords),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

}  // namespace

bool isPlaceProperty(const std::string& key) {
  // "Xmp.prefix.Name[2]/ns:Field/ns:Inner": the top name after the prefix, then each field; an
  // item of a place's structure belongs to the place.
  const size_t first = key.find('.');
  const size_t second = first == std::string::npos ? std::string::npos : key.find('.', first + 1);
  if (second == std::string::npos) return false;
  std::string_view rest(key);
  rest.remove_prefix(second + 1);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    std::string_view part = rest.substr(0, slash);
    part = part.substr(0, part.find('['));
    if (const size_t colon = part.find(':'); colon != std::string_view::npos) part.remove_prefix(colon + 1);
    // A qualifier (?xml:lang) names no property.
    if (!part.empty() && rest.front() != '?' && namesPlace(part)) return true;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return false;
}

bool xmpMayHoldPlace(const std::string& packet) {
  // NULs that end the packet (a terminator, padding) are no part of its text.
  const size_t end = packet.find_last_not_of('\0');
  if (end != std::string::npos && packet.find('\0') < end) return true;
  for (std::string_view word : kPlaceWords) {
    auto found = std::search(packet.begin(), packet.end(), word.begin(), word.end(),
                             [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
    if (found != packet.end()) return true;
  }
  return false;
}

void proposePlaceRemoved(const Exiv2::XmpData& xmp, Proposals& proposals) {
  std::set<std::string> tops;
  for (const auto& datum : xmp)
    if (isPlaceProperty(datum.key())) tops.insert(xmpTopKey(datum.key()));
  for (const std::string& top : tops) {
    // A property of the place goes whole; a structure that holds one keeps its other fields.
    Exiv2::XmpData kept;
    bool fields = false;
    for (const auto& datum : xmp) {
      if (xmpTopKey(datum.key()) != top || isPlaceProperty(datum.key())) continue;
      kept.add(datum);
      fields = fields || datum.key() != top;
    }
    if (fields) proposals[top] = kept;
    else proposals[top] = std::nullopt;
  }
}

// The XMP properties that mirror an Exif tag: its namesake in the tiff or exif namespaces, and the
// properties other writers keep in step with it.
std::vector<std::string> exifMirrors(const detail::ExifTag& tag) {
  const std::string group = exivGroup(tag.exivKey), name = exivName(tag.exivKey);
  std::vector<std::string> keys;
  if (group == "Image") keys.push_back("Xmp.tiff." + name);
  else if (group == "Photo") keys = {"Xmp.exif." + name, "Xmp.exifEX." + name};
  else keys.push_back("Xmp.exif." + name);
  static const std::map<std::string, std::string> kCross = {
      {"Exif.Image.Artist", "Xmp.dc.creator"},
      {"Exif.Image.Copyright", "Xmp.dc.rights"},
      {"Exif.Image.ImageDescription", "Xmp.dc.description"},
      {"Exif.Image.DateTime", "Xmp.xmp.ModifyDate"},
      {"Exif.Image.Software", "Xmp.xmp.CreatorTool"},
      {"Exif.Photo.DateTimeOriginal", "Xmp.photoshop.DateCreated"},
      {"Exif.Photo.DateTimeDigitized", "Xmp.xmp.CreateDate"},
  };
  if (auto it = kCross.find(tag.exivKey); it != kCross.end()) keys.push_back(it->second);
  return keys;
}

void proposeExif(const Exiv2::XmpData& xmp, const std::vector<ExifChange>& changes, const Value::Dictionary* properties,
                 Proposals& proposals) {
  for (const ExifChange& change : changes) {
    for (const std::string& top : exifMirrors(*change.tag)) {
      if (!hasTopKey(xmp, top)) continue;
      if (exivName(change.tag->exivKey) == "Flash" && change.value) {
        // exif:Flash is a structure of the value's bits.
        int64_t flash = change.value->integerValue();
        Exiv2::XmpData fields;
        Exiv2::XmpTextValue structure;
        structure.setXmpStruct();
        fields.add(Exiv2::XmpKey(top), &structure);
        const std::pair<const char*, std::string> parts[] = {{"Fired", flash & 1 ? "True" : "False"},
                                                             {"Return", std::to_string((flash >> 1) & 3)},
                                                             {"Mode", std::to_string((flash >> 3) & 3)},
                                                             {"Function", flash & 0x20 ? "True" : "False"},
                                                             {"RedEyeMode", flash & 0x40 ? "True" : "False"}};
        for (const auto& [field, text] : parts) fields[top + "/exif:" + field] = text;
        proposals[top] = fields;
        continue;
      }
      Exiv2::XmpData value;
      if (change.value && mirrorValue(xmp, top, xmpItems(*change.tag, *change.value, properties), value))
        proposals[top] = value;
      else if (!proposals.count(top) || !proposals[top]) proposals[top] = std::nullopt;
    }
  }
}

}  // namespace ImageMetadata::rewriting
