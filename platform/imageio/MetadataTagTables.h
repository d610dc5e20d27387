// The tables that pair the property keys with Exif and IPTC tags (ImageMetadataTables.cpp), and the
// kinds of value each tag is shown as. Free of exiv2: the program reads plain Exif with them
// (ExifIndexFacts.h), the image metadata library reads and writes through exiv2 with them.
#pragma once

#include <cstddef>
#include <cstdint>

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
  uint16_t tag;  // the tag's number in its directory (the group exivKey names: Image, Photo or GPSInfo)
  Kind kind;
};
extern const ExifTag kExifTags[];
extern const size_t kExifTagCount;

enum class IptcKind { Text, Repeated, Date, Time };

struct IptcTag {
  const char* key;
  const char* exivKey;
  uint8_t dataset;  // the dataset's number in the application record (2), which exivKey names
  IptcKind kind;
};
extern const IptcTag kIptcTags[];
extern const size_t kIptcTagCount;

}  // namespace ImageMetadata::detail
