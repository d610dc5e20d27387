// The place taken out of a JPEG's places beyond its first Exif block and XMP packet, which the
// metadata rewrite edits: the Photoshop resources' Exif and XMP, the extended XMP, the Exif of every
// further picture of a multi-picture file, and what readers take for Exif or XMP in APP1 segments
// of other headers (ImagePlaces.h lists them all).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <string_view>

#include "platform/imageio/ImagePlaces.h"
#include "platform/imageio/JpegFile.h"
#include "platform/imageio/XmpPlace.h"
#include "platform/security/CommonDigest.h"

namespace JpegFile {
namespace {

constexpr uint8_t kExtendedXmpMarker = 0xE1, kPhotoshopMarker = 0xED;
constexpr uint16_t kExifResource = 0x0422, kXmpResource = 0x0424;
constexpr size_t kGuidSize = 32;

// An Exif block without its place, a header ("Exif\0\0") before its TIFF structure kept.
bool clearExifPlace(Data& data) {
  const size_t header = data.size() >= 6 && std::memcmp(data.data(), "Exif\0\0", 6) == 0 ? 6 : 0;
  Data tiff(data.begin() + static_cast<std::ptrdiff_t>(header), data.end());
  if (!ImagePlaces::clearPlaceOfExif(tiff)) return false;
  std::copy(tiff.begin(), tiff.end(), data.begin() + static_cast<std::ptrdiff_t>(header));
  return true;
}

// The segments of kind in source replaced by the new ones, put where the first of them was.
void replaceSegments(Parsed& source, SegmentKind kind, std::vector<Segment> replacement) {
  auto first = std::find_if(source.metadata.begin(), source.metadata.end(),
                            [kind](const Segment& s) { return kindOf(s) == kind; });
  const auto at = first - source.metadata.begin();
  std::erase_if(source.metadata, [kind](const Segment& s) { return kindOf(s) == kind; });
  source.metadata.insert(source.metadata.begin() + at, std::make_move_iterator(replacement.begin()),
                         std::make_move_iterator(replacement.end()));
}

// The Photoshop resources with their Exif and XMP resources' place taken out; every other resource,
// and what follows the last one read, as it was.
void removeFromResources(Parsed& source) {
  const Data irb = photoshopResourcesOf(source);
  Data edited;
  bool changed = false;
  const std::vector<Resource> all = resources(irb);
  for (const Resource& r : all) {
    Data data(irb.begin() + static_cast<std::ptrdiff_t>(r.dataStart),
              irb.begin() + static_cast<std::ptrdiff_t>(r.dataStart + r.dataSize));
    bool mine = false;
    if (r.id == kExifResource) mine = clearExifPlace(data);
    if (r.id == kXmpResource) {
      std::string without, ignored;
      bool removed = false;
      if (XmpPlace::removePlace(std::string(data.begin(), data.end()), without, &removed, &ignored) && removed) {
        data.assign(without.begin(), without.end());
        mine = true;
      }
    }
    changed = changed || mine;
    // The resource's signature, number and name as they were, then its size and data, padded to even.
    edited.insert(edited.end(), irb.begin() + static_cast<std::ptrdiff_t>(r.start),
                  irb.begin() + static_cast<std::ptrdiff_t>(r.dataStart - 4));
    putBe32(edited, uint32_t(data.size()));
    edited.insert(edited.end(), data.begin(), data.end());
    if (data.size() % 2) edited.push_back(0);
  }
  if (!changed) return;
  if (!all.empty()) edited.insert(edited.end(), irb.begin() + static_cast<std::ptrdiff_t>(all.back().end), irb.end());
  const size_t header = headerSize(SegmentKind::photoshop);
  const size_t room = kMaxPayload - header;
  std::vector<Segment> segments;
  for (size_t at = 0; at < edited.size(); at += room) {
    Segment& s = segments.emplace_back();
    s.marker = kPhotoshopMarker;
    s.payload = segmentHeader(SegmentKind::photoshop);
    s.payload.insert(s.payload.end(), edited.begin() + static_cast<std::ptrdiff_t>(at),
                     edited.begin() + static_cast<std::ptrdiff_t>(std::min(edited.size(), at + room)));
  }
  replaceSegments(source, SegmentKind::photoshop, std::move(segments));
}

// The extended XMP without its place, under its new digest, which the main packet names in place of
// the old one. One whose chunks do not make a whole packet, a second one, or one that cannot be read
// stays as it is (the read-back names it).
void removeFromExtendedXmp(Parsed& source, ImageMetadata::Rewrite& rewrite) {
  const size_t header = headerSize(SegmentKind::extendedXmp);
  const std::vector<ExtendedXmp> packets = extendedXmpOf(source);
  if (packets.size() != 1 || !packets[0].whole) return;
  const std::string& guid = packets[0].guid;
  const std::string& text = packets[0].text;
  std::string without, ignored;
  bool removed = false;
  if (!XmpPlace::removePlace(text, without, &removed, &ignored) || !removed) return;
  const Data digest = Digest::md5(Data(without.begin(), without.end()));
  std::string newGuid;
  for (uint8_t byte : digest) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", byte);
    newGuid += hex;
  }
  const size_t room = kMaxPayload - header - kGuidSize - 8;
  std::vector<Segment> segments;
  for (size_t at = 0; at < without.size(); at += room) {
    Segment& s = segments.emplace_back();
    s.marker = kExtendedXmpMarker;
    s.payload = segmentHeader(SegmentKind::extendedXmp);
    s.payload.insert(s.payload.end(), newGuid.begin(), newGuid.end());
    putBe32(s.payload, uint32_t(without.size()));
    putBe32(s.payload, uint32_t(at));
    s.payload.insert(s.payload.end(), without.begin() + static_cast<std::ptrdiff_t>(at),
                     without.begin() + static_cast<std::ptrdiff_t>(std::min(without.size(), at + room)));
  }
  replaceSegments(source, SegmentKind::extendedXmp, std::move(segments));
  // The main packet names its extension by the digest (xmpNote:HasExtendedXMP).
  auto rename = [&](auto& text) {
    const std::string old = guid;
    for (auto at = std::search(text.begin(), text.end(), old.begin(), old.end()); at != text.end();
         at = std::search(at + kGuidSize, text.end(), old.begin(), old.end()))
      std::copy(newGuid.begin(), newGuid.end(), at);
  };
  if (rewrite.xmpChanged) rename(rewrite.blocks.xmp);
  for (Segment& s : source.metadata)
    if (kindOf(s) == SegmentKind::xmp) rename(s.payload);
}

// Every further picture's Exif without its place, cleared where it lies in the trailer so that the
// multi-picture index's sizes and offsets hold.
void removeFromFurtherPictures(const Data& file, Parsed& source) {
  auto further = furtherPicturesOf(file, source);
  if (!further) return;
  for (const auto& [from, to] : *further) {
    if (from < source.pictureEnd) continue;
    Data picture(file.begin() + static_cast<std::ptrdiff_t>(from), file.begin() + static_cast<std::ptrdiff_t>(to));
    Parsed parsed;
    std::string ignored;
    if (!parse(picture, parsed, &ignored)) continue;
    for (size_t i = 0; i < parsed.metadata.size(); ++i) {
      const Segment& s = parsed.metadata[i];
      // An Exif block over several segments is left to the read-back, which names it.
      if (kindOf(s) != SegmentKind::exif || exifRunOf(parsed.metadata, i) != 1) continue;
      Data block = s.payload;
      if (!clearExifPlace(block)) continue;
      const size_t at = from - source.pictureEnd + s.offset + 4;
      std::copy(block.begin(), block.end(), source.trailer.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
}

// The place taken out of every Exif block and XMP packet under a header of another form than the
// standard one (looseBlockOf): the Exif cleared where it lies, the packet written anew after the
// segment's own header. One that cannot be read stays as it is (the read-back names it).
void removeFromLooseBlocks(Parsed& source) {
  for (Segment& s : source.metadata) {
    const std::optional<LooseBlock> loose = looseBlockOf(s);
    if (!loose) continue;
    if (loose->kind == SegmentKind::exif) {
      Data tiff(s.payload.begin() + static_cast<std::ptrdiff_t>(loose->at), s.payload.end());
      if (ImagePlaces::clearPlaceOfExif(tiff))
        std::copy(tiff.begin(), tiff.end(), s.payload.begin() + static_cast<std::ptrdiff_t>(loose->at));
      continue;
    }
    std::string without, ignored;
    bool removed = false;
    const std::string packet(s.payload.begin() + static_cast<std::ptrdiff_t>(loose->at), s.payload.end());
    if (!XmpPlace::removePlace(packet, without, &removed, &ignored) || !removed) continue;
    s.payload.resize(loose->at);
    s.payload.insert(s.payload.end(), without.begin(), without.end());
  }
}

}  // namespace

std::optional<LooseBlock> looseBlockOf(const Segment& s) {
  if (s.marker != kExtendedXmpMarker || kindOf(s) != SegmentKind::other) return std::nullopt;
  const Data& p = s.payload;
  for (size_t skip = 0; skip <= 4 && skip + 10 <= p.size(); ++skip) {
    bool exif = p[skip + 4] == 0;
    for (size_t i = 0; i < 4 && exif; ++i) exif = std::tolower(p[skip + i]) == "exif"[i];
    const uint8_t* tiff = &p[skip + 6];
    if (exif && (std::memcmp(tiff, "II*\0", 4) == 0 || std::memcmp(tiff, "MM\0*", 4) == 0))
      return LooseBlock{SegmentKind::exif, skip + 6};
  }
  size_t at = p.size();
  for (std::string_view start : {"<?xpacket", "<x:xmpmeta", "<x:xapmeta", "<rdf:RDF"})
    at = std::min(at, size_t(std::search(p.begin(), p.end(), start.begin(), start.end()) - p.begin()));
  if (at == p.size()) return std::nullopt;
  return LooseBlock{SegmentKind::xmp, at};
}

std::vector<ExtendedXmp> extendedXmpOf(const Parsed& parsed) {
  struct Chunk {
    size_t offset;
    const Segment* segment;
  };
  struct Collected {
    std::string guid;
    uint32_t length = 0;
    bool agreed = true;  // every chunk gives the same length
    std::vector<Chunk> chunks;
  };
  const size_t header = headerSize(SegmentKind::extendedXmp);
  std::vector<Collected> collected;
  std::map<std::string, size_t> byGuid;  // where each GUID's packet is in collected
  for (const Segment& s : parsed.metadata) {
    if (kindOf(s) != SegmentKind::extendedXmp) continue;
    const Data& p = s.payload;
    const bool complete = p.size() >= header + kGuidSize + 8;
    std::string guid = complete ? std::string(p.begin() + static_cast<std::ptrdiff_t>(header),
                                              p.begin() + static_cast<std::ptrdiff_t>(header + kGuidSize))
                                : std::string();
    auto [known, added] = byGuid.emplace(guid, collected.size());
    if (added) {
      Collected& c = collected.emplace_back();
      c.guid = guid;
      if (complete) c.length = be32(&p[header + kGuidSize]);
    }
    auto it = collected.begin() + static_cast<std::ptrdiff_t>(known->second);
    if (!complete) {
      it->agreed = false;
      continue;
    }
    it->agreed = it->agreed && be32(&p[header + kGuidSize]) == it->length;
    it->chunks.push_back({be32(&p[header + kGuidSize + 4]), &s});
  }
  std::vector<ExtendedXmp> packets;
  for (Collected& c : collected) {
    ExtendedXmp& packet = packets.emplace_back();
    packet.guid = c.guid;
    // The chunks must cover the packet's length end to end, each once: the text is no larger than
    // they are, whatever length a damaged chunk claims.
    std::stable_sort(c.chunks.begin(), c.chunks.end(),
                     [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
    size_t all = 0;
    bool joined = true;
    for (const Chunk& chunk : c.chunks) {
      const Data& p = chunk.segment->payload;
      all += p.size() - header - kGuidSize - 8;
      joined = joined && chunk.offset == packet.text.size();
      if (joined) packet.text.append(p.begin() + static_cast<std::ptrdiff_t>(header + kGuidSize + 8), p.end());
    }
    packet.whole = c.agreed && joined && !c.chunks.empty() && all == c.length;
  }
  return packets;
}

void removeOtherPlaces(const Data& file, Parsed& source, ImageMetadata::Rewrite& rewrite) {
  removeFromResources(source);
  removeFromLooseBlocks(source);
  removeFromExtendedXmp(source, rewrite);
  removeFromFurtherPictures(file, source);
}

}  // namespace JpegFile
