// The places an image file can hold a location in (ImagePlaces.h): found by the containers' own
// readers, and the Exif block's place read and cleared with a walk of its directories.
#include "platform/imageio/ImagePlaces.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <zlib.h>

#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/imageio/JpegFile.h"
#include "platform/imageio/PngFile.h"
#include "platform/imageio/TiffEdit.h"

namespace ImagePlaces {
namespace {

void failWith(std::string* error, const std::string& message) {
  if (error) *error = message;
}

// ---- an Exif block's directories ----

enum : uint16_t { kSubIfds = 0x014A, kExifIfd = 0x8769, kGpsIfd = 0x8825, kLatitude = 2, kLongitude = 4 };
// More directories than any file holds are not followed (a loop of pointers ends there too).
constexpr size_t kMostDirectories = kMostPages;

// A view of bytes it does not own, so they must outlive it. Offsets count from the structure's
// first byte. A number that would reach past the end reads as 0, which the walks take as no
// further directory or no entries, so a damaged offset ends a walk instead of reading outside.
struct Tiff {
  const uint8_t* data;
  size_t size;
  bool big;
  uint16_t u16(size_t at) const {
    if (at + 2 > size) return 0;
    // The same two bytes in either order: 00 2A reads as 42 when big is set, 2A 00 when it is not.
    return big ? uint16_t(data[at] << 8 | data[at + 1]) : uint16_t(data[at + 1] << 8 | data[at]);
  }
  uint32_t u32(size_t at) const {
    if (at + 4 > size) return 0;
    const uint8_t* p = data + at;
    // Each byte is widened before its shift: a plain uint8_t becomes an int, and a top byte of
    // 0x80 or more shifted by 24 would run into its sign bit.
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  // The entries of the directory at start lie inside the structure.
  bool holdsDirectory(size_t start) const {
    // Offsets below 8 would lie in the header. A directory is a two-byte count and 12 bytes an
    // entry, so one at 8 with 3 entries needs 8 + 2 + 36 = 46 bytes. The next directory's offset
    // behind the entries is not asked for: where it is cut off, u32 gives 0 and the chain ends.
    return start >= 8 && start + 2 <= size && start + 2 + 12 * size_t(u16(start)) <= size;
  }
};

// Takes the data as a TIFF structure only by its header: the byte order mark twice over, then 42
// read in that order. Any other number, such as BigTIFF's 43, gives nullopt, since the offsets
// here are read as 32 bits.
std::optional<Tiff> tiffOf(const uint8_t* data, size_t size) {
  if (size < 8) return std::nullopt;
  const bool big = data[0] == 'M' && data[1] == 'M';
  if (!big && !(data[0] == 'I' && data[1] == 'I')) return std::nullopt;
  Tiff tiff{data, size, big};
  if (tiff.u16(2) != 42) return std::nullopt;
  return tiff;
}

// A pointer to a GPS directory: the directory that holds it, where its entry is, and where it points.
struct GpsPointer {
  // All three are offsets from the structure's start. gps is as the file gives it and may point
  // outside, so holdsDirectory has to be asked before it is followed.
  size_t holder = 0, entry = 0, gps = 0;
};

// The directory an Exif or GPS pointer's one value points to. Readers follow a pointer of any whole
// number type (a byte, a short, a long, signed or not, or an IFD), as some writers store it;
// nullopt for any other type.
std::optional<size_t> pointee(const Tiff& tiff, size_t entry) {
  // The width matters in big-endian data, where a short fills the first two of the value's four
  // bytes: 01 00 00 00 is 256 as a short but 16777216 as a long.
  switch (tiff.u16(entry + 2)) {
    case 1:
    // The byte is taken from data directly, so its bound is checked here; the wider reads below
    // check their own.
    case 6: return entry + 8 < tiff.size ? std::optional<size_t>(tiff.data[entry + 8]) : std::nullopt;
    case 3:
    case 8: return tiff.u16(entry + 8);
    case 4:
    case 9:
    case 13: return tiff.u32(entry + 8);
    default: return std::nullopt;
  }
}

// Every GPS pointer of the page's directories (every page's, when page is -1): the page's directory
// and the Exif and sub-image directories it points to. tables gets every directory's entries; cut
// is set when there were more directories to follow than the walk takes (more pages than
// kMostPages, or more directories under them), so that what was not walked cannot pass for no place.
std::vector<GpsPointer> gpsPointers(const Tiff& tiff, int page, std::vector<std::pair<size_t, size_t>>* tables,
                                    bool* cut = nullptr) {
  std::vector<size_t> pages;
  size_t at = tiff.u32(4);
  // The chain of pages: the offset of the next directory follows the last entry. It ends at 0, at
  // a directory that does not fit, at one already met, or at the limit. The pages keep the file's
  // order, as page is an index into them.
  for (; at != 0 && tiff.holdsDirectory(at) && pages.size() < kMostDirectories;
       at = tiff.u32(at + 2 + 12 * size_t(tiff.u16(at)))) {
    if (std::find(pages.begin(), pages.end(), at) != pages.end()) break;
    pages.push_back(at);
  }
  // The chain was cut only if the limit stopped it while one more new directory was there to
  // follow. When a single page is asked for, the pages after it do not matter.
  bool more = page < 0 && pages.size() == kMostDirectories && at != 0 && tiff.holdsDirectory(at) &&
              std::find(pages.begin(), pages.end(), at) == pages.end();
  // Worked from the back, so the last page is walked first and the pointers found do not come in
  // the order of the pages.
  std::vector<size_t> pending;
  for (size_t i = 0; i < pages.size(); ++i)
    if (page < 0 || size_t(page) == i) pending.push_back(pages[i]);
  std::vector<size_t> seen;
  std::vector<GpsPointer> found;
  while (!pending.empty()) {
    const size_t start = pending.back();
    pending.pop_back();
    // A directory that several pointers lead to is walked once, so each pointer entry is found
    // once and a loop of Exif or sub-image pointers ends. The repeats are dropped before the limit
    // is tested, so they do not count towards it.
    if (!tiff.holdsDirectory(start) || std::find(seen.begin(), seen.end(), start) != seen.end()) continue;
    if (seen.size() == kMostDirectories) {
      more = true;
      break;
    }
    seen.push_back(start);
    const size_t count = tiff.u16(start);
    // The range takes in the four bytes of the next directory's offset, so that clearPlaceOfExif
    // does not zero them as part of a GPS value either.
    if (tables) tables->emplace_back(start, start + 2 + 12 * count + 4);
    for (size_t i = 0; i < count; ++i) {
      const size_t entry = start + 2 + 12 * i;
      const uint16_t tag = tiff.u16(entry), type = tiff.u16(entry + 2);
      const uint32_t values = tiff.u32(entry + 4);
      if ((tag == kGpsIfd || tag == kExifIfd) && values == 1) {
        if (const std::optional<size_t> to = pointee(tiff, entry)) {
          // A GPS directory is recorded but not walked, so tables does not list it unless an Exif,
          // sub-image or page pointer leads to it too.
          if (tag == kGpsIfd) found.push_back({start, entry, *to});
          else pending.push_back(*to);
        }
      } else if (tag == kSubIfds && values >= 1 && (type == 4 || type == 13)) {
        // One offset fits in the entry's own value field; with two or more that field holds where
        // the list is. For three sub-images with the list at 200, the offsets are read at 200, 204
        // and 208. An offset read past the end is 0 and is dropped by holdsDirectory.
        const size_t list = values == 1 ? entry + 8 : tiff.u32(entry + 8);
        for (uint32_t k = 0; k < values && k < kMostDirectories; ++k) pending.push_back(tiff.u32(list + 4 * k));
      }
    }
  }
  if (cut) *cut = more;
  return found;
}

// The latitude or longitude tag being there is enough; its value is not looked at. A directory
// with only an altitude or a time stamp does not count as a place.
bool gpsHoldsPlace(const Tiff& tiff, size_t gps) {
  if (!tiff.holdsDirectory(gps)) return false;
  for (size_t i = 0, count = tiff.u16(gps); i < count; ++i) {
    const uint16_t tag = tiff.u16(gps + 2 + 12 * i);
    if (tag == kLatitude || tag == kLongitude) return true;
  }
  return false;
}

// ---- the containers ----

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

// Joins the two names without a second article: "picture 2's " and "the Exif block" give "picture
// 2's Exif block".
std::string within(const std::string& prefix, const std::string& where) {
  if (prefix.empty()) return where;
  return prefix + (where.rfind("the ", 0) == 0 ? where.substr(4) : where);
}

// An Exif block as a resource or a raw profile may store it: with or without the JPEG's header.
Data withoutExifHeader(Data block) {
  // The offsets in the block count from the byte order mark, so the header has to go before the
  // directories can be walked.
  if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) block.erase(block.begin(), block.begin() + 6);
  return block;
}

constexpr uint16_t kExifResource = 0x0422, kXmpResource = 0x0424;

// The Exif and XMP of Photoshop image resources. Resources past one that cannot be read (a size
// past the block's end, a damaged signature) cannot be told apart, and may hold a place.
void listResources(const Data& irb, const std::string& prefix, List& out) {
  const std::vector<JpegFile::Resource> all = JpegFile::resources(irb);
  const size_t readTo = all.empty() ? 0 : all.back().end;
  // Zeros after the last resource pass as padding; any other byte there makes the block count as
  // unreadable. When no resource could be read, readTo is 0 and the whole block is tested.
  if (std::any_of(irb.begin() + static_cast<std::ptrdiff_t>(readTo), irb.end(), [](uint8_t b) { return b != 0; }))
    out.unreadable.push_back(within(prefix, "the Photoshop resources"));
  for (const JpegFile::Resource& r : all) {
    if (r.id != kExifResource && r.id != kXmpResource) continue;
    const auto from = irb.begin() + static_cast<std::ptrdiff_t>(r.dataStart);
    Data data(from, from + static_cast<std::ptrdiff_t>(r.dataSize));
    if (r.id == kExifResource)
      out.places.push_back({Kind::exif, within(prefix, "the Photoshop resources' Exif"), withoutExifHeader(data)});
    else out.places.push_back({Kind::xmp, within(prefix, "the Photoshop resources' XMP"), std::move(data)});
  }
}

void listExtendedXmp(const JpegFile::Parsed& parsed, const std::string& prefix, List& out) {
  for (JpegFile::ExtendedXmp& packet : JpegFile::extendedXmpOf(parsed)) {
    if (!packet.whole) out.unreadable.push_back(within(prefix, "the extended XMP"));
    else out.places.push_back({Kind::xmp, within(prefix, "the extended XMP"), bytesOf(packet.text)});
  }
}

// pictures is true for the file itself and false for the pictures found in it, so the recursion
// goes one level deep. It fails only when parsing fails, before anything is added to out.
bool listJpeg(const Data& file, const std::string& prefix, bool pictures, List& out, std::string* error) {
  JpegFile::Parsed parsed;
  if (!JpegFile::parse(file, parsed, error)) return false;
  const ImageCodec::MetadataBlockList every = JpegFile::everyBlockOf(parsed);
  for (size_t i = 0; i < every.exif.size(); ++i)
    out.places.push_back(
        {Kind::exif, within(prefix, i == 0 ? "the Exif block" : "Exif block " + std::to_string(i + 1)), every.exif[i]});
  for (size_t i = 0; i < every.xmp.size(); ++i)
    out.places.push_back({Kind::xmp, within(prefix, i == 0 ? "the XMP packet" : "XMP packet " + std::to_string(i + 1)),
                          Data(every.xmp[i].begin(), every.xmp[i].end())});
  listExtendedXmp(parsed, prefix, out);
  for (const JpegFile::Segment& s : parsed.metadata) {
    const std::optional<JpegFile::LooseBlock> loose = JpegFile::looseBlockOf(s);
    if (!loose) continue;
    const bool exif = loose->kind == JpegFile::SegmentKind::exif;
    out.places.push_back(
        {exif ? Kind::exif : Kind::xmp,
         within(prefix, exif ? "the Exif block under another header" : "the XMP packet under another header"),
         Data(s.payload.begin() + static_cast<std::ptrdiff_t>(loose->at), s.payload.end())});
  }
  listResources(JpegFile::photoshopResourcesOf(parsed), prefix, out);
  if (!pictures) return true;
  auto further = JpegFile::furtherPicturesOf(file, parsed);
  // The first picture's places still stand, so this is listed as unreadable instead of failing the
  // whole file.
  if (!further) {
    out.unreadable.push_back("the pictures after the first");
    return true;
  }
  for (size_t i = 0; i < further->size(); ++i) {
    const auto [from, to] = (*further)[i];
    // The index starts at the second picture: i = 0 is "picture 2".
    const std::string name = "picture " + std::to_string(i + 2) + "'s ";
    Data picture(file.begin() + static_cast<std::ptrdiff_t>(from), file.begin() + static_cast<std::ptrdiff_t>(to));
    std::string ignored;
    // A later picture that cannot be parsed has added nothing to the list; it is named as
    // unreadable and the others are still looked at.
    if (!listJpeg(picture, name, false, out, &ignored)) out.unreadable.push_back("picture " + std::to_string(i + 2));
  }
  return true;
}

// A PNG text chunk that holds a raw profile of Exif or XMP: its keyword, where its text starts in
// the chunk's data, whether that is compressed, and the text, inflated (nullopt when it cannot be
// read). keyword is "" for any other chunk.
struct RawProfile {
  std::string keyword;
  size_t textAt = 0;
  bool compressed = false;
  std::optional<std::string> text;
};

RawProfile rawProfileOf(const ImageCodec::PngChunk& chunk) {
  RawProfile profile;
  if (chunk.type != "tEXt" && chunk.type != "zTXt" && chunk.type != "iTXt") return profile;
  const uint8_t* begin = chunk.data.data();
  const uint8_t* end = begin + chunk.data.size();
  const uint8_t* keywordEnd = std::find(begin, end, uint8_t(0));
  const std::string name(begin, keywordEnd);
  if (name != "Raw profile type exif" && name != "Raw profile type APP1" && name != "Raw profile type xmp")
    return profile;
  // Set before the rest is checked: from here on a return without text tells listPng that there is
  // a profile it cannot read, not that there is none.
  profile.keyword = name;
  if (keywordEnd == end) return profile;
  const uint8_t* at = keywordEnd + 1;
  profile.compressed = chunk.type == "zTXt";
  if (profile.compressed) {
    // A zTXt chunk has one byte for the compression method between the keyword and the stream; 0,
    // deflate, is the one the PNG standard defines.
    if (at == end || *at != 0) return profile;
    ++at;
  } else if (chunk.type == "iTXt") {
    // In an iTXt chunk the keyword is followed by a compression flag and a method byte, then the
    // language tag and the translated keyword, each ended by a zero. The loop below steps over
    // those two, which may be empty.
    if (end - at < 2 || at[0] > 1) return profile;
    profile.compressed = at[0] == 1;
    at += 2;
    for (int field = 0; field < 2; ++field) {
      at = std::find(at, end, uint8_t(0));
      if (at == end) return profile;
      ++at;
    }
  }
  // Kept so that clearPlaceOfPngChunk can put a new text behind the same keyword, flags and
  // language fields.
  profile.textAt = size_t(at - begin);
  if (!profile.compressed) {
    profile.text.emplace(at, end);
  } else if (std::optional<Data> text = ImageCodec::inflatedPngStream(at, size_t(end - at), 64u << 20)) {
    profile.text.emplace(text->begin(), text->end());
  }
  return profile;
}

// An array, not a pointer, so that sizeof gives 29: the 28 characters and the closing zero, which
// is part of the header in the data as well.
const char kXmpHeader[] = "http://ns.adobe.com/xap/1.0/";

// What a raw profile's bytes hold, and how many bytes of header come before it.
Kind rawProfileKind(const std::string& keyword, const Data& bytes, size_t& header) {
  // Only the xmp keyword settles the kind by itself. Under the other two the bytes decide: with
  // the XMP header they are a packet, and otherwise they are taken as Exif, with or without its
  // own header.
  header = 0;
  if (keyword == "Raw profile type xmp") return Kind::xmp;
  if (bytes.size() >= sizeof kXmpHeader && std::memcmp(bytes.data(), kXmpHeader, sizeof kXmpHeader) == 0) {
    header = sizeof kXmpHeader;
    return Kind::xmp;
  }
  if (bytes.size() >= 6 && std::memcmp(bytes.data(), "Exif\0\0", 6) == 0) header = 6;
  return Kind::exif;
}

// A raw profile's text: "\n<name>\n<length>\n" and the bytes as hexadecimal digits; nullopt when
// it is not one.
std::optional<Data> rawProfileBytes(const std::string& text) {
  // For "\nexif\n       3\n4d4d00\n" the search finds the newline after the name, the spaces are
  // skipped, the length is 3 and the bytes are 4D 4D 00.
  size_t at = text.find('\n', 1);
  if (text.empty() || text[0] != '\n' || at == std::string::npos) return std::nullopt;
  size_t length = 0, digits = 0;
  ++at;
  while (at < text.size() && text[at] == ' ') ++at;
  // Ten digits at most, so the length cannot overflow a 64-bit size_t.
  while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 10) {
    length = length * 10 + size_t(text[at++] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  Data bytes;
  // A byte takes two digits, so half the text bounds what can come out; a huge stated length does
  // not reserve more than that.
  bytes.reserve(std::min<size_t>(length, text.size() / 2));
  int high = -1;
  for (; at < text.size() && bytes.size() < length; ++at) {
    const char c = text[at];
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    // Line breaks and any other character that is not a digit are passed over, even between the
    // two digits of a byte.
    if (v < 0) continue;
    if (high < 0) high = v;
    else {
      bytes.push_back(uint8_t(high << 4 | v));
      high = -1;
    }
  }
  // Too few digits for the stated length make the profile unreadable. Anything after the last byte
  // needed is not looked at.
  if (bytes.size() != length) return std::nullopt;
  return bytes;
}

bool listPng(const Data& file, List& out, std::string* error) {
  std::vector<ImageCodec::PngChunk> chunks;
  if (!PngFile::parse(file, chunks, error)) return false;
  for (const ImageCodec::PngChunk& chunk : chunks) {
    if (chunk.type == "eXIf") {
      out.places.push_back({Kind::exif, "the eXIf chunk", chunk.data});
      continue;
    }
    std::string packet;
    // In this switch continue goes on to the next chunk, while break leaves only the switch, so a
    // chunk that is no XMP chunk is then tried as a raw profile.
    switch (ImageCodec::pngXmpPacketOf(chunk.type, chunk.data.data(), chunk.data.size(), packet)) {
      case ImageCodec::PngXmp::packet:
        out.places.push_back({Kind::xmp, "the XMP chunk", Data(packet.begin(), packet.end())});
        continue;
      case ImageCodec::PngXmp::unreadable: out.unreadable.push_back("the XMP chunk"); continue;
      case ImageCodec::PngXmp::none: break;
    }
    const RawProfile profile = rawProfileOf(chunk);
    if (profile.keyword.empty()) continue;
    const std::string where = "the text chunk \"" + profile.keyword + "\"";
    std::optional<Data> bytes = profile.text ? rawProfileBytes(*profile.text) : std::nullopt;
    if (!bytes) {
      out.unreadable.push_back(where);
      continue;
    }
    size_t header = 0;
    const Kind kind = rawProfileKind(profile.keyword, *bytes, header);
    out.places.push_back({kind, where, Data(bytes->begin() + static_cast<std::ptrdiff_t>(header), bytes->end())});
  }
  return true;
}

constexpr uint16_t kXmpTag = 700, kPhotoshopTag = 34377;

bool listTiff(const Data& file, List& out, std::string* error) {
  auto tiff = tiffOf(file.data(), file.size());
  if (!tiff) {
    failWith(error, "not a TIFF structure");
    return false;
  }
  size_t page = 0;
  std::vector<size_t> seen;
  std::shared_ptr<const Data> shared;
  for (size_t at = tiff->u32(4); at != 0 && tiff->holdsDirectory(at);
       at = tiff->u32(at + 2 + 12 * size_t(tiff->u16(at))), ++page) {
    // Tested before the page limit, so a chain that leads back to an earlier page ends without
    // being reported as cut.
    if (std::find(seen.begin(), seen.end(), at) != seen.end()) break;
    if (page == kMostDirectories) {
      // The pages past the last one looked at may hold a place too.
      out.unreadable.push_back("the pages of the TIFF after page " + std::to_string(kMostDirectories));
      break;
    }
    seen.push_back(at);
    const std::string name = page == 0 ? "the TIFF's first page" : "page " + std::to_string(page + 1) + " of the TIFF";
    // One copy of the file serves the places of all its pages; each place tells its own by the
    // page number.
    if (!shared) shared = std::make_shared<const Data>(file);
    out.places.push_back({Kind::exif, name, {}, int(page), shared});
    for (size_t i = 0, count = tiff->u16(at); i < count; ++i) {
      const size_t entry = at + 2 + 12 * i;
      const uint16_t tag = tiff->u16(entry), type = tiff->u16(entry + 2);
      if (tag != kXmpTag && tag != kPhotoshopTag) continue;
      // Only the one-byte types (byte, ASCII, undefined) are taken. Any other type makes the size
      // 0, which is listed as unreadable below.
      const uint64_t bytes = uint64_t(tiff->u32(entry + 4)) * (type == 1 || type == 2 || type == 7 ? 1 : 0);
      // Up to four bytes lie in the entry itself, more at the offset it holds: 3 bytes are read at
      // entry + 8, 600 where the entry points.
      const size_t from = bytes <= 4 ? entry + 8 : tiff->u32(entry + 8);
      // from is checked against the size first, so that the subtraction cannot wrap.
      if (bytes == 0 || from > file.size() || bytes > file.size() - from) {
        out.unreadable.push_back(name + "'s " + (tag == kXmpTag ? "XMP" : "Photoshop resources"));
        continue;
      }
      Data value(file.begin() + static_cast<std::ptrdiff_t>(from),
                 file.begin() + static_cast<std::ptrdiff_t>(from + bytes));
      if (tag == kXmpTag) out.places.push_back({Kind::xmp, name + "'s XMP", std::move(value)});
      else listResources(value, name + "'s ", out);
    }
  }
  return true;
}

bool listHeif(const Data& file, List& out, std::string* error) {
  ImageCodec::HeifMetadata heif;
  if (!ImageCodec::readHeifMetadata(file, heif, error)) return false;
  for (size_t i = 0; i < heif.every.exif.size(); ++i)
    out.places.push_back(
        {Kind::exif, i == 0 ? "the Exif item" : "Exif item " + std::to_string(i + 1), heif.every.exif[i]});
  for (size_t i = 0; i < heif.every.xmp.size(); ++i)
    out.places.push_back({Kind::xmp, i == 0 ? "the XMP item" : "XMP item " + std::to_string(i + 1),
                          Data(heif.every.xmp[i].begin(), heif.every.xmp[i].end())});
  // One line stands for however many items could not be read.
  if (heif.every.unreadable > 0) out.unreadable.push_back("a metadata item");
  return true;
}

}  // namespace

bool listOf(const Data& file, const std::string& type, List& out, std::string* error) {
  // Nothing of an earlier list stays. The readers return false only before they add anything, so
  // out is empty whenever this fails.
  out = List();
  if (type == kUTTypeJPEG) return listJpeg(file, "", true, out, error);
  if (type == kUTTypePNG) return listPng(file, out, error);
  if (type == kUTTypeTIFF) return listTiff(file, out, error);
  if (type == kUTTypeHEIC) return listHeif(file, out, error);
  failWith(error, "no metadata reader for " + (type.empty() ? std::string("this data") : type));
  return false;
}

Location locationIn(const Place& place) {
  if (place.kind == Kind::xmp) {
    const std::string packet(place.data().begin(), place.data().end());
    std::string without, ignored;
    bool removed = false;
    // Whether a packet holds a place is answered by trying the removal and dropping the result, so
    // finding and removing go by the same rule. A packet that cannot be read is unknown, not none.
    if (!ImageMetadata::removePlaceFromXmp(packet, without, &removed, &ignored)) return Location::unknown;
    return removed ? Location::held : Location::none;
  }
  auto tiff = tiffOf(place.data().data(), place.data().size());
  if (!tiff) return Location::unknown;
  bool cut = false;
  for (const GpsPointer& pointer : gpsPointers(*tiff, place.page, nullptr, &cut))
    if (gpsHoldsPlace(*tiff, pointer.gps)) return Location::held;
  // The cut matters only when no place was found: one that is found is an answer however much was
  // left unwalked.
  return cut ? Location::unknown : Location::none;
}

// Takes out one GPS pointer a round, with its directory, and walks again, as the entries behind a
// removed one have moved. The block keeps its size and all else its place, so the other offsets in
// it stay right. With placesOnly, GPS directories without a latitude or longitude are left. True
// when at least one pointer was removed.
bool clearPlaceOfExif(Data& block, int page, bool placesOnly) {
  auto tiff = tiffOf(block.data(), block.size());
  if (!tiff) return false;
  bool cleared = false;
  for (size_t round = 0; round < kMostDirectories; ++round) {
    std::vector<std::pair<size_t, size_t>> tables;
    std::vector<GpsPointer> pointers = gpsPointers(*tiff, page, &tables);
    auto chosen = std::find_if(pointers.begin(), pointers.end(),
                               [&](const GpsPointer& p) { return !placesOnly || gpsHoldsPlace(*tiff, p.gps); });
    if (chosen == pointers.end()) break;
    const GpsPointer& pointer = *chosen;
    // Values of the GPS directory that lie clear of every directory are cleared, then its entries.
    auto clearOf = [&](size_t from, size_t to) {
      for (const auto& [start, end] : tables)
        if (from < end && start < to && start != pointer.gps) return false;
      return true;
    };
    if (tiff->holdsDirectory(pointer.gps)) {
      const size_t count = tiff->u16(pointer.gps);
      for (size_t i = 0; i < count; ++i) {
        const size_t entry = pointer.gps + 2 + 12 * i;
        // Counted in 64 bits, as a type's size times a 32-bit count can pass 32 bits. A latitude
        // of three rationals is 3 * 8 = 24 bytes at the entry's offset; values of up to four bytes
        // lie in the entry and go with it. The values come first because the entries tell where
        // they are.
        const uint64_t bytes = uint64_t(TiffEdit::typeSize(tiff->u16(entry + 2))) * tiff->u32(entry + 4);
        const size_t at = tiff->u32(entry + 8);
        if (bytes > 4 && at <= block.size() && bytes <= block.size() - at && clearOf(at, at + bytes))
          std::fill(block.begin() + static_cast<std::ptrdiff_t>(at),
                    block.begin() + static_cast<std::ptrdiff_t>(at + bytes), 0);
      }
      const size_t end = std::min(block.size(), pointer.gps + 2 + 12 * count + 4);
      std::fill(block.begin() + static_cast<std::ptrdiff_t>(pointer.gps),
                block.begin() + static_cast<std::ptrdiff_t>(end), 0);
    }
    // The pointer's entry goes: the entries after it and the next directory's offset move up.
    const size_t count = tiff->u16(pointer.holder);
    const size_t tableEnd = std::min(block.size(), pointer.holder + 2 + 12 * count + 4);
    // For a directory at 8 with 3 entries, the table ends at 50. Removing the second entry, at 22,
    // moves bytes 34 to 50 down to 22 and zeroes 38 to 50; the next directory's offset then lies
    // at 34, right behind two entries.
    std::memmove(block.data() + pointer.entry, block.data() + pointer.entry + 12, tableEnd - pointer.entry - 12);
    std::fill(block.begin() + static_cast<std::ptrdiff_t>(tableEnd - 12),
              block.begin() + static_cast<std::ptrdiff_t>(tableEnd), 0);
    const uint16_t left = uint16_t(count - 1);
    block[pointer.holder] = uint8_t(tiff->big ? left >> 8 : left);
    block[pointer.holder + 1] = uint8_t(tiff->big ? left : left >> 8);
    cleared = true;
  }
  return cleared;
}

// Works on raw profiles only; other chunks give false. False also covers a profile that cannot be
// read and one with nothing to remove. The chunk is assigned at the very end, so it is unchanged
// whenever this returns false.
bool clearPlaceOfPngChunk(ImageCodec::PngChunk& chunk) {
  const RawProfile profile = rawProfileOf(chunk);
  std::optional<Data> bytes = profile.text ? rawProfileBytes(*profile.text) : std::nullopt;
  if (!bytes) return false;
  size_t header = 0;
  if (rawProfileKind(profile.keyword, *bytes, header) == Kind::xmp) {
    std::string without, ignored;
    bool removed = false;
    const std::string packet(bytes->begin() + static_cast<std::ptrdiff_t>(header), bytes->end());
    if (!ImageMetadata::removePlaceFromXmp(packet, without, &removed, &ignored) || !removed) return false;
    // The new packet may differ in length, so everything behind the header is replaced. The Exif
    // branch can copy over the old bytes, because clearPlaceOfExif keeps the size.
    bytes->resize(header);
    bytes->insert(bytes->end(), without.begin(), without.end());
  } else {
    Data tiff(bytes->begin() + static_cast<std::ptrdiff_t>(header), bytes->end());
    if (!clearPlaceOfExif(tiff)) return false;
    std::copy(tiff.begin(), tiff.end(), bytes->begin() + static_cast<std::ptrdiff_t>(header));
  }
  // The profile written as its writers write it: its name, its length, and 36 bytes to a line.
  const std::string& old = *profile.text;
  // Keeps the old first line, such as "\nexif\n"; rawProfileBytes has read this text, so the
  // newline after the name is there.
  std::string text = old.substr(0, old.find('\n', 1) + 1);
  char length[24];
  // The length counts the header as well and is padded to eight places: 1234 is written with four
  // spaces before it.
  std::snprintf(length, sizeof length, "%8zu\n", bytes->size());
  text += length;
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes->size(); ++i) {
    text += kDigits[(*bytes)[i] >> 4];
    text += kDigits[(*bytes)[i] & 15];
    // 40 bytes give a line of 72 digits and one of 8. The last line gets its newline here too, and
    // just one when it is full.
    if (i % 36 == 35 || i + 1 == bytes->size()) text += '\n';
  }
  Data data(chunk.data.begin(), chunk.data.begin() + static_cast<std::ptrdiff_t>(profile.textAt));
  if (!profile.compressed) {
    data.insert(data.end(), text.begin(), text.end());
  } else {
    // size goes in as the room there is, enough for the worst case, and comes back as the length
    // written, so only that much of packed is used.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    Data packed(size);
    if (compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), static_cast<uLong>(text.size()),
                  Z_BEST_COMPRESSION) != Z_OK)
      return false;
    data.insert(data.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(size));
  }
  chunk.data = std::move(data);
  return true;
}

}  // namespace ImagePlaces
