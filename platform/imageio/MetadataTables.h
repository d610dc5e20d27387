// The tables that pair the property keys with Exif and IPTC tags, and the conversions between
// property values and exiv2 values, shared by the metadata reader and writer of the image I/O
// stand-in. Internal: only the stand-in's metadata files include exiv2.
#pragma once

#include <cstddef>
#include <exiv2/exiv2.hpp>
#include <string>

#include "platform/foundation/Value.h"

namespace ImageMetadata::detail {

enum class Kind {
  Ascii,          // text
  Byte,           // one unsigned byte as an integer
  Short,          // integer (array when the tag holds several)
  Long,           // integer
  Rational,       // real
  SRational,      // signed real
  Undefined1,     // one undefined byte as an integer (SceneType, FileSource)
  UndefBytes,     // undefined bytes as an array of integers
  Comment,        // text with a character-set prefix
  ShortArray,     // array of integers
  RationalArray,  // array of reals
  ByteArray,      // array of integers
  Version,        // "0231" shown as [2, 3, 1]
  GpsCoord,       // degrees, minutes, seconds shown as positive degrees
  GpsTime,        // hours, minutes, seconds shown as "HH:mm:ss.SS"
};

struct ExifTag {
  const char* dictionary;
  const char* key;
  const char* exivKey;
  Kind kind;
};
extern const ExifTag kExifTags[];
extern const size_t kExifTagCount;

enum class IptcKind { Text, Repeated, Date, Time };

struct IptcTag {
  const char* key;
  const char* exivKey;
  IptcKind kind;
};
extern const IptcTag kIptcTags[];
extern const size_t kIptcTagCount;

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
