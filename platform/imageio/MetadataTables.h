// The tables that pair the property keys with Exif and IPTC tags, and the conversions between
// property values and exiv2 values, shared by the metadata reader and writer of the image I/O
// stand-in. Internal: only the stand-in's metadata files include exiv2.
#pragma once

#include <cstddef>
#include <exiv2/exiv2.hpp>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/imageio/MetadataTagTables.h"

namespace ImageMetadata::detail {

inline constexpr const char* kArtworkBag = "Xmp.iptcExt.ArtworkOrObject";
// The structure's field, AOContentDescription. Inside a structure the XMP toolkit names a field with
// the prefix it registered for the namespace: ours ("iptcExt") or, once it has parsed a packet from
// another tool first, that packet's ("Iptc4xmpExt"). Both are read; writing uses the one it knows.
inline constexpr const char* kArtworkItem = "Xmp.iptcExt.ArtworkOrObject[1]/";
inline constexpr const char* kArtworkField = "AOContentDescription";
inline constexpr const char* kRating = "Xmp.xmp.Rating";

// Once per process: exiv2 quiet, the XMP toolkit initialized with a lock.
void setUp();
void fail(std::string* error, const std::string& message);
bool isAscii(const std::string& s);
Value::Array asArray(const Value& value);
const Value::Dictionary* subDictionary(const Value::Dictionary& properties, const char* key);
// Adds the tag's value to exif in the tag's type; adds nothing for a value the type cannot hold.
void writeExifValue(Exiv2::ExifData& exif, const ExifTag& tag, const Value& value);
// Adds the tag's values (one dataset each) to iptc; dates and times that do not parse are left out.
void writeIptcValue(Exiv2::IptcData& iptc, const IptcTag& tag, const Value& value);
void writeArtwork(Exiv2::XmpData& xmp, const std::string& description);

// The XMP toolkit reads an old packet's rdf:about as an xmpMM:InstanceID and writes an empty one:
// keepAbout takes out the property the reading made of it, restoreAbout puts the source's subject
// back into the written packet.
void keepAbout(const std::string& source, Exiv2::XmpData& xmp);
void restoreAbout(const std::string& source, std::string& packet);

}  // namespace ImageMetadata::detail
