// The pieces of the metadata rewrite (MetadataRewrite.cpp puts them together): the lookups they
// share, the Exif block's edit (ExifRewrite.cpp), the XMP properties that mirror an edited value
// (XmpMirrors.cpp) and the IPTC block's edit (IptcRewrite.cpp). Internal to the image metadata
// library.
#pragma once

#include <exiv2/exiv2.hpp>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/MetadataTables.h"
#include "platform/imageio/TiffEdit.h"

namespace ImageMetadata::rewriting {

using Dir = TiffEdit::Directory;

inline constexpr const char* kOrientationKey = "Exif.Image.Orientation";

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
const Value* lookup(const Value::Dictionary* properties, const char* dictionary, const char* key);
// The orientation that is written: the top-level one wins, the {TIFF} one is the fallback.
const Value* orientationOf(const Value::Dictionary* properties);
// Equal values: numbers by what they are worth (a whole real and its integer are one value, as a
// schema hands on 60.0 as 60), arrays item by item, everything else as it stands.
bool sameValue(const Value& a, const Value& b);
bool same(const Value* a, const Value* b);
// "Exif.Image.Artist": "Artist" and "Image".
std::string exivName(const char* exivKey);
std::string exivGroup(const char* exivKey);
const detail::ExifTag* exifTag(const char* exivKey);

// ---- Exif (ExifRewrite.cpp) ----

struct ExifChange {
  const detail::ExifTag* tag;
  std::optional<Value> value;  // nullopt: removed
};

// What the properties change in the Exif tags, compared with what the source read.
std::vector<ExifChange> exifChanges(const RewriteRequest& request);
// The Exif block: the source's, edited; a new one when the source had none.
bool rewriteExif(const RewriteRequest& request, const std::vector<ExifChange>& changes, Rewrite& out,
                 std::string* error);

// ---- XMP (XmpMirrors.cpp) ----

// "Xmp.dc.subject[1]": "Xmp.dc.subject".
std::string xmpTopKey(const std::string& key);
bool hasTopKey(const Exiv2::XmpData& xmp, const std::string& top);
void eraseTopKey(Exiv2::XmpData& xmp, const std::string& top);
// The XMP properties that mirror an Exif tag: its namesake in the tiff or exif namespaces, and the
// properties other writers keep in step with it.
std::vector<std::string> exifMirrors(const detail::ExifTag& tag);
// What each mirrored XMP property becomes: its new datums, or nothing (removed).
using Proposals = std::map<std::string, std::optional<Exiv2::XmpData>>;

// The new value of each existing XMP mirror of a changed Exif value.
void proposeExif(const Exiv2::XmpData& xmp, const std::vector<ExifChange>& changes, const Value::Dictionary* properties,
                 Proposals& proposals);

// Whether an XMP property (an exiv2 key, "Xmp.exif.GPSLatitude") holds a place: its name, or the
// name of a structure field on its path, says GPS, latitude, longitude or altitude, in any namespace
// (exif:GPS..., a drone's drone-dji:GpsLatitude, a location structure's Iptc4xmpExt:GPSLatitude).
bool isPlaceProperty(const std::string& key);
// Whether a packet may hold properties of the place. Names are written as they are in a packet
// whose text keeps ASCII as single bytes, so such a packet that never spells one of the words
// isPlaceProperty looks for holds none; a packet with NUL bytes inside (UTF-16 or UTF-32 text) may
// hold them under any bytes.
bool xmpMayHoldPlace(const std::string& packet);
// The removal of every property of the place (isPlaceProperty) the packet holds: a property goes
// whole, a structure keeps its other fields.
void proposePlaceRemoved(const Exiv2::XmpData& xmp, Proposals& proposals);

// ---- IPTC (IptcRewrite.cpp) ----

struct IptcChange {
  const detail::IptcTag* tag;
  const Value* value;  // nullptr: removed
};

std::vector<IptcChange> iptcChanges(const RewriteRequest& request);
// The XMP properties exiv2 converts a dataset to ("Iptc.Application2.Keywords" -> "Xmp.dc.subject"),
// plus the dates other writers keep in step.
std::vector<std::string> iptcMirrors(const detail::IptcTag& tag);
// The XMP datums of the IPTC values the properties hold for the tag (the dates from their pair).
Exiv2::XmpData iptcAsXmp(const detail::IptcTag& tag, const Value::Dictionary* properties);
// The IPTC block of a JPEG or TIFF: the source's, its changed datasets replaced and every other one
// kept; a new one for values a source of another kind held in its XMP.
bool rewriteIptc(const RewriteRequest& request, const std::vector<IptcChange>& changes, Rewrite& out,
                 std::string* error);

}  // namespace ImageMetadata::rewriting
