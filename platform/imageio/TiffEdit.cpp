// Edits of a TIFF structure that move nothing they do not change (see TiffEdit.h).
#include "platform/imageio/TiffEdit.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr uint16_t kExifPointer = 0x8769;
constexpr uint16_t kGpsPointer = 0x8825;
constexpr uint16_t kTypeLong = 4;
constexpr size_t kEntrySize = 12;

void failWith(std::string* error, const std::string& message) {
  if (error) *error = message;
}

}  // namespace

uint32_t TiffEdit::typeSize(uint16_t type) {
  switch (type) {
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;
    case 5:
    case 10:
    case 12: return 8;
    default: return 1;
  }
}

uint16_t TiffEdit::get16(const uint8_t* p) const {
  return bigEndian_ ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}

uint32_t TiffEdit::get32(const uint8_t* p) const {
  return bigEndian_ ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                    : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

void TiffEdit::put16(uint8_t* p, uint16_t v) const {
  p[bigEndian_ ? 0 : 1] = uint8_t(v >> 8);
  p[bigEndian_ ? 1 : 0] = uint8_t(v);
}

void TiffEdit::put32(uint8_t* p, uint32_t v) const {
  for (int i = 0; i < 4; ++i) p[bigEndian_ ? i : 3 - i] = uint8_t(v >> (24 - 8 * i));
}

uint16_t TiffEdit::pointerTag(Directory directory) { return directory == Directory::exif ? kExifPointer : kGpsPointer; }

TiffEdit::TiffEdit() {
  const uint8_t header[] = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  block_.assign(std::begin(header), std::end(header));
  valid_ = true;
  Dir& image = dir(Directory::image);
  image.exists = true;
  image.offset = 8;
}

TiffEdit::TiffEdit(const Data& block) : block_(block) {
  if (block_.size() < 8) return;
  if (block_[0] == 'M' && block_[1] == 'M') bigEndian_ = true;
  else if (block_[0] != 'I' || block_[1] != 'I') return;
  if (get16(&block_[2]) != 42) return;
  Dir& image = dir(Directory::image);
  if (!readDirectory(get32(&block_[4]), image, true)) return;
  valid_ = true;
  // A sub-directory whose pointer leads nowhere readable counts as absent: an edit of it makes a new one.
  for (Directory child : {Directory::exif, Directory::gps}) {
    for (const Raw& raw : image.entries) {
      if (raw.tag != pointerTag(child) || raw.count != 1 || typeSize(raw.type) != 4) continue;
      Dir found;
      if (readDirectory(get32(raw.field), found, false)) dir(child) = std::move(found);
    }
  }
}

bool TiffEdit::readDirectory(uint32_t offset, Dir& out, bool withNext) {
  if (offset < 8 || size_t(offset) + 2 > block_.size()) return false;
  size_t count = get16(&block_[offset]);
  if (size_t(offset) + 2 + count * kEntrySize + 4 > block_.size()) return false;
  out = Dir();
  out.exists = true;
  out.offset = offset;
  out.sourceCount = count;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* p = &block_[offset + 2 + i * kEntrySize];
    Raw raw;
    raw.tag = get16(p);
    raw.type = get16(p + 2);
    raw.count = get32(p + 4);
    std::memcpy(raw.field, p + 8, 4);
    out.entries.push_back(raw);
  }
  out.next = withNext ? get32(&block_[offset + 2 + count * kEntrySize]) : 0;
  return true;
}

bool TiffEdit::outOfLine(const Raw& raw, uint32_t& offset, uint32_t& size) const {
  uint64_t bytes = uint64_t(raw.count) * typeSize(raw.type);
  if (bytes <= 4) return false;
  offset = get32(raw.field);
  if (offset + bytes > block_.size()) return false;
  size = static_cast<uint32_t>(bytes);
  return true;
}

bool TiffEdit::hasDirectory(Directory directory) const {
  const Dir& d = dir(directory);
  if (d.removed) return false;
  return directory == Directory::image ? d.exists : !d.entries.empty();
}

bool TiffEdit::has(Directory directory, uint16_t tag) const { return entry(directory, tag).has_value(); }

std::optional<TiffEdit::Entry> TiffEdit::entry(Directory directory, uint16_t tag) const {
  const Dir& d = dir(directory);
  if (d.removed) return std::nullopt;
  for (const Raw& raw : d.entries) {
    if (raw.tag != tag) continue;
    Entry e{raw.tag, raw.type, raw.count, {}};
    if (raw.replaced) {
      e.value = *raw.replaced;
    } else {
      uint32_t offset = 0, size = 0;
      uint64_t bytes = uint64_t(raw.count) * typeSize(raw.type);
      if (outOfLine(raw, offset, size)) e.value.assign(block_.begin() + offset, block_.begin() + offset + size);
      else if (bytes <= 4) e.value.assign(raw.field, raw.field + bytes);
      else return std::nullopt;  // a value outside the block
    }
    return e;
  }
  return std::nullopt;
}

void TiffEdit::set(Directory directory, Entry entry) {
  Dir& d = dir(directory);
  if (d.removed) d = Dir();
  Raw raw;
  raw.tag = entry.tag;
  raw.type = entry.type;
  raw.count = entry.count;
  raw.replaced = std::move(entry.value);
  auto it = std::find_if(d.entries.begin(), d.entries.end(), [&](const Raw& r) { return r.tag == raw.tag; });
  if (it != d.entries.end()) {
    // An old value stays where it was, so that the area it held can be cleared when written.
    raw.field[0] = it->field[0];
    raw.field[1] = it->field[1];
    raw.field[2] = it->field[2];
    raw.field[3] = it->field[3];
    *it = std::move(raw);
  } else {
    d.entries.push_back(std::move(raw));
  }
  d.dirty = true;
  changed_ = true;
}

void TiffEdit::remove(Directory directory, uint16_t tag) {
  Dir& d = dir(directory);
  auto it = std::find_if(d.entries.begin(), d.entries.end(), [&](const Raw& r) { return r.tag == tag; });
  if (it == d.entries.end()) return;
  d.entries.erase(it);
  d.dirty = true;
  changed_ = true;
}

void TiffEdit::removeDirectory(Directory directory) {
  Dir& d = dir(directory);
  if (!d.exists && d.entries.empty()) return;
  d.removed = true;
  d.dirty = true;
  changed_ = true;
}

uint32_t TiffEdit::append(const Data& bytes) {
  if (block_.size() % 2) block_.push_back(0);
  uint32_t at = static_cast<uint32_t>(block_.size());
  block_.insert(block_.end(), bytes.begin(), bytes.end());
  changed_ = true;
  return at;
}

// Points the first directory's entry for a child directory at its table, or takes the entry out.
void TiffEdit::setPointer(Dir& image, Directory child, std::optional<uint32_t> at) const {
  uint16_t tag = pointerTag(child);
  auto it = std::find_if(image.entries.begin(), image.entries.end(), [&](const Raw& r) { return r.tag == tag; });
  if (!at) {
    if (it != image.entries.end()) {
      image.entries.erase(it);
      image.dirty = true;
    }
    return;
  }
  uint8_t field[4];
  put32(field, *at);
  if (it != image.entries.end() && std::memcmp(it->field, field, 4) == 0 && it->type == kTypeLong) return;
  Raw pointer;
  pointer.tag = tag;
  pointer.type = kTypeLong;
  pointer.count = 1;
  pointer.replaced = Data(field, field + 4);
  if (it != image.entries.end()) *it = pointer;
  else image.entries.push_back(pointer);
  image.dirty = true;
}

namespace {

// Cleared: what an edit took out (areas of the source block), unless something that stays still
// points into it.
void clearTakenOut(Data& out, size_t sourceSize, const std::vector<std::pair<uint32_t, uint32_t>>& cleared,
                   const std::vector<std::pair<uint32_t, uint32_t>>& kept) {
  for (const auto& [offset, size] : cleared) {
    bool overlaps = std::any_of(kept.begin(), kept.end(), [&, o = offset, s = size](const auto& k) {
      return k.first < o + s && o < k.first + k.second;
    });
    if (!overlaps && size_t(offset) + size <= sourceSize) std::memset(&out[offset], 0, size);
  }
}

}  // namespace

bool TiffEdit::write(Data& out, std::string* error) const {
  if (!valid_) {
    failWith(error, "no TIFF structure");
    return false;
  }
  out = block_;
  // Areas whose values this edit removed or replaced, cleared at the end unless still in use.
  std::vector<std::pair<uint32_t, uint32_t>> cleared;
  std::vector<std::pair<uint32_t, uint32_t>> kept;
  auto appendAligned = [&out](size_t size) {
    if (out.size() % 2) out.push_back(0);
    uint32_t at = static_cast<uint32_t>(out.size());
    out.resize(out.size() + size, 0);
    return at;
  };
  auto sourceValues = [&](const Dir& d) {
    std::vector<std::pair<uint32_t, uint32_t>> regions;
    if (!d.exists) return regions;
    for (size_t i = 0; i < d.sourceCount; ++i) {
      const uint8_t* p = &block_[d.offset + 2 + i * kEntrySize];
      Raw raw;
      raw.type = get16(p + 2);
      raw.count = get32(p + 4);
      std::memcpy(raw.field, p + 8, 4);
      uint32_t offset = 0, size = 0;
      if (outOfLine(raw, offset, size)) regions.emplace_back(offset, size);
    }
    return regions;
  };
  auto tableRegion = [](const Dir& d) {
    return std::make_pair(d.offset, static_cast<uint32_t>(2 + d.sourceCount * kEntrySize + 4));
  };

  Dir work[3] = {dirs_[0], dirs_[1], dirs_[2]};
  Dir& image = work[static_cast<int>(Directory::image)];
  // Lays out one directory: changed values in their old place when they fit, else after the end;
  // the table in its old place when it does not grow, else after the end. Returns the table's offset.
  auto layOut = [&](Dir& d) {
    std::sort(d.entries.begin(), d.entries.end(), [](const Raw& a, const Raw& b) { return a.tag < b.tag; });
    std::vector<std::pair<uint32_t, uint32_t>> oldValues = sourceValues(d);
    for (Raw& raw : d.entries) {
      if (!raw.replaced) continue;
      const Data& value = *raw.replaced;
      // The old value's area, found by the tag in the source directory.
      std::optional<std::pair<uint32_t, uint32_t>> old;
      if (d.exists) {
        for (size_t i = 0; i < d.sourceCount; ++i) {
          const uint8_t* p = &block_[d.offset + 2 + i * kEntrySize];
          if (get16(p) != raw.tag) continue;
          Raw source;
          source.type = get16(p + 2);
          source.count = get32(p + 4);
          std::memcpy(source.field, p + 8, 4);
          uint32_t offset = 0, size = 0;
          if (outOfLine(source, offset, size)) old = std::make_pair(offset, size);
        }
      }
      std::memset(raw.field, 0, 4);
      if (value.size() <= 4) {
        std::memcpy(raw.field, value.data(), value.size());
        if (old) cleared.push_back(*old);
      } else if (old && old->second >= value.size() && old->first % 2 == 0) {
        std::memcpy(&out[old->first], value.data(), value.size());
        kept.emplace_back(old->first, static_cast<uint32_t>(value.size()));
        if (old->second > value.size())
          cleared.emplace_back(old->first + static_cast<uint32_t>(value.size()),
                               old->second - static_cast<uint32_t>(value.size()));
        put32(raw.field, old->first);
      } else {
        if (old) cleared.push_back(*old);
        uint32_t at = appendAligned(value.size());
        std::memcpy(&out[at], value.data(), value.size());
        put32(raw.field, at);
      }
    }
    // Values of entries that are gone.
    for (const auto& region : oldValues) {
      bool used = std::any_of(d.entries.begin(), d.entries.end(), [&](const Raw& raw) {
        uint32_t offset = 0, size = 0;
        return !raw.replaced && outOfLine(raw, offset, size) && offset == region.first;
      });
      if (!used) cleared.push_back(region);
    }
    for (const Raw& raw : d.entries) {
      uint32_t offset = 0, size = 0;
      if (!raw.replaced && outOfLine(raw, offset, size)) kept.emplace_back(offset, size);
    }
    size_t tableSize = 2 + d.entries.size() * kEntrySize + 4;
    uint32_t at;
    if (d.exists && d.entries.size() <= d.sourceCount) {
      at = d.offset;
      auto region = tableRegion(d);
      std::memset(&out[region.first], 0, region.second);
    } else {
      if (d.exists) cleared.push_back(tableRegion(d));
      at = appendAligned(tableSize);
    }
    // A damaged source may have let directories overlap: what is written here is never cleared.
    kept.emplace_back(at, static_cast<uint32_t>(tableSize));
    uint8_t* p = &out[at];
    put16(p, static_cast<uint16_t>(d.entries.size()));
    for (size_t i = 0; i < d.entries.size(); ++i) {
      uint8_t* e = p + 2 + i * kEntrySize;
      put16(e, d.entries[i].tag);
      put16(e + 2, d.entries[i].type);
      put32(e + 4, d.entries[i].count);
      std::memcpy(e + 8, d.entries[i].field, 4);
    }
    put32(p + 2 + d.entries.size() * kEntrySize, d.next);
    return at;
  };

  for (Directory child : {Directory::exif, Directory::gps}) {
    Dir& d = work[static_cast<int>(child)];
    if (d.removed || (d.dirty && d.entries.empty())) {
      if (d.exists) {
        cleared.push_back(tableRegion(d));
        for (const auto& region : sourceValues(d)) cleared.push_back(region);
      }
      setPointer(image, child, std::nullopt);
      d = Dir();
      continue;
    }
    if (d.dirty) setPointer(image, child, layOut(d));
  }
  if (image.removed) {
    failWith(error, "the first directory cannot be removed");
    return false;
  }
  if (image.dirty || !image.exists) {
    uint32_t at = layOut(image);
    put32(&out[4], at);
  } else {
    for (const Raw& raw : image.entries) {
      uint32_t offset = 0, size = 0;
      if (outOfLine(raw, offset, size)) kept.emplace_back(offset, size);
    }
  }
  for (Directory child : {Directory::exif, Directory::gps}) {
    const Dir& d = work[static_cast<int>(child)];
    if (d.dirty || !d.exists) continue;
    kept.push_back(tableRegion(d));
    for (const auto& region : sourceValues(d)) kept.push_back(region);
  }
  clearTakenOut(out, block_.size(), cleared, kept);
  if (image.entries.empty()) out.clear();
  return true;
}
