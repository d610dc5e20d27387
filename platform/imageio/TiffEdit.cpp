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
  Dir second;
  if (image.next != 0 && image.next != image.offset && readDirectory(image.next, second, true) &&
      std::any_of(second.entries.begin(), second.entries.end(),
                  [](const Raw& r) { return r.tag == kExifPointer || r.tag == kGpsPointer; }))
    secondImage_ = std::move(second);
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
    insertInOrder(d.entries, std::move(raw));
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

std::vector<TiffEdit::Raw> TiffEdit::sourceEntries(const Dir& d) const {
  std::vector<Raw> entries;
  if (!d.exists) return entries;
  for (size_t i = 0; i < d.sourceCount; ++i) {
    const uint8_t* p = &block_[d.offset + 2 + i * kEntrySize];
    Raw raw;
    raw.tag = get16(p);
    raw.type = get16(p + 2);
    raw.count = get32(p + 4);
    std::memcpy(raw.field, p + 8, 4);
    entries.push_back(raw);
  }
  return entries;
}

void TiffEdit::insertInOrder(std::vector<Raw>& entries, Raw raw) {
  auto at = std::find_if(entries.begin(), entries.end(), [&](const Raw& r) { return r.tag > raw.tag; });
  entries.insert(at, std::move(raw));
}

// The steps of write(): the output block, and the areas of the source the edit took out (cleared at
// the end) and those still in use (never cleared, even where a damaged source let areas overlap).
class TiffEdit::Writer {
 public:
  Writer(const TiffEdit& edit, Data& out) : edit_(edit), out_(out) {
    out_ = edit.block_;
    for (int i = 0; i < 3; ++i) work_[i] = edit.dirs_[i];
  }

  bool run(std::string* error) {
    Dir& image = work(Directory::image);
    const bool exifEdited = work(Directory::exif).dirty, gpsEdited = work(Directory::gps).dirty;
    for (Directory child : {Directory::exif, Directory::gps}) writeChild(child);
    dropStaleCopies(exifEdited, gpsEdited);
    if (image.removed) {
      failWith(error, "the first directory cannot be removed");
      return false;
    }
    if (image.dirty || !image.exists) {
      const uint32_t at = layOut(image);
      edit_.put32(&out_[4], at);
      roomForNext(image, at);
    } else {
      for (const Raw& raw : image.entries) keepValueOf(raw);
    }
    for (Directory child : {Directory::exif, Directory::gps}) {
      const Dir& d = work(child);
      if (d.dirty || !d.exists) continue;
      kept_.push_back(tableRegion(d));
      for (const auto& region : sourceValues(d)) kept_.push_back(region);
    }
    clearUnused();
    if (image.entries.empty()) out_.clear();
    return true;
  }

 private:
  using Region = std::pair<uint32_t, uint32_t>;  // offset, size

  Dir& work(Directory directory) { return work_[static_cast<int>(directory)]; }

  uint32_t appendAligned(size_t size) {
    if (out_.size() % 2) out_.push_back(0);
    uint32_t at = static_cast<uint32_t>(out_.size());
    out_.resize(out_.size() + size, 0);
    return at;
  }

  std::vector<Region> sourceValues(const Dir& d) const {
    std::vector<Region> regions;
    for (const Raw& raw : edit_.sourceEntries(d)) {
      uint32_t offset = 0, size = 0;
      if (edit_.outOfLine(raw, offset, size)) regions.emplace_back(offset, size);
    }
    return regions;
  }

  static Region tableRegion(const Dir& d) {
    return {d.offset, static_cast<uint32_t>(2 + d.sourceCount * kEntrySize + 4)};
  }

  void keepValueOf(const Raw& raw) {
    uint32_t offset = 0, size = 0;
    if (!raw.replaced && edit_.outOfLine(raw, offset, size)) kept_.emplace_back(offset, size);
  }

  // The Exif or GPS directory: gone with its pointer when removed or emptied, laid out anew when changed.
  void writeChild(Directory child) {
    Dir& d = work(child);
    if (d.removed || (d.dirty && d.entries.empty())) {
      if (d.exists) {
        cleared_.push_back(tableRegion(d));
        for (const auto& region : sourceValues(d)) cleared_.push_back(region);
      }
      setPointer(child, std::nullopt);
      d = Dir();
      return;
    }
    if (d.dirty) setPointer(child, layOut(d));
  }

  // exiftool bounds the next directory's table by what follows the first one's: a first directory
  // moved after it is followed by room for it, so that the thumbnail's directory still reads whole.
  void roomForNext(const Dir& image, uint32_t at) {
    if (image.next == 0 || at == image.offset || size_t(image.next) + 2 > edit_.block_.size()) return;
    const size_t needed = 2 + size_t(edit_.get16(&edit_.block_[image.next])) * kEntrySize + 4;
    if (out_.size() - at < needed) out_.resize(at + needed, 0);
  }

  // The second image's pointers to its copies of an edited Exif or GPS directory go (its table
  // shrinks in place), so that every reader shows the edited directory; the copies' bytes stay.
  void dropStaleCopies(bool exifEdited, bool gpsEdited) {
    if (!edit_.secondImage_) return;
    Dir second = *edit_.secondImage_;
    auto stale = [&](const Raw& r) {
      return (r.tag == kExifPointer && exifEdited) || (r.tag == kGpsPointer && gpsEdited);
    };
    const size_t before = second.entries.size();
    second.entries.erase(std::remove_if(second.entries.begin(), second.entries.end(), stale), second.entries.end());
    if (second.entries.size() == before) return;
    for (const Raw& raw : second.entries) keepValueOf(raw);
    writeTable(second);
  }

  void setPointer(Directory child, std::optional<uint32_t> at) {
    Dir& image = work(Directory::image);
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
    edit_.put32(field, *at);
    if (it != image.entries.end() && std::memcmp(it->field, field, 4) == 0 && it->type == kTypeLong) return;
    Raw pointer;
    pointer.tag = tag;
    pointer.type = kTypeLong;
    pointer.count = 1;
    pointer.replaced = Data(field, field + 4);
    if (it != image.entries.end()) *it = pointer;
    else insertInOrder(image.entries, pointer);
    image.dirty = true;
  }

  // One changed value: in its entry when it fits there, else in its old place when it fits there,
  // else after the end.
  void placeValue(const Dir& d, Raw& raw) {
    const Data& value = *raw.replaced;
    std::optional<Region> old;  // the old value's area, found by the tag in the source directory
    for (const Raw& source : edit_.sourceEntries(d)) {
      uint32_t offset = 0, size = 0;
      if (source.tag == raw.tag && edit_.outOfLine(source, offset, size)) old = Region(offset, size);
    }
    std::memset(raw.field, 0, 4);
    if (value.size() <= 4) {
      std::memcpy(raw.field, value.data(), value.size());
      if (old) cleared_.push_back(*old);
    } else if (old && old->second >= value.size() && old->first % 2 == 0) {
      std::memcpy(&out_[old->first], value.data(), value.size());
      const auto size = static_cast<uint32_t>(value.size());
      kept_.emplace_back(old->first, size);
      if (old->second > size) cleared_.emplace_back(old->first + size, old->second - size);
      edit_.put32(raw.field, old->first);
    } else {
      if (old) cleared_.push_back(*old);
      uint32_t at = appendAligned(value.size());
      std::memcpy(&out_[at], value.data(), value.size());
      edit_.put32(raw.field, at);
    }
  }

  // The table in its old place when it does not grow, else after the end; its offset.
  uint32_t writeTable(const Dir& d) {
    size_t tableSize = 2 + d.entries.size() * kEntrySize + 4;
    uint32_t at;
    if (d.exists && d.entries.size() <= d.sourceCount) {
      at = d.offset;
      auto region = tableRegion(d);
      std::memset(&out_[region.first], 0, region.second);
    } else {
      if (d.exists) cleared_.push_back(tableRegion(d));
      at = appendAligned(tableSize);
    }
    kept_.emplace_back(at, static_cast<uint32_t>(tableSize));
    uint8_t* p = &out_[at];
    edit_.put16(p, static_cast<uint16_t>(d.entries.size()));
    for (size_t i = 0; i < d.entries.size(); ++i) {
      uint8_t* e = p + 2 + i * kEntrySize;
      edit_.put16(e, d.entries[i].tag);
      edit_.put16(e + 2, d.entries[i].type);
      edit_.put32(e + 4, d.entries[i].count);
      std::memcpy(e + 8, d.entries[i].field, 4);
    }
    edit_.put32(p + 2 + d.entries.size() * kEntrySize, d.next);
    return at;
  }

  // One directory with its changed values, its entries in the order they have (never re-sorted:
  // readers give up on a directory whose first entry they cannot read). Returns the table's offset.
  uint32_t layOut(Dir& d) {
    for (Raw& raw : d.entries)
      if (raw.replaced) placeValue(d, raw);
    // Values of entries that are gone.
    for (const Region& region : sourceValues(d)) {
      bool used = std::any_of(d.entries.begin(), d.entries.end(), [&](const Raw& raw) {
        uint32_t offset = 0, size = 0;
        return !raw.replaced && edit_.outOfLine(raw, offset, size) && offset == region.first;
      });
      if (!used) cleared_.push_back(region);
    }
    for (const Raw& raw : d.entries) keepValueOf(raw);
    return writeTable(d);
  }

  // Cleared: what this edit took out, unless something that stays still points into it.
  void clearUnused() {
    for (const auto& [offset, size] : cleared_) {
      bool overlaps = std::any_of(kept_.begin(), kept_.end(), [&, o = offset, s = size](const Region& k) {
        return k.first < o + s && o < k.first + k.second;
      });
      if (!overlaps && size_t(offset) + size <= edit_.block_.size()) std::memset(&out_[offset], 0, size);
    }
  }

  const TiffEdit& edit_;
  Data& out_;
  std::vector<Region> cleared_, kept_;
  Dir work_[3];
};

bool TiffEdit::write(Data& out, std::string* error) const {
  if (!valid_) {
    failWith(error, "no TIFF structure");
    return false;
  }
  return Writer(*this, out).run(error);
}
