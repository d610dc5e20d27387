// The Exif block of a rewrite: the source's own structure edited in place (TiffEdit), so that maker
// notes, the thumbnail and every tag the property tables do not know keep their bytes; the tags a new
// directory requires are added, and versions raised for the container the block goes into.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/foundation/Text.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/MetadataRewriteParts.h"

namespace ImageMetadata::rewriting {
namespace {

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

}  // namespace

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

}  // namespace ImageMetadata::rewriting
