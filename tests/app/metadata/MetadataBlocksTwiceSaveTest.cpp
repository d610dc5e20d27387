// A photo whose file holds a second Exif block (the place in it, not in the first that is shown)
// is not saved by any action but clearing all, and the user is told why; a PNG whose XMP is
// compressed has its place removed. Judged by exiftool.
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <zlib.h>

#include "SaveJobTestSupport.h"

namespace metadata_blocks_twice_save {

// The APPn segments of a JPEG before its first other marker, each marker through its end.
std::vector<Data> appSegmentsOf(const Data& jpeg, size_t* end = nullptr) {
  std::vector<Data> segments;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF) {
    const size_t next = at + 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    segments.emplace_back(jpeg.begin() + long(at), jpeg.begin() + long(next));
    at = next;
  }
  if (end) *end = at;
  return segments;
}

// A photo without a place whose file holds, after its own Exif segment, the camera photo's (with one).
Data jpegWithSecondExif() {
  Data jpeg = encodeImage(24, 16, "public.jpeg",
                          {{kCGImagePropertyExifDictionary,
                            Value::dictionary({{kCGImagePropertyExifDateTimeOriginal, "2001:01:01 00:00:00"}})}});
  size_t end = 0;
  appSegmentsOf(jpeg, &end);
  for (const Data& segment : appSegmentsOf(cameraJpeg()))
    if (segment[1] == 0xE1 && segment[4] == 'E') jpeg.insert(jpeg.begin() + long(end), segment.begin(), segment.end());
  return jpeg;
}

// A PNG whose only metadata is an XMP packet with a place, in a compressed iTXt chunk.
Data pngWithCompressedXmp() {
  const std::string packet =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='48,30.0N'"
      " exif:GPSLongitude='2,15.0E'/></rdf:RDF></x:xmpmeta>";
  uLongf size = compressBound(uLong(packet.size()));
  Data packed(size);
  EXPECT_EQ(compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(packet.data()), uLong(packet.size()), 9),
            Z_OK);
  packed.resize(size);
  static const char kHead[] = "iTXtXML:com.adobe.xmp\0\1\0\0";  // compressed, no language, no translation
  Data chunk(kHead, kHead + sizeof kHead);
  chunk.insert(chunk.end(), packed.begin(), packed.end());
  const uint32_t crc = uint32_t(crc32(0, chunk.data(), uInt(chunk.size())));
  const uint32_t length = uint32_t(chunk.size() - 4);
  chunk.insert(chunk.begin(), {uint8_t(length >> 24), uint8_t(length >> 16), uint8_t(length >> 8), uint8_t(length)});
  chunk.insert(chunk.end(), {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
  Data png = encodeImage(12, 10, "public.png", {});
  png.insert(png.begin() + 33, chunk.begin(), chunk.end());  // after the signature and the header chunk
  return png;
}

bool exiftoolSeesPlace(const std::string& path) {
  for (const auto& [key, value] : exiftool(path))
    if (key.find("GPSLatitude") != std::string::npos) return true;
  return false;
}

class MetadataBlocksTwiceSaveTest : public SaveJobTest {
 protected:
  void SetUp() override {
    SaveJobTest::SetUp();
    if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is missing";
  }
};

TEST_F(MetadataBlocksTwiceSaveTest, ASecondExifBlockIsNotSavedOverAndTheUserIsToldWhy) {
  const Data file = jpegWithSecondExif();
  struct Case {
    const char* name;
    SaveAction action;
    bool copy;
  };
  const Case cases[] = {{"removeGpsCopy", SaveAction::removeGps, true},
                        {"removeGpsInPlace", SaveAction::removeGps, false},
                        {"setDateCopy", SaveAction::setDateNow, true},
                        {"clearAllCopy", SaveAction::clearAll, true}};
  for (const Case& c : cases) addFile(std::string(c.name) + ".jpg", file);
  open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = asset(std::string(c.name) + ".jpg");
    ASSERT_NE(a, nullptr);
    const std::string path = currentFile(a);
    ASSERT_TRUE(exiftoolSeesPlace(path));
    const size_t before = appAlbumAssets().size();
    auto p = params({a}, c.copy);
    if (c.action == SaveAction::removeGps) p->setSaveType(1);
    if (c.action == SaveAction::setDateNow) p->setDate(Date::dateWithTimeIntervalSince1970(1600000000));
    auto operations = std::make_shared<Operations>();
    run(p, operations);
    const auto skipped = operations->skippedAssets();
    if (c.action == SaveAction::clearAll) {
      ASSERT_TRUE(skipped.empty()) << skipped[0].reason;
      ASSERT_EQ(appAlbumAssets().size(), before + 1);
      continue;
    }
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].reason, "the file holds two Exif blocks; it was not changed");
    EXPECT_EQ(appAlbumAssets().size(), before);
    EXPECT_EQ(currentFile(refetch(a)), path);
    EXPECT_TRUE(exiftoolSeesPlace(path));
  }
}

TEST_F(MetadataBlocksTwiceSaveTest, APlaceInACompressedPngXmpIsRemoved) {
  addFile("compressed.png", pngWithCompressedXmp());
  open();
  auto a = asset("compressed.png");
  ASSERT_NE(a, nullptr);
  ASSERT_TRUE(exiftoolSeesPlace(currentFile(a)));
  auto p = params({a}, true);
  p->setSaveType(1);
  auto operations = std::make_shared<Operations>();
  run(p, operations);
  ASSERT_TRUE(operations->skippedAssets().empty()) << operations->skippedAssets()[0].reason;
  auto copies = appAlbumAssets();
  ASSERT_EQ(copies.size(), 1u);
  std::string type;
  const std::string saved = currentFile(copies[0], &type);
  EXPECT_EQ(type, "public.png");
  EXPECT_FALSE(exiftoolSeesPlace(saved));
}

}  // namespace metadata_blocks_twice_save
