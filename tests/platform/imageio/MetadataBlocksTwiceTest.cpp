// Files that hold their Exif or XMP twice (two Exif segments or packets in a JPEG, two eXIf or XMP
// chunks in a PNG, two Exif items in a HEIF): what is shown is the first of each, as every reader
// of the properties takes it, but a save that would edit one and carry the other is refused, while
// clearing all goes through; the reading of every block sees a place in the second. An Exif block
// split over segments and an extended-XMP continuation are one block; a PNG's XMP compressed in
// its text chunk is read, shown and rewritten as any other.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>
#include <vector>
#include <zlib.h>

#include "ImageTestSupport.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/imageio/ImageCodec.h"
#include "platform/imageio/JpegFile.h"
#include "tests/support/TemporarySandbox.h"

namespace metadata_blocks_twice {

const Value::Dictionary kPlace{
    {kCGImagePropertyGPSDictionary, Value::dictionary({{kCGImagePropertyGPSLatitude, 48.5},
                                                       {kCGImagePropertyGPSLatitudeRef, "N"},
                                                       {kCGImagePropertyGPSLongitude, 2.25},
                                                       {kCGImagePropertyGPSLongitudeRef, "E"}})}};
const Value::Dictionary kDate{{kCGImagePropertyExifDictionary,
                               Value::dictionary({{kCGImagePropertyExifDateTimeOriginal, "2001:01:01 00:00:00"}})}};

// An XMP packet naming a place, or only the tool that wrote it.
std::string xmpPacket(bool place, const std::string& more = "") {
  return std::string("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                     "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about=''"
                     " xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:xmp='http://ns.adobe.com/xap/1.0/'"
                     " xmlns:xmpNote='http://ns.adobe.com/xmp/note/' ") +
         (place ? "exif:GPSLatitude='48,30.0N' exif:GPSLongitude='2,15.0E'" : "xmp:CreatorTool='Tool'") + more +
         "/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}

// The Exif block (a TIFF structure) our destination writes for the properties.
Data exifBlock(const Value::Dictionary& properties) {
  JpegFile::Parsed parsed;
  EXPECT_TRUE(JpegFile::parse(encode(plainImage(4, 4), kUTTypeJPEG, properties), parsed, nullptr));
  return JpegFile::blocksOf(parsed).exif;
}

Data bytesOf(const std::string& text) { return Data(text.begin(), text.end()); }

// The JPEG with the APPn segments (marker, payload) added after its own ones.
Data jpegWith(const Data& jpeg, const std::vector<std::pair<uint8_t, Data>>& segments) {
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] >= 0xE0 && jpeg[at + 1] <= 0xEF)
    at += 2 + (size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
  Data out(jpeg.begin(), jpeg.begin() + long(at));
  for (const auto& [marker, payload] : segments) {
    const size_t length = payload.size() + 2;
    out.insert(out.end(), {0xFF, marker, uint8_t(length >> 8), uint8_t(length)});
    out.insert(out.end(), payload.begin(), payload.end());
  }
  out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
  return out;
}

Data withHeader(const char* header, size_t size, const Data& payload) {
  Data out(header, header + size);
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}
Data exifSegment(const Data& block) { return withHeader("Exif\0\0", 6, block); }
Data xmpSegment(const std::string& packet) {
  static const char kHeader[] = "http://ns.adobe.com/xap/1.0/";
  return withHeader(kHeader, sizeof kHeader, bytesOf(packet));
}

Data zlibPacked(const std::string& text) {
  uLongf size = compressBound(uLong(text.size()));
  Data packed(size);
  EXPECT_EQ(compress2(packed.data(), &size, reinterpret_cast<const Bytef*>(text.data()), uLong(text.size()), 9), Z_OK);
  packed.resize(size);
  return packed;
}

// An XMP text chunk: iTXt (compressed or not), zTXt or tEXt.
ImageCodec::PngChunk xmpChunk(const std::string& type, bool compressed, const Data& text) {
  ImageCodec::PngChunk chunk{type, bytesOf(std::string("XML:com.adobe.xmp", 18))};
  if (type == "iTXt") chunk.data.insert(chunk.data.end(), {uint8_t(compressed), 0, 0, 0});
  if (type == "zTXt") chunk.data.push_back(0);
  chunk.data.insert(chunk.data.end(), text.begin(), text.end());
  return chunk;
}

Data pngWith(const Value::Dictionary& properties, const std::vector<ImageCodec::PngChunk>& chunks) {
  Data png = encode(plainImage(4, 4), kUTTypePNG, properties);
  EXPECT_TRUE(ImageCodec::insertPngChunks(png, chunks, nullptr));
  return png;
}

// A HEIF whose first Exif item holds exif and whose further items are the given ones; empty
// without an encoder.
Data heifWith(const Data& exif, const std::vector<ImageCodec::HeifItem>& items) {
  if (!ImageCodec::haveHeifEncoder()) return {};
  Data rgba(16 * 16 * 4, 200);
  ImageCodec::HeifMetadata metadata;
  metadata.exif = exif;
  metadata.items = items;
  Data out;
  EXPECT_TRUE(ImageCodec::encodeHeif(BitmapView{16, 16, rgba.data(), rgba.size()}, 60, metadata, out, nullptr));
  return out;
}
ImageCodec::HeifItem exifItem(const Data& block) {
  Data item{0, 0, 0, 0};  // the TIFF header right after the offset
  item.insert(item.end(), block.begin(), block.end());
  return {"Exif", "", item};
}

bool holdsPlace(const Value::Dictionary& properties) {
  return !properties[kCGImagePropertyGPSDictionary][kCGImagePropertyGPSLatitude].isNull();
}

// How many of the file's places hold a location; -1 when one cannot be read.
int blocksHoldingPlace(const Data& file) {
  auto places = CGImageSource::createWithData(file)->copyPlaces();
  if (!places || !places->unreadable.empty()) return -1;
  return int(places->holding.size());
}

struct Saved {
  bool written = false;
  bool refusedMetadata = false;
  std::string failure;
  Data file;
};

// A save of the file in its own type with its place removed, or with all its metadata cleared.
Saved saved(const Data& file, bool clearAll = false) {
  auto source = CGImageSource::createWithData(file);
  Value::Dictionary properties = clearAll ? Value::Dictionary() : source->properties();
  properties.remove(kCGImagePropertyGPSDictionary);
  CGImageMetadataRef metadata = source->copyMetadataAtIndex(0);
  if (clearAll) metadata = metadata->copyKeepingColorProfileOnly();
  Saved out;
  auto data = std::make_shared<Data>();
  auto destination = CGImageDestination::createWithData(data, source->type(), 1);
  destination->addImageAndMetadata(source->createImageAtIndex(0), metadata, &properties);
  out.written = destination->finalize();
  out.refusedMetadata = destination->refusedMetadata();
  out.failure = destination->failureReason();
  out.file = *data;
  return out;
}

TEST(MetadataBlocksTwice, ASaveIsRefusedAndTheReadingOfEveryBlockSeesTheSecond) {
  const Data placeBlock = exifBlock(kPlace), dateBlock = exifBlock(kDate);
  const Data jpeg = encode(plainImage(8, 8), kUTTypeJPEG, kDate);
  struct Case {
    const char* name;
    Data file;
    const char* refusal;
  };
  const std::vector<Case> cases{
      {"JPEG, a second Exif segment", jpegWith(jpeg, {{0xE1, exifSegment(placeBlock)}}),
       "the file holds two Exif blocks; it was not changed"},
      {"JPEG, a second XMP packet",
       jpegWith(jpeg, {{0xE1, xmpSegment(xmpPacket(false))}, {0xE1, xmpSegment(xmpPacket(true))}}),
       "the file holds two XMP packets; it was not changed"},
      {"PNG, a second eXIf chunk", pngWith({}, {{"eXIf", dateBlock}, {"eXIf", placeBlock}}),
       "the file holds two Exif blocks; it was not changed"},
      {"PNG, a second XMP chunk, compressed",
       pngWith({}, {xmpChunk("iTXt", false, bytesOf(xmpPacket(false))),
                    xmpChunk("iTXt", true, zlibPacked(xmpPacket(true)))}),
       "the file holds two XMP packets; it was not changed"},
      {"HEIF, a second Exif item", heifWith(dateBlock, {exifItem(placeBlock)}),
       "the file holds two Exif blocks; it was not changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file.empty() && !ImageCodec::haveHeifEncoder()) continue;
    auto source = CGImageSource::createWithData(c.file);
    ASSERT_EQ(source->count(), 1u) << source->failureReason();
    EXPECT_FALSE(holdsPlace(source->properties())) << "the first of each is shown";
    TempFile path(c.file, ".image");
    EXPECT_FALSE(holdsPlace(CGImageSource::createWithPath(path.path())->properties()));
    EXPECT_EQ(blocksHoldingPlace(c.file), 1);

    const Saved removed = saved(c.file);
    EXPECT_FALSE(removed.written);
    EXPECT_TRUE(removed.refusedMetadata);
    EXPECT_EQ(removed.failure, c.refusal);
    EXPECT_TRUE(removed.file.empty());

    const Saved cleared = saved(c.file, true);
    ASSERT_TRUE(cleared.written) << cleared.failure;
    EXPECT_EQ(blocksHoldingPlace(cleared.file), 0);
  }
}

TEST(MetadataBlocksTwice, ABlockOverSeveralSegmentsOrWithItsExtensionIsOne) {
  // An Exif block past one segment's size, which the destination splits over two.
  Value::Dictionary longComment = kPlace;
  longComment.set(kCGImagePropertyExifDictionary,
                  Value::dictionary({{kCGImagePropertyExifUserComment, std::string(70000, 'c')}}));
  const Data split = encode(plainImage(8, 8), kUTTypeJPEG, longComment);
  JpegFile::Parsed parsed;
  ASSERT_TRUE(JpegFile::parse(split, parsed, nullptr));
  ASSERT_EQ(JpegFile::everyBlockOf(parsed).exif.size(), 1u);
  ASSERT_EQ(std::count_if(parsed.metadata.begin(), parsed.metadata.end(),
                          [](const JpegFile::Segment& s) { return s.marker == 0xE1 && s.payload[0] == 'E'; }),
            2);
  // A standard packet that names its extension, and the extension's segment (a GUID, the full
  // length and this part's offset, then the part).
  const std::string guid(32, 'A');
  Data extension = bytesOf(std::string("http://ns.adobe.com/xmp/extension/", 35) + guid);
  const std::string rest = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  extension.insert(extension.end(), {0, 0, 0, uint8_t(rest.size()), 0, 0, 0, 0});
  extension.insert(extension.end(), rest.begin(), rest.end());
  const Data extended =
      jpegWith(encode(plainImage(8, 8), kUTTypeJPEG, kDate),
               {{0xE1, xmpSegment(xmpPacket(true, " xmpNote:HasExtendedXMP='" + guid + "'"))}, {0xE1, extension}});
  for (const Data* file : {&split, &extended}) {
    SCOPED_TRACE(file == &split ? "split Exif" : "extended XMP");
    EXPECT_TRUE(holdsPlace(CGImageSource::createWithData(*file)->properties()));
    const Saved removed = saved(*file);
    ASSERT_TRUE(removed.written) << removed.failure;
    EXPECT_EQ(blocksHoldingPlace(removed.file), 0);
  }
}

TEST(MetadataBlocksTwice, APngsCompressedXmpIsShownAndItsPlaceRemoved) {
  const std::string packet = xmpPacket(true);
  struct Case {
    const char* name;
    ImageCodec::PngChunk chunk;
  };
  const std::vector<Case> cases{
      {"iTXt, compressed", xmpChunk("iTXt", true, zlibPacked(packet))},
      {"zTXt", xmpChunk("zTXt", true, zlibPacked(packet))},
      {"tEXt", xmpChunk("tEXt", false, bytesOf(packet))},
  };
  TemporarySandbox sandbox;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Data png = pngWith({}, {c.chunk});
    EXPECT_TRUE(holdsPlace(CGImageSource::createWithData(png)->properties()));
    EXPECT_EQ(blocksHoldingPlace(png), 1);
    const Saved removed = saved(png);
    ASSERT_TRUE(removed.written) << removed.failure;
    EXPECT_FALSE(holdsPlace(CGImageSource::createWithData(removed.file)->properties()));
    EXPECT_EQ(blocksHoldingPlace(removed.file), 0);
    if (!haveExiftool()) continue;
    TempFile file(removed.file, ".png");
    const nlohmann::json read = exiftool(file.path());
    ASSERT_TRUE(read.contains("PNG:ImageWidth"));
    for (const auto& [key, value] : read.items()) EXPECT_EQ(key.find("GPS"), std::string::npos) << key;
  }
}

TEST(MetadataBlocksTwice, AnXmpChunkThatCannotBeInflatedIsNotSavedOver) {
  Data damaged = zlibPacked(xmpPacket(true));
  damaged.resize(damaged.size() / 2);
  const Data png = pngWith(kDate, {xmpChunk("iTXt", true, damaged)});
  EXPECT_EQ(blocksHoldingPlace(png), -1);
  const Saved removed = saved(png);
  EXPECT_FALSE(removed.written);
  EXPECT_EQ(removed.failure, "the file holds an Exif or XMP block that cannot be read; it was not changed");
  EXPECT_TRUE(saved(png, true).written);
}

}  // namespace metadata_blocks_twice
