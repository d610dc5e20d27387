// Bounded parsing and building of the QuickTime metadata atoms; every length is checked against its
// container before it is used, so damaged files give fewer items, never a crash.
#include "platform/avfoundation/QuickTimeMetadataBoxes.h"

#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <unistd.h>

#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/foundation/CompilerQuirks.h"
#include "platform/foundation/Text.h"

namespace QuickTimeMetadataBoxes {
namespace {

// Taking an array of exactly five characters means a literal that is not four letters long fails
// to compile. Each byte passes through unsigned char first, so a byte of 0x80 or above cannot
// spread its sign into the higher bytes. "moov" becomes 0x6D6F6F76, the value be32 reads from the
// same four bytes in a file.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[2])) << 8) | static_cast<unsigned char>(s[3]);
}

constexpr uint32_t kMoov = fourcc("moov"), kUdta = fourcc("udta"), kMeta = fourcc("meta"), kHdlr = fourcc("hdlr"),
                   kKeys = fourcc("keys"), kIlst = fourcc("ilst"), kData = fourcc("data"), kMdta = fourcc("mdta"),
                   kMdir = fourcc("mdir"), kFree = fourcc("free"), kSkip = fourcc("skip"), kAppl = fourcc("appl");
// Each letter is stored as its code minus 0x60: u is 21, n is 14 and d is 4, so 21 * 1024 + 14 *
// 32 + 4 = 21956 = 0x55C4.
constexpr uint16_t kUndeterminedLanguage = 0x55C4;  // "und" packed as three 5-bit letters

// The big-endian readers do no bounds check: the caller must already know that 4, 2 or 8 bytes lie
// at p.
uint32_t be32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint64_t be64(const uint8_t* p) { return (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4); }

// A view into a buffer held elsewhere, not a copy: the movie atom's payload must outlive it and
// must not be resized while one is in use. The size leaves out the header, unlike TopAtom::size,
// which includes it.
struct Atom {
  uint32_t type;
  const uint8_t* payload;
  size_t size;
};

// The child atoms of a container payload; stops at the first header that does not fit.
std::vector<Atom> children(const uint8_t* data, size_t size) {
  std::vector<Atom> out;
  size_t offset = 0;
  // The offset never passes size, because each atom is checked against the bytes left before it is
  // added, so this unsigned subtraction cannot wrap. A tail of fewer than 8 bytes, such as a
  // 4-byte zero ending a user-data list, just ends the walk.
  while (size - offset >= 8) {
    uint64_t atomSize = be32(data + offset);
    uint32_t type = be32(data + offset + 4);
    size_t header = 8;
    // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes the
    // header 16 bytes long. A size of 0 means that the atom runs to the end of its container.
    if (atomSize == 1) {
      if (size - offset < 16) break;
      atomSize = be64(data + offset + 8);
      header = 16;
    } else if (atomSize == 0) {
      atomSize = size - offset;
    }
    // The lower bound matters as much as the upper one: a size below the header would make the
    // payload size wrap, and could keep the loop from moving forward.
    if (atomSize < header || atomSize > size - offset) break;
    out.push_back(Atom{type, data + offset + header, static_cast<size_t>(atomSize - header)});
    offset += static_cast<size_t>(atomSize);
  }
  return out;
}

std::string latin1OrUTF8(const uint8_t* p, size_t n) {
  std::string text(reinterpret_cast<const char*>(p), n);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  // Bytes that are not valid UTF-8 are taken as Latin-1, where each byte is its own code point. A
  // lone 0xE9 becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9, so the result is valid UTF-8 either
  // way.
  if (Text::isValidUTF8(text)) return text;
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) out += static_cast<char>(c);
    else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The value of a "data" atom payload: well-known type, locale, bytes.
Value decodeData(const uint8_t* p, size_t n) {
  // Too short for the type and locale words, so the bytes are kept raw. The value is not null, and
  // the item still appears in the list.
  if (n < 8) return Value(Data(p, p + n));
  uint32_t type = be32(p) & 0xFFFFFF;
  const uint8_t* bytes = p + 8;
  size_t count = n - 8;
  switch (type) {
    case 1: return Value(latin1OrUTF8(bytes, count));
    case 2: {
      std::u16string units;
      // The units are big-endian, and an odd last byte is dropped, since the loop needs two bytes
      // for each unit.
      for (size_t i = 0; i + 1 < count; i += 2) units.push_back(static_cast<char16_t>(be16(bytes + i)));
      return Value(Text::fromUTF16(units));
    }
    case 21:
    case 22: {
      // An empty number, or one wider than 64 bits, leaves the switch and is returned as raw
      // bytes. The float cases do the same when their length is not exactly 4 or 8.
      if (count == 0 || count > 8) break;
      uint64_t raw = 0;
      for (size_t i = 0; i < count; ++i) raw = (raw << 8) | bytes[i];
      // Sign extension for short signed integers: the single byte FE gives raw 0xFE, and setting
      // all bits from bit 8 up makes it -2. Eight bytes need none, and a shift by 64 would be
      // undefined.
      if (type == 21 && (bytes[0] & 0x80) && count < 8) raw |= ~uint64_t{0} << (count * 8);
      if (type == 22) return Value(static_cast<unsigned long long>(raw));
      return Value(static_cast<long long>(raw));
    }
    case 23:
      if (count == 4) {
        uint32_t raw = be32(bytes);
        float f;
        std::memcpy(&f, &raw, 4);
        return Value(f);
      }
      break;
    case 24:
      if (count == 8) {
        uint64_t raw = be64(bytes);
        double d;
        std::memcpy(&d, &raw, 8);
        return Value(d);
      }
      break;
    default: break;
  }
  return Value(Data(bytes, bytes + count));
}

// The first "data" child of an item atom, decoded; null when there is none.
Value itemValue(const Atom& item) {
  // A data child that decodes to raw bytes still counts as a value; null is left for an item with
  // no data child, and readMeta skips such items.
  for (const auto& child : children(item.payload, item.size))
    if (child.type == kData) return decodeData(child.payload, child.size);
  return Value();
}

// A user-data ©-atom: [length][language][text], or a "data" atom as iTunes-style writers put there.
Value userDataText(const Atom& atom) {
  // In the iTunes style the payload starts with a child atom, so its type sits at byte 4. Sixteen
  // bytes are the least that hold that atom's header plus the type and locale words.
  if (atom.size >= 16 && be32(atom.payload + 4) == kData) {
    Value v = itemValue(atom);
    if (!v.isNull()) return v;
  }
  if (atom.size >= 4) {
    // The length counts the text alone, without the 4 bytes of length and language before it. Only
    // the first string is read. If the length overruns the atom, the whole payload is returned as
    // data, which buildMetadataAtoms writes back unchanged.
    size_t length = be16(atom.payload);
    if (length <= atom.size - 4) return Value(latin1OrUTF8(atom.payload + 4, length));
  }
  return Value(Data(atom.payload, atom.payload + atom.size));
}

// The 3GPP text atoms of user data: version and flags, a packed language, then the text (UTF-8 up to
// a zero, or UTF-16 after a byte-order mark).
bool isThreeGppText(uint32_t type) {
  return type == fourcc("titl") || type == fourcc("dscp") || type == fourcc("cprt") || type == fourcc("perf") ||
         type == fourcc("auth") || type == fourcc("gnre");
}

Value threeGppText(const Atom& atom) {
  // The text starts after 4 bytes of version and flags and 2 of language; an atom shorter than
  // that is kept as raw bytes.
  if (atom.size < 6) return Value(Data(atom.payload, atom.payload + atom.size));
  const uint8_t* p = atom.payload + 6;
  size_t n = atom.size - 6;
  if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
    std::u16string units;
    // Starts past the byte-order mark and ends at a zero unit or at the end of the atom, whichever
    // comes first, so a missing terminator does no harm.
    for (size_t i = 2; i + 1 < n; i += 2) {
      char16_t unit = static_cast<char16_t>(be16(p + i));
      if (unit == 0) break;
      units.push_back(unit);
    }
    return Value(Text::fromUTF16(units));
  }
  // strnlen bounds the search for the zero, so text that fills the atom without a terminator is
  // still read whole.
  return Value(latin1OrUTF8(p, strnlen(reinterpret_cast<const char*>(p), n)));
}

struct MetaBox {
  uint32_t handler = 0;
  std::vector<Atom> atoms;
};

// Tells the two layouts apart by looking for a handler atom as the very first child: without
// version and flags its type is at byte 4. Otherwise 4 bytes are skipped before the children are
// read. A box with no usable handler keeps handler 0, which readMeta ignores.
MetaBox openMeta(const Atom& meta) {
  MetaBox box;
  const uint8_t* p = meta.payload;
  size_t n = meta.size;
  // The QuickTime form has no version and flags; the ISO form has four bytes of them.
  if (!(n >= 8 && be32(p + 4) == kHdlr)) {
    if (n < 4) return box;
    p += 4;
    n -= 4;
  }
  box.atoms = children(p, n);
  for (const auto& atom : box.atoms)
    if (atom.type == kHdlr && atom.size >= 12) box.handler = be32(atom.payload + 8);
  return box;
}

// Each entry is a size that includes its own 8-byte start, a namespace, and the key name; the
// namespace is not looked at. The position in the result matters, as items refer to keys by
// number, so reading stops at a bad entry instead of skipping it and shifting the later ones.
std::vector<std::string> readKeys(const Atom& keys) {
  std::vector<std::string> out;
  if (keys.size < 8) return out;
  uint32_t count = be32(keys.payload + 4);
  size_t offset = 8;
  // The declared count is not trusted alone: the loop also ends when fewer than 8 bytes are left,
  // so a huge count in a short atom costs nothing.
  for (uint32_t i = 0; i < count && keys.size - offset >= 8; ++i) {
    size_t size = be32(keys.payload + offset);
    if (size < 8 || size > keys.size - offset) break;
    out.push_back(latin1OrUTF8(keys.payload + offset + 8, size - 8));
    offset += size;
  }
  return out;
}

// Keeps one group per format, in the order the formats first turn up, with the items of each group
// in file order.
void addItem(std::vector<FormatItems>& out, const char* format, std::shared_ptr<AVMetadataItem> item) {
  for (auto& entry : out)
    if (entry.format == format) {
      entry.items.push_back(std::move(item));
      return;
    }
  out.push_back(FormatItems{format, {std::move(item)}});
}

void readMeta(const Atom& meta, std::vector<FormatItems>& out) {
  MetaBox box = openMeta(meta);
  if (box.handler == kMdta) {
    // The keys are gathered in a pass of their own, so the item list can be resolved even if it
    // comes before the keys atom.
    std::vector<std::string> keys;
    for (const auto& atom : box.atoms)
      if (atom.type == kKeys) keys = readKeys(atom);
    for (const auto& atom : box.atoms) {
      if (atom.type != kIlst) continue;
      for (const auto& item : children(atom.payload, atom.size)) {
        // Here the atom type is no four-character code but a number counted from 1 into the keys:
        // type 1 is keys[0]. Zero, and numbers past the keys that could be read, have no name and
        // are skipped.
        if (item.type == 0 || item.type > keys.size()) continue;
        Value value = itemValue(item);
        if (value.isNull()) continue;
        addItem(
            out, AVMetadataFormatQuickTimeMetadata,
            std::make_shared<AVMetadataItem>(Value(keys[item.type - 1]), AVMetadataKeySpaceQuickTimeMetadata, value));
      }
    }
  } else if (box.handler == kMdir) {
    for (const auto& atom : box.atoms) {
      if (atom.type != kIlst) continue;
      for (const auto& item : children(atom.payload, atom.size)) {
        // In this form the atom type is itself the key. It is widened from unsigned, so a code
        // that starts with 0xA9 stays a positive number.
        Value value = itemValue(item);
        if (value.isNull()) continue;
        addItem(out, AVMetadataFormatiTunesMetadata,
                std::make_shared<AVMetadataItem>(Value(static_cast<long long>(item.type)), AVMetadataKeySpaceiTunes,
                                                 value));
      }
    }
  }
}

// ---- headers a copy takes over ----

constexpr uint32_t kMvhd = fourcc("mvhd"), kTrak = fourcc("trak"), kTkhd = fourcc("tkhd"), kMdia = fourcc("mdia"),
                   kMdhd = fourcc("mdhd"), kMinf = fourcc("minf"), kStbl = fourcc("stbl"), kStsd = fourcc("stsd"),
                   kVide = fourcc("vide");

// Version 0 headers hold 32-bit times at 4 and 8, version 1 headers 64-bit times at 4 and 12.
bool readTimes(const Atom& header, HeaderTimes& times) {
  const uint8_t* p = header.payload;
  // The size test comes before the version byte is read, so an empty header is never touched.
  // Twenty bytes are the end of the second 64-bit time (12 + 8), and twelve the end of the second
  // 32-bit one (8 + 4). On false, times is left as it was.
  if (header.size >= 20 && p[0] == 1) {
    times = {be64(p + 4), be64(p + 12)};
    return true;
  }
  if (header.size >= 12 && p[0] == 0) {
    times = {be32(p + 4), be32(p + 8)};
    return true;
  }
  return false;
}

void writeBe(uint8_t* p, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// The atoms lie in a buffer the caller owns and may change.
uint8_t* bytesOf(const Atom& atom) { return const_cast<uint8_t*>(atom.payload); }

// Writes in the version the target header already has, as a wider form would change the atom's
// size. If either time does not fit 32 bits in a version 0 header, neither is written, so the pair
// is never half replaced.
void writeTimes(const Atom& header, const HeaderTimes& times) {
  uint8_t* p = bytesOf(header);
  if (header.size >= 20 && p[0] == 1) {
    writeBe(p + 4, times.created, 8);
    writeBe(p + 12, times.modified, 8);
  } else if (header.size >= 12 && p[0] == 0 && times.created <= UINT32_MAX && times.modified <= UINT32_MAX) {
    writeBe(p + 4, times.created, 4);
    writeBe(p + 8, times.modified, 4);
  }
}

// A visual sample description holds, after the sample entry's 8 bytes and 34 bytes of picture
// facts, the compressor name in a fixed field of 32 bytes.
constexpr size_t kCompressorNameOffset = 42, kCompressorNameSize = 32;

// A track's header, media header, handler type and sample descriptions.
struct TrackAtoms {
  std::optional<Atom> tkhd, mdhd;
  uint32_t handler = 0;
  std::vector<Atom> sampleDescriptions;
};

std::vector<Atom> sampleDescriptionsOf(const Atom& minf) {
  for (const auto& m : children(minf.payload, minf.size)) {
    if (m.type != kStbl) continue;
    // Returns at the first sample table that has a usable description atom; a track without one
    // gives an empty list, and no compressor names are then read or set.
    for (const auto& s : children(m.payload, m.size))
      if (s.type == kStsd && s.size >= 8) return children(s.payload + 8, s.size - 8);  // after version, flags, count
  }
  return {};
}

// Gathers views only, so headersOf can read through them and patchHeaders can write through them.
// The handler stays 0 for a track that has no readable one, and such tracks are matched with each
// other.
TrackAtoms trackAtoms(const Atom& trak) {
  TrackAtoms t;
  for (const auto& child : children(trak.payload, trak.size)) {
    if (child.type == kTkhd) t.tkhd = child;
    if (child.type != kMdia) continue;
    for (const auto& m : children(child.payload, child.size)) {
      if (m.type == kMdhd) t.mdhd = m;
      if (m.type == kHdlr && m.size >= 12) t.handler = be32(m.payload + 8);
      if (m.type == kMinf) t.sampleDescriptions = sampleDescriptionsOf(m);
    }
  }
  return t;
}

MovieHeaders headersOf(const uint8_t* payload, size_t size, bool* found) {
  MovieHeaders headers;
  *found = false;
  for (const auto& child : children(payload, size)) {
    // readTimes stands first so that it runs whatever was found before; one readable movie header
    // is enough to set the flag.
    if (child.type == kMvhd) *found = readTimes(child, headers.movie) || *found;
    if (child.type != kTrak) continue;
    TrackAtoms t = trackAtoms(child);
    MovieHeaders::Track track;
    track.handler = t.handler;
    if (t.tkhd) readTimes(*t.tkhd, track.track);
    if (t.mdhd) readTimes(*t.mdhd, track.media);
    if (t.handler == kVide)
      for (const auto& description : t.sampleDescriptions) {
        // Stops instead of skipping, so that name i always belongs to description i, which
        // patchHeaders relies on.
        if (description.size < kCompressorNameOffset + kCompressorNameSize) break;
        auto& name = track.compressorNames.emplace_back();
        std::memcpy(name.data(), description.payload + kCompressorNameOffset, kCompressorNameSize);
      }
    // A track is added even when none of its times could be read, because tracks are matched by
    // their place among those of the same handler.
    headers.tracks.push_back(track);
  }
  return headers;
}

// Sets the source's times and compressor names on a movie atom payload; the n-th track of a handler
// type takes them from the source's n-th track of that type.
void patchHeaders(std::vector<uint8_t>& payload, const MovieHeaders& source) {
  // Counts the tracks met so far for each handler type. With video, audio, video in the target,
  // the second video gets index 1 and so takes the source's second video track, wherever the audio
  // tracks stand. A track with no counterpart in the source keeps its own values.
  std::map<uint32_t, size_t> seen;
  for (const auto& child : children(payload.data(), payload.size())) {
    if (child.type == kMvhd) writeTimes(child, source.movie);
    if (child.type != kTrak) continue;
    TrackAtoms t = trackAtoms(child);
    size_t index = seen[t.handler]++;
    for (const auto& candidate : source.tracks) {
      if (candidate.handler != t.handler) continue;
      // Passes over one matching candidate for each earlier track of this type; the candidate met
      // when index is 0 is the one used, and the break below ends the search.
      if (index-- > 0) continue;
      if (t.tkhd) writeTimes(*t.tkhd, candidate.track);
      if (t.mdhd) writeTimes(*t.mdhd, candidate.media);
      if (t.handler == kVide)
        for (size_t i = 0; i < t.sampleDescriptions.size() && i < candidate.compressorNames.size(); ++i) {
          const Atom& description = t.sampleDescriptions[i];
          if (description.size < kCompressorNameOffset + kCompressorNameSize) break;
          std::memcpy(bytesOf(description) + kCompressorNameOffset, candidate.compressorNames[i].data(),
                      kCompressorNameSize);
        }
      break;
    }
  }
}

// ---- building ----

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void putBytes(std::vector<uint8_t>& out, const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// The size written includes the 8 bytes of the header, so a payload of 5 bytes gives an atom of
// size 13. Only the 32-bit size form is produced.
std::vector<uint8_t> atom(uint32_t type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  put32(out, static_cast<uint32_t>(payload.size() + 8));
  put32(out, type);
  putBytes(out, payload.data(), payload.size());
  return out;
}

// Writes the type numbers that decodeData reads: 0 for raw bytes, 24 for a double, 21 for a signed
// integer and 1 for UTF-8 text.
std::vector<uint8_t> dataAtom(const Value& value) {
  std::vector<uint8_t> payload;
  uint32_t type = 0;
  std::vector<uint8_t> bytes;
  if (value.isData()) {
    bytes = value.asData();
  } else if (value.isReal()) {
    type = 24;
    double d = value.doubleValue();
    uint64_t raw;
    std::memcpy(&raw, &d, 8);
    put32(bytes, static_cast<uint32_t>(raw >> 32));
    put32(bytes, static_cast<uint32_t>(raw));
  } else if (value.isInteger() || value.isBool()) {
    type = 21;
    int64_t v = value.integerValue();
    // Integers take 4 bytes when they fit and 8 otherwise. -2 is written as FF FF FF FE, and
    // decodeData restores the sign from its top bit.
    if (v >= INT32_MIN && v <= INT32_MAX) {
      put32(bytes, static_cast<uint32_t>(static_cast<int32_t>(v)));
    } else {
      put32(bytes, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
      put32(bytes, static_cast<uint32_t>(v));
    }
  } else {
    type = 1;
    std::string text = value.isString() ? value.asString() : value.stringValue();
    putBytes(bytes, text.data(), text.size());
  }
  put32(payload, type);
  put32(payload, 0);  // default locale
  putBytes(payload, bytes.data(), bytes.size());
  return atom(kData, payload);
}

// The handler type lands at byte 8 of the payload, after two 32-bit words, which is where openMeta
// looks for it.
std::vector<uint8_t> handler(uint32_t type, uint32_t manufacturer) {
  std::vector<uint8_t> payload;
  put32(payload, 0);  // version and flags
  put32(payload, 0);  // component type
  put32(payload, type);
  put32(payload, manufacturer);
  put32(payload, 0);
  put32(payload, 0);
  payload.push_back(0);  // empty name
  return atom(kHdlr, payload);
}

// The iTunes box inside udta is an ISO full box (version and flags first); the QuickTime metadata box
// directly in moov is written the way the platform's cameras write it, without them.
// GCC 12 reports a copy past the end in growing this vector that cannot happen (a known inlining fault).
CORV_GCC_VECTOR_GROWTH_FALSE_POSITIVE_BEGIN
std::vector<uint8_t> metaBox(uint32_t handlerType, uint32_t manufacturer, const std::vector<uint8_t>& rest,
                             bool fullBox) {
  std::vector<uint8_t> payload;
  if (fullBox) put32(payload, 0);
  // The handler must come before the rest: openMeta knows the form without version and flags only
  // by finding the handler as first child.
  auto h = handler(handlerType, manufacturer);
  putBytes(payload, h.data(), h.size());
  putBytes(payload, rest.data(), rest.size());
  return atom(kMeta, payload);
}
CORV_GCC_FALSE_POSITIVE_END

const std::map<std::string, std::string>& commonToMetadataKey() {
  // Built once, on the first call. A common key missing from this table has no place in the file,
  // and buildMetadataAtoms leaves its item out.
  static const std::map<std::string, std::string> table = {
      {AVMetadataCommonKeyMake, AVMetadataQuickTimeMetadataKeyMake},
      {AVMetadataCommonKeyModel, AVMetadataQuickTimeMetadataKeyModel},
      {AVMetadataCommonKeySoftware, AVMetadataQuickTimeMetadataKeySoftware},
      {AVMetadataCommonKeyDescription, AVMetadataQuickTimeMetadataKeyDescription},
      {AVMetadataCommonKeyCopyrights, AVMetadataQuickTimeMetadataKeyCopyright},
      {AVMetadataCommonKeyCreationDate, AVMetadataQuickTimeMetadataKeyCreationDate},
      {AVMetadataCommonKeyLocation, AVMetadataQuickTimeMetadataKeyLocationISO6709},
      {AVMetadataCommonKeyTitle, AVMetadataQuickTimeMetadataKeyTitle},
      {AVMetadataCommonKeyAuthor, AVMetadataQuickTimeMetadataKeyAuthor},
      {AVMetadataCommonKeyArtist, AVMetadataQuickTimeMetadataKeyArtist},
      {AVMetadataCommonKeyAlbumName, AVMetadataQuickTimeMetadataKeyAlbum},
  };
  return table;
}

bool writable(const Value& v) { return v.isString() || v.isNumber() || v.isData() || v.isDate(); }

}  // namespace

// Takes the movie atom's payload without its header. Metadata is found in three places: a metadata
// box directly in the movie atom, one inside user data, and the other user-data atoms. Several
// user-data atoms are all read, and their items join the same groups.
std::vector<FormatItems> parseMovieAtom(const uint8_t* payload, size_t size) {
  std::vector<FormatItems> out;
  for (const auto& child : children(payload, size)) {
    if (child.type == kMeta) {
      readMeta(child, out);
    } else if (child.type == kUdta) {
      for (const auto& entry : children(child.payload, child.size)) {
        if (entry.type == kMeta) {
          readMeta(entry, out);
        } else if (entry.type != kFree && entry.type != kSkip && entry.type != 0) {
          Value value = (entry.type >> 24) == 0xA9   ? userDataText(entry)
                        : isThreeGppText(entry.type) ? threeGppText(entry)
                                                     : Value(Data(entry.payload, entry.payload + entry.size));
          addItem(out, AVMetadataFormatQuickTimeUserData,
                  std::make_shared<AVMetadataItem>(Value(static_cast<long long>(entry.type)),
                                                   AVMetadataKeySpaceQuickTimeUserData, value));
        }
      }
    }
  }
  return out;
}

namespace {

// An atom of the file itself, known by position only, since media atoms can be far too large to
// load. The size includes the header.
struct TopAtom {
  uint32_t type;
  uint64_t offset;
  uint64_t header;
  uint64_t size;
};

// Reads just the headers and seeks over the contents. Unlike children, it gives up on the whole
// file when one atom does not fit, because replaceMetadata writes at the offsets found here.
std::optional<std::vector<TopAtom>> topLevelAtoms(std::istream& in, uint64_t fileSize) {
  std::vector<TopAtom> out;
  uint64_t offset = 0;
  while (fileSize - offset >= 8) {
    uint8_t h[16];
    in.seekg(static_cast<std::streamoff>(offset));
    if (!in.read(reinterpret_cast<char*>(h), 8)) return std::nullopt;
    uint64_t size = be32(h);
    uint64_t header = 8;
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(h + 8), 8)) return std::nullopt;
      size = be64(h + 8);
      header = 16;
    } else if (size == 0) {
      size = fileSize - offset;
    }
    if (size < header || size > fileSize - offset) return std::nullopt;
    out.push_back(TopAtom{be32(h + 4), offset, header, size});
    offset += size;
  }
  return out;
}

uint64_t fileSizeOf(std::istream& in) {
  in.seekg(0, std::ios::end);
  auto end = in.tellg();
  // A stream that cannot tell its position counts as empty, so readMovieAtom then reports that
  // there is no movie atom.
  return end < 0 ? 0 : static_cast<uint64_t>(end);
}

}  // namespace

std::optional<MovieAtom> readMovieAtom(std::istream& in, uint64_t fileSize, std::string* problem,
                                       uint64_t maximumPayload) {
  auto fail = [problem](const char* why) -> std::optional<MovieAtom> {
    if (problem) *problem = why;
    return std::nullopt;
  };
  auto atoms = topLevelAtoms(in, fileSize);
  if (!atoms) return fail("the movie's atoms are damaged");
  const TopAtom* moov = nullptr;
  for (const auto& a : *atoms) {
    if (a.type != kMoov) continue;
    // With two movie atoms it would be unclear which one to read or replace. A movie atom that
    // replaceMetadata has retired does not count, as its type is then free.
    if (moov) return fail("the movie holds more than one movie atom");
    moov = &a;
  }
  if (!moov) return fail("the movie holds no movie atom");
  // Checked before the buffer is allocated, so a large size in the header cannot claim more memory
  // than the caller allows.
  if (moov->size - moov->header > maximumPayload) return fail("the movie atom is too large");
  MovieAtom out{moov->offset, moov->header, moov->size, std::vector<uint8_t>(moov->size - moov->header)};
  in.clear();
  in.seekg(static_cast<std::streamoff>(moov->offset + moov->header));
  if (!in.read(reinterpret_cast<char*>(out.payload.data()), static_cast<std::streamsize>(out.payload.size())))
    return fail("the movie atom cannot be read");
  return out;
}

std::optional<MovieAtom> readMovieAtom(const std::string& path, std::string* problem, uint64_t maximumPayload) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (problem) *problem = "the movie cannot be opened";
    return std::nullopt;
  }
  return readMovieAtom(in, fileSizeOf(in), problem, maximumPayload);
}

std::vector<FormatItems> readFile(const std::string& path) {
  auto moov = readMovieAtom(path, nullptr);
  // A file that cannot be read and a movie without metadata both give an empty list here; a caller
  // that needs the reason must use readMovieAtom.
  if (!moov) return {};
  return parseMovieAtom(moov->payload.data(), moov->payload.size());
}

std::optional<MovieHeaders> readMovieHeaders(const std::string& path) {
  auto moov = readMovieAtom(path, nullptr);
  if (!moov) return std::nullopt;
  bool found = false;
  MovieHeaders headers = headersOf(moov->payload.data(), moov->payload.size(), &found);
  // Without a readable movie header the result is nullopt, even if some tracks had times.
  if (!found) return std::nullopt;
  return headers;
}

// Sorts the items by key space into three lists and wraps each at the end. The result is the user
// data, if any, followed by the QuickTime metadata box, if any, ready to be appended to a movie
// atom's children; it is empty when no item could be written.
std::vector<uint8_t> buildMetadataAtoms(const AVMetadataItemList& items) {
  std::vector<uint8_t> userData, iTunesList, keys, metadataList;
  uint32_t keyCount = 0;
  for (const auto& item : items) {
    if (!item || item->key().isNull() || !writable(item->value())) continue;
    const std::string& space = item->keySpace();
    if (space == AVMetadataKeySpaceQuickTimeUserData) {
      auto code = AVMetadataItem::fourCharCodeForKey(item->key());
      // A raw metadata box is not accepted as a user-data item, since the iTunes items get a box
      // of that type in the same place below.
      if (!code || *code == 0 || *code == kMeta) continue;
      std::vector<uint8_t> payload;
      // Raw bytes come first, whatever the code: they are a complete payload already, and adding a
      // length or language in front would corrupt them.
      if (item->value().isData()) {
        payload = item->value().asData();
      } else if ((*code >> 24) == 0xA9) {
        std::string text = item->value().isString() ? item->value().asString() : item->value().stringValue();
        // The length field has 16 bits, so the text is cut to what it can state. "Hi" gives 00 02
        // 55 C4 48 69.
        if (text.size() > 0xFFFF) text.resize(0xFFFF);
        put16(payload, static_cast<uint16_t>(text.size()));
        put16(payload, kUndeterminedLanguage);
        putBytes(payload, text.data(), text.size());
      } else if (isThreeGppText(*code)) {
        std::string text = item->value().isString() ? item->value().asString() : item->value().stringValue();
        put32(payload, 0);  // version and flags
        put16(payload, kUndeterminedLanguage);
        putBytes(payload, text.data(), text.size());
        payload.push_back(0);
      } else {
        std::string text = item->value().isString() ? item->value().asString() : item->value().stringValue();
        putBytes(payload, text.data(), text.size());
      }
      auto a = atom(*code, payload);
      putBytes(userData, a.data(), a.size());
    } else if (space == AVMetadataKeySpaceiTunes) {
      auto code = AVMetadataItem::fourCharCodeForKey(item->key());
      if (!code || *code == 0) continue;
      auto a = atom(*code, dataAtom(item->value()));
      putBytes(iTunesList, a.data(), a.size());
    } else if (space == AVMetadataKeySpaceQuickTimeMetadata || space == AVMetadataKeySpaceCommon) {
      std::string key = AVMetadataItem::keyString(item->key());
      if (space == AVMetadataKeySpaceCommon) {
        auto it = commonToMetadataKey().find(key);
        if (it == commonToMetadataKey().end()) continue;
        key = it->second;
      }
      // Items without a key name are dropped before the counter moves, so the numbers stay in step
      // with the entries in keys.
      if (key.empty()) continue;
      put32(keys, static_cast<uint32_t>(key.size() + 8));
      put32(keys, kMdta);
      putBytes(keys, key.data(), key.size());
      ++keyCount;
      // The count after the increment is the item's number, starting at 1, just as readMeta
      // expects. Two items with the same key get an entry and a number each, so both survive.
      auto a = atom(keyCount, dataAtom(item->value()));
      putBytes(metadataList, a.data(), a.size());
    }
  }
  std::vector<uint8_t> out;
  // This must come before the test of userData: the iTunes box lives inside user data, so a list
  // of iTunes items alone still needs that atom.
  if (!iTunesList.empty()) {
    auto meta = metaBox(kMdir, kAppl, atom(kIlst, iTunesList), true);
    putBytes(userData, meta.data(), meta.size());
  }
  if (!userData.empty()) {
    auto a = atom(kUdta, userData);
    putBytes(out, a.data(), a.size());
  }
  if (keyCount > 0) {
    std::vector<uint8_t> keysPayload;
    put32(keysPayload, 0);
    put32(keysPayload, keyCount);
    putBytes(keysPayload, keys.data(), keys.size());
    auto rest = atom(kKeys, keysPayload);
    auto list = atom(kIlst, metadataList);
    putBytes(rest, list.data(), list.size());
    auto meta = metaBox(kMdta, 0, rest, false);
    putBytes(out, meta.data(), meta.size());
  }
  return out;
}

// The items are the full new set, not a change to the old one: all user data and metadata boxes of
// the movie atom are dropped, and what the list lacks is gone. Headers may be null, which leaves
// times and compressor names alone.
bool replaceMetadata(const std::string& path, const AVMetadataItemList& items, std::string* problem,
                     const MovieHeaders* headers) {
  auto fail = [problem](const char* why) {
    if (problem) *problem = why;
    return false;
  };
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  if (!file) return fail("the movie cannot be opened for writing");
  uint64_t fileSize = fileSizeOf(file);
  std::string why;
  auto moov = readMovieAtom(file, fileSize, &why);
  if (!moov) {
    if (problem) *problem = why;
    return false;
  }
  std::vector<uint8_t>& payload = moov->payload;
  // Done on the old payload before its children are copied, so the copies carry the new values. No
  // size changes, so the layout stays valid.
  if (headers) patchHeaders(payload, *headers);

  std::vector<uint8_t> body;
  for (const auto& child : children(payload.data(), payload.size())) {
    if (child.type == kUdta || child.type == kMeta) continue;
    // Re-emitted with a plain header: a child sized "to the end" would otherwise swallow what follows.
    put32(body, static_cast<uint32_t>(child.size + 8));
    put32(body, child.type);
    putBytes(body, child.payload, child.size);
  }
  auto metadata = buildMetadataAtoms(items);
  putBytes(body, metadata.data(), metadata.size());
  auto newMoov = atom(kMoov, body);

  // Sample tables hold absolute file positions, so the media must not move. A movie atom at the
  // end can be overwritten where it stands, whatever its new size; one with data after it is
  // replaced by a new one at the end of the file.
  bool last = moov->offset + moov->size == fileSize;
  uint64_t writeAt = last ? moov->offset : fileSize;
  if (!last) {
    // The old movie atom stays as padding so that nothing after it moves.
    uint8_t freeType[4] = {'f', 'r', 'e', 'e'};
    file.clear();
    // The type follows the 32-bit size in both header forms, so offset + 4 is right even when a
    // 64-bit size comes after it. The size stays, and readers step over the same bytes as before.
    file.seekp(static_cast<std::streamoff>(moov->offset + 4));
    file.write(reinterpret_cast<const char*>(freeType), 4);
  }
  file.clear();
  file.seekp(static_cast<std::streamoff>(writeAt));
  file.write(reinterpret_cast<const char*>(newMoov.data()), static_cast<std::streamsize>(newMoov.size()));
  file.flush();
  if (!file) return fail("the movie cannot be written");
  // Closed before the file is shortened by its path, so the stream has no more to write.
  file.close();
  uint64_t newSize = writeAt + newMoov.size();
  // Only an overwrite in place can end short of the old end: an old atom at 1000 of 1500 bytes,
  // replaced by one of 300, leaves 200 stale bytes after 1300 that would be read as damaged atoms.
  // An appended atom makes the file longer, and nothing is cut.
  if (newSize < fileSize && ::truncate(path.c_str(), static_cast<off_t>(newSize)) != 0)
    return fail("the movie cannot be truncated");
  return true;
}

}  // namespace QuickTimeMetadataBoxes
