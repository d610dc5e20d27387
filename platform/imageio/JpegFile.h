// JPEG files as marker segments: the metadata segments before the first scan (APPn and comments),
// the picture's own segments and scan, and what follows the picture (the further images of a
// multi-picture file, or a maker's trailer). Internal to the image I/O stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageMetadata.h"

namespace JpegFile {

// The most a segment holds after its length field.
inline constexpr size_t kMaxPayload = 65533;

inline uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline void putBe32(Data& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

struct Segment {
  uint8_t marker = 0;
  Data payload;       // without the marker and the length
  size_t offset = 0;  // of its marker in the file it was read from
};

struct Parsed {
  std::vector<Segment> metadata;  // APPn and COM segments before the first scan, in file order
  // Every other segment, the scans and EOI: the ranges [first, second) of the file that hold them,
  // in order (fill bytes before a marker left out).
  std::vector<std::pair<size_t, size_t>> picture;
  size_t pictureEnd = 0;  // the file's offset just past EOI
  Data trailer;           // what follows EOI
};

// endsAtEoi: the file is one an encoder has just written, which ends with the EOI of its picture;
// its scans are then not searched for that marker.
bool parse(const Data& jpeg, Parsed& out, std::string* error, bool endsAtEoi = false);

// Every Exif block (each joined over its segments, exifRunOf) and every standard XMP packet of the
// segments, in file order; extended-XMP segments are the continuation of a packet and not counted.
ImageCodec::MetadataBlockList everyBlockOf(const Parsed& parsed);

// The metadata segments a reader tells apart by their headers, and the header's size (with its
// terminating zero; 0 for other segments).
enum class SegmentKind { other, exif, xmp, extendedXmp, photoshop, mpf };
SegmentKind kindOf(const Segment& segment);
size_t headerSize(SegmentKind kind);
// The header itself, as a segment of that kind starts (headerSize(kind) bytes).
Data segmentHeader(SegmentKind kind);

// An APP1 segment that readers take for an Exif block or an XMP packet although its header is not
// the standard one (kindOf says other): "Exif" in any case, after up to four other bytes, then a
// zero and any byte (a camera's "Exif\0\xFF") and a TIFF structure; or an XMP packet after any other
// header ("XMP\0", a space for the zero, none). Its kind, and where its block starts in the payload.
struct LooseBlock {
  SegmentKind kind = SegmentKind::other;
  size_t at = 0;
};
std::optional<LooseBlock> looseBlockOf(const Segment& segment);

// The Photoshop image resources of the segments, joined over them as one block.
Data photoshopResourcesOf(const Parsed& parsed);
struct Resource {
  uint16_t id = 0;
  size_t start = 0, end = 0;           // the whole resource within the resource data
  size_t dataStart = 0, dataSize = 0;  // its data
};
// The resources of a resource block in order, up to the first that cannot be read.
std::vector<Resource> resources(const Data& irb);

// The further pictures of a file, as [start, end) of the file: those the index of its first
// multi-picture segment gives, then every picture that starts in the trailer outside them (at most
// kMostTrailerPictures); nullopt when the index cannot be followed or gives pictures that overlap,
// or a picture's start in the trailer cannot be read as a picture.
inline constexpr size_t kMostTrailerPictures = 64;
std::optional<std::vector<std::pair<size_t, size_t>>> furtherPicturesOf(const Data& file, const Parsed& parsed);

// The extended XMP of the segments: each packet (by its GUID, in the order of its first chunk) with
// its chunks put together at their offsets. whole is false for one whose chunks do not cover the
// length they give end to end, each once (the text is then what they cover from the start).
struct ExtendedXmp {
  std::string guid;
  std::string text;
  bool whole = true;
};
std::vector<ExtendedXmp> extendedXmpOf(const Parsed& parsed);

// With the place removed (ImageMetadata::Rewrite::placeRemoved), the source's places beyond the
// first Exif block and XMP packet, which the rewrite edits, lose it too before the file is
// assembled (JpegPlaces.cpp): the Photoshop resources' Exif (cleared where it lies) and XMP, the
// extended XMP (written anew under its new digest, which the main packet is made to name), and the
// Exif of every further picture (cleared where it lies, so that the index's offsets hold). A place
// this cannot take out stays, and the save's read-back names it.
void removeOtherPlaces(const Data& file, Parsed& source, ImageMetadata::Rewrite& rewrite);

// The metadata blocks the segments hold (Exif, XMP, the IPTC of the Photoshop resources, ICC): the
// first Exif block and XMP packet of everyBlockOf (of `every`, when the caller has read them).
ImageMetadata::Blocks blocksOf(const Parsed& parsed);
ImageMetadata::Blocks blocksOf(const Parsed& parsed, const ImageCodec::MetadataBlockList& every);

// A JPEG's Exif block may outgrow one segment: writers then fill the first Exif segment to the
// limit and carry on in the segments that follow it, each after its own "Exif\0\0". A full Exif
// segment whose next metadata segment (APPn or COM) is an Exif one goes on in it. Every reader of a
// JPEG's Exif (blocksOf, the rewrite's assembly, the metadata reading) takes the block this way.
// How many of metadata's segments from first on hold the Exif block that starts at first.
size_t exifRunOf(const std::vector<Segment>& metadata, size_t first);

// The same for a JPEG's head, without parsing the whole file: when the first Exif block spans
// several segments, the block joined and the file ranges of those segments (marker to end);
// nullopt when it fits in one or there is none.
struct SplitExif {
  Data block;
  std::vector<std::pair<size_t, size_t>> segments;
};
std::optional<SplitExif> splitExifOf(const Data& jpeg);

// The rewritten file: the source's metadata segments in their order, each one the rewrite changed
// replaced by its new block; then the newly encoded picture; then the source's trailer, its
// multi-picture offsets moved with it. Without a source (or when clearing all), the encoded file's
// own header segments and the rewrite's blocks. The Adobe segment says the new picture's colour
// transform (the encoder's: YCbCr, or YCCK for CMYK) instead of the old one's.
bool assemble(const Data& encoded, const Data* sourceFile, const Parsed* source, const ImageMetadata::Rewrite& rewrite,
              bool clearAll, Data& out, std::string* error);

// The same file assembled while its picture is encoded, so that the picture is written once, in
// its place: assembleHead() is given what the encoder wrote before its first row (its SOI, its own
// segments, perhaps the picture's first segments) and puts SOI, the segments and those first bytes
// into `out`, with room for pictureSize more; the encoder appends the rest of its picture to `out`;
// assembleTail() then adds the source's trailer and moves what points into it.
struct Tail {
  bool keepsSource = false;
  std::optional<size_t> mpfAt;   // where the source's multi-picture segment went in the file
  const Segment* mpf = nullptr;  // that segment, the source's own
};
bool assembleHead(const Data& encoderHead, const Parsed* source, const ImageMetadata::Rewrite& rewrite, bool clearAll,
                  size_t pictureSize, Data& out, Tail& tail, std::string* error);
void assembleTail(const Data* sourceFile, const Parsed* source, const Tail& tail, Data& out);

}  // namespace JpegFile
