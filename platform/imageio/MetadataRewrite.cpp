// The rewrite of a source's metadata blocks for the properties a save writes: what the properties
// change is found by comparing them with the properties as read from the source, and only those
// values change in the source's own blocks. Exif is edited in place (TiffEdit), so that maker notes,
// the thumbnail and every tag the property tables do not know keep their bytes; IPTC datasets and XMP
// properties of unchanged values are kept as they were, and an XMP property that mirrors a changed
// value follows it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>

#include "platform/foundation/Text.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/MetadataTables.h"
#include "platform/imageio/TiffEdit.h"

namespace ImageMetadata {
namespace {

using Dir = TiffEdit::Directory;

constexpr const char* kOrientationKey = "Exif.Image.Orientation";

// A property's value (nullptr when absent or null), looked up in one property dictionary for tags
// in the table's order: the tags of one dictionary come together, so each sub-dictionary is found
// once for the run of them, not once per tag.
class TagLookup {
 public:
  explicit TagLookup(const Value::Dictionary* properties) : properties_(properties) {}
  const Value* operator()(const char* dictionary, const char* key) {
    if (!properties_) return nullptr;
    if (!looked_ || dictionary != dictionary_) {
      dictionary_ = dictionary;
      found_ = detail::subDictionary(*properties_, dictionary);
      looked_ = true;
    }
    const Value* value = found_ ? found_->find(key) : nullptr;
    return value && !value->isNull() && !value->isDictionary() ? value : nullptr;
  }

 private:
  const Value::Dictionary* properties_;
  const char* dictionary_ = nullptr;
  const Value::Dictionary* found_ = nullptr;
  bool looked_ = false;
};

// A property's value, nullptr when absent or null.
const Value* lookup(const Value::Dictionary* properties, const char* dictionary, const char* key) {
  return TagLookup(properties)(dictionary, key);
}

// The orientation that is written: the top-level one wins, the {TIFF} one is the fallback.
const Value* orientationOf(const Value::Dictionary* properties) {
  if (!properties) return nullptr;
  const Value* top = properties->find(kCGImagePropertyOrientation);
  if (top && !top->isNull()) return top;
  return lookup(properties, kCGImagePropertyTIFFDictionary, kCGImagePropertyTIFFOrientation);
}

// Equal values: numbers by what they are worth (a whole real and its integer are one value, as a
// schema hands on 60.0 as 60), arrays item by item, everything else as it stands.
bool sameValue(const Value& a, const Value& b) {
  if (a.isNumber() && b.isNumber() && !a.isBool() && !b.isBool()) return a.doubleValue() == b.doubleValue();
  if (a.isArray() && b.isArray()) {
    const Value::Array &x = a.asArray(), &y = b.asArray();
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!sameValue(x[i], y[i])) return false;
    return true;
  }
  return a == b;
}

bool same(const Value* a, const Value* b) { return (!a && !b) || (a && b && sameValue(*a, *b)); }

std::string exivName(const char* exivKey) {
  std::string key = exivKey;
  return key.substr(key.rfind('.') + 1);
}

std::string exivGroup(const char* exivKey) {
  std::string key = exivKey;
  size_t first = key.find('.');
  return key.substr(first + 1, key.rfind('.') - first - 1);
}

struct ExifChange {
  const detail::ExifTag* tag;
  std::optional<Value> value;  // nullopt: removed
};

const detail::ExifTag* exifTag(const char* exivKey) {
  for (size_t i = 0; i < detail::kExifTagCount; ++i)
    if (std::strcmp(detail::kExifTags[i].exivKey, exivKey) == 0) return &detail::kExifTags[i];
  return nullptr;
}

// The orientation a HEIF source's Exif block holds. Its reading says 1 when the file stores a
// rotation or mirroring, which decoding applies: the Exif tag then no longer describes the pixels
// delivered, and what a copy writes is compared with the tag itself, so that every orientation the
// copy holds says how its baked pixels are shown.
std::optional<Value> storedHeifOrientation(const RewriteRequest& request) {
  if (request.sourceContainer != Container::heif || request.source.exif.empty()) return std::nullopt;
  TiffEdit block(request.source.exif);
  auto entry = block.valid() ? block.entry(Dir::image, 0x0112) : std::nullopt;
  if (!entry || entry->type != Exiv2::unsignedShort || entry->count != 1 || entry->value.size() != 2)
    return std::nullopt;
  const uint8_t* v = entry->value.data();
  return Value(int64_t(block.bigEndian() ? v[0] << 8 | v[1] : v[1] << 8 | v[0]));
}

std::vector<ExifChange> exifChanges(const RewriteRequest& request) {
  std::vector<ExifChange> changes;
  const Value::Dictionary* before = request.baseline;
  const Value::Dictionary* after = request.properties;
  const std::optional<Value> storedOrientation = storedHeifOrientation(request);
  TagLookup inBefore(before), inAfter(after);
  for (size_t i = 0; i < detail::kExifTagCount; ++i) {
    const detail::ExifTag& tag = detail::kExifTags[i];
    bool orientation = std::strcmp(tag.exivKey, kOrientationKey) == 0;  // (no text made per tag and photo)
    const Value* was = orientation ? (storedOrientation ? &*storedOrientation : orientationOf(before))
                                   : inBefore(tag.dictionary, tag.key);
    const Value* now = orientation ? orientationOf(after) : inAfter(tag.dictionary, tag.key);
    if (same(was, now)) continue;
    changes.push_back({&tag, now ? std::optional<Value>(*now) : std::nullopt});
  }
  // Stored pixel dimensions follow the pixels when their shape changed (an orientation baked in).
  bool reshaped = !before || (*before)[kCGImagePropertyPixelWidth].integerValue() != request.width ||
                  (*before)[kCGImagePropertyPixelHeight].integerValue() != request.height;
  if (reshaped) {
    const std::pair<const char*, int> dimensions[] = {{"Exif.Photo.PixelXDimension", request.width},
                                                      {"Exif.Photo.PixelYDimension", request.height}};
    for (const auto& [key, size] : dimensions) {
      const detail::ExifTag* tag = exifTag(key);
      if (!tag || !lookup(after, tag->dictionary, tag->key)) continue;
      Value value(static_cast<int64_t>(size));
      if (const Value* was = lookup(before, tag->dictionary, tag->key); was && *was == value) continue;
      auto it = std::find_if(changes.begin(), changes.end(), [&](const ExifChange& c) { return c.tag == tag; });
      if (it != changes.end()) it->value = value;
      else changes.push_back({tag, value});
    }
  }
  return changes;
}

// Where a tag lives: its directory and number.
std::pair<Dir, uint16_t> placeOf(const detail::ExifTag& tag) {
  const std::string group = exivGroup(tag.exivKey);
  Dir dir = group == "Image" ? Dir::image : group == "GPSInfo" ? Dir::gps : Dir::exif;
  return {dir, Exiv2::ExifKey(tag.exivKey).tag()};
}

// One tag's value as a TIFF entry in the block's byte order; nullopt when the value cannot be written.
std::optional<std::pair<Dir, TiffEdit::Entry>> entryFor(const detail::ExifTag& tag, const Value& value,
                                                        bool bigEndian) {
  Exiv2::ExifData scratch;
  try {
    detail::writeExifValue(scratch, tag, value);
  } catch (const Exiv2::AnyError&) { return std::nullopt; }
  if (scratch.empty()) return std::nullopt;
  const Exiv2::Exifdatum& datum = *scratch.begin();
  TiffEdit::Entry entry;
  entry.tag = datum.tag();
  entry.type = static_cast<uint16_t>(datum.typeId());
  entry.count = static_cast<uint32_t>(datum.count());
  entry.value.resize(datum.size());
  if (!entry.value.empty()) datum.copy(entry.value.data(), bigEndian ? Exiv2::bigEndian : Exiv2::littleEndian);
  return std::make_pair(placeOf(tag).first, std::move(entry));
}

// The tag's entry with a value of the properties' kind, written only where the edit lacks it.
void setIfAbsent(TiffEdit& edit, const char* exivKey, const Value& value) {
  const detail::ExifTag* tag = exifTag(exivKey);
  if (!tag) return;
  auto entry = entryFor(*tag, value, edit.bigEndian());
  if (entry && !edit.has(entry->first, entry->second.tag)) edit.set(entry->first, std::move(entry->second));
}

void setShortIfAbsent(TiffEdit& edit, Dir dir, uint16_t tag, uint16_t value) {
  if (edit.has(dir, tag)) return;
  TiffEdit::Entry entry{tag, Exiv2::unsignedShort, 1, Data(2)};
  entry.value[edit.bigEndian() ? 0 : 1] = uint8_t(value >> 8);
  entry.value[edit.bigEndian() ? 1 : 0] = uint8_t(value);
  edit.set(dir, std::move(entry));
}

double dpi(const Value::Dictionary* properties, const char* key) {
  const Value* v = properties ? properties->find(key) : nullptr;
  double d = v && v->isNumber() ? v->doubleValue() : 72;
  return d >= 1 && d < 65536 ? std::round(d) : 72;
}

// Directories the edit makes get the tags a reader requires of them, describing the written file.
void completeNewDirectories(TiffEdit& edit, const RewriteRequest& request, bool newImage, bool newExif, bool newGps) {
  const bool jpegLike = request.output == Container::jpeg || request.output == Container::heif;
  if (newImage && edit.hasDirectory(Dir::image)) {
    setIfAbsent(edit, "Exif.Image.XResolution", Value(dpi(request.properties, kCGImagePropertyDPIWidth)));
    setIfAbsent(edit, "Exif.Image.YResolution", Value(dpi(request.properties, kCGImagePropertyDPIHeight)));
    setIfAbsent(edit, "Exif.Image.ResolutionUnit", Value(2));
    if (jpegLike) setShortIfAbsent(edit, Dir::image, 0x0213, 1);  // YCbCrPositioning: centered
  }
  if (newExif && edit.hasDirectory(Dir::exif)) {
    setIfAbsent(edit, "Exif.Photo.ExifVersion", Value("0231"));
    setIfAbsent(edit, "Exif.Photo.FlashpixVersion", Value("0100"));
    setIfAbsent(edit, "Exif.Photo.ColorSpace", Value(1));
    if (jpegLike) setIfAbsent(edit, "Exif.Photo.ComponentsConfiguration", Value::array({1, 2, 3, 0}));
    if (request.output != Container::tiff) {  // a TIFF's own header says its size
      setIfAbsent(edit, "Exif.Photo.PixelXDimension", Value(request.width));
      setIfAbsent(edit, "Exif.Photo.PixelYDimension", Value(request.height));
    }
  }
  if (newGps && edit.hasDirectory(Dir::gps)) {
    setIfAbsent(edit, "Exif.GPSInfo.GPSVersionID", Value::array({2, 2, 0, 0}));
    // A TIFF's GPS directory says how the place was found: a place a save adds was entered by hand.
    if (request.output == Container::tiff) setIfAbsent(edit, "Exif.GPSInfo.GPSProcessingMethod", Value("MANUAL"));
  }
}

// A file written in another container is read by that container's rules: its Exif and GPS versions
// say at least what the tags they hold need (a phone's HEIF may hold Exif 2.3 tags under 0221).
void raiseVersions(TiffEdit& edit) {
  struct Need {
    uint16_t first, last;
    const char* version;
  };
  static const Need kExif[] = {{0x8830, 0x8835, "0230"},
                               {0xA430, 0xA435, "0230"},
                               {0x9010, 0x9012, "0231"},
                               {0x9400, 0x9407, "0231"},
                               {0xA460, 0xA462, "0232"}};
  std::string needed;
  for (const Need& need : kExif)
    for (uint32_t tag = need.first; tag <= need.last; ++tag)
      if (edit.has(Dir::exif, uint16_t(tag)) && needed < need.version) needed = need.version;
  auto version = edit.entry(Dir::exif, 0x9000);
  if (!needed.empty() && (!version || std::string(version->value.begin(), version->value.end()) < needed))
    edit.set(Dir::exif, {0x9000, Exiv2::undefined, 4, Data(needed.begin(), needed.end())});
  auto gps = edit.entry(Dir::gps, 0x0000);
  const bool gps23 = gps && gps->value.size() >= 2 && (gps->value[0] > 2 || (gps->value[0] == 2 && gps->value[1] >= 3));
  if (edit.has(Dir::gps, 0x001F) && !gps23) edit.set(Dir::gps, {0x0000, Exiv2::unsignedByte, 4, Data{2, 3, 0, 0}});
}

// The Exif block: the source's, edited; a new one when the source had none.
bool rewriteExif(const RewriteRequest& request, const std::vector<ExifChange>& changes, Rewrite& out,
                 std::string* error) {
  if (request.clearAll) {
    TiffEdit edit;
    const Value* orientation = orientationOf(request.properties);
    if (orientation) setIfAbsent(edit, kOrientationKey, *orientation);
    // A TIFF's first directory is the image's own, and a TIFF reader requires its resolution: a
    // cleared TIFF keeps the source's (or gets the default one).
    const bool tiff = request.output == Container::tiff;
    if (tiff) {
      for (const char* key : {"Exif.Image.XResolution", "Exif.Image.YResolution", "Exif.Image.ResolutionUnit"}) {
        const detail::ExifTag* tag = exifTag(key);
        if (const Value* kept = tag ? lookup(request.baseline, tag->dictionary, tag->key) : nullptr)
          setIfAbsent(edit, key, *kept);
      }
      setIfAbsent(edit, "Exif.Image.ResolutionUnit", Value(2));
    }
    if (orientation || tiff) completeNewDirectories(edit, request, true, false, false);
    out.exifChanged = true;
    return edit.write(out.blocks.exif, error);
  }
  out.blocks.exif = request.source.exif;
  // A file written in another container than its source's is a new file of that kind: its Exif gets
  // the tags that kind requires where they are missing.
  const bool converting = request.sourceContainer != request.output && !request.source.exif.empty();
  if (changes.empty() && !converting) return true;
  bool fresh = request.source.exif.empty();
  TiffEdit edit = fresh ? TiffEdit() : TiffEdit(request.source.exif);
  if (!edit.valid()) {
    // A structure this editor cannot follow (offsets outside it): exiv2 lays it out anew.
    try {
      Exiv2::ExifData data;
      Exiv2::ExifParser::decode(data, request.source.exif.data(), static_cast<uint32_t>(request.source.exif.size()));
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, data);
      edit = TiffEdit(Data(blob.begin(), blob.end()));
    } catch (const std::exception&) {}
    if (!edit.valid()) {
      edit = TiffEdit();
      fresh = true;
    }
  }
  const bool hadExif = edit.hasDirectory(Dir::exif), hadGps = edit.hasDirectory(Dir::gps);
  for (const ExifChange& change : changes) {
    std::optional<std::pair<Dir, TiffEdit::Entry>> entry;
    if (change.value) entry = entryFor(*change.tag, *change.value, edit.bigEndian());
    if (entry) {
      edit.set(entry->first, std::move(entry->second));
    } else {
      // Removed, or a value its type cannot hold (never written wrong): the tag goes.
      auto [dir, number] = placeOf(*change.tag);
      edit.remove(dir, number);
    }
    // A negative coordinate without its reference gets "S" or "W", so that the position survives.
    if (change.value && change.tag->kind == detail::Kind::GpsCoord && change.value->doubleValue() < 0) {
      bool latitude = std::string(change.tag->key) == kCGImagePropertyGPSLatitude;
      bool longitude = std::string(change.tag->key) == kCGImagePropertyGPSLongitude;
      const char* refKey = latitude ? kCGImagePropertyGPSLatitudeRef : kCGImagePropertyGPSLongitudeRef;
      if ((latitude || longitude) && !lookup(request.properties, kCGImagePropertyGPSDictionary, refKey))
        setIfAbsent(edit, latitude ? "Exif.GPSInfo.GPSLatitudeRef" : "Exif.GPSInfo.GPSLongitudeRef",
                    Value(latitude ? "S" : "W"));
    }
  }
  // The place removed: the GPS directory goes whole, with the entries no property stands for (an
  // undefined 0/0 coordinate, a tag of a newer standard).
  const Value::Dictionary* gpsAfter = detail::subDictionary(*request.properties, kCGImagePropertyGPSDictionary);
  if (request.baseline && request.baseline->contains(kCGImagePropertyGPSDictionary) && (!gpsAfter || gpsAfter->empty()))
    edit.removeDirectory(Dir::gps);
  completeNewDirectories(edit, request, fresh || converting, !hadExif || converting, !hadGps || converting);
  if (converting) raiseVersions(edit);
  if (!edit.changed()) return true;
  out.exifChanged = true;
  // A block that outgrows one JPEG segment is split over several by the JPEG assembly, whole.
  return edit.write(out.blocks.exif, error);
}

// ---- XMP ----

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
        for (const auto& item : detail::asArray(value))
          text += (text.empty() ? "" : ".") + std::to_string(item.integerValue());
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

// What each mirrored XMP property becomes: its new datums, or nothing (removed).
using Proposals = std::map<std::string, std::optional<Exiv2::XmpData>>;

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

// ---- IPTC ----

struct IptcChange {
  const detail::IptcTag* tag;
  const Value* value;  // nullptr: removed
};

std::vector<IptcChange> iptcChanges(const RewriteRequest& request) {
  std::vector<IptcChange> changes;
  for (size_t i = 0; i < detail::kIptcTagCount; ++i) {
    const detail::IptcTag& tag = detail::kIptcTags[i];
    const Value* was = lookup(request.baseline, kCGImagePropertyIPTCDictionary, tag.key);
    const Value* now = lookup(request.properties, kCGImagePropertyIPTCDictionary, tag.key);
    if (!same(was, now)) changes.push_back({&tag, now});
  }
  return changes;
}

// The XMP properties exiv2 converts a dataset to ("Iptc.Application2.Keywords" -> "Xmp.dc.subject"),
// plus the dates other writers keep in step.
std::vector<std::string> iptcMirrors(const detail::IptcTag& tag) {
  const std::string key = tag.exivKey;
  if (key == "Iptc.Application2.DateCreated" || key == "Iptc.Application2.TimeCreated")
    return {"Xmp.photoshop.DateCreated"};
  if (key == "Iptc.Application2.DigitizationDate" || key == "Iptc.Application2.DigitizationTime")
    return {"Xmp.xmp.CreateDate"};
  std::vector<std::string> keys;
  try {
    Exiv2::IptcData one;
    Exiv2::StringValue probe("x");
    one.add(Exiv2::IptcKey(key), &probe);
    Exiv2::XmpData converted;
    Exiv2::copyIptcToXmp(one, converted);
    for (const auto& datum : converted)
      if (std::find(keys.begin(), keys.end(), xmpTopKey(datum.key())) == keys.end())
        keys.push_back(xmpTopKey(datum.key()));
  } catch (const std::exception&) {}
  return keys;
}

// "20210506" and "070809+0200" as one XMP date, "2021-05-06T07:08:09+02:00".
std::string iptcDateTime(const Value* date, const Value* time) {
  if (!date) return "";
  std::string d = date->stringValue();
  if (d.size() != 8) return "";
  std::string text = d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2);
  std::string t = time ? time->stringValue() : "";
  if (t.size() >= 6) {
    text += "T" + t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2);
    if (t.size() == 11) text += t.substr(6, 3) + ":" + t.substr(9, 2);
  }
  return text;
}

// The XMP datums of the IPTC values the properties hold for the tag (the dates from their pair).
Exiv2::XmpData iptcAsXmp(const detail::IptcTag& tag, const Value::Dictionary* properties) {
  Exiv2::XmpData converted;
  const std::string key = tag.exivKey;
  auto iptcValue = [&](const char* propertyKey) {
    return lookup(properties, kCGImagePropertyIPTCDictionary, propertyKey);
  };
  if (key == "Iptc.Application2.DateCreated" || key == "Iptc.Application2.TimeCreated" ||
      key == "Iptc.Application2.DigitizationDate" || key == "Iptc.Application2.DigitizationTime") {
    bool created = key.find("Created") != std::string::npos;
    std::string text =
        created ? iptcDateTime(iptcValue(kCGImagePropertyIPTCDateCreated), iptcValue(kCGImagePropertyIPTCTimeCreated))
                : iptcDateTime(iptcValue(kCGImagePropertyIPTCDigitalCreationDate),
                               iptcValue(kCGImagePropertyIPTCDigitalCreationTime));
    if (!text.empty()) converted[created ? "Xmp.photoshop.DateCreated" : "Xmp.xmp.CreateDate"] = text;
    return converted;
  }
  const Value* value = iptcValue(tag.key);
  if (!value) return converted;
  try {
    Exiv2::IptcData one;
    detail::writeIptcValue(one, tag, *value);
    Exiv2::copyIptcToXmp(one, converted);
  } catch (const std::exception&) {}
  return converted;
}

// Text read as Latin-1 goes back as UTF-8 once the block declares UTF-8.
void declareUtf8(Exiv2::IptcData& iptc) {
  bool needed = false, declared = false;
  for (const auto& datum : iptc) {
    if (datum.key() == "Iptc.Envelope.CharacterSet") declared = datum.toString() == "\x1b%G";
    else if (datum.typeId() == Exiv2::string && !detail::isAscii(datum.toString())) needed = true;
  }
  if (!needed || declared) return;
  for (auto& datum : iptc) {
    if (datum.typeId() != Exiv2::string) continue;
    std::string text = datum.toString();
    if (!Text::isValidUTF8(text)) datum.setValue(ImageCodec::latin1ToUtf8(text));
  }
  Exiv2::StringValue charset("\x1b%G");
  auto existing = iptc.findKey(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"));
  if (existing != iptc.end()) existing->setValue(&charset);
  else iptc.add(Exiv2::IptcKey("Iptc.Envelope.CharacterSet"), &charset);
}

bool rewriteMetadata(const RewriteRequest& request, Rewrite& out, std::string* error) {
  const std::vector<ExifChange> exif = exifChanges(request);
  if (!rewriteExif(request, exif, out, error)) return false;
  out.blocks.colorProfile = request.source.colorProfile;
  if (request.clearAll) {
    out.xmpChanged = out.iptcChanged = true;
    return true;
  }

  // IPTC blocks exist in JPEG (and TIFF) only; elsewhere the values live in the XMP.
  const bool blocksOut = request.output == Container::jpeg || request.output == Container::tiff;
  const bool blocksIn = request.sourceContainer == Container::jpeg || request.sourceContainer == Container::tiff;
  const std::vector<IptcChange> iptc = iptcChanges(request);
  out.blocks.iptc = blocksIn ? request.source.iptc : Data();
  if (blocksOut && (!iptc.empty() || !blocksIn)) {
    Exiv2::IptcData data;
    if (blocksIn && !request.source.iptc.empty() &&
        Exiv2::IptcParser::decode(data, request.source.iptc.data(),
                                  static_cast<uint32_t>(request.source.iptc.size())) != 0) {
      detail::fail(error, "unreadable IPTC block");
      return false;
    }
    for (size_t i = 0; i < detail::kIptcTagCount; ++i) {
      const detail::IptcTag& tag = detail::kIptcTags[i];
      // Values the XMP of the source held go into a block of their own.
      bool changed =
          !blocksIn || std::any_of(iptc.begin(), iptc.end(), [&](const IptcChange& c) { return c.tag == &tag; });
      if (!changed) continue;
      for (auto it = data.begin(); it != data.end();) {
        if (it->key() == tag.exivKey) it = data.erase(it);
        else ++it;
      }
      if (const Value* value = lookup(request.properties, kCGImagePropertyIPTCDictionary, tag.key))
        detail::writeIptcValue(data, tag, *value);
    }
    bool onlyCharset = std::all_of(data.begin(), data.end(), [](const Exiv2::Iptcdatum& d) {
      return d.record() == Exiv2::IptcDataSets::envelope;
    });
    if (onlyCharset) data.clear();
    declareUtf8(data);
    Exiv2::DataBuf block = Exiv2::IptcParser::encode(data);
    out.blocks.iptc.assign(block.pData_, block.pData_ + block.size_);
    out.iptcChanged = true;
  }

  const Value::Dictionary* gpsBefore =
      request.baseline ? detail::subDictionary(*request.baseline, kCGImagePropertyGPSDictionary) : nullptr;
  const Value::Dictionary* gpsAfter = detail::subDictionary(*request.properties, kCGImagePropertyGPSDictionary);
  const bool placeRemoved = gpsBefore && !gpsBefore->empty() && (!gpsAfter || gpsAfter->empty());
  // The artwork description and the rating live in XMP alone.
  const Value* artworkBefore =
      lookup(request.baseline, kCGImagePropertyIPTCDictionary, kCGImagePropertyIPTCExtArtworkContentDescription);
  const Value* artworkAfter =
      lookup(request.properties, kCGImagePropertyIPTCDictionary, kCGImagePropertyIPTCExtArtworkContentDescription);
  const bool artworkChanged = !same(artworkBefore, artworkAfter);
  const Value* ratingBefore = lookup(request.baseline, kCGImagePropertyIPTCDictionary, kCGImagePropertyIPTCStarRating);
  const Value* ratingAfter = lookup(request.properties, kCGImagePropertyIPTCDictionary, kCGImagePropertyIPTCStarRating);
  const bool ratingChanged = !same(ratingBefore, ratingAfter);

  // An edit of the place alone (removing it, say) changes in the XMP only the place's own
  // properties, exif:GPS..., which no other name stands for: a packet that names none of them
  // keeps every byte, and the toolkit need not read it.
  if (iptc.empty() && !artworkChanged && !ratingChanged && request.source.xmp.find("GPS") == std::string::npos &&
      std::all_of(exif.begin(), exif.end(), [](const ExifChange& change) {
        for (const std::string& top : exifMirrors(*change.tag))
          if (top.rfind("Xmp.exif.GPS", 0) != 0) return false;
        return true;
      })) {
    out.blocks.xmp = request.source.xmp;
    return true;
  }

  Exiv2::XmpData xmp;
  if (!request.source.xmp.empty() && Exiv2::XmpParser::decode(xmp, request.source.xmp) != 0) {
    // A packet the XMP toolkit cannot read is kept as it is, untouched by the edit.
    out.blocks.xmp = request.source.xmp;
    return true;
  }
  detail::keepAbout(request.source.xmp, xmp);
  Proposals proposals;
  proposeExif(xmp, exif, request.properties, proposals);
  // Location removed: every GPS property of the XMP goes too.
  if (placeRemoved)
    for (const auto& datum : xmp)
      if (datum.key().rfind("Xmp.exif.GPS", 0) == 0) proposals[xmpTopKey(datum.key())] = std::nullopt;
  for (const IptcChange& change : iptc) {
    Exiv2::XmpData converted = iptcAsXmp(*change.tag, request.properties);
    for (const std::string& top : iptcMirrors(*change.tag)) {
      // A mirror of an Exif value that changed as well follows that value.
      if (proposals.count(top) && proposals[top]) continue;
      if (blocksOut && !hasTopKey(xmp, top)) continue;
      Exiv2::XmpData mine;
      for (const auto& datum : converted)
        if (xmpTopKey(datum.key()) == top) mine.add(datum);
      if (mine.empty()) proposals[top] = std::nullopt;
      else proposals[top] = mine;
    }
  }
  if (ratingChanged) {
    if (ratingAfter) {
      Exiv2::XmpData rating;
      rating[detail::kRating] = std::to_string(ratingAfter->integerValue());
      proposals[detail::kRating] = rating;
    } else {
      proposals[detail::kRating] = std::nullopt;
    }
  }

  out.blocks.xmp = request.source.xmp;
  if (proposals.empty() && !artworkChanged) return true;
  for (const auto& [top, datums] : proposals) {
    eraseTopKey(xmp, top);
    if (datums)
      for (const auto& datum : *datums) xmp.add(datum);
  }
  if (artworkChanged) {
    eraseTopKey(xmp, detail::kArtworkBag);
    if (artworkAfter) detail::writeArtwork(xmp, artworkAfter->stringValue());
  }
  out.xmpChanged = true;
  out.blocks.xmp.clear();
  if (!xmp.empty() && Exiv2::XmpParser::encode(out.blocks.xmp, xmp) != 0) {
    detail::fail(error, "unwritable XMP properties");
    return false;
  }
  detail::restoreAbout(request.source.xmp, out.blocks.xmp);
  return true;
}

}  // namespace

bool rewrite(const RewriteRequest& request, Rewrite& out, std::string* error) {
  detail::setUp();
  out = Rewrite();
  if (!request.properties) {
    detail::fail(error, "no properties to write");
    return false;
  }
  try {
    if (!rewriteMetadata(request, out, error)) return false;
  } catch (const std::exception& e) {
    detail::fail(error, std::string("writing image metadata: ") + e.what());
    return false;
  }
  // {PNG} text: the chunks of the keys whose value changed.
  const Value::Dictionary* before =
      request.baseline ? detail::subDictionary(*request.baseline, kCGImagePropertyPNGDictionary) : nullptr;
  const Value::Dictionary* after = detail::subDictionary(*request.properties, kCGImagePropertyPNGDictionary);
  std::set<std::string> keys;
  for (const auto* dict : {before, after})
    if (dict)
      for (const auto& [key, value] : *dict) keys.insert(key);
  for (const auto& key : keys) {
    const char* keyword = ImageCodec::pngKeywordForPropertyKey(key);
    if (!keyword) continue;
    auto text = [&key](const Value::Dictionary* dict) -> const Value* {
      const Value* v = dict ? dict->find(key) : nullptr;
      return v && !v->isNull() && !v->isDictionary() && !v->isArray() ? v : nullptr;
    };
    const Value* was = text(before);
    const Value* now = text(after);
    if (request.clearAll || !same(was, now))
      out.pngTexts.emplace_back(keyword, now && !request.clearAll ? std::optional<std::string>(now->stringValue())
                                                                  : std::nullopt);
  }
  return true;
}

bool encodeExifBlock(const Value::Dictionary& properties, int width, int height, Data& block, std::string* error) {
  RewriteRequest request;
  request.properties = &properties;
  request.output = Container::png;
  request.width = width;
  request.height = height;
  Rewrite out;
  if (!rewrite(request, out, error)) return false;
  block = std::move(out.blocks.exif);
  return true;
}

}  // namespace ImageMetadata
