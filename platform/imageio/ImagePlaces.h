// The places an image file can hold a location in, as one list that the removal of the place and
// the read-back of a save both go through: every Exif block and XMP packet of a JPEG (the extended
// XMP joined, the Photoshop resources' Exif and XMP, those that readers find in APP1 segments of
// other headers, and those of every further picture: those a multi-picture index gives, and any that
// follows the first picture's end), a PNG's eXIf chunk, XMP chunk and raw
// profiles of Exif or XMP in text chunks, every page of a TIFF (its GPS directory, its XMP tag and its Photoshop
// resources), and a HEIF's Exif and XMP items. Internal to the image I/O stand-in.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/imageio/ImageCodec.h"

namespace ImagePlaces {

enum class Kind { exif, xmp };

struct Place {
  Kind kind = Kind::exif;
  std::string where;  // as a reason says it: "the XMP packet", "picture 2's Exif block", "page 2 of the TIFF"
  Data bytes;         // a TIFF structure, or an XMP packet's text
  // In a TIFF file, the page whose directory (and the directories it points to) is the place; -1:
  // every directory of the structure.
  int page = -1;
  // A TIFF file's pages share the file, which stands for bytes.
  std::shared_ptr<const Data> file = nullptr;
  const Data& data() const { return file ? *file : bytes; }
};

struct List {
  std::vector<Place> places;
  // Blocks that may hold a place and could not be taken out to be read (a compressed text chunk
  // that does not inflate, a further picture the index places outside the file), by where.
  std::vector<std::string> unreadable;
};

// Every place of the file, of the type given ("public.jpeg", "public.png", "public.tiff",
// "public.heic"); false with the reason when the file's structure cannot be read.
bool listOf(const Data& file, const std::string& type, List& out, std::string* error);

enum class Location { none, held, unknown };
// Whether the place holds a location: an Exif block, a GPS directory with a latitude or a longitude
// (in the page's directories, or any of the structure's); an XMP packet, a property whose name says
// GPS, latitude, longitude or altitude (the properties a removal takes out). unknown: the block
// cannot be read (a packet the XMP toolkit refuses that may hold such a property).
Location locationIn(const Place& place);

// The most pages (directories chained from the first) a TIFF's places are looked for in.
inline constexpr int kMostPages = 64;

// The Exif block without its place, every byte kept where it was: each GPS directory of the
// structure (of the page, when page is 0 or more; with placesOnly, only those with a latitude or a
// longitude) cleared with its values and its pointer taken out of the directory that held it. False
// when none was there.
bool clearPlaceOfExif(Data& tiff, int page = -1, bool placesOnly = false);

// A PNG text chunk holding a raw profile of Exif or XMP without its place, written again in the
// chunk's own form (compressed or not); false, the chunk untouched, for any other chunk, one that
// holds no place, or one that cannot be read (which the read-back then names).
bool clearPlaceOfPngChunk(ImageCodec::PngChunk& chunk);

}  // namespace ImagePlaces
