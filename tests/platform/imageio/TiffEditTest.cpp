// Edits of an Exif structure keep the directories' own order: an entry another writer left out of
// place (of an invalid type, say) stays where it was, since a reader that meets it first gives up on
// the whole directory; what exiftool read before the edit it reads after.
#include "platform/imageio/TiffEdit.h"

#include <gtest/gtest.h>

#include <cstring>

#include "ImageTestSupport.h"

namespace {

// The tags of the first directory, in their stored order.
std::vector<uint16_t> firstDirectoryTags(const Data& tiff) {
  LittleTiff b{tiff};
  uint32_t at = b.get32(4);
  std::vector<uint16_t> tags;
  for (uint16_t i = 0, n = b.get16(at); i < n; ++i) tags.push_back(b.get16(at + 2 + 12 * i));
  return tags;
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
  TempFile file(jpegWithExif(out), ".jpg");
  auto tags = exiftool(file.path());
  EXPECT_EQ(tags["IFD0:Make"], "SONY");
  EXPECT_EQ(tags["IFD0:Model"], "Z1");
  EXPECT_EQ(tags["IFD0:Orientation"], 6);
  EXPECT_EQ(tags["GPS:GPSLatitudeRef"], "N");
}
