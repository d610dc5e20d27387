// The one list of the places a file holds a location in: every place of a JPEG, PNG and TIFF is
// found and read, each loses the place with the removal, and damaged copies of them (fixed seeds)
// are read, listed and cleared without a fault.
#include "platform/imageio/ImagePlaces.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/imageio/JpegFile.h"
#include "platform/imageio/PngFile.h"
#include "tests/platform/imageio/ImageTestSupport.h"

namespace {

const Value::Dictionary kPlace{
    {kCGImagePropertyGPSDictionary, Value::dictionary({{kCGImagePropertyGPSLatitude, 48.85},
                                                       {kCGImagePropertyGPSLatitudeRef, "N"},
                                                       {kCGImagePropertyGPSLongitude, 2.35},
                                                       {kCGImagePropertyGPSLongitudeRef, "E"}})}};

std::string placePacket() {
  return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
         "<rdf:Description rdf:about='' xmlns:drone-dji='http://www.dji.com/drone-dji/1.0/' "
         "drone-dji:GpsLatitude='-20.44' drone-dji:FlightYawDegree='+10.2'/></rdf:RDF></x:xmpmeta>";
}

Data segment(uint8_t marker, const std::string& headerWithZero, const std::string& payload) {
  const std::string body = headerWithZero + payload;
  Data out{0xFF, marker, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// The Exif block (TIFF structure) of a JPEG the encoder wrote with a place.
Data placeExif() {
  const Data jpeg = encode(plainImage(8, 8), kUTTypeJPEG, kPlace);
  JpegFile::Parsed parsed;
  EXPECT_TRUE(JpegFile::parse(jpeg, parsed, nullptr));
  return JpegFile::blocksOf(parsed).exif;
}

// A JPEG with a place in its Exif, its extended XMP and its Photoshop resources' Exif and XMP.
Data everyPlaceJpeg() {
  const Data exif = placeExif();
  const std::string packet = placePacket();
  std::string irb;
  for (const auto& [id, data] :
       {std::pair<uint8_t, std::string>{0x22, std::string(exif.begin(), exif.end())}, {0x24, packet}}) {
    irb += std::string("8BIM\x04", 5) + char(id) + std::string(2, '\0');
    for (int shift = 24; shift >= 0; shift -= 8) irb += char(data.size() >> shift);
    irb += data + (data.size() % 2 ? std::string(1, '\0') : "");
  }
  const std::string guid(32, 'A');
  std::string chunk = guid;
  for (uint32_t v : {uint32_t(packet.size()), 0u})
    for (int shift = 24; shift >= 0; shift -= 8) chunk += char(v >> shift);
  Data jpeg = encode(plainImage(8, 8), kUTTypeJPEG, kPlace);
  const Data segments[] = {segment(0xE1, std::string("http://ns.adobe.com/xmp/extension/", 35), chunk + packet),
                           segment(0xED, std::string("Photoshop 3.0", 14), irb)};
  for (const Data& s : segments) jpeg.insert(jpeg.begin() + 2, s.begin(), s.end());
  return jpeg;
}

std::vector<std::string> holding(const Data& file, const std::string& type) {
  ImagePlaces::List list;
  std::string error;
  EXPECT_TRUE(ImagePlaces::listOf(file, type, list, &error)) << error;
  std::vector<std::string> found;
  for (const ImagePlaces::Place& place : list.places)
    if (ImagePlaces::locationIn(place) == ImagePlaces::Location::held) found.push_back(place.where);
  return found;
}

}  // namespace

TEST(ImagePlaces, EveryPlaceOfAJpegIsListedAndLosesThePlace) {
  const Data jpeg = everyPlaceJpeg();
  EXPECT_EQ(holding(jpeg, kUTTypeJPEG),
            (std::vector<std::string>{"the Exif block", "the extended XMP", "the Photoshop resources' Exif",
                                      "the Photoshop resources' XMP"}));
  // The places beyond the first Exif block, which the rewrite edits, lose it before assembly.
  JpegFile::Parsed parsed;
  ASSERT_TRUE(JpegFile::parse(jpeg, parsed, nullptr));
  ImageMetadata::Rewrite rewrite;
  JpegFile::removeOtherPlaces(jpeg, parsed, rewrite);
  Data out = {0xFF, 0xD8};
  for (const JpegFile::Segment& s : parsed.metadata) {
    out.insert(out.end(), {0xFF, s.marker, uint8_t((s.payload.size() + 2) >> 8), uint8_t(s.payload.size() + 2)});
    out.insert(out.end(), s.payload.begin(), s.payload.end());
  }
  for (const auto& [from, to] : parsed.picture)
    out.insert(out.end(), jpeg.begin() + long(from), jpeg.begin() + long(to));
  EXPECT_EQ(holding(out, kUTTypeJPEG), std::vector<std::string>{"the Exif block"});
  // The extension is whole under its new digest, and still holds the drone's other property.
  auto extended = JpegFile::extendedXmpOf(parsed);
  ASSERT_EQ(extended.size(), 1u);
  EXPECT_TRUE(extended[0].whole);
  EXPECT_NE(extended[0].guid, std::string(32, 'A'));
  EXPECT_NE(extended[0].text.find("FlightYawDegree"), std::string::npos);
}

// Damaged copies of every container's places (one to three bytes each, fixed seeds), and of a
// picture followed by another: listed, read and cleared without a fault.
TEST(ImagePlaces, DamagedFilesAreReadAndClearedWithoutAFault) {
  // A JPEG followed by another, which no index gives.
  Data twoPictures = encode(plainImage(8, 8), kUTTypeJPEG, kPlace);
  const Data every = everyPlaceJpeg();
  twoPictures.insert(twoPictures.end(), every.begin(), every.end());
  const std::pair<Data, std::string> files[] = {{everyPlaceJpeg(), kUTTypeJPEG},
                                                {encode(plainImage(8, 8), kUTTypeTIFF, kPlace), kUTTypeTIFF},
                                                {encode(plainImage(8, 8), kUTTypePNG, kPlace), kUTTypePNG},
                                                {twoPictures, kUTTypeJPEG}};
  int listed = 0;
  for (size_t f = 0; f < std::size(files); ++f) {
    const auto& [base, type] = files[f];
    std::mt19937 random(7100 + unsigned(f));
    for (int i = 0; i < 300; ++i) {
      Data damaged = base;
      for (int k = 0, changes = 1 + int(random() % 3); k < changes; ++k)
        damaged[random() % std::min<size_t>(damaged.size(), 2048)] = uint8_t(random());
      ImagePlaces::List list;
      if (!ImagePlaces::listOf(damaged, type, list, nullptr)) continue;
      ++listed;
      for (const ImagePlaces::Place& place : list.places) {
        ImagePlaces::locationIn(place);
        Data block = place.data();
        if (place.kind == ImagePlaces::Kind::exif) ImagePlaces::clearPlaceOfExif(block, place.page);
      }
      JpegFile::Parsed parsed;
      if (type == kUTTypeJPEG && JpegFile::parse(damaged, parsed, nullptr)) {
        ImageMetadata::Rewrite rewrite;
        JpegFile::removeOtherPlaces(damaged, parsed, rewrite);
      }
      std::vector<ImageCodec::PngChunk> chunks;
      if (type == kUTTypePNG && PngFile::parse(damaged, chunks, nullptr))
        for (ImageCodec::PngChunk& chunk : chunks) ImagePlaces::clearPlaceOfPngChunk(chunk);
    }
  }
  EXPECT_GT(listed, 300);
}
// An Exif block whose directories chain on past the most the walk follows, the last one pointing
// to a place (exiftool reads it): the place is unknown rather than none, so that the read-back
// refuses to call it gone; with a few directories it is found, and cleared.
TEST(ImagePlaces, ADirectoryPastTheWalkIsNoPlaceFound) {
  auto chain = [](size_t directories) {
    Data tiff{'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put = [&tiff](uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) tiff.push_back(uint8_t(value >> (8 * i)));
    };
    for (size_t k = 0; k < directories; ++k) {
      const bool last = k + 1 == directories;
      const uint32_t at = uint32_t(tiff.size()), end = at + 2 + 12 + 4;
      put(1, 2);
      if (last) put(0x8825, 2), put(4, 2), put(1, 4), put(end, 4);    // the GPS directory follows
      else put(0x0131, 2), put(2, 2), put(4, 4), put(0x00697865, 4);  // a software name
      put(last ? 0 : end, 4);
    }
    put(1, 2), put(2, 2), put(5, 2), put(3, 4), put(uint32_t(tiff.size() + 8), 4), put(0, 4);  // a latitude
    for (uint32_t v : {48u, 1u, 51u, 1u, 0u, 1u}) put(v, 4);
    return tiff;
  };
  const ImagePlaces::Place few{ImagePlaces::Kind::exif, "few", chain(3)};
  const ImagePlaces::Place many{ImagePlaces::Kind::exif, "many", chain(ImagePlaces::kMostPages + 6)};
  EXPECT_EQ(ImagePlaces::locationIn(few), ImagePlaces::Location::held);
  EXPECT_EQ(ImagePlaces::locationIn(many), ImagePlaces::Location::unknown);
  Data cleared = few.bytes;
  EXPECT_TRUE(ImagePlaces::clearPlaceOfExif(cleared, -1, true));
  EXPECT_EQ(ImagePlaces::locationIn({ImagePlaces::Kind::exif, "few", cleared}), ImagePlaces::Location::none);
}
