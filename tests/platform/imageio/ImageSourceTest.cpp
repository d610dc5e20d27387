// Type recognition, destinations for unwritable types, malformed input, and orientation baked into pixels.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <tuple>
#include <vector>

#include "ImageTestSupport.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/imageio/CIContext.h"
#include "platform/imageio/CIImage.h"
#include "platform/imageio/ImageMetadata.h"
#include "platform/imageio/ImageProperties.h"
#include "tests/support/ShownPixels.h"

namespace {

const Rgba kRed{255, 0, 0, 255}, kBlue{0, 0, 255, 255}, kGreen{0, 255, 0, 255}, kWhite{255, 255, 255, 255};

// The colours of the rendered image, row by row, as letters R, B, G, W.
std::string layout(const CGImageRef& image) {
  std::string out;
  for (size_t y = 0; y < image->height(); ++y) {
    if (y) out += '/';
    for (size_t x = 0; x < image->width(); ++x) {
      const uint8_t* p = image->pixelAt(x, y);
      out += p[0] > 128 && p[1] > 128 ? 'W' : p[0] > 128 ? 'R' : p[1] > 128 ? 'G' : 'B';
    }
  }
  return out;
}

Data tinyTiff() {
  // Little-endian TIFF: 2 x 1 pixels, one IFD with width, length and Make.
  Data d = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto u16 = [&](uint16_t v) {
    d.push_back(uint8_t(v));
    d.push_back(uint8_t(v >> 8));
  };
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(v >> (8 * i)));
  };
  u16(3);
  u16(256);
  u16(3);
  u32(1);
  u32(2);  // ImageWidth
  u16(257);
  u16(3);
  u32(1);
  u32(1);  // ImageLength
  u16(271);
  u16(2);
  u32(4);
  d.insert(d.end(), {'A', 'c', 'm', 0});  // Make
  u32(0);
  return d;
}

// A JPEG whose Exif holds, in its first directory, each (tag, type, bytes) given as it is.
Data jpegWithExifEntries(const std::vector<std::tuple<uint16_t, uint16_t, std::string>>& entries) {
  Data tiff = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put = [](Data& d, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) d.push_back(uint8_t(v >> (8 * i)));
  };
  put(tiff, uint32_t(entries.size()), 2);
  Data values;  // the values longer than four bytes, after the directory
  uint32_t valuesAt = uint32_t(8 + 2 + 12 * entries.size() + 4);
  for (const auto& [tag, type, bytes] : entries) {
    put(tiff, tag, 2);
    put(tiff, type, 2);
    put(tiff, uint32_t(bytes.size()), 4);
    std::string inPlace = bytes;
    if (bytes.size() > 4) {
      put(tiff, valuesAt + uint32_t(values.size()), 4);
      values.insert(values.end(), bytes.begin(), bytes.end());
      if (values.size() % 2) values.push_back(0);
    } else {
      inPlace.resize(4, '\0');
      tiff.insert(tiff.end(), inPlace.begin(), inPlace.end());
    }
  }
  put(tiff, 0, 4);
  tiff.insert(tiff.end(), values.begin(), values.end());
  Data plain = encode(plainImage(8, 8), kUTTypeJPEG, {});
  Data jpeg = {0xFF, 0xD8, 0xFF, 0xE1};
  size_t length = 2 + 6 + tiff.size();
  jpeg.push_back(uint8_t(length >> 8));
  jpeg.push_back(uint8_t(length));
  jpeg.insert(jpeg.end(), {'E', 'x', 'i', 'f', 0, 0});
  jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
  jpeg.insert(jpeg.end(), plain.begin() + 2, plain.end());
  return jpeg;
}

}  // namespace

// Exif text reads up to its first NUL, Latin-1 bytes become UTF-8, and a text tag stored with
// another type reads as exiv2 prints that type.
TEST(ImageMetadata, ExifTextEndsAtItsFirstNulAndLatin1BecomesUtf8) {
  constexpr uint16_t kAscii = 2, kByte = 1;
  using namespace std::string_literals;
  struct Case {
    uint16_t tag, type;
    std::string bytes;
    const char* key;
    Value expected;
  };
  const Case cases[] = {
      {0x010E, kAscii, "Text"s, kCGImagePropertyTIFFImageDescription, Value("Text")},  // no NUL at all
      {0x010F, kAscii, "Maker\0"s, kCGImagePropertyTIFFMake, Value("Maker")},
      {0x0110, kAscii, "Ab\0cd\0\0"s, kCGImagePropertyTIFFModel, Value("Ab")},
      {0x0131, kAscii, "Caf\xE9\0"s, kCGImagePropertyTIFFSoftware, Value("Caf\u00E9")},
      {0x013B, kAscii, "\0\0\0\0\0\0"s, kCGImagePropertyTIFFArtist, Value("")},
      {0x013C, kByte, "AB"s, kCGImagePropertyTIFFHostComputer, Value("65 66")},
  };
  std::vector<std::tuple<uint16_t, uint16_t, std::string>> entries;
  for (const Case& c : cases) entries.emplace_back(c.tag, c.type, c.bytes);
  auto source = CGImageSource::createWithData(jpegWithExifEntries(entries));
  auto properties = source->copyPropertiesAtIndex(0);
  ASSERT_TRUE(properties);
  const Value& tiff = (*properties)[kCGImagePropertyTIFFDictionary];
  ASSERT_TRUE(tiff.isDictionary());
  for (const Case& c : cases) EXPECT_EQ(tiff[c.key], c.expected) << c.key << ": " << tiff[c.key].description();
}

TEST(ImageSource, TypesOfReadableFilesAndNoneForOtherData) {
  EXPECT_EQ(CGImageSourceGetType(CGImageSourceCreateWithData(encode(plainImage(2, 2), kUTTypeJPEG, {}))),
            "public.jpeg");
  EXPECT_EQ(CGImageSourceGetType(CGImageSourceCreateWithData(encode(plainImage(2, 2), kUTTypePNG, {}))), "public.png");
  auto tiff = CGImageSourceCreateWithData(tinyTiff());
  EXPECT_EQ(CGImageSourceGetType(tiff), "public.tiff");
  auto properties = CGImageSourceCopyPropertiesAtIndex(tiff, 0);
  ASSERT_TRUE(properties.has_value());
  EXPECT_EQ((*properties)[kCGImagePropertyTIFFDictionary][kCGImagePropertyTIFFMake], Value("Acm"));
  Data heif = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'};
  EXPECT_EQ(CGImageSourceGetType(CGImageSourceCreateWithData(heif)), "public.heic");

  auto junk = CGImageSourceCreateWithData(DataUtil::fromString("not an image at all"));
  ASSERT_NE(junk, nullptr);
  EXPECT_EQ(CGImageSourceGetType(junk), "");
  EXPECT_EQ(CGImageSourceGetCount(junk), 0u);
  EXPECT_FALSE(CGImageSourceCopyPropertiesAtIndex(junk, 0).has_value());
  EXPECT_EQ(CIImage::imageWithData(DataUtil::fromString("")), nullptr);
}

// HEIC is writable where an HEVC encoder is installed (OtherFormats covers it).
TEST(ImageDestination, OnlyJpegPngTiffAndHeicCanBeWritten) {
  auto data = std::make_shared<Data>();
  EXPECT_NE(CGImageDestinationCreateWithData(data, "public.jpeg", 1), nullptr);
  EXPECT_NE(CGImageDestinationCreateWithData(data, "public.png", 1), nullptr);
  EXPECT_NE(CGImageDestinationCreateWithData(data, "public.tiff", 1), nullptr);
  EXPECT_EQ(CGImageDestinationCreateWithData(data, "com.compuserve.gif", 1), nullptr);
  EXPECT_EQ(CGImageDestinationCreateWithData(data, "", 1), nullptr);
  EXPECT_EQ(CGImageDestinationCreateWithData(nullptr, "public.jpeg", 1), nullptr);

  // Finalizing without the promised image fails and leaves the data untouched.
  *data = {1, 2, 3};
  auto destination = CGImageDestinationCreateWithData(data, "public.jpeg", 1);
  CGImageDestinationAddImage(destination, nullptr, nullptr);
  EXPECT_FALSE(CGImageDestinationFinalize(destination));
  EXPECT_EQ(*data, (Data{1, 2, 3}));
}

TEST(ImageSource, MalformedAndTruncatedImagesGiveErrorsNotCrashes) {
  Value::Dictionary properties;
  properties.slot(kCGImagePropertyExifDictionary).mutableDictionary().set(kCGImagePropertyExifUserComment, "text");
  properties.slot(kCGImagePropertyGPSDictionary).mutableDictionary().set(kCGImagePropertyGPSLatitude, 1.5);
  properties.slot(kCGImagePropertyIPTCDictionary)
      .mutableDictionary()
      .set(kCGImagePropertyIPTCKeywords, Value::array({"k"}));
  properties.slot(kCGImagePropertyPNGDictionary).mutableDictionary().set(kCGImagePropertyPNGTitle, "t");
  std::mt19937 random(7);
  for (const char* type : {kUTTypeJPEG, kUTTypePNG}) {
    Data good = encode(plainImage(24, 16), type, properties);
    ASSERT_FALSE(good.empty());
    auto context = CIContext::context();
    // Every cut inside the file's first part, then damaged bytes anywhere.
    for (size_t cut = 0; cut < good.size(); cut += (cut < 400 ? 1 : 97)) {
      Data truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
      auto source = CGImageSourceCreateWithData(truncated);
      (void)source->copyPropertiesAtIndex(0);
      Error error;
      (void)source->createImageAtIndex(0, &error);
      if (auto image = CIImage::imageWithData(truncated)) (void)context->createCGImage(*image, image->extent());
    }
    for (int round = 0; round < 300; ++round) {
      Data damaged = good;
      for (int k = 0; k < 4; ++k) damaged[random() % damaged.size()] = static_cast<uint8_t>(random());
      auto source = CGImageSourceCreateWithData(damaged);
      (void)source->copyPropertiesAtIndex(0);
      if (auto image = CIImage::imageWithData(damaged)) (void)context->createCGImage(*image, image->extent());
    }
  }
  Data cut = encode(plainImage(24, 16), kUTTypePNG, {});
  cut.resize(cut.size() / 2);
  auto image = CIImage::imageWithData(cut);
  ASSERT_NE(image, nullptr);  // the header is intact: properties but no pixels
  EXPECT_EQ(CIContext::context()->createCGImage(*image, image->extent()), nullptr);
  Error error;
  EXPECT_EQ(CGImageSourceCreateWithData(cut)->createImageAtIndex(0, &error), nullptr);
  EXPECT_FALSE(error.localizedDescription().empty());
}

TEST(CoreImage, EachOrientationBakesIntoPixelsAsTheDisplayShowsIt) {
  // Stored pixels: 2 x 1, red then blue; and 2 x 2, red blue over green white.
  struct Case {
    int orientation;
    const char* wide;
    const char* square;
    double width;
  };
  const Case cases[] = {
      {1, "RB", "RB/GW", 2},  {2, "BR", "BR/WG", 2},  {3, "BR", "WG/BR", 2},  {4, "RB", "GW/RB", 2},
      {5, "R/B", "RG/BW", 1}, {6, "R/B", "GR/WB", 1}, {7, "B/R", "WB/GR", 1}, {8, "B/R", "BW/RG", 1},
  };
  Data wide = encode(imageOf(2, 1, {kRed, kBlue}), kUTTypePNG, {});
  Data square = encode(imageOf(2, 2, {kRed, kBlue, kGreen, kWhite}), kUTTypePNG, {});
  auto context = CIContext::context();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.orientation);
    auto image = CIImage::imageWithData(wide)->imageByApplyingOrientation(c.orientation);
    EXPECT_EQ(image->extent().size.width, c.width);
    auto pixels = context->createCGImage(*image, image->extent());
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(layout(pixels), c.wide);
    auto turned = CIImage::imageWithData(square)->imageByApplyingOrientation(c.orientation);
    EXPECT_EQ(layout(context->createCGImage(*turned, turned->extent())), c.square);
  }
  // Orientation 6 followed by 8 is upright again; values outside 1 to 8 change nothing.
  auto back = CIImage::imageWithData(square)->imageByApplyingOrientation(6)->imageByApplyingOrientation(8);
  EXPECT_EQ(layout(context->createCGImage(*back, back->extent())), "RB/GW");
  auto same = CIImage::imageWithData(square)->imageByApplyingOrientation(0);
  EXPECT_EQ(layout(context->createCGImage(*same, same->extent())), "RB/GW");
}

TEST(CoreImage, PropertiesAndExtentOfAnImageReadFromData) {
  Value::Dictionary properties{{kCGImagePropertyOrientation, 6}};
  auto image = CIImage::imageWithData(encode(plainImage(40, 30), kUTTypeJPEG, properties));
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->properties()[kCGImagePropertyOrientation], Value(6));
  EXPECT_EQ(image->properties()[kCGImagePropertyColorModel], Value("RGB"));
  EXPECT_EQ(image->properties()[kCGImagePropertyDepth], Value(8));
  EXPECT_EQ(image->extent().size.width, 40);
  EXPECT_EQ(image->extent().size.height, 30);
  // The stored pixels keep their orientation until it is applied.
  auto rendered = CIContext::context()->createCGImage(*image, image->extent());
  ASSERT_NE(rendered, nullptr);
  EXPECT_EQ(rendered->width(), 40u);
  auto turned = image->imageByApplyingOrientation(6);
  EXPECT_EQ(CIContext::context()->createCGImage(*turned, turned->extent())->width(), 30u);
}

// The orientation a JPEG source tells before its metadata is read is the one its properties then
// show: read from a plain Exif, from the whole metadata where a place in XMP decides, 1 where there
// is none or no image; and the properties that many threads ask for at once while a worker reads
// them are the file's as read from its path; a source let go of ends its worker's reading with it.
TEST(ImageSource, AJpegFromDataTellsItsOrientationAndPropertiesAsItsPathReadingDoes) {
  Data six = encode(plainImage(40, 30), kUTTypeJPEG, {{kCGImagePropertyOrientation, 6}});
  Data none = encode(plainImage(40, 30), kUTTypeJPEG, {});
  // The same photo with an XMP packet that names a place after its Exif segment.
  const std::string packet = "http://ns.adobe.com/xap/1.0/";
  const std::string xml = "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf"
                          "-syntax-ns#'><rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' "
                          "exif:GPSLatitude='12,30.0N' exif:GPSLongitude='7,15.5W'/></rdf:RDF></x:xmpmeta>";
  Data segment = {0xFF, 0xE1, 0, 0};
  segment.insert(segment.end(), packet.begin(), packet.end());
  segment.push_back(0);
  segment.insert(segment.end(), xml.begin(), xml.end());
  segment[2] = uint8_t((segment.size() - 2) >> 8);
  segment[3] = uint8_t(segment.size() - 2);
  Data placed = six;
  placed.insert(placed.begin() + 2, segment.begin(), segment.end());
  const std::pair<const Data*, int> cases[] = {{&six, 6}, {&none, 1}, {&placed, 6}};
  for (auto [bytes, expected] : cases) {
    SCOPED_TRACE(expected);
    auto source = CGImageSource::createWithData(Data(*bytes));
    EXPECT_EQ(source->orientation(), expected);
    TempFile file(*bytes, ".jpg");
    auto properties = CGImageSource::createWithPath(file.path())->copyPropertiesAtIndex(0);
    ASSERT_TRUE(properties.has_value());
    EXPECT_TRUE(source->copyPropertiesAtIndex(0) == properties);
    EXPECT_EQ(source->orientation(), expected);
  }
  EXPECT_EQ(CGImageSource::createWithData(Data{'n', 'o', 'n', 'e'})->orientation(), 1);
  auto placedProperties = *CGImageSource::createWithData(Data(placed))->copyPropertiesAtIndex(0);
  EXPECT_EQ(placedProperties[kCGImagePropertyGPSDictionary][kCGImagePropertyGPSLatitude], Value(12.5));

  TempFile file(placed, ".jpg");
  const auto expected = CGImageSource::createWithPath(file.path())->copyPropertiesAtIndex(0);
  for (int round = 0; round < 20; ++round) {
    Data bytes = placed;
    bytes.push_back(uint8_t(round));  // a source of its own each round
    auto source = CGImageSource::createWithData(std::move(bytes));
    std::vector<std::thread> askers;
    std::atomic<int> same{0};
    for (int t = 0; t < 4; ++t)
      askers.emplace_back([&] { same += source->copyPropertiesAtIndex(0) == expected ? 1 : 0; });
    for (auto& asker : askers) asker.join();
    EXPECT_EQ(same.load(), 4) << round;
  }
  // Sources let go of at once, while their workers have not begun or are reading: no reading
  // outlives its source (the address sanitizer sees one that does).
  for (int round = 0; round < 200; ++round) {
    Data bytes = placed;
    bytes.push_back(uint8_t(round));
    auto source = CGImageSource::createWithData(std::move(bytes));
    if (round % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// A source read again from the same bytes while the first is held is the first one; bytes that
// differ (here only in the orientation, so the files are of one size) are read for themselves.
TEST(ImageSource, SameBytesShareOneReadingAndOtherBytesOfTheSameSizeDoNot) {
  Data three = encode(plainImage(40, 30), kUTTypeJPEG, {{kCGImagePropertyOrientation, 3}});
  Data six = encode(plainImage(40, 30), kUTTypeJPEG, {{kCGImagePropertyOrientation, 6}});
  ASSERT_EQ(three.size(), six.size());
  auto first = CGImageSource::createWithData(three);
  EXPECT_EQ(CGImageSource::createWithData(Data(three)), first);
  auto other = CGImageSource::createWithData(six);
  EXPECT_NE(other, first);
  EXPECT_EQ((*other->copyPropertiesAtIndex(0))[kCGImagePropertyOrientation], Value(6));
  EXPECT_EQ((*first->copyPropertiesAtIndex(0))[kCGImagePropertyOrientation], Value(3));
  // Once no one holds it, it is gone at once (the worker that read its metadata never holds it: the
  // source's end waits for that reading), and the same bytes are read anew.
  std::weak_ptr<CGImageSource> gone = other;
  other.reset();
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ((*CGImageSource::createWithData(six)->copyPropertiesAtIndex(0))[kCGImagePropertyOrientation], Value(6));
}

TEST(ImageMetadata, RationalsAreExactForDecimalsAndCloseOtherwise) {
  struct Case {
    double value;
    bool isSigned;
    int64_t num, den;
  };
  const Case cases[] = {
      {2.8, false, 14, 5}, {0.004, false, 1, 250}, {48.8566, false, 244283, 5000},
      {72, false, 72, 1},  {-0.7, true, -7, 10},   {0, false, 0, 1},
  };
  for (const auto& c : cases) {
    int64_t num = 0, den = 0;
    ASSERT_TRUE(ImageMetadata::rationalFor(c.value, c.isSigned, num, den)) << c.value;
    EXPECT_EQ(num, c.num) << c.value;
    EXPECT_EQ(den, c.den) << c.value;
  }
  int64_t num = 0, den = 0;
  ASSERT_TRUE(ImageMetadata::rationalFor(1.0 / 3.0, false, num, den));
  EXPECT_NEAR(double(num) / double(den), 1.0 / 3.0, 1e-15);
  EXPECT_FALSE(ImageMetadata::rationalFor(-1, false, num, den));
  EXPECT_FALSE(ImageMetadata::rationalFor(1e12, false, num, den));
}

// Degrees, minutes and seconds as other tools write them read as the decimal they stand for, so the
// value shows as "151.2153", not "151.21529999999998".
TEST(ImageSource, GpsCoordinatesInDegreesMinutesSecondsReadAsTheirDecimal) {
  if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  TempFile file(encode(plainImage(8, 8), kUTTypeJPEG, {}), ".jpg");
  std::string command =
      "-q -q -overwrite_original -GPSLongitude=151.2153 -GPSLongitudeRef=E -GPSLatitude='33 51 24.48' "
      "-GPSLatitudeRef=S '" +
      file.path() + "'";
  ASSERT_EQ(exiftoolRun(command).status, 0);
  auto source = CGImageSource::createWithPath(file.path());
  ASSERT_NE(source, nullptr);
  Value gps = (*source->copyPropertiesAtIndex(0))[kCGImagePropertyGPSDictionary];
  EXPECT_EQ(gps[kCGImagePropertyGPSLongitude].doubleValue(), 151.2153);
  EXPECT_EQ(gps[kCGImagePropertyGPSLongitude].description(), "151.2153");
  EXPECT_EQ(gps[kCGImagePropertyGPSLatitude].doubleValue(), 33.8568);
}

// A JPEG opened from its path reads only the segments before its image data for its properties;
// its bytes, pixels and metadata, asked for later, are the whole file's. Segments past the first
// read, a file cut inside a segment (read whole then) and stray bytes between two segments give
// what the same bytes give.
TEST(ImageSource, JpegFromItsPathReadsItsHeadForPropertiesAndTheWholeFileWhenAsked) {
  Value::Dictionary properties{
      {kCGImagePropertyGPSDictionary,
       Value::dictionary({{kCGImagePropertyGPSLatitude, 43.5}, {kCGImagePropertyGPSLatitudeRef, "N"}})},
      {kCGImagePropertyTIFFDictionary, Value::dictionary({{kCGImagePropertyTIFFMake, "Maker"}})}};
  Data plain = encode(plainImage(64, 48), kUTTypeJPEG, properties);
  ASSERT_GT(plain.size(), 4u);
  // Two application segments of 65,000 bytes each after the start marker: past the first read.
  Data large = plain;
  for (int i = 0; i < 2; ++i) {
    Data segment = {0xFF, 0xEF, 0xFD, 0xE8};  // APP15, length 65,000
    segment.resize(65000 + 2, uint8_t('x'));
    large.insert(large.begin() + 2, segment.begin(), segment.end());
  }
  Data cut(large.begin(), large.begin() + 100000);
  // Two stray bytes after the first segment, as a segment whose length is two short leaves them.
  Data stray = plain;
  ASSERT_EQ(stray[3], 0xE0);
  size_t afterFirst = 4 + (size_t(stray[4]) << 8 | stray[5]);
  stray.insert(stray.begin() + static_cast<std::ptrdiff_t>(afterFirst), {'?', '>'});
  for (const Data* bytes : {&plain, &large, &cut, &stray}) {
    SCOPED_TRACE(bytes->size());
    TempFile file(*bytes, ".jpg");
    auto fromPath = CGImageSource::createWithPath(file.path());
    auto fromData = CGImageSource::createWithData(*bytes);
    ASSERT_NE(fromPath, nullptr);
    EXPECT_EQ(fromPath->type(), fromData->type());
    EXPECT_EQ(fromPath->status(), fromData->status());
    EXPECT_EQ(fromPath->byteSize(), bytes->size());
    EXPECT_TRUE(fromPath->copyPropertiesAtIndex(0) == fromData->copyPropertiesAtIndex(0));
    if (bytes != &cut) {
      Value gps = (*fromPath->copyPropertiesAtIndex(0))[kCGImagePropertyGPSDictionary];
      EXPECT_EQ(gps[kCGImagePropertyGPSLatitude].doubleValue(), 43.5);
      auto pixels = fromPath->createImageAtIndex(0);
      ASSERT_NE(pixels, nullptr);
      EXPECT_EQ(pixels->pixels(), fromData->createImageAtIndex(0)->pixels());
      EXPECT_NE(fromPath->copyMetadataAtIndex(0), nullptr);
    }
    EXPECT_TRUE(fromPath->data() == *bytes);
  }
}

// A place kept only in XMP fills the GPS dictionary in the Exif's form, and a tag the Exif has keeps
// the Exif's value: coordinates from "degrees,minutes" with their reference letter, rationals as
// numbers, the version as its parts.
TEST(ImageSource, GpsInXmpFillsWhatTheExifLacks) {
  if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  const std::string xmp = "-XMP-exif:GPSLatitude='12,30.0N' -XMP-exif:GPSLongitude='7,15.5W' -XMP-exif:GPSAltitude=3 "
                          "-XMP-exif:GPSAltitudeRef#=1 -XMP-exif:GPSVersionID=2.2.0.0 -XMP-exif:GPSMapDatum=WGS-84 "
                          "-XMP-exif:GPSSpeed=5 -XMP-exif:GPSImgDirection=90.5 ";
  struct Case {
    const char* name;
    std::string arguments;
    const char* expected;  // the GPS dictionary's description
  };
  const Case cases[] = {
      {"only in XMP", xmp,
       "{GPSVersion = (2, 2, 0, 0); Latitude = 12.5; LatitudeRef = \"N\"; Longitude = 7.258333333333334; "
       "LongitudeRef = \"W\"; AltitudeRef = 1; Altitude = 3; Speed = 5; ImgDirection = 90.5; MapDatum = \"WGS-84\"}"},
      {"latitude in the Exif too", xmp + "-GPSLatitude=48.5 -GPSLatitudeRef=S ",
       "{GPSVersion = (2, 3, 0, 0); LatitudeRef = \"S\"; Latitude = 48.5; Longitude = 7.258333333333334; "
       "LongitudeRef = \"W\"; AltitudeRef = 1; Altitude = 3; Speed = 5; ImgDirection = 90.5; MapDatum = \"WGS-84\"}"},
  };
  for (const Case& c : cases) {
    TempFile file(encode(plainImage(8, 8), kUTTypeJPEG, {}), ".jpg");
    std::string command = "-q -q -overwrite_original " + c.arguments + "'" + file.path() + "'";
    ASSERT_EQ(exiftoolRun(command).status, 0) << c.name;
    auto source = CGImageSource::createWithPath(file.path());
    ASSERT_NE(source, nullptr) << c.name;
    Value gps = (*source->copyPropertiesAtIndex(0))[kCGImagePropertyGPSDictionary];
    EXPECT_EQ(gps.description(), c.expected) << c.name;
  }
}

// A JPEG's properties are the same whether its XMP packets are parsed or left out as holding
// nothing read from XMP: each packet below is read with the reading kept (which parses every
// packet) and without (which leaves out packets without a GPS tag, a rating or artwork), from the
// file and from its head as the listing reads it. A value read only from XMP shows in both.
TEST(ImageMetadata, XmpLeftUnparsedOnlyWhenNothingIsReadFromIt) {
  auto packet = [](const std::string& body) {
    return "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
           "<rdf:Description rdf:about='' " +
           body + "</rdf:Description></rdf:RDF></x:xmpmeta>";
  };
  const std::string title = packet("xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:title><rdf:Alt>"
                                   "<rdf:li xml:lang='x-default'>A title</rdf:li></rdf:Alt></dc:title>");
  const std::string rating = packet("xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:Rating='4'>");
  const std::string place = packet("xmlns:exif='http://ns.adobe.com/exif/1.0/' exif:GPSLatitude='12,30.0N'>");
  const std::string artwork = packet(
      "xmlns:Iptc4xmpExt='http://iptc.org/std/Iptc4xmpExt/2008-02-29/'><Iptc4xmpExt:ArtworkOrObject><rdf:Bag>"
      "<rdf:li rdf:parseType='Resource'><Iptc4xmpExt:AOContentDescription><rdf:Alt><rdf:li xml:lang='x-default'>"
      "A vase</rdf:li></rdf:Alt></Iptc4xmpExt:AOContentDescription></rdf:li></rdf:Bag></Iptc4xmpExt:ArtworkOrObject>");
  struct Case {
    const char* name;
    std::vector<std::string> packets;  // each in a segment of its own, in this order
    const char* dictionary;            // where a value read only from XMP shows, with its key
    const char* key;
    Value expected;
  };
  const Case cases[] = {
      {"title only", {title}, nullptr, nullptr, Value()},
      {"rating", {rating}, kCGImagePropertyIPTCDictionary, kCGImagePropertyIPTCStarRating, Value(4)},
      {"place", {place}, kCGImagePropertyGPSDictionary, kCGImagePropertyGPSLatitude, Value(12.5)},
      {"artwork",
       {artwork},
       kCGImagePropertyIPTCDictionary,
       kCGImagePropertyIPTCExtArtworkContentDescription,
       Value("A vase")},
      {"a title, then a rating", {title, rating}, nullptr, nullptr, Value()},
      {"a rating, then a title", {rating, title}, nullptr, nullptr, Value()},
  };
  const Data plain = encode(plainImage(16, 8), kUTTypeJPEG, {{kCGImagePropertyOrientation, 3}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Data file(plain.begin(), plain.begin() + 2);
    for (const std::string& xml : c.packets) {
      const std::string body = std::string("http://ns.adobe.com/xap/1.0/", 29) + xml;
      file.insert(file.end(), {0xFF, 0xE1, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)});
      file.insert(file.end(), body.begin(), body.end());
    }
    file.insert(file.end(), plain.begin() + 2, plain.end());
    Value::Dictionary kept, left;
    std::shared_ptr<const ImageMetadata::Reading> reading;
    std::string error;
    ASSERT_TRUE(ImageMetadata::readFile(file, kept, nullptr, nullptr, &error, &reading)) << error;
    ASSERT_TRUE(ImageMetadata::readFile(file, left, nullptr, nullptr, &error)) << error;
    EXPECT_TRUE(left == kept) << Value(left).description() << "\n" << Value(kept).description();
    if (c.dictionary) { EXPECT_EQ(kept[c.dictionary][c.key], c.expected); }
    TempFile onDisk(file, ".jpg");
    auto fromPath = CGImageSource::createWithPath(onDisk.path())->copyPropertiesAtIndex(0);
    auto fromData = CGImageSource::createWithData(Data(file))->copyPropertiesAtIndex(0);
    ASSERT_TRUE(fromPath && fromData);
    EXPECT_TRUE(*fromPath == *fromData) << Value(*fromPath).description() << "\n" << Value(*fromData).description();
    if (c.dictionary) { EXPECT_EQ((*fromPath)[c.dictionary][c.key], c.expected); }
  }
}

// A JPEG decodes whole into its rows, both for a photo that fits the caches (decoded row by row
// beside its place) and for a bigger one (decoded in place): the top half's colour above, the
// bottom half's below, full alpha everywhere.
TEST(ImageSource, JpegRowsDecodeIntoTheirPlacesForSmallAndBigPhotos) {
  const Rgba top{200, 120, 40, 255}, bottom{30, 90, 220, 255};
  for (auto [width, height] : {std::pair<size_t, size_t>{640, 480}, {2400, 1800}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    std::vector<Rgba> colours(width * height, top);
    std::fill(colours.begin() + long(width * height / 2), colours.end(), bottom);
    auto source = CGImageSourceCreateWithData(encode(imageOf(width, height, colours), kUTTypeJPEG, {}));
    auto pixels = CGImageSourceCreateImageAtIndex(source, 0);
    ASSERT_NE(pixels, nullptr);
    ASSERT_EQ(pixels->width(), width);
    ASSERT_EQ(pixels->height(), height);
    const std::vector<uint8_t>& bytes = pixels->pixels();
    size_t wrong = 0;
    for (size_t y = 0; y < height; ++y) {
      // Rows next to the change of colour share JPEG blocks with the other half.
      if (y + 16 > height / 2 && y < height / 2 + 16) continue;
      const Rgba& want = y < height / 2 ? top : bottom;
      for (size_t x = 0; x < width; x += 7) {
        const uint8_t* p = &bytes[(y * width + x) * 4];
        wrong +=
            std::abs(p[0] - want.r) > 6 || std::abs(p[1] - want.g) > 6 || std::abs(p[2] - want.b) > 6 || p[3] != 255;
      }
    }
    EXPECT_EQ(wrong, 0u);
  }
}

// A JPEG decoded for a screen size comes at the least of libjpeg's DCT scales n/8 that covers it
// (each side rounded up, the full size when no smaller one covers), with the pixels djpeg's decoding
// at that scale shows; the size rule the image manager answers with is the decoder's own.
TEST(ImageSource, JpegDecodedForAScreenSizeIsTheLeastDctScaleThatCoversIt) {
  const size_t width = 333, height = 250;  // odd sides: eighths that round up
  std::vector<Rgba> colours;
  for (size_t y = 0; y < height; ++y)
    for (size_t x = 0; x < width; ++x)
      colours.push_back({uint8_t(x * 255 / width), uint8_t(y * 255 / height), 90, 255});
  TempFile file(encode(imageOf(width, height, colours), kUTTypeJPEG, {}), ".jpg");
  auto source = CGImageSource::createWithPath(file.path());
  ASSERT_NE(source, nullptr);
  struct Case {
    size_t minWidth, minHeight;
    int eighths;
    size_t width, height;
  };
  for (const Case& c : std::vector<Case>{{1, 1, 1, 42, 32},
                                         {42, 32, 1, 42, 32},
                                         {43, 32, 2, 84, 63},
                                         {100, 70, 3, 125, 94},
                                         {200, 1, 5, 209, 157},
                                         {300, 10, 8, 333, 250},
                                         {1, 250, 8, 333, 250},
                                         {5000, 5000, 8, 333, 250}}) {
    SCOPED_TRACE(std::to_string(c.minWidth) + "x" + std::to_string(c.minHeight));
    EXPECT_EQ(CGImageSource::decodedSizeCovering("public.jpeg", width, height, c.minWidth, c.minHeight),
              (std::pair<size_t, size_t>{c.width, c.height}));
    Error error;
    auto image = source->createImageCoveringSize(0, c.minWidth, c.minHeight, &error);
    ASSERT_NE(image, nullptr) << error.localizedDescription();
    ASSERT_EQ(image->width(), c.width);
    ASSERT_EQ(image->height(), c.height);
    const std::string pnm = file.path() + ".pnm";
    ASSERT_EQ(commandResult("djpeg -scale " + std::to_string(c.eighths) + "/8 -pnm -outfile '" + pnm + "' '" +
                            file.path() + "'")
                  .status,
              0);
    ShownPicture shown;
    ASSERT_TRUE(readPnmPixels(pnm, shown));
    std::filesystem::remove(pnm);
    std::vector<uint8_t> rgb;
    for (size_t i = 0; i < image->pixels().size(); i += 4)
      rgb.insert(rgb.end(), image->pixels().begin() + long(i), image->pixels().begin() + long(i) + 3);
    ShownPicture ours{int(c.width), int(c.height), rgb.data(), nullptr};
    EXPECT_GT(psnr(shown, ours), 45.0);
  }
  // Other types decode whole, whatever the size asked for.
  EXPECT_EQ(CGImageSource::decodedSizeCovering("public.heic", 4000, 3000, 10, 10),
            (std::pair<size_t, size_t>{4000, 3000}));
}

// A packet in a namespace of its own makes the XMP toolkit register the namespace; the toolkit is
// set up once and ended at exit, so that what it registered is freed (the sanitized build's leak
// check at this binary's exit fails otherwise).
TEST(ImageMetadata, XmpInANamespaceOfItsOwnIsReadAndItsRegistrationFreedAtExit) {
  if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  const std::string packet =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:exif='http://ns.adobe.com/exif/1.0/' "
      "xmlns:studio='http://studio.example/ns/1.0/' exif:GPSLatitude='12,30.0N' exif:GPSLongitude='7,15.5W' "
      "studio:Shelf='B4'/></rdf:RDF></x:xmpmeta>";
  TempFile xmp(Data(packet.begin(), packet.end()), ".xmp");
  TempFile file(encode(plainImage(8, 8), kUTTypeJPEG, {}), ".jpg");
  ASSERT_EQ(exiftoolRun("-q -q -overwrite_original '-XMP<=" + xmp.path() + "' '" + file.path() + "'").status, 0);
  auto source = CGImageSource::createWithPath(file.path());
  ASSERT_NE(source, nullptr);
  EXPECT_DOUBLE_EQ(
      (*source->copyPropertiesAtIndex(0))[kCGImagePropertyGPSDictionary][kCGImagePropertyGPSLatitude].doubleValue(),
      12.5);
}
