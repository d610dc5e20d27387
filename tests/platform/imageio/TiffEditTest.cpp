// Edits of an Exif structure keep the directories' own order: an entry another writer left out of
// place (of an invalid type, say) stays where it was, since a reader that meets it first gives up on
// the whole directory; what exiftool read before the edit it reads after.
#include "platform/imageio/TiffEdit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ImageTestSupport.h"

namespace {

// Little-endian TIFF helpers over a growing block.
struct LittleTiff {
  Data bytes;
  void put16(size_t at, uint16_t v) {
    bytes[at] = uint8_t(v);
    bytes[at + 1] = uint8_t(v >> 8);
  }
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = uint8_t(v >> (8 * i));
  }
  uint16_t get16(size_t at) const { return uint16_t(bytes[at] | bytes[at + 1] << 8); }
  uint32_t get32(size_t at) const {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
  }
};

// The tags of the first directory, in their stored order.
std::vector<uint16_t> firstDirectoryTags(const Data& tiff) {
  LittleTiff b{tiff};
  uint32_t at = b.get32(4);
  std::vector<uint16_t> tags;
  for (uint16_t i = 0, n = b.get16(at); i < n; ++i) tags.push_back(b.get16(at + 2 + 12 * i));
  return tags;
}

Data jpegHoldingExif(const Data& tiff) {
  Data plain = encode(plainImage(16, 8), kUTTypeJPEG, {});
  Data out(plain.begin(), plain.begin() + 2);
  size_t length = tiff.size() + 8;
  out.insert(out.end(), {0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length)});
  for (char c : std::string("Exif\0\0", 6)) out.push_back(uint8_t(c));
  out.insert(out.end(), tiff.begin(), tiff.end());
  out.insert(out.end(), plain.begin() + 2, plain.end());
  return out;
}

}  // namespace

TEST(TiffEdit, AnEntryOfAnInvalidTypeKeepsItsPlaceAndNewEntriesGoInOrder) {
  // IFD0: Make "SONY", an entry of type 0 (tag 1), Orientation 6.
  LittleTiff b{Data(8 + 2 + 3 * 12 + 4 + 8, 0)};
  b.bytes[0] = b.bytes[1] = 'I';
  b.put16(2, 42);
  b.put32(4, 8);
  b.put16(8, 3);
  auto entry = [&](size_t i, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    b.put16(10 + 12 * i, tag);
    b.put16(12 + 12 * i, type);
    b.put32(14 + 12 * i, count);
    b.put32(18 + 12 * i, value);
  };
  entry(0, 0x010F, 2, 5, 8 + 2 + 36 + 4);
  entry(1, 0x0001, 0, 1, 0xCE);
  entry(2, 0x0112, 3, 1, 6);
  std::memcpy(&b.bytes[8 + 2 + 36 + 4], "SONY", 5);

  TiffEdit edit(b.bytes);
  ASSERT_TRUE(edit.valid());
  edit.set(TiffEdit::Directory::image, {0x0110, 2, 3, Data{'Z', '1', 0}});  // Model
  edit.set(TiffEdit::Directory::gps, {0x0001, 2, 2, Data{'N', 0}});         // a new GPS directory
  Data out;
  ASSERT_TRUE(edit.write(out, nullptr));
  EXPECT_EQ(firstDirectoryTags(out), (std::vector<uint16_t>{0x010F, 0x0001, 0x0110, 0x0112, 0x8825}));

  if (!haveExiftool()) return;
  TempFile file(jpegHoldingExif(out), ".jpg");
  auto tags = exiftool(file.path());
  EXPECT_EQ(tags["IFD0:Make"], "SONY");
  EXPECT_EQ(tags["IFD0:Model"], "Z1");
  EXPECT_EQ(tags["IFD0:Orientation"], 6);
  EXPECT_EQ(tags["GPS:GPSLatitudeRef"], "N");
}
