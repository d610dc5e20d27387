// Reading the few Exif facts an index needs straight from a JPEG's Exif segment. Only what the full
// reading (exiv2 through ImageMetadata) would read the same way is answered here; anything else is
// handed back to it.
#include "platform/imageio/ExifIndexFacts.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/imageio/ExifBlockWalk.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/TiffEdit.h"

namespace ExifIndexFacts {

size_t typeSize(uint16_t type) { return type >= kByte && type <= kIfd ? TiffEdit::typeSize(type) : 0; }

Entry entryAt(const Block& block, size_t p) {
  Entry entry{block.u16(p), block.u16(p + 2), block.u32(p + 4), p + 8, p};
  if (uint64_t(typeSize(entry.type)) * entry.count > 4) entry.at = block.u32(p + 8);
  return entry;
}

bool valueInside(const Block& block, const Entry& entry) {
  const uint64_t bytes = uint64_t(typeSize(entry.type)) * entry.count;
  return bytes != 0 && entry.at <= block.size && bytes <= block.size - entry.at;
}

const Entry* find(const std::vector<Entry>& entries, uint16_t tag) {
  for (const Entry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

std::optional<size_t> pointer(const Block& block, const Entry& entry) {
  if ((entry.type != kLong && entry.type != kIfd) || entry.count != 1) return std::nullopt;
  return size_t(block.u32(entry.at));
}

std::pair<int64_t, int64_t> rationalAt(const Block& block, const Entry& entry, size_t i) {
  return {int64_t(block.u32(entry.at + 8 * i)), int64_t(block.u32(entry.at + 8 * i + 4))};
}

bool segmentsThroughScan(const Data& head, std::vector<Segment>& segments) {
  segments.clear();
  for (size_t at = 2; at + 4 <= head.size();) {
    if (head[at] != 0xFF || head[at + 1] == 0xFF) return false;
    size_t length = size_t(head[at + 2]) << 8 | head[at + 3];
    if (length < 2 || at + 2 + length > head.size()) return false;
    segments.push_back({head[at + 1], at, length});
    if (head[at + 1] == 0xDA) return true;
    at += 2 + length;
  }
  return false;
}

bool isExif(const Data& head, const Segment& segment) {
  static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  return segment.marker == 0xE1 && segment.length >= 8 &&
         std::memcmp(head.data() + segment.at + 4, kExif, sizeof kExif) == 0;
}

bool openBlock(const Data& head, const std::pair<size_t, size_t>& located, Block& block, size_t& ifd0) {
  block = Block{head.data() + located.first, located.second, true};
  if (block.data[0] == 'M' && block.data[1] == 'M') block.little = false;
  else if (block.data[0] != 'I' || block.data[1] != 'I') return false;
  if (block.u16(2) != 42) return false;
  ifd0 = block.u32(4);
  return true;
}

namespace {

// One directory's entries of the tags asked for (each at most once), or false when the directory
// or one of those entries does not lie plainly inside the block.
bool readDirectory(const Block& block, size_t start, std::initializer_list<uint16_t> tags, std::vector<Entry>& found,
                   std::vector<Entry>* all = nullptr) {
  if (start < 8 || start + 2 > block.size) return false;
  size_t count = block.u16(start);
  // Bigger directories are refused by the full reading, and entries beyond the block cut short.
  if (count > 256 || start + 2 + 12 * count > block.size) return false;
  for (size_t i = 0; i < count; ++i) {
    const Entry entry = entryAt(block, start + 2 + 12 * i);
    if (all) all->push_back(entry);
    bool wanted = false;
    for (uint16_t tag : tags) wanted = wanted || tag == entry.tag;
    if (!wanted) continue;
    if (!valueInside(block, entry) || entry.count > 0xFFFF) return false;
    for (const Entry& earlier : found)
      if (earlier.tag == entry.tag) return false;
    found.push_back(entry);
  }
  return true;
}

// Text as the full reading gives it: trailing NULs dropped; nullopt for text it might read otherwise.
std::optional<std::string> asciiText(const Block& block, const Entry& entry) {
  if (entry.type != kAscii) return std::nullopt;
  size_t end = entry.at + entry.count;
  while (end > entry.at && block.data[end - 1] == 0) --end;
  std::string text(reinterpret_cast<const char*>(block.data + entry.at), end - entry.at);
  for (unsigned char c : text)
    if (c == 0 || c >= 0x80) return std::nullopt;
  return text;
}

// Sets key to the entry's text; false when it is there in a form this walk does not read.
bool setText(Value::Dictionary& dictionary, const char* key, const Block& block, const Entry* entry) {
  if (!entry) return true;
  auto text = asciiText(block, *entry);
  if (!text) return false;
  dictionary.set(key, *text);
  return true;
}

// Finds the TIFF block of the head's Exif segment (none when it has none). False when the segments
// before its first scan are not plain: a segment before the Exif one other than JFIF, a second Exif
// segment, one too short to hold its header, fill bytes; and, where the place matters, a segment
// after it that names a GPS property.
bool findExifBlock(const Data& head, std::optional<std::pair<size_t, size_t>>& block, bool placeMatters = true) {
  block.reset();
  std::vector<Segment> segments;
  if (!segmentsThroughScan(head, segments)) return false;
  segments.pop_back();  // the scan header
  for (const Segment& s : segments) {
    if (isExif(head, s)) {
      if (block || s.length < 16) return false;
      block = std::make_pair(s.at + 10, s.length - 8);
    } else if (!block && s.marker != 0xE0) {
      return false;
    } else if (placeMatters && memmem(head.data() + s.at + 4, s.length - 2, "GPS", 3)) {
      return false;  // a place in XMP stands in for what the Exif lacks
    }
  }
  return true;
}

enum : uint16_t { kOrientation = 0x0112 };

// The orientation entry's value, 0 without one; false when the entry is not one plain short.
bool orientationOf(const Block& block, const std::vector<Entry>& top, int64_t& orientation) {
  orientation = 0;
  const Entry* entry = find(top, kOrientation);
  if (!entry) return true;
  if (entry->type != kShort || entry->count != 1) return false;
  orientation = block.u16(entry->at);
  return true;
}

}  // namespace

std::optional<int64_t> readJpegOrientation(const Data& head) {
  if (ImageCodec::typeOfData(head.data(), head.size()) != "public.jpeg") return std::nullopt;
  std::optional<std::pair<size_t, size_t>> located;
  if (!findExifBlock(head, located, false)) return std::nullopt;
  if (!located) return 0;
  Block block{};
  size_t ifd0 = 0;
  std::vector<Entry> top;
  int64_t orientation = 0;
  if (!openBlock(head, *located, block, ifd0) || !readDirectory(block, ifd0, {kOrientation}, top) ||
      !orientationOf(block, top, orientation))
    return std::nullopt;
  return orientation;
}

std::optional<double> degreesFromRationals(const std::pair<int64_t, int64_t>* parts, size_t count) {
  if (count == 0) return std::nullopt;
  __int128 num = 0, den = 1;
  const int64_t scale[3] = {1, 60, 3600};
  for (size_t i = 0; i < count && i < 3; ++i) {
    if (parts[i].second == 0) return std::nullopt;
    __int128 partDen = static_cast<__int128>(parts[i].second) * scale[i];
    num = num * partDen + static_cast<__int128>(parts[i].first) * den;
    den *= partDen;
    __int128 a = num < 0 ? -num : num, b = den;
    while (b != 0) {
      __int128 t = a % b;
      a = b;
      b = t;
    }
    if (a > 1) {
      num /= a;
      den /= a;
    }
  }
  return static_cast<double>(static_cast<long double>(num) / static_cast<long double>(den));
}

bool readJpegHead(const Data& head, Value::Dictionary& properties) {
  if (ImageCodec::typeOfData(head.data(), head.size()) != "public.jpeg") return false;
  ImageCodec::JpegInfo info;
  if (!ImageCodec::readJpegInfo(head, info, nullptr)) return false;
  std::optional<std::pair<size_t, size_t>> located;
  if (!findExifBlock(head, located)) return false;
  Value::Dictionary out;
  out.set(kCGImagePropertyPixelHeight, info.height);
  out.set(kCGImagePropertyPixelWidth, info.width);
  if (!located) {
    properties = std::move(out);
    return true;
  }
  Block block{};
  size_t ifd0 = 0;
  if (!openBlock(head, *located, block, ifd0)) return false;

  enum : uint16_t { kSubIfds = 0x014A, kExifIfd = 0x8769, kGpsIfd = 0x8825 };
  enum : uint16_t { kOriginal = 0x9003, kDigitized = 0x9004, kOffsetOriginal = 0x9011, kOffsetDigitized = 0x9012 };
  enum : uint16_t { kMakerNote = 0x927C, kInterop = 0xA005 };
  std::vector<Entry> top;
  if (!readDirectory(block, ifd0, {kOrientation, kSubIfds, kExifIfd, kGpsIfd}, top)) return false;
  // Directories that the full reading meets at a start it has read already are skipped there: every
  // start must differ, and none of the place's may lie inside a maker note it reads first.
  std::vector<size_t> starts{ifd0};
  if (const Entry* sub = find(top, kSubIfds)) {
    if (sub->type != kLong && sub->type != kIfd) return false;
    for (uint32_t i = 0; i < sub->count; ++i) starts.push_back(block.u32(sub->at + 4 * i));
  }
  int64_t orientation = 0;
  if (!orientationOf(block, top, orientation)) return false;
  if (orientation != 0) out.set(kCGImagePropertyOrientation, orientation);
  std::optional<std::pair<size_t, size_t>> makerNote;
  if (const Entry* pointed = find(top, kExifIfd)) {
    auto start = pointer(block, *pointed);
    if (!start) return false;
    starts.push_back(*start);
    std::vector<Entry> exif, all;
    if (!readDirectory(block, *start, {kOriginal, kDigitized, kOffsetOriginal, kOffsetDigitized, kMakerNote}, exif,
                       &all))
      return false;
    if (const Entry* interop = find(all, kInterop)) {
      auto interopStart = pointer(block, *interop);
      if (!interopStart) return false;
      starts.push_back(*interopStart);
    }
    if (const Entry* note = find(exif, kMakerNote))
      makerNote = std::make_pair(note->at, note->at + size_t(note->count) * typeSize(note->type));
    Value::Dictionary dates;
    if (!setText(dates, kCGImagePropertyExifDateTimeOriginal, block, find(exif, kOriginal)) ||
        !setText(dates, kCGImagePropertyExifDateTimeDigitized, block, find(exif, kDigitized)) ||
        !setText(dates, kCGImagePropertyExifOffsetTimeOriginal, block, find(exif, kOffsetOriginal)) ||
        !setText(dates, kCGImagePropertyExifOffsetTimeDigitized, block, find(exif, kOffsetDigitized)))
      return false;
    if (!dates.empty()) out.set(kCGImagePropertyExifDictionary, std::move(dates));
  }
  if (const Entry* pointed = find(top, kGpsIfd)) {
    auto start = pointer(block, *pointed);
    if (!start || (makerNote && *start >= makerNote->first && *start < makerNote->second)) return false;
    starts.push_back(*start);
    enum : uint16_t { kLatitudeRef = 1, kLatitude, kLongitudeRef, kLongitude, kAltitudeRef, kAltitude };
    std::vector<Entry> gps;
    if (!readDirectory(block, *start, {kLatitudeRef, kLatitude, kLongitudeRef, kLongitude, kAltitudeRef, kAltitude},
                       gps))
      return false;
    Value::Dictionary place;
    if (!setText(place, kCGImagePropertyGPSLatitudeRef, block, find(gps, kLatitudeRef)) ||
        !setText(place, kCGImagePropertyGPSLongitudeRef, block, find(gps, kLongitudeRef)))
      return false;
    for (auto [tag, key] :
         {std::pair{kLatitude, kCGImagePropertyGPSLatitude}, std::pair{kLongitude, kCGImagePropertyGPSLongitude}}) {
      const Entry* coordinate = find(gps, tag);
      if (!coordinate) continue;
      if (coordinate->type != kRational) return false;
      std::pair<int64_t, int64_t> parts[3];
      size_t count = std::min<size_t>(coordinate->count, 3);
      for (size_t i = 0; i < count; ++i) parts[i] = rationalAt(block, *coordinate, i);
      if (auto degrees = degreesFromRationals(parts, count)) place.set(key, *degrees);
    }
    if (const Entry* altitude = find(gps, kAltitude)) {
      if (altitude->type != kRational || altitude->count != 1) return false;
      auto [num, den] = rationalAt(block, *altitude, 0);
      if (den != 0) place.set(kCGImagePropertyGPSAltitude, double(num) / double(den));
    }
    if (const Entry* reference = find(gps, kAltitudeRef)) {
      if (reference->type != kByte || reference->count != 1) return false;
      place.set(kCGImagePropertyGPSAltitudeRef, int64_t(block.data[reference->at]));
    }
    if (!place.empty()) out.set(kCGImagePropertyGPSDictionary, std::move(place));
  }
  for (size_t i = 0; i < starts.size(); ++i)
    for (size_t j = i + 1; j < starts.size(); ++j)
      if (starts[i] == starts[j]) return false;
  properties = std::move(out);
  return true;
}

namespace {

// Whether the two bytes of the maker note's tag at tagAt are read by the full reading as that tag
// alone: no value of an entry of the directories it reads (the chain of the first and next
// directories, and the Exif, place, interoperability and sub-image directories they point to) lies
// over them, and no directory but the Exif one holds them among its entries. Renamed, they would
// otherwise give that value or entry other bytes than the file has. A directory that does not lie
// plainly in the block is an answer of no.
bool tagReadOnlyAsTag(const Block& block, size_t ifd0, size_t exifIfd, size_t tagAt) {
  enum : uint16_t { kSubIfds = 0x014A, kExifIfd = 0x8769, kGpsIfd = 0x8825, kInterop = 0xA005 };
  // More directories than any camera writes are left to the full reading.
  enum : size_t { kMostDirectories = 16 };
  auto over = [tagAt](uint64_t from, uint64_t bytes) { return from < tagAt + 2 && tagAt < from + bytes; };
  std::vector<std::pair<size_t, bool>> pending{{ifd0, true}};  // a start, and whether its next one is read
  std::vector<size_t> seen;
  while (!pending.empty()) {
    const auto [start, chained] = pending.back();
    pending.pop_back();
    if (std::find(seen.begin(), seen.end(), start) != seen.end()) continue;
    if (seen.size() == kMostDirectories) return false;
    seen.push_back(start);
    std::vector<Entry> found, all;
    if (!readDirectory(block, start, {}, found, &all)) return false;
    const size_t entriesEnd = start + 2 + 12 * all.size();
    if (start != exifIfd && over(start, entriesEnd - start)) return false;
    if (chained && entriesEnd + 4 <= block.size) {
      if (over(entriesEnd, 4)) return false;
      if (const size_t next = block.u32(entriesEnd); next != 0) pending.push_back({next, true});
    }
    for (const Entry& entry : all) {
      // A type TIFF does not define is read a byte per value.
      const uint64_t bytes = uint64_t(std::max<size_t>(typeSize(entry.type), 1)) * entry.count;
      if (bytes > 4 && over(entry.at, bytes)) return false;
      if (entry.tag == kSubIfds && (entry.type == kLong || entry.type == kIfd)) {
        if (!valueInside(block, entry) || entry.count > kMostDirectories) return false;
        for (uint32_t i = 0; i < entry.count; ++i) pending.push_back({block.u32(entry.at + 4 * i), false});
      } else if (entry.tag == kExifIfd || entry.tag == kGpsIfd || entry.tag == kInterop) {
        auto pointed = pointer(block, entry);
        if (!pointed) return false;
        pending.push_back({*pointed, false});
      }
    }
  }
  return true;
}

}  // namespace

std::optional<Data> headWithoutMakerNote(const Data& jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  // The segments through the first scan header, as the full reading walks them; the first Exif
  // segment is the one it reads.
  std::vector<Segment> segments;
  if (!segmentsThroughScan(jpeg, segments)) return std::nullopt;
  std::optional<std::pair<size_t, size_t>> located;
  for (const Segment& s : segments) {
    if (s.marker == 0x00 || s.marker == 0x01 || s.marker == 0xD8 || s.marker == 0xD9 ||
        (s.marker >= 0xD0 && s.marker <= 0xD7))
      return std::nullopt;
    if (!located && s.length >= 16 && isExif(jpeg, s)) located = std::make_pair(s.at + 10, s.length - 8);
  }
  if (!located) return std::nullopt;
  const size_t headEnd = segments.back().at + 2 + segments.back().length;
  Block block{};
  size_t ifd0 = 0;
  if (!openBlock(jpeg, *located, block, ifd0)) return std::nullopt;

  enum : uint16_t { kExifIfd = 0x8769, kGpsIfd = 0x8825, kInterop = 0xA005, kMakerNote = 0x927C };
  // The directories the full reading meets after the maker note: the place, the interoperability
  // directory, the next directory (the thumbnail's) and what that one points to.
  std::vector<size_t> later;
  std::vector<Entry> top;
  if (!readDirectory(block, ifd0, {kExifIfd, kGpsIfd}, top)) return std::nullopt;
  const Entry* exifPointer = find(top, kExifIfd);
  auto exifStart = exifPointer ? pointer(block, *exifPointer) : std::nullopt;
  if (!exifStart) return std::nullopt;
  if (const Entry* gps = find(top, kGpsIfd)) {
    auto start = pointer(block, *gps);
    if (!start) return std::nullopt;
    later.push_back(*start);
  }
  std::vector<Entry> exif;
  if (!readDirectory(block, *exifStart, {kMakerNote, kInterop}, exif)) return std::nullopt;
  const Entry* note = find(exif, kMakerNote);
  if (!note) return std::nullopt;
  const size_t noteBytes = size_t(note->count) * typeSize(note->type);
  if (noteBytes <= 4) return std::nullopt;
  if (const Entry* interop = find(exif, kInterop)) {
    auto start = pointer(block, *interop);
    if (!start) return std::nullopt;
    later.push_back(*start);
  }
  // The next directory's start follows IFD0's entries, which readDirectory found inside the block.
  const size_t nextAt = ifd0 + 2 + 12 * size_t(block.u16(ifd0));
  if (nextAt + 4 > block.size) return std::nullopt;
  if (const size_t next = block.u32(nextAt); next != 0) {
    later.push_back(next);
    std::vector<Entry> thumbnail;
    if (!readDirectory(block, next, {kExifIfd, kGpsIfd, kInterop}, thumbnail)) return std::nullopt;
    for (const Entry& entry : thumbnail) {
      auto start = pointer(block, entry);
      if (!start) return std::nullopt;
      later.push_back(*start);
    }
  }
  for (size_t start : later)
    if (start >= note->at && start < note->at + noteBytes) return std::nullopt;
  if (!tagReadOnlyAsTag(block, ifd0, *exifStart, note->entry)) return std::nullopt;

  Data head(jpeg.begin(), jpeg.begin() + long(headEnd));
  // The entry's tag becomes the one after it, which Exif leaves unused: its bytes are read as a
  // value no property comes from.
  uint8_t* tag = head.data() + located->first + note->entry;
  tag[block.little ? 0 : 1] = uint8_t(kMakerNote + 1);
  return head;
}

}  // namespace ExifIndexFacts
