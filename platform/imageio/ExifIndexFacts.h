// A JPEG's size, orientation, Exif dates and GPS place read from its head by walking only the Exif
// directories that hold them: what a photo library's index reads from every photo it adds. And a
// plain JPEG's whole metadata read without the image metadata library, as that library reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

namespace ExifIndexFacts {

// Fills properties with PixelWidth, PixelHeight and Orientation, and in {Exif} and {GPS} the
// original and digitized dates with their offsets and the latitude, longitude and altitude with
// their references: each exactly as the full reading of the same head gives it, and left out where
// that reading has none. head holds a JPEG from its start through its first scan header. False when
// the head holds anything this walk does not read plainly (a tag of another type or count, a
// directory out of bounds, repeated or shared, text that is not plain ASCII, a segment before the
// Exif one other than JFIF, a second Exif segment, another segment that names a GPS property, as an
// XMP place does): the full reading decides then.
bool readJpegHead(const Data& head, Value::Dictionary& properties);

// The orientation the full reading gives the same head (0 where it has none), read from the Exif's
// first directory alone; nullopt where that walk does not read the head plainly (as readJpegHead,
// but whatever else the segments name).
std::optional<int64_t> readJpegOrientation(const Data& head);

// What ImageMetadata::readFile gives a JPEG ({TIFF}, {Exif}, {GPS}, {IPTC} and the top-level
// Orientation), read here without loading the image metadata library, where the head is plain:
// before its first scan header only JFIF segments and a colour profile's chunks (numbered in turn)
// ahead of one Exif segment and, after that one, only those, Adobe, comment and frame segments, XMP
// packets the full reading leaves out (xmpPacketUnread) and one Photoshop segment whose IPTC
// datasets read plainly (no other application data); directories in bounds, each met once, with
// every entry of a type TIFF defines and its value inside the block; no sub-images, no XMP or IPTC
// carried in the Exif, a maker note only where the full reading would leave it unread
// (headWithoutMakerNote); every tag of the tables at most once in its directory and stored in the
// type its value is shown from. head holds a JPEG from its start through at least its first scan
// header. False otherwise, metadata untouched: the full reading decides then.
bool readJpegMetadata(const Data& head, Value::Dictionary& metadata);

// Whether the full reading leaves an XMP packet out: it names none of the values the properties
// take from XMP (a GPS tag, the artwork's description, the rating), each of which XMP writes with
// its own letters, and holds no zero byte (UTF-16 or UTF-32 text, which could hide them).
bool xmpPacketUnread(std::string_view packet);

// A copy of the JPEG's head (its start through its first scan header) whose Exif maker note is
// renamed to an unused tag, so that a full reading of the copy leaves the maker note undecoded: no
// property comes from it, and decoding it is half of that reading's work on a camera's photo.
// Nullopt when there is no maker note, the segments or directories are not plain, or a directory
// the full reading meets after the maker note starts inside it (that reading skips a directory
// whose start it has met, so the copy would read one the original does not).
std::optional<Data> headWithoutMakerNote(const Data& jpeg);

// Exif text as it is shown: text that is not UTF-8 is taken for Latin-1, as older files write it.
std::string shownText(const std::string& text);
// A GPS time stamp as it is shown, "HH:mm:ss" or, with a fraction of a second, "HH:mm:ss.SS".
std::string formatGpsTime(double hours, double minutes, double seconds);

// A version as it is shown from its four digits ("0231" as 2, 3, 1; "0220" as 2, 2): null unless
// there are four.
Value shownVersion(const std::string& digits);

// Degrees from GPS degree, minute and second rationals (the first three), summed as one exact
// fraction and divided once, so that 151/1 12/1 5508/100 reads as the double nearest 151.2153.
// Nullopt when there is no part or a part is undefined (a zero denominator, as a receiver without a
// fix writes 0/0): such a coordinate is no place at all, not 0 degrees. Parts left out (degrees and
// minutes only) count as zero.
std::optional<double> degreesFromRationals(const std::pair<int64_t, int64_t>* parts, size_t count);

}  // namespace ExifIndexFacts
