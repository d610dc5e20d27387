// A HEIF file's primary-image facts read from its boxes alone: the 'meta' box at the file's start and
// the metadata items it locates, each read where it lies. The coded picture is never read, and the
// codec library is not loaded: opening a file with it copies the data of every item (each tile of
// a gridded photo among them) only to keep what describes the primary image.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/imageio/CodecSupport.h"
#include "platform/imageio/ImageCodec.h"

namespace ImageCodec {

using detail::exifOfItem;
using detail::readAt;

namespace {

// The 'meta' box is read whole with everything before it; a head larger than this (a 'meta' box
// after the media data, or one of unusual size) is left to the library.
constexpr uint64_t kLargestHead = 4u << 20;
constexpr size_t kLargestExif = 64u << 20;  // as the library-backed reading takes them
constexpr size_t kLargestXmp = 16u << 20;
constexpr int kXmpCandidates = 8;
constexpr uint64_t kLargestItemData = 512u << 20;  // the library's own limit

// Big-endian reads within a span that say false once past its end.
struct Cursor {
  std::span<const uint8_t> data;
  size_t at = 0, end = 0;
  bool ok = true;

  uint64_t number(size_t bytes) {
    if (!ok || bytes > 8 || at + bytes > end) {
      ok = false;
      return 0;
    }
    uint64_t v = 0;
    for (size_t i = 0; i < bytes; ++i) v = v << 8 | data[at + i];
    at += bytes;
    return v;
  }
  std::string text() {
    size_t stop = at;
    while (stop < end && data[stop] != 0) ++stop;
    if (stop >= end) {
      ok = false;
      return {};
    }
    std::string s(reinterpret_cast<const char*>(&data[at]), stop - at);
    at = stop + 1;
    return s;
  }
};

struct HeadBox {
  std::string type;
  size_t content = 0, end = 0;
};

// The boxes within [from, limit); false when one of them does not fit.
bool childBoxes(std::span<const uint8_t> data, size_t from, size_t limit, std::vector<HeadBox>& boxes) {
  for (size_t at = from; at < limit;) {
    if (limit - at < 8) return false;
    Cursor c{data, at, limit};
    uint64_t size = c.number(4);
    std::string type(reinterpret_cast<const char*>(&data[at + 4]), 4);
    c.at += 4;
    if (size == 1) size = c.number(8);
    else if (size == 0) size = limit - at;
    if (!c.ok || size < c.at - at || size > limit - at) return false;
    boxes.push_back({type, c.at, at + size_t(size)});
    at += size_t(size);
  }
  return true;
}

const HeadBox* find(const std::vector<HeadBox>& boxes, const char* type) {
  for (const HeadBox& b : boxes)
    if (b.type == type) return &b;
  return nullptr;
}

struct Extent {
  uint64_t offset = 0, length = 0;
};
struct Item {
  std::string type, contentType;
  bool encoded = false;  // a content encoding the reading does not undo
  bool located = false;
  int method = 0;
  std::vector<Extent> extents;
  std::vector<size_t> properties;  // indexes into the property boxes, from 1
};

struct Meta {
  std::map<uint32_t, Item> items;
  std::vector<uint32_t> order;  // the items as 'iinf' lists them
  std::vector<HeadBox> properties{HeadBox{}};
  std::multimap<uint32_t, std::pair<std::string, std::vector<uint32_t>>> references;  // by the referring item
  uint32_t primary = 0;
  const HeadBox* idat = nullptr;
};

bool readItemInfo(std::span<const uint8_t> data, const HeadBox& iinf, Meta& meta) {
  Cursor c{data, iinf.content, iinf.end};
  uint8_t version = uint8_t(c.number(1));
  c.number(3);
  c.number(version == 0 ? 2 : 4);
  std::vector<HeadBox> entries;
  if (!c.ok || !childBoxes(data, c.at, iinf.end, entries)) return false;
  for (const HeadBox& infe : entries) {
    if (infe.type != "infe") continue;
    Cursor e{data, infe.content, infe.end};
    uint8_t v = uint8_t(e.number(1));
    e.number(3);
    if (v < 2) return false;
    uint32_t id = uint32_t(e.number(v == 2 ? 2 : 4));
    e.number(2);  // protection index
    Item item;
    if (!e.ok || e.at + 4 > infe.end) return false;
    item.type.assign(reinterpret_cast<const char*>(&data[e.at]), 4);
    e.at += 4;
    e.text();  // item name
    if (item.type == "mime" && e.ok) {
      item.contentType = e.text();
      item.encoded = e.at < infe.end && data[e.at] != 0;
    }
    if (!e.ok || meta.items.count(id)) return false;
    meta.order.push_back(id);
    meta.items.emplace(id, std::move(item));
  }
  return true;
}

bool readLocations(std::span<const uint8_t> data, const HeadBox& iloc, Meta& meta) {
  Cursor c{data, iloc.content, iloc.end};
  uint8_t version = uint8_t(c.number(1));
  c.number(3);
  uint8_t sizes = uint8_t(c.number(1)), more = uint8_t(c.number(1));
  size_t offsetSize = sizes >> 4, lengthSize = sizes & 15, baseSize = more >> 4;
  size_t indexSize = version >= 1 ? more & 15 : 0;
  if (version > 2) return false;
  uint64_t count = c.number(version < 2 ? 2 : 4);
  for (uint64_t i = 0; i < count && c.ok; ++i) {
    uint32_t id = uint32_t(c.number(version < 2 ? 2 : 4));
    int method = version >= 1 ? int(c.number(2) & 15) : 0;
    uint64_t reference = c.number(2);
    uint64_t base = c.number(baseSize);
    uint64_t extents = c.number(2);
    Item* item = meta.items.count(id) ? &meta.items[id] : nullptr;
    if (item) {
      item->located = true;
      item->method = reference == 0 ? method : -1;
    }
    for (uint64_t k = 0; k < extents && c.ok; ++k) {
      c.number(indexSize);
      Extent extent{base + c.number(offsetSize), c.number(lengthSize)};
      if (item) item->extents.push_back(extent);
    }
  }
  return c.ok;
}

bool readProperties(std::span<const uint8_t> data, const HeadBox& iprp, Meta& meta) {
  std::vector<HeadBox> inside;
  if (!childBoxes(data, iprp.content, iprp.end, inside)) return false;
  const HeadBox* ipco = find(inside, "ipco");
  if (!ipco || !childBoxes(data, ipco->content, ipco->end, meta.properties)) return false;
  for (const HeadBox& ipma : inside) {
    if (ipma.type != "ipma") continue;
    Cursor c{data, ipma.content, ipma.end};
    uint8_t version = uint8_t(c.number(1));
    bool wide = c.number(3) & 1;
    uint64_t entries = c.number(4);
    for (uint64_t i = 0; i < entries && c.ok; ++i) {
      uint32_t id = uint32_t(c.number(version < 1 ? 2 : 4));
      uint64_t count = c.number(1);
      for (uint64_t k = 0; k < count && c.ok; ++k) {
        size_t index = size_t(c.number(wide ? 2 : 1) & (wide ? 0x7FFF : 0x7F));
        if (index >= meta.properties.size()) return false;
        if (meta.items.count(id)) meta.items[id].properties.push_back(index);
      }
    }
    if (!c.ok) return false;
  }
  return true;
}

bool readReferences(std::span<const uint8_t> data, const HeadBox& iref, Meta& meta) {
  Cursor c{data, iref.content, iref.end};
  uint8_t version = uint8_t(c.number(1));
  c.number(3);
  std::vector<HeadBox> kinds;
  if (!c.ok || !childBoxes(data, c.at, iref.end, kinds)) return false;
  size_t idSize = version == 0 ? 2 : 4;
  for (const HeadBox& kind : kinds) {
    Cursor r{data, kind.content, kind.end};
    uint32_t from = uint32_t(r.number(idSize));
    std::vector<uint32_t> to(size_t(r.number(2)));
    for (auto& id : to) id = uint32_t(r.number(idSize));
    if (!r.ok) return false;
    meta.references.emplace(from, std::make_pair(kind.type, std::move(to)));
  }
  return true;
}

// An item's bytes: its extents in the file or in the 'idat' box.
std::optional<Data> itemData(int fd, uint64_t fileSize, std::span<const uint8_t> head, const Meta& meta,
                             const Item& item, size_t largest) {
  if (!item.located || item.encoded || (item.method != 0 && item.method != 1)) return std::nullopt;
  uint64_t total = 0;
  for (const Extent& e : item.extents) total += e.length;
  if (item.extents.empty() || total > largest) return std::nullopt;
  Data out(static_cast<size_t>(total));
  size_t at = 0;
  for (const Extent& e : item.extents) {
    if (e.length == 0) return std::nullopt;  // "to the end": left to the library
    if (item.method == 0) {
      if (e.offset > fileSize || e.length > fileSize - e.offset || !readAt(fd, e.offset, &out[at], size_t(e.length)))
        return std::nullopt;
    } else {
      if (!meta.idat || e.offset > meta.idat->end - meta.idat->content ||
          e.length > meta.idat->end - meta.idat->content - e.offset)
        return std::nullopt;
      std::memcpy(&out[at], &head[meta.idat->content + size_t(e.offset)], size_t(e.length));
    }
    at += size_t(e.length);
  }
  return out;
}

bool hasProperty(const Meta& meta, const Item& item, const char* type) {
  for (size_t index : item.properties)
    if (meta.properties[index].type == type) return true;
  return false;
}

// The property boxes hold what the library takes from them, within the sizes it allows.
bool propertiesWellFormed(std::span<const uint8_t> data, const Meta& meta) {
  constexpr uint64_t kLargestSide = 32768;
  for (const HeadBox& p : meta.properties) {
    size_t size = p.end - p.content;
    if (p.type == "ispe") {
      Cursor c{data, p.content + 4, p.end};
      uint64_t width = c.number(4), height = c.number(4);
      if (!c.ok || width > kLargestSide || height > kLargestSide) return false;
    } else if ((p.type == "irot" && size < 1) || (p.type == "imir" && size < 1)) {
      return false;
    } else if (p.type == "hvcC") {
      // The decoder set-up: 22 bytes, then arrays of parameter sets.
      Cursor c{data, p.content + 22, p.end};
      uint64_t arrays = c.number(1);
      for (uint64_t i = 0; i < arrays && c.ok; ++i) {
        c.number(1);
        uint64_t units = c.number(2);
        for (uint64_t k = 0; k < units && c.ok; ++k) c.at += size_t(c.number(2));
        c.ok = c.ok && c.at <= p.end;
      }
      if (!c.ok) return false;
    } else if (p.type == "colr") {
      Cursor c{data, p.content, p.end};
      uint64_t kind = c.number(4);
      if (kind == 0x6E636C78) c.number(7);                              // 'nclx': primaries, transfer, matrix, range
      else if (kind != 0x70726F66 && kind != 0x72494343) return false;  // 'prof', 'rICC'
      if (!c.ok) return false;
    } else if (p.type == "pixi") {
      Cursor c{data, p.content + 4, p.end};  // a byte of bits for each channel
      size_t channels = size_t(c.number(1));
      if (!c.ok || channels > p.end - c.at) return false;
    }
  }
  return true;
}

bool isImage(const Meta& meta, uint32_t id) {
  auto found = meta.items.find(id);
  if (found == meta.items.end()) return false;
  const std::string& type = found->second.type;
  return type == "hvc1" || type == "grid" || type == "iden" || type == "iovl" || type == "av01";
}

// The primary image's size as the library reports it: its 'ispe', turned by a quarter turn. False for
// what the library would judge otherwise (a crop, a missing size or decoder setup).
bool primarySize(std::span<const uint8_t> data, const Meta& meta, const Item& primary, HeifInfo& info) {
  bool haveSize = false, haveSetup = primary.type != "hvc1";
  int turns = 0;
  for (size_t index : primary.properties) {
    const HeadBox& p = meta.properties[index];
    if (p.type == "ispe") {
      Cursor c{data, p.content + 4, p.end};
      info.width = int(c.number(4));
      info.height = int(c.number(4));
      haveSize = c.ok && info.width > 0 && info.height > 0;
    } else if (p.type == "irot") {
      if (p.content >= p.end) return false;
      turns = data[p.content] & 3;
    } else if (p.type == "clap") {
      return false;
    } else if (p.type == "hvcC") {
      haveSetup = true;
    }
  }
  if (turns % 2 == 1) std::swap(info.width, info.height);
  return haveSize && haveSetup;
}

// A 'hdlr' box of a picture, whole as the library reads it: the handler type after the version and
// a reserved word, three more reserved words, then a name ended by a zero byte inside the box.
bool handlerIsPicture(std::span<const uint8_t> data, const HeadBox& hdlr) {
  constexpr size_t kNameAt = 24;
  if (hdlr.content + kNameAt >= hdlr.end || std::memcmp(&data[hdlr.content + 8], "pict", 4) != 0) return false;
  return std::memchr(&data[hdlr.content + kNameAt], 0, hdlr.end - hdlr.content - kNameAt) != nullptr;
}

// The boxes that hold further boxes nest whole, as the library's reading of the 'meta' box needs.
bool containersWellFormed(std::span<const uint8_t> data, const std::vector<HeadBox>& inside) {
  for (const HeadBox& box : inside) {
    if (box.type != "dinf") continue;
    std::vector<HeadBox> references, entries;
    if (!childBoxes(data, box.content, box.end, references)) return false;
    for (const HeadBox& dref : references)
      if (dref.type == "dref" &&
          (dref.content + 8 > dref.end || !childBoxes(data, dref.content + 8, dref.end, entries)))
        return false;
  }
  return true;
}

}  // namespace

bool readHeifInfoFromFile(int fd, uint64_t size, HeifInfo& info) {
  // The top-level boxes up to 'meta', from their headers alone.
  uint64_t at = 0, metaEnd = 0, headerSize = 8;
  for (int boxes = 0; boxes < 16 && at + 8 <= size && metaEnd == 0; ++boxes) {
    uint8_t header[16];
    if (!readAt(fd, at, header, 8)) return false;
    uint64_t boxSize = uint64_t(header[0]) << 24 | uint64_t(header[1]) << 16 | uint64_t(header[2]) << 8 | header[3];
    headerSize = 8;
    if (boxSize == 1) {
      if (at + 16 > size || !readAt(fd, at + 8, header + 8, 8)) return false;
      boxSize = 0;
      for (int i = 8; i < 16; ++i) boxSize = boxSize << 8 | header[i];
      headerSize = 16;
    }
    if (boxSize < 8 || boxSize > size - at) return false;
    if (std::memcmp(header + 4, "meta", 4) == 0) metaEnd = at + boxSize;
    else at += boxSize;
  }
  if (metaEnd == 0 || metaEnd > kLargestHead) return false;
  Data head(static_cast<size_t>(metaEnd));
  if (!readAt(fd, 0, head.data(), head.size()) || std::memcmp(&head[4], "ftyp", 4) != 0) return false;
  std::span<const uint8_t> data(head);

  std::vector<HeadBox> inside;
  const size_t metaContent = size_t(at + headerSize + 4);  // after the version and flags
  if (metaContent > metaEnd || !childBoxes(data, metaContent, size_t(metaEnd), inside)) return false;
  const HeadBox *hdlr = find(inside, "hdlr"), *pitm = find(inside, "pitm"), *iinf = find(inside, "iinf"),
                *iloc = find(inside, "iloc"), *iprp = find(inside, "iprp"), *iref = find(inside, "iref");
  Meta meta;
  meta.idat = find(inside, "idat");
  if (!hdlr || !handlerIsPicture(data, *hdlr) || !pitm || !iinf || !iloc || !iprp) return false;
  Cursor p{data, pitm->content, pitm->end};
  uint8_t pitmVersion = uint8_t(p.number(1));
  p.number(3);
  meta.primary = uint32_t(p.number(pitmVersion == 0 ? 2 : 4));
  if (!p.ok || !readItemInfo(data, *iinf, meta) || !readLocations(data, *iloc, meta) ||
      !readProperties(data, *iprp, meta) || !propertiesWellFormed(data, meta) ||
      (iref && !readReferences(data, *iref, meta)) || !containersWellFormed(data, inside))
    return false;
  // What the library refuses as it opens a file, which reads every item's data: an image without
  // properties, an item without data or with data outside the file or its 'idat' box, or more item
  // data than it allows itself to hold.
  uint64_t itemBytes = 0;
  for (const auto& [id, item] : meta.items) {
    if (isImage(meta, id) && item.properties.empty()) return false;
    if (item.type == "hvc1" && !hasProperty(meta, item, "hvcC")) return false;
    if (!item.located || item.extents.empty() || (item.method != 0 && item.method != 1)) return false;
    uint64_t room = item.method == 0 ? size : (meta.idat ? meta.idat->end - meta.idat->content : 0);
    for (const Extent& e : item.extents) {
      if (e.offset > room || e.length > room - e.offset) return false;
      itemBytes += e.length;
    }
  }
  if (itemBytes > kLargestItemData) return false;
  auto primary = meta.items.find(meta.primary);
  if (primary == meta.items.end() || (primary->second.type != "hvc1" && primary->second.type != "grid") ||
      !primarySize(data, meta, primary->second, info))
    return false;

  info.hasAlpha = false;
  info.transformed = heifHasTransformation(data);
  info.exif.clear();
  info.xmp.clear();
  int xmpCandidates = 0;
  bool exifSeen = false;  // only the first Exif item counts, whatever it holds
  for (uint32_t id : meta.order) {
    const Item& item = meta.items[id];
    auto [first, last] = meta.references.equal_range(id);
    bool describesPrimary = false;
    for (auto it = first; it != last; ++it) {
      const auto& [kind, to] = it->second;
      if (kind == "cdsc" || kind == "auxl") {
        // The library refuses a description or an auxiliary image that names other than one image.
        if (to.size() != 1 || !isImage(meta, to[0])) return false;
        if (to[0] != meta.primary) continue;
        // An auxiliary image of the primary one (alpha, depth) is the library's to judge.
        if (kind == "auxl") return false;
        describesPrimary = true;
      }
    }
    bool exif = item.type == "Exif", mime = item.type == "mime";
    if (!describesPrimary || !(exif || mime)) continue;
    if (exif && !std::exchange(exifSeen, true)) {
      auto block = itemData(fd, size, data, meta, item, kLargestExif - 1);
      if (!block) return false;
      if (block->size() > 4) info.exif = exifOfItem(*block);
    } else if (mime && xmpCandidates++ < kXmpCandidates && info.xmp.empty() &&
               item.contentType == "application/rdf+xml") {
      auto packet = itemData(fd, size, data, meta, item, kLargestXmp - 1);
      if (!packet) return false;
      info.xmp.assign(packet->begin(), packet->end());
    }
  }
  return true;
}

}  // namespace ImageCodec
