// The pieces of a walk through a JPEG head's segments and its Exif block's directories, shared by
// the index's quick walk and the plain metadata reading (ExifIndexFacts.h). Internal to the image
// I/O stand-in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/foundation/Data.h"

namespace ExifIndexFacts {

enum : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kUndefined = 7,
  kSRational = 10,
  kIfd = 13
};

// Bytes per value of a TIFF field type; 0 for a type TIFF does not define.
size_t typeSize(uint16_t type);

struct Block {
  const uint8_t* data;
  size_t size;
  bool little;
  uint16_t u16(size_t at) const {
    return little ? uint16_t(data[at] | data[at + 1] << 8) : uint16_t(data[at] << 8 | data[at + 1]);
  }
  uint32_t u32(size_t at) const {
    return little ? uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
                        uint32_t(data[at + 3]) << 24
                  : uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 | uint32_t(data[at + 2]) << 8 |
                        uint32_t(data[at + 3]);
  }
};

struct Entry {
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  size_t at = 0;     // where the value's bytes start in the block
  size_t entry = 0;  // where the entry itself starts
};

// One segment of a JPEG's head: its marker, where it starts (at its 0xFF) and its length as written
// (the two length bytes and what follows them).
struct Segment {
  uint8_t marker;
  size_t at;
  size_t length;
};

// The directory entry that starts at p (inside the block), where its value lies: its own last four
// bytes when they hold it, else where they point.
Entry entryAt(const Block& block, size_t p);
// Whether the entry is of a type TIFF defines, holds at least one value and its values lie inside
// the block.
bool valueInside(const Block& block, const Entry& entry);
// The entry of the tag (the first), or nullptr.
const Entry* find(const std::vector<Entry>& entries, uint16_t tag);
// The start of the directory an entry points to, when it points plainly to one.
std::optional<size_t> pointer(const Block& block, const Entry& entry);
// The i-th unsigned rational of the entry.
std::pair<int64_t, int64_t> rationalAt(const Block& block, const Entry& entry, size_t i);
// The head's segments from after its start marker through its first scan header, that one last.
// False when one before it is not plain (fill bytes, a length below 2 or past the end) or no scan
// header follows.
bool segmentsThroughScan(const Data& head, std::vector<Segment>& segments);
// Whether the segment is an Exif one ("Exif\0\0" after an APP1 marker).
bool isExif(const Data& head, const Segment& segment);
// The head's Exif block with its byte order, and its first directory's start; false when it is no
// TIFF block.
bool openBlock(const Data& head, const std::pair<size_t, size_t>& located, Block& block, size_t& ifd0);

}  // namespace ExifIndexFacts
