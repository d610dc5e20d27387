// JPEG files as marker segments, and a rewritten file assembled from a source's segments, its new
// blocks and a newly encoded picture.
#include "platform/imageio/JpegFile.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <type_traits>

#include "platform/security/CommonDigest.h"

namespace JpegFile {
namespace {

constexpr uint8_t kApp0 = 0xE0, kApp1 = 0xE1, kApp2 = 0xE2, kApp13 = 0xED, kApp14 = 0xEE, kComment = 0xFE;

const char kExifHeader[] = "Exif\0\0";                     // 6 bytes
const char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";  // and its zero: 29 bytes
const char kExtendedXmpHeader[] = "http://ns.adobe.com/xmp/extension/";
const char kPhotoshopHeader[] = "Photoshop 3.0";  // and its zero: 14 bytes
const char kIccHeader[] = "ICC_PROFILE";          // and its zero, then two counters
const char kMpfHeader[] = "MPF";                  // and its zero

void failWith(std::string* error, const std::string& message) {
  if (error) *error = message;
}

bool startsWith(const Data& payload, const char* header, size_t size) {
  return payload.size() >= size && std::memcmp(payload.data(), header, size) == 0;
}

bool isExif(const Segment& s) { return s.marker == kApp1 && startsWith(s.payload, kExifHeader, 6); }
bool isXmp(const Segment& s) { return s.marker == kApp1 && startsWith(s.payload, kXmpHeader, sizeof kXmpHeader); }
bool isExtendedXmp(const Segment& s) {
  return s.marker == kApp1 && startsWith(s.payload, kExtendedXmpHeader, sizeof kExtendedXmpHeader);
}
bool isPhotoshop(const Segment& s) {
  return s.marker == kApp13 && startsWith(s.payload, kPhotoshopHeader, sizeof kPhotoshopHeader);
}
bool isIcc(const Segment& s) { return s.marker == kApp2 && startsWith(s.payload, kIccHeader, sizeof kIccHeader); }
bool isMpf(const Segment& s) { return s.marker == kApp2 && startsWith(s.payload, kMpfHeader, sizeof kMpfHeader); }
bool isJfif(const Segment& s) { return s.marker == kApp0 && startsWith(s.payload, "JFIF\0", 5); }
bool isAdobe(const Segment& s) { return s.marker == kApp14 && startsWith(s.payload, "Adobe", 5); }

uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

Segment withHeader(uint8_t marker, const char* header, size_t headerSize, const uint8_t* data, size_t size) {
  Segment s;
  s.marker = marker;
  s.payload.assign(header, header + headerSize);
  s.payload.insert(s.payload.end(), data, data + size);
  return s;
}

}  // namespace

// ---- Photoshop resources ----

std::vector<Resource> resources(const Data& irb) {
  std::vector<Resource> found;
  size_t at = 0;
  while (at + 12 <= irb.size()) {
    if (std::memcmp(&irb[at], "8BIM", 4) != 0 && std::memcmp(&irb[at], "MeSa", 4) != 0 &&
        std::memcmp(&irb[at], "PHUT", 4) != 0 && std::memcmp(&irb[at], "AgHg", 4) != 0 &&
        std::memcmp(&irb[at], "DCSR", 4) != 0)
      break;
    Resource r;
    r.start = at;
    r.id = be16(&irb[at + 4]);
    size_t nameSize = 1 + irb[at + 6];
    nameSize += nameSize % 2;
    size_t sizeAt = at + 6 + nameSize;
    if (sizeAt + 4 > irb.size()) break;
    r.dataSize = be32(&irb[sizeAt]);
    r.dataStart = sizeAt + 4;
    if (r.dataSize > irb.size() - r.dataStart) break;
    r.end = r.dataStart + r.dataSize + (r.dataSize % 2);
    if (r.end > irb.size()) r.end = irb.size();
    found.push_back(r);
    at = r.end;
  }
  return found;
}

namespace {

constexpr uint16_t kIptcResource = 0x0404;
constexpr uint16_t kIptcDigestResource = 0x0425;

void appendResource(Data& out, uint16_t id, const Data& data) {
  out.insert(out.end(), {'8', 'B', 'I', 'M', uint8_t(id >> 8), uint8_t(id), 0, 0});
  putBe32(out, static_cast<uint32_t>(data.size()));
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
}

Data md5(const Data& data) { return Digest::md5(data); }

// The resources with the IPTC block replaced (removed when empty) and its digest kept in step.
Data irbWithIptc(const Data& irb, const Data& iptc) {
  Data out;
  bool placed = false;
  const std::vector<Resource> all = resources(irb);
  for (const Resource& r : all) {
    if (r.id == kIptcResource) {
      if (!iptc.empty() && !placed) appendResource(out, kIptcResource, iptc);
      placed = true;
    } else if (r.id == kIptcDigestResource) {
      if (!iptc.empty()) appendResource(out, kIptcDigestResource, md5(iptc));
    } else {
      out.insert(out.end(), irb.begin() + static_cast<std::ptrdiff_t>(r.start),
                 irb.begin() + static_cast<std::ptrdiff_t>(r.end));
    }
  }
  // Anything after the last resource this reader understands stays as it was.
  size_t tail = all.empty() ? 0 : all.back().end;
  if (tail < irb.size() && !all.empty())
    out.insert(out.end(), irb.begin() + static_cast<std::ptrdiff_t>(tail), irb.end());
  if (!placed && !iptc.empty()) appendResource(out, kIptcResource, iptc);
  return out;
}

// ---- multi-picture offsets ----

// The MP entries of an MPF segment whose header starts at headerAt in file; each entry's offset is
// counted from that header. Calls visit(sizeField, offsetField) for every entry.
template <class Bytes, class Visit> bool forEachMpEntry(Bytes& file, size_t headerAt, Visit visit) {
  if (headerAt + 8 > file.size()) return false;
  bool big = file[headerAt] == 'M';
  if (!big && file[headerAt] != 'I') return false;
  auto get16 = [&](size_t at) {
    return big ? uint16_t(file[at] << 8 | file[at + 1]) : uint16_t(file[at + 1] << 8 | file[at]);
  };
  auto get32 = [&](size_t at) {
    return big ? be32(&file[at])
               : uint32_t(file[at + 3]) << 24 | uint32_t(file[at + 2]) << 16 | uint32_t(file[at + 1]) << 8 | file[at];
  };
  size_t ifd = headerAt + get32(headerAt + 4);
  if (ifd + 2 > file.size()) return false;
  size_t count = get16(ifd);
  for (size_t i = 0; i < count; ++i) {
    size_t entry = ifd + 2 + i * 12;
    if (entry + 12 > file.size()) return false;
    if (get16(entry) != 0xB002) continue;
    uint32_t bytes = get32(entry + 4);
    size_t list = headerAt + get32(entry + 8);
    if (bytes % 16 != 0 || list + bytes > file.size()) return false;
    for (size_t e = list; e < list + bytes; e += 16) {
      if (!visit(e + 4, e + 8, get32(e + 4), get32(e + 8), [&](size_t at, uint32_t v) {
            if constexpr (!std::is_const_v<Bytes>)
              for (int k = 0; k < 4; ++k) file[at + k] = uint8_t(v >> (big ? 24 - 8 * k : 8 * k));
          }))
        return false;
    }
    return true;
  }
  return false;
}

}  // namespace

bool parse(const Data& jpeg, Parsed& out, std::string* error, bool endsAtEoi) {
  out = Parsed();
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
    failWith(error, "not a JPEG file");
    return false;
  }
  // The picture's bytes, as ranges of the file: one that starts where the last ends extends it.
  auto keep = [&out](size_t from, size_t to) {
    if (!out.picture.empty() && out.picture.back().second == from) out.picture.back().second = to;
    else out.picture.emplace_back(from, to);
  };
  size_t at = 2;
  bool scanning = false;
  while (at < jpeg.size()) {
    if (jpeg[at] != 0xFF) {
      // Entropy-coded data, or stray bytes between segments, which a decoder passes over to the
      // next marker (they belong to no segment and are left out).
      const void* mark = std::memchr(jpeg.data() + at, 0xFF, jpeg.size() - at);
      at = mark ? size_t(static_cast<const uint8_t*>(mark) - jpeg.data()) : jpeg.size();
      continue;
    }
    while (at < jpeg.size() && jpeg[at] == 0xFF) ++at;  // fill bytes
    if (at >= jpeg.size()) break;
    uint8_t marker = jpeg[at++];
    if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      if (scanning || marker == 0x01) keep(at - 2, at);
      continue;
    }
    if (marker == 0xD9) {
      keep(at - 2, at);
      out.pictureEnd = at;
      out.trailer.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(at), jpeg.end());
      return true;
    }
    if (at + 2 > jpeg.size()) break;
    size_t length = be16(&jpeg[at]);
    if (length < 2 || at + length > jpeg.size()) {
      failWith(error, "JPEG segment runs past the end of the file");
      return false;
    }
    bool meta = !scanning && ((marker >= 0xE0 && marker <= 0xEF) || marker == kComment);
    if (meta) {
      Segment s;
      s.marker = marker;
      s.offset = at - 2;  // its marker, after any fill bytes
      s.payload.assign(jpeg.begin() + static_cast<std::ptrdiff_t>(at + 2),
                       jpeg.begin() + static_cast<std::ptrdiff_t>(at + length));
      out.metadata.push_back(std::move(s));
    } else {
      keep(at - 2, at + length);
    }
    at += length;
    if (marker == 0xDA) {
      scanning = true;
      if (endsAtEoi && jpeg.size() - at >= 2 && jpeg[jpeg.size() - 2] == 0xFF && jpeg[jpeg.size() - 1] == 0xD9) {
        // Whatever lies between the first scan and the EOI that ends the file is the picture's.
        keep(at, jpeg.size());
        out.pictureEnd = jpeg.size();
        return true;
      }
      // The entropy-coded data up to the next marker, kept as it is.
      // It holds an 0xFF only before a stuffed zero, a restart marker or the next segment's marker.
      size_t start = at;
      while (at + 1 < jpeg.size()) {
        const void* mark = std::memchr(jpeg.data() + at, 0xFF, jpeg.size() - 1 - at);
        if (!mark) {
          at = jpeg.size() - 1;
          break;
        }
        at = size_t(static_cast<const uint8_t*>(mark) - jpeg.data());
        if (jpeg[at + 1] != 0x00 && (jpeg[at + 1] < 0xD0 || jpeg[at + 1] > 0xD7)) break;
        ++at;
      }
      keep(start, at);
    }
  }
  if (scanning) {
    // The file ends in a scan without its end marker, which a decoder reads as the end of the
    // picture (whether the scan's rows are whole is the decoder's to say).
    out.pictureEnd = jpeg.size();
    return true;
  }
  failWith(error, "JPEG data ends before the image does");
  return false;
}

size_t exifRunOf(const std::vector<Segment>& metadata, size_t first) {
  if (first >= metadata.size() || !isExif(metadata[first])) return 0;
  size_t count = 1;
  while (first + count < metadata.size() && metadata[first + count - 1].payload.size() == kMaxPayload &&
         isExif(metadata[first + count]))
    ++count;
  return count;
}

std::optional<SplitExif> splitExifOf(const Data& jpeg) {
  if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  SplitExif split;
  bool full = false;  // the last segment of the run so far is filled to the limit
  size_t at = 2;
  // The segments before the first scan as parse walks them: stray bytes and fill bytes passed over.
  while (at < jpeg.size()) {
    if (jpeg[at] != 0xFF) {
      const void* mark = std::memchr(jpeg.data() + at, 0xFF, jpeg.size() - at);
      at = mark ? size_t(static_cast<const uint8_t*>(mark) - jpeg.data()) : jpeg.size();
      continue;
    }
    const size_t start = at;
    while (at < jpeg.size() && jpeg[at] == 0xFF) ++at;
    if (at >= jpeg.size()) break;
    const uint8_t marker = jpeg[at++];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9 || marker == 0xDA || at + 2 > jpeg.size()) break;
    const size_t length = be16(&jpeg[at]);
    if (length < 2 || at + length > jpeg.size()) break;
    const size_t end = at + length;
    if ((marker >= 0xE0 && marker <= 0xEF) || marker == kComment) {
      const bool exif = marker == kApp1 && length - 2 >= 6 && std::memcmp(&jpeg[at + 2], kExifHeader, 6) == 0;
      if (!split.segments.empty() && !(exif && full)) break;  // the first Exif block ends before this one
      if (exif) {
        split.block.insert(split.block.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(at + 8),
                           jpeg.begin() + static_cast<std::ptrdiff_t>(end));
        split.segments.emplace_back(start, end);
        full = length - 2 == kMaxPayload;
      }
    }
    at = end;
  }
  if (split.segments.size() < 2) return std::nullopt;
  return split;
}

ImageCodec::MetadataBlockList everyBlockOf(const Parsed& parsed) {
  ImageCodec::MetadataBlockList every;
  for (size_t i = 0; i < parsed.metadata.size(); ++i) {
    const Segment& s = parsed.metadata[i];
    if (isExif(s)) {
      const size_t run = exifRunOf(parsed.metadata, i);
      Data& block = every.exif.emplace_back();
      for (size_t k = 0; k < run; ++k) {
        const Data& part = parsed.metadata[i + k].payload;
        block.insert(block.end(), part.begin() + 6, part.end());
      }
      i += run - 1;
    } else if (isXmp(s)) {
      every.xmp.emplace_back(s.payload.begin() + sizeof kXmpHeader, s.payload.end());
    }
  }
  return every;
}

SegmentKind kindOf(const Segment& s) {
  if (isExif(s)) return SegmentKind::exif;
  if (isXmp(s)) return SegmentKind::xmp;
  if (isExtendedXmp(s)) return SegmentKind::extendedXmp;
  if (isPhotoshop(s)) return SegmentKind::photoshop;
  if (isMpf(s)) return SegmentKind::mpf;
  return SegmentKind::other;
}

size_t headerSize(SegmentKind kind) {
  switch (kind) {
    case SegmentKind::exif: return 6;
    case SegmentKind::xmp: return sizeof kXmpHeader;
    case SegmentKind::extendedXmp: return sizeof kExtendedXmpHeader;
    case SegmentKind::photoshop: return sizeof kPhotoshopHeader;
    case SegmentKind::mpf: return sizeof kMpfHeader;
    case SegmentKind::other: break;
  }
  return 0;
}

Data segmentHeader(SegmentKind kind) {
  const char* header = kind == SegmentKind::exif          ? kExifHeader
                       : kind == SegmentKind::xmp         ? kXmpHeader
                       : kind == SegmentKind::extendedXmp ? kExtendedXmpHeader
                       : kind == SegmentKind::photoshop   ? kPhotoshopHeader
                       : kind == SegmentKind::mpf         ? kMpfHeader
                                                          : "";
  return Data(header, header + headerSize(kind));
}

Data photoshopResourcesOf(const Parsed& parsed) {
  Data irb;
  for (const Segment& s : parsed.metadata)
    if (isPhotoshop(s)) irb.insert(irb.end(), s.payload.begin() + sizeof kPhotoshopHeader, s.payload.end());
  return irb;
}

namespace {

// Where the picture that starts at `at` of file ends, read from no more of the file than it takes: a
// window that doubles until the picture ends inside it, so that pictures in a long trailer are not
// each read with all the bytes after them. nullopt when it cannot be read as a picture.
std::optional<size_t> pictureEndFrom(const Data& file, size_t at) {
  for (size_t window = size_t(64) << 10;; window *= 2) {
    const size_t end = window >= file.size() - at ? file.size() : at + window;
    Parsed picture;
    std::string ignored;
    const bool read =
        parse(Data(file.begin() + static_cast<std::ptrdiff_t>(at), file.begin() + static_cast<std::ptrdiff_t>(end)),
              picture, &ignored);
    // In a window cut short, a picture that reaches the window's end may go on past it.
    if (read && (end == file.size() || picture.pictureEnd < end - at)) return at + picture.pictureEnd;
    if (end == file.size()) return std::nullopt;
  }
}

}  // namespace

std::optional<std::vector<std::pair<size_t, size_t>>> furtherPicturesOf(const Data& file, const Parsed& parsed) {
  std::vector<std::pair<size_t, size_t>> pictures;
  for (const Segment& s : parsed.metadata) {
    if (!isMpf(s)) continue;
    const size_t headerAt = s.offset + 4 + sizeof kMpfHeader;
    const bool read = forEachMpEntry(file, headerAt, [&](size_t, size_t, uint32_t size, uint32_t offset, auto) {
      if (offset == 0) return true;  // the first picture's own entry
      if (uint64_t(headerAt) + offset + size > file.size()) return false;
      pictures.emplace_back(headerAt + offset, headerAt + offset + size);
      return true;
    });
    if (!read) return std::nullopt;
    break;
  }
  // A picture in the trailer that the index does not give (there is no index, or the writer dropped
  // one it could not follow and carried the trailer) is read by every reader that looks past the
  // first picture's end, and its metadata is carried with the trailer: it is a further picture too.
  // The bytes from a start that cannot be read as a picture, or past the most pictures looked for,
  // cannot be told to hold no place.
  std::vector<std::pair<size_t, size_t>> indexed = pictures;
  std::sort(indexed.begin(), indexed.end());
  // Pictures that overlap (the same one given again, or one inside another) are no index a writer
  // makes, and reading each would read the same bytes once for every entry.
  for (size_t i = 1; i < indexed.size(); ++i)
    if (indexed[i].first < indexed[i - 1].second) return std::nullopt;
  static constexpr uint8_t kStart[] = {0xFF, 0xD8, 0xFF};
  size_t found = 0, next = 0;  // next: the first indexed picture that does not end before at
  for (size_t at = parsed.pictureEnd; at + sizeof kStart <= file.size();) {
    while (next < indexed.size() && indexed[next].second <= at) ++next;
    if (next < indexed.size() && indexed[next].first <= at) {
      at = indexed[next].second;
      continue;
    }
    const size_t limit = next < indexed.size() ? indexed[next].first : file.size();
    const auto from = file.begin() + static_cast<std::ptrdiff_t>(at);
    const auto start = std::search(from, file.begin() + static_cast<std::ptrdiff_t>(std::min(file.size(), limit + 2)),
                                   std::begin(kStart), std::end(kStart));
    at = size_t(start - file.begin());
    if (at >= limit) {
      at = limit;
      continue;
    }
    if (found++ == kMostTrailerPictures) return std::nullopt;
    const std::optional<size_t> end = pictureEndFrom(file, at);
    if (!end) return std::nullopt;
    pictures.emplace_back(at, *end);
    at = *end;
  }
  return pictures;
}

ImageMetadata::Blocks blocksOf(const Parsed& parsed) { return blocksOf(parsed, everyBlockOf(parsed)); }

ImageMetadata::Blocks blocksOf(const Parsed& parsed, const ImageCodec::MetadataBlockList& every) {
  ImageMetadata::Blocks blocks;
  if (!every.exif.empty()) blocks.exif = every.exif.front();
  if (!every.xmp.empty()) blocks.xmp = every.xmp.front();
  Data irb, icc;
  for (const Segment& s : parsed.metadata) {
    if (isPhotoshop(s)) {
      irb.insert(irb.end(), s.payload.begin() + sizeof kPhotoshopHeader, s.payload.end());
    } else if (isIcc(s) && s.payload.size() > sizeof kIccHeader + 2) {
      icc.insert(icc.end(), s.payload.begin() + sizeof kIccHeader + 2, s.payload.end());
    }
  }
  for (const Resource& r : resources(irb)) {
    if (r.id != kIptcResource) continue;
    blocks.iptc.assign(irb.begin() + static_cast<std::ptrdiff_t>(r.dataStart),
                       irb.begin() + static_cast<std::ptrdiff_t>(r.dataStart + r.dataSize));
    break;
  }
  blocks.colorProfile = std::move(icc);
  return blocks;
}

namespace {

// The segments of a rewritten file in order: the source's and the fresh file's as they are, and the
// ones made here (kept in made, which does not move them).
class Assembly {
 public:
  Assembly(const Parsed& fresh, const ImageMetadata::Rewrite& rewrite) : fresh_(fresh), rewrite_(rewrite) {}

  // Without a source, or when clearing all: the encoded file's own header segments (JFIF, or the
  // Adobe one of a CMYK picture) and the rewrite's blocks.
  void placeNew() {
    const ImageMetadata::Blocks& blocks = rewrite_.blocks;
    for (const Segment& s : fresh_.metadata)
      if (isJfif(s) || isAdobe(s)) segments.push_back(&s);
    exifSegments(segments);
    if (!blocks.xmp.empty()) segments.push_back(xmpSegment());
    if (!blocks.iptc.empty()) photoshopSegments(irbWithIptc(Data(), blocks.iptc), segments);
    const Data& icc = blocks.colorProfile;
    const size_t room = kMaxPayload - sizeof kIccHeader - 2;
    const size_t parts = (icc.size() + room - 1) / room;
    if (parts == 0 || parts >= 256) return;
    for (size_t i = 0; i < parts; ++i) {
      Segment s = withHeader(kApp2, kIccHeader, sizeof kIccHeader, nullptr, 0);
      s.payload.push_back(uint8_t(i + 1));
      s.payload.push_back(uint8_t(parts));
      s.payload.insert(s.payload.end(), icc.begin() + static_cast<std::ptrdiff_t>(i * room),
                       icc.begin() + static_cast<std::ptrdiff_t>(std::min(icc.size(), (i + 1) * room)));
      segments.push_back(made(std::move(s)));
    }
  }

  // Every metadata segment of the source in its order, each one the rewrite changed replaced by its
  // new block; a block the source lacked goes after its JFIF and Exif segments.
  void placeFromSource(const Parsed& source) {
    const ImageMetadata::Blocks& blocks = rewrite_.blocks;
    bool exifPlaced = false, xmpPlaced = false, photoshopPlaced = false;
    size_t afterHeaders = 0;
    Data irb;
    for (const Segment& s : source.metadata)
      if (isPhotoshop(s)) irb.insert(irb.end(), s.payload.begin() + sizeof kPhotoshopHeader, s.payload.end());
    for (size_t i = 0; i < source.metadata.size(); ++i) {
      const Segment& s = source.metadata[i];
      if (isExif(s) && !exifPlaced) {
        exifPlaced = true;
        // The whole block goes, or stays, with every segment that holds it.
        const size_t run = exifRunOf(source.metadata, i);
        if (!rewrite_.exifChanged)
          for (size_t k = 0; k < run; ++k) segments.push_back(&source.metadata[i + k]);
        else exifSegments(segments);
        i += run - 1;
        afterHeaders = segments.size();
      } else if (isXmp(s) && !xmpPlaced) {
        xmpPlaced = true;
        if (!rewrite_.xmpChanged) segments.push_back(&s);
        else if (!blocks.xmp.empty()) segments.push_back(xmpSegment());
      } else if (isExtendedXmp(s)) {
        if (!rewrite_.xmpChanged || !blocks.xmp.empty()) segments.push_back(&s);
      } else if (isPhotoshop(s)) {
        if (!rewrite_.iptcChanged) segments.push_back(&s);
        else if (!photoshopPlaced) photoshopSegments(irbWithIptc(irb, blocks.iptc), segments);
        photoshopPlaced = true;
      } else if (isAdobe(s)) {
        segments.push_back(adobeFor(s));
      } else {
        if (isMpf(s) && !mpfIndex) mpfIndex = segments.size();
        segments.push_back(&s);
        if (isJfif(s) && !exifPlaced) afterHeaders = segments.size();
      }
    }
    std::vector<const Segment*> added;
    if (!exifPlaced) exifSegments(added);
    if (!xmpPlaced && !blocks.xmp.empty()) added.push_back(xmpSegment());
    if (!photoshopPlaced && !blocks.iptc.empty()) photoshopSegments(irbWithIptc(Data(), blocks.iptc), added);
    if (added.empty()) return;
    segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(afterHeaders), added.begin(), added.end());
    if (mpfIndex && *mpfIndex >= afterHeaders) *mpfIndex += added.size();
  }

  std::vector<const Segment*> segments;
  std::optional<size_t> mpfIndex;  // of the source's multi-picture segment among segments

 private:
  const Segment* made(Segment s) { return &made_.emplace_back(std::move(s)); }
  // The Exif block over as many segments as it needs, each but the last filled to the limit
  // (exifRunOf reads them back as one); none for an empty block.
  void exifSegments(std::vector<const Segment*>& into) {
    const Data& exif = rewrite_.blocks.exif;
    const size_t room = kMaxPayload - 6;
    for (size_t at = 0; at < exif.size(); at += room)
      into.push_back(made(withHeader(kApp1, kExifHeader, 6, exif.data() + at, std::min(room, exif.size() - at))));
  }
  const Segment* xmpSegment() {
    const std::string& xmp = rewrite_.blocks.xmp;
    return made(
        withHeader(kApp1, kXmpHeader, sizeof kXmpHeader, reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size()));
  }
  // Resource data split over as many segments as it needs.
  void photoshopSegments(const Data& irb, std::vector<const Segment*>& into) {
    const size_t room = kMaxPayload - sizeof kPhotoshopHeader;
    for (size_t at = 0; at < irb.size(); at += room)
      into.push_back(made(withHeader(kApp13, kPhotoshopHeader, sizeof kPhotoshopHeader, irb.data() + at,
                                     std::min(room, irb.size() - at))));
  }
  // The source's Adobe segment saying the new picture's colour transform: the encoder's own Adobe
  // segment's (a CMYK picture's), else YCbCr.
  const Segment* adobeFor(const Segment& source) {
    uint8_t transform = 1;
    for (const Segment& s : fresh_.metadata)
      if (isAdobe(s) && s.payload.size() >= 12) transform = s.payload[11];
    if (source.payload.size() < 12 || source.payload[11] == transform) return &source;
    Segment adobe = source;
    adobe.payload[11] = transform;
    return made(std::move(adobe));
  }

  const Parsed& fresh_;
  const ImageMetadata::Rewrite& rewrite_;
  std::deque<Segment> made_;
};

bool checkBlockSizes(const ImageMetadata::Blocks& blocks, std::string* error) {
  if (blocks.xmp.size() + sizeof kXmpHeader > kMaxPayload) {
    failWith(error, "XMP packet too large for a JPEG segment");
    return false;
  }
  return true;
}

// The further pictures moved with the trailer that starts at pictureEnd of out: their offsets,
// counted from the MPF header of the first picture, and the first picture's size follow. Offsets
// this reader cannot follow would point into the wrong bytes: the multi-picture index then goes, and
// the pictures after the first stay as an unindexed trailer.
void moveMultiPictureIndex(const Data& sourceFile, const Parsed& source, const Segment& mpf, size_t mpfAt,
                           size_t pictureEnd, Data& out) {
  const size_t oldHeader = mpf.offset + 4 + sizeof kMpfHeader;
  const size_t newHeader = mpfAt + 4 + sizeof kMpfHeader;
  Data original = sourceFile;
  std::vector<std::pair<uint32_t, uint32_t>> entries;  // size, offset as the source has them
  bool readable = forEachMpEntry(original, oldHeader, [&](size_t, size_t, uint32_t size, uint32_t offset, auto) {
    entries.emplace_back(size, offset);
    return offset == 0 || (oldHeader + offset >= source.pictureEnd && oldHeader + offset <= original.size());
  });
  size_t index = 0;
  bool patched =
      readable && forEachMpEntry(out, newHeader, [&](size_t sizeAt, size_t offsetAt, uint32_t, uint32_t, auto put) {
        if (index >= entries.size()) return false;
        uint32_t offset = entries[index++].second;
        if (offset == 0) {
          put(sizeAt, static_cast<uint32_t>(pictureEnd));
        } else {
          size_t moved = pictureEnd + (oldHeader + offset - source.pictureEnd);
          put(offsetAt, static_cast<uint32_t>(moved - newHeader));
        }
        return true;
      });
  if (patched) return;
  Data withoutIndex(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(mpfAt));
  size_t skip = mpfAt + 4 + mpf.payload.size();
  withoutIndex.insert(withoutIndex.end(), out.begin() + static_cast<std::ptrdiff_t>(skip), out.end());
  out = std::move(withoutIndex);
}

// ---- a maker-note preview after the picture ----

// Some cameras put a preview after the picture's EOI and give its start in their maker note,
// counted from the Exif block's header like every other offset of the block. The field's place
// in file, for a TIFF block at [at, end); the maker note is a bare directory in either byte order.
struct PreviewStartField {
  size_t at = 0;
  bool big = false;
};

std::optional<PreviewStartField> previewStartField(const Data& file, size_t at, size_t end) {
  if (end > file.size() || at + 8 > end) return std::nullopt;
  const size_t size = end - at;
  auto get16 = [&](size_t offset, bool big) {
    const uint8_t* p = &file[at + offset];
    return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  };
  auto get32 = [&](size_t offset, bool big) {
    const uint8_t* p = &file[at + offset];
    return big ? be32(p) : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  };
  const bool big = file[at] == 'M';
  // The entry of tag in the directory at offset: the offset of its 12 bytes, if the directory fits.
  auto find = [&](size_t ifd, uint16_t tag, bool order) -> std::optional<size_t> {
    if (ifd + 2 > size) return std::nullopt;
    size_t count = get16(ifd, order);
    if (count == 0 || count > 1000 || ifd + 2 + count * 12 > size) return std::nullopt;
    for (size_t i = 0; i < count; ++i)
      if (get16(ifd + 2 + i * 12, order) == tag) return ifd + 2 + i * 12;
    return std::nullopt;
  };
  auto make = find(get32(4, big), 0x010F, big);
  auto exif = find(get32(4, big), 0x8769, big);
  if (!make || !exif) return std::nullopt;
  size_t makeLength = get32(*make + 4, big);
  size_t makeAt = makeLength <= 4 ? *make + 8 : get32(*make + 8, big);
  if (makeAt + makeLength > size) return std::nullopt;
  std::string makeText(reinterpret_cast<const char*>(&file[at + makeAt]), makeLength);
  std::transform(makeText.begin(), makeText.end(), makeText.begin(), [](char c) { return char(std::tolower(c)); });
  if (makeText.rfind("minolta", 0) != 0 && makeText.rfind("konica minolta", 0) != 0) return std::nullopt;
  auto note = find(get32(*exif + 8, big), 0x927C, big);
  if (!note) return std::nullopt;
  size_t noteAt = get32(*note + 8, big);
  for (bool order : {big, !big}) {
    auto start = find(noteAt, 0x0088, order);
    if (start && get16(*start + 2, order) == 4 && get32(*start + 4, order) == 1)
      return PreviewStartField{at + *start + 8, order};
  }
  return std::nullopt;
}

// The TIFF block of the first Exif segment of a file just assembled (no fill bytes between segments).
std::optional<std::pair<size_t, size_t>> exifBlockOf(const Data& file) {
  size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] != 0xDA) {
    size_t length = be16(&file[at + 2]);
    if (length < 2 || at + 2 + length > file.size()) break;
    if (file[at + 1] == kApp1 && length >= 8 && std::memcmp(&file[at + 4], kExifHeader, 6) == 0)
      return std::pair<size_t, size_t>(at + 10, at + 2 + length);
    at += 2 + length;
  }
  return std::nullopt;
}

// A preview the source's maker note places after its picture moves with the trailer that now starts
// at pictureEnd of out, and the maker note's offset follows it.
void movePreviewStart(const Data& sourceFile, const Parsed& source, size_t pictureEnd, Data& out) {
  std::optional<std::pair<size_t, size_t>> oldBlock;
  for (const Segment& s : source.metadata)
    if (!oldBlock && isExif(s)) oldBlock.emplace(s.offset + 4 + 6, s.offset + 4 + s.payload.size());
  auto newBlock = exifBlockOf(out);
  if (!oldBlock || !newBlock) return;
  auto oldField = previewStartField(sourceFile, oldBlock->first, oldBlock->second);
  auto newField = previewStartField(out, newBlock->first, newBlock->second);
  if (!oldField || !newField) return;
  const uint8_t* p = &sourceFile[oldField->at];
  uint32_t stored = oldField->big ? be32(p) : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  size_t previewAt = oldBlock->first + stored;
  if (previewAt < source.pictureEnd || previewAt >= sourceFile.size()) return;
  uint64_t moved = pictureEnd + (previewAt - source.pictureEnd) - newBlock->first;
  if (moved > UINT32_MAX) return;
  for (int k = 0; k < 4; ++k) out[newField->at + k] = uint8_t(moved >> (newField->big ? 24 - 8 * k : 8 * k));
}

}  // namespace

namespace {

// SOI and the segments of the rewritten file, with room reserved for the picture and the trailer.
bool writeHead(const Parsed& fresh, const Parsed* source, const ImageMetadata::Rewrite& rewrite, bool clearAll,
               size_t pictureSize, Data& out, Tail& tail, std::string* error) {
  if (!checkBlockSizes(rewrite.blocks, error)) return false;
  tail = Tail();
  tail.keepsSource = source && !clearAll;
  Assembly assembly(fresh, rewrite);
  if (tail.keepsSource) assembly.placeFromSource(*source);
  else assembly.placeNew();
  const std::vector<const Segment*>& segments = assembly.segments;

  size_t size = 2 + pictureSize;
  for (const Segment* s : segments) {
    if (s->payload.size() > kMaxPayload) {
      failWith(error, "JPEG segment too large");
      return false;
    }
    size += 4 + s->payload.size();
  }
  if (tail.keepsSource) size += source->trailer.size();
  out.clear();
  out.reserve(size);
  out.assign({0xFF, 0xD8});
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = *segments[i];
    if (assembly.mpfIndex && i == *assembly.mpfIndex) {
      tail.mpfAt = out.size();
      tail.mpf = &s;  // the source's own segment, which outlives the assembly
    }
    size_t length = s.payload.size() + 2;
    out.insert(out.end(), {0xFF, s.marker, uint8_t(length >> 8), uint8_t(length)});
    out.insert(out.end(), s.payload.begin(), s.payload.end());
  }
  return true;
}

}  // namespace

bool assemble(const Data& encoded, const Data* sourceFile, const Parsed* source, const ImageMetadata::Rewrite& rewrite,
              bool clearAll, Data& out, std::string* error) {
  Parsed fresh;
  if (!parse(encoded, fresh, error, true)) return false;
  size_t pictureSize = 0;
  for (const auto& [from, to] : fresh.picture) pictureSize += to - from;
  Tail tail;
  if (!writeHead(fresh, source, rewrite, clearAll, pictureSize, out, tail, error)) return false;
  for (const auto& [from, to] : fresh.picture)
    out.insert(out.end(), encoded.begin() + static_cast<std::ptrdiff_t>(from),
               encoded.begin() + static_cast<std::ptrdiff_t>(to));
  assembleTail(sourceFile, source, tail, out);
  return true;
}

bool assembleHead(const Data& encoderHead, const Parsed* source, const ImageMetadata::Rewrite& rewrite, bool clearAll,
                  size_t pictureSize, Data& out, Tail& tail, std::string* error) {
  // The encoder's own segments (JFIF, Adobe) come before its first other marker; whatever of the
  // picture it has written already follows the assembled segments as it is.
  Parsed fresh;
  size_t at = 2;
  if (encoderHead.size() < 2 || encoderHead[0] != 0xFF || encoderHead[1] != 0xD8) {
    failWith(error, "not a JPEG file");
    return false;
  }
  while (at + 4 <= encoderHead.size() && encoderHead[at] == 0xFF) {
    uint8_t marker = encoderHead[at + 1];
    if (!((marker >= 0xE0 && marker <= 0xEF) || marker == kComment)) break;
    size_t length = be16(&encoderHead[at + 2]);
    if (length < 2 || at + 2 + length > encoderHead.size()) {
      failWith(error, "JPEG header segments cut short");
      return false;
    }
    Segment s;
    s.marker = marker;
    s.offset = at;
    s.payload.assign(encoderHead.begin() + static_cast<std::ptrdiff_t>(at + 4),
                     encoderHead.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    fresh.metadata.push_back(std::move(s));
    at += 2 + length;
  }
  if (at != encoderHead.size() && (at + 1 >= encoderHead.size() || encoderHead[at] != 0xFF)) {
    failWith(error, "JPEG header segments cut short");
    return false;
  }
  if (!writeHead(fresh, source, rewrite, clearAll, pictureSize + encoderHead.size() - at, out, tail, error))
    return false;
  out.insert(out.end(), encoderHead.begin() + static_cast<std::ptrdiff_t>(at), encoderHead.end());
  return true;
}

void assembleTail(const Data* sourceFile, const Parsed* source, const Tail& tail, Data& out) {
  if (!tail.keepsSource || !source) return;
  const size_t pictureEnd = out.size();
  out.insert(out.end(), source->trailer.begin(), source->trailer.end());
  if (tail.mpfAt && tail.mpf && sourceFile)
    moveMultiPictureIndex(*sourceFile, *source, *tail.mpf, *tail.mpfAt, pictureEnd, out);
  if (sourceFile) movePreviewStart(*sourceFile, *source, pictureEnd, out);
}

}  // namespace JpegFile
