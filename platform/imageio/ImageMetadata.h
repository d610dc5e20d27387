// Exif, IPTC and XMP blocks of image files as the platform's property sub-dictionaries, through exiv2.
// Internal to the image I/O stand-in; exiv2 stays inside ImageMetadata.cpp.
#pragma once

#include <memory>
#include <string>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

namespace ImageMetadata {

// A file's metadata as readFile read it (opaque). Handed on with what a rewrite carries, it spares
// the rewrite reading the same bytes again; it never reads the bytes after readFile.
struct Reading;

// Adds {TIFF}, {Exif}, {GPS} and {IPTC} (and the top-level Orientation) read from a whole file.
// pixelWidth/pixelHeight receive the size exiv2 finds (0 when it finds none). False with a message
// for data that exiv2 cannot read; never throws. With reading, the reading is kept there.
bool readFile(const Data& file, Value::Dictionary& properties, int* pixelWidth, int* pixelHeight, std::string* error,
              std::shared_ptr<const Reading>* reading = nullptr);
// The same for a bare Exif block (a TIFF structure, as a PNG eXIf chunk holds it).
bool readExifBlock(const Data& block, Value::Dictionary& properties, std::string* error);
// The same for an XMP packet (IPTC extension keys).
bool readXmpPacket(const std::string& packet, Value::Dictionary& properties, std::string* error);

// What a rewrite carries over from the file an image was read from, beside its properties: the
// colour profile always; unless colorProfileOnly, also the XMP properties the property
// dictionaries do not own (dc:title, for example) and the maker notes.
struct Carried {
  std::shared_ptr<const Data> file;
  bool colorProfileOnly = false;
  std::shared_ptr<const Reading> reading;  // file as readFile read it; nullptr: it is read when written
};

// Replaces the metadata of JPEG bytes by the one the properties describe, plus what is carried.
bool writeJpeg(Data& jpeg, const Value::Dictionary& properties, int width, int height, const Carried* carried,
               std::string* error);
// For containers without IPTC blocks (PNG, HEIF): the carried colour profile (empty when none) and
// one XMP packet with the carried XMP and the {IPTC} values (empty when there is nothing to write).
bool sideBlocks(const Value::Dictionary& properties, const Carried* carried, Data& colorProfile, std::string& xmpPacket,
                std::string* error);
// Whether every Exif, TIFF and GPS value of the properties fits its tag's type (an integer of the tag's
// width, a non-negative rational for unsigned rationals, a number at all for numeric tags). Values
// that do not fit are never wrapped or cut; problem names the first one.
bool propertiesFit(const Value::Dictionary& properties, std::string* problem);
// An Exif block for the properties ({TIFF}, {Exif}, {GPS}, orientation); empty when there is nothing to write.
bool encodeExifBlock(const Value::Dictionary& properties, int width, int height, Data& block, std::string* error);

// A rational close to value, exact for values with up to nine decimals that fit; den > 0.
bool rationalFor(double value, bool isSigned, int64_t& numerator, int64_t& denominator);

}  // namespace ImageMetadata
