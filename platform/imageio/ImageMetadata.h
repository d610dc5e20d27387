// Exif, IPTC and XMP blocks of image files as the platform's property sub-dictionaries, through exiv2,
// and the rewrite of a source's blocks for the properties a save writes.
// Internal to the image I/O stand-in; exiv2 stays inside its metadata files.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

namespace ImageMetadata {

// A file's metadata as readFile read it (opaque). Handed on with what a rewrite carries, it spares
// the rewrite reading the same bytes again; it never reads the bytes after readFile.
struct Reading;

// Adds {TIFF}, {Exif}, {GPS} and {IPTC} (and the top-level Orientation) read from a whole file.
// pixelWidth/pixelHeight receive the size exiv2 finds (0 when it finds none). False with a message
// for data that exiv2 cannot read; never throws. With reading, the reading is kept there (and is the
// whole file's); without, a JPEG's maker note is left unread, as no property comes from it.
bool readFile(const Data& file, Value::Dictionary& properties, int* pixelWidth, int* pixelHeight, std::string* error,
              std::shared_ptr<const Reading>* reading = nullptr);
// The same for a bare Exif block (a TIFF structure, as a PNG eXIf chunk holds it).
bool readExifBlock(const Data& block, Value::Dictionary& properties, std::string* error);
// The same for an XMP packet (IPTC extension keys).
bool readXmpPacket(const std::string& packet, Value::Dictionary& properties, std::string* error);

// An image's metadata blocks, each as its container stores it; empty where there is none.
struct Blocks {
  Data exif;          // a TIFF structure (what follows "Exif\0\0" in a JPEG)
  std::string xmp;    // an XMP packet
  Data iptc;          // IPTC-IIM datasets (what a JPEG's Photoshop resource 0x0404 holds)
  Data colorProfile;  // an ICC profile
};

// The blocks of a file exiv2 has read whole (a TIFF: its Exif is the file's own structure, less
// what belongs to its pixels).
bool blocksOfReading(const Reading& reading, Blocks& blocks, std::string* error);

enum class Container { jpeg, png, heif, tiff };

// What a rewrite writes. Each block is the source's own, byte for byte, unless a changed value
// lives in it; then it is the source's block with that change, everything else in it kept.
struct Rewrite {
  Blocks blocks;
  bool exifChanged = false;
  bool xmpChanged = false;
  bool iptcChanged = false;
  // The place was removed (RewriteRequest::removePlace, or the properties took out the source's):
  // the container's writer takes it out of every other block that holds one too (ImagePlaces).
  bool placeRemoved = false;
  // {PNG} text properties that changed: the chunk keyword and the new text (nullopt: removed).
  std::vector<std::pair<std::string, std::optional<std::string>>> pngTexts;
};

struct RewriteRequest {
  // The properties as they were read from the source (the changes are what differs from them);
  // nullptr when there is no source and every property is new.
  const Value::Dictionary* baseline = nullptr;
  const Value::Dictionary* properties = nullptr;
  Blocks source;
  Container sourceContainer = Container::jpeg;
  Container output = Container::jpeg;
  int width = 0, height = 0;  // of the pixels written
  // Clearing all metadata keeps nothing of the source but its colour profile; the orientation the
  // properties still hold is written with the tags its directory needs.
  bool clearAll = false;
  // Every place goes, whether the properties showed one or not (kCGImageMetadataShouldExcludeGPS).
  bool removePlace = false;
};

bool rewrite(const RewriteRequest& request, Rewrite& out, std::string* error);

// The packet without the place: every property of the place (GPS, latitude, longitude or altitude
// in its name, in any namespace) removed, as a rewrite
// removes them when the place is removed, and every other one kept; the packet as it is, byte for
// byte, when it holds none of them (removed tells which). False with the reason when the packet
// cannot be read or written again; out is then the packet as it is.
bool removePlaceFromXmp(const std::string& packet, std::string& out, bool* removed, std::string* error);

// Whether every Exif, TIFF and GPS value of the properties fits its tag's type (an integer of the tag's
// width, a non-negative rational for unsigned rationals, a number at all for numeric tags). Values
// that do not fit are never wrapped or cut; problem names the first one. With a baseline, only
// values that differ from it count: an untouched value is written back as the source held it.
bool propertiesFit(const Value::Dictionary& properties, const Value::Dictionary* baseline, std::string* problem);
// An Exif block for the properties alone ({TIFF}, {Exif}, {GPS}, orientation); empty when there is
// nothing to write.
bool encodeExifBlock(const Value::Dictionary& properties, int width, int height, Data& block, std::string* error);

// A rational close to value, exact for values with up to nine decimals that fit; den > 0.
bool rationalFor(double value, bool isSigned, int64_t& numerator, int64_t& denominator);

}  // namespace ImageMetadata
