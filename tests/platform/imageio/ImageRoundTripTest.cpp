// Every property the metadata rewrite writes reads back the same through our source and through exiftool.
#include <gtest/gtest.h>

#include <cmath>

#include "ImageTestSupport.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/imageio/ImageProperties.h"

namespace {

// Writes property dictionaries into small JPEG and PNG images in memory, reads them back through
// the image source, and compares what returns with what was written. A Row ties one written value
// to its place in the dictionaries and to the tag exiftool prints for it, so the same table drives
// writing, reading back and the outside check. The exiftool part comes last in a test and is
// skipped where the tool is missing, after the in-process checks have run. Conv marks the rows
// whose stored APEX value exiftool converts before showing it. The last test builds PNG chunks by
// hand to reach forms it does not get from the encoder.
enum class Conv { None, ApexAperture, ApexShutter };

// The value serves as both input and expectation. Our own reader has to return it unconverted even
// for the APEX rows; conv changes only the number expected from exiftool.
struct Row {
  const char* dictionary;
  const char* key;
  Value value;
  const char* exiftoolTag;  // "Group:Tag" as exiftool -G1 names it
  Conv conv = Conv::None;
};

// One row per key of the rewrite's key table, each with a value of its kind.
std::vector<Row> keyTable() {
  const char* E = kCGImagePropertyExifDictionary;
  const char* G = kCGImagePropertyGPSDictionary;
  const char* I = kCGImagePropertyIPTCDictionary;
  const char* T = kCGImagePropertyTIFFDictionary;
  // The kind of each literal matters: 1 is an integer and 1.5 a real, and the JPEG test checks
  // that this difference survives. Latitude and longitude are positive magnitudes, with the
  // hemisphere in a row of its own. A changed TIFF orientation has to be changed in propertiesOf
  // too.
  return {
      {E, kCGImagePropertyExifApertureValue, 2.97, "ExifIFD:ApertureValue", Conv::ApexAperture},
      {E, kCGImagePropertyExifBrightnessValue, -1.25, "ExifIFD:BrightnessValue"},
      {E, kCGImagePropertyExifContrast, 1, "ExifIFD:Contrast"},
      {E, kCGImagePropertyExifCustomRendered, 1, "ExifIFD:CustomRendered"},
      {E, kCGImagePropertyExifDateTimeDigitized, "2023:04:15 10:20:31", "ExifIFD:CreateDate"},
      {E, kCGImagePropertyExifDateTimeOriginal, "2023:04:15 10:20:30", "ExifIFD:DateTimeOriginal"},
      {E, kCGImagePropertyExifDigitalZoomRatio, 1.5, "ExifIFD:DigitalZoomRatio"},
      {E, kCGImagePropertyExifExposureBiasValue, -0.7, "ExifIFD:ExposureCompensation"},
      {E, kCGImagePropertyExifExposureIndex, 100.5, "ExifIFD:ExposureIndex"},
      {E, kCGImagePropertyExifExposureMode, 1, "ExifIFD:ExposureMode"},
      {E, kCGImagePropertyExifExposureProgram, 2, "ExifIFD:ExposureProgram"},
      {E, kCGImagePropertyExifExposureTime, 0.004, "ExifIFD:ExposureTime"},
      {E, kCGImagePropertyExifFNumber, 2.8, "ExifIFD:FNumber"},
      {E, kCGImagePropertyExifFlash, 16, "ExifIFD:Flash"},
      {E, kCGImagePropertyExifFlashEnergy, 1.5, "ExifIFD:FlashEnergy"},
      {E, kCGImagePropertyExifFocalLenIn35mmFilm, 28, "ExifIFD:FocalLengthIn35mmFormat"},
      {E, kCGImagePropertyExifFocalLength, 4.25, "ExifIFD:FocalLength"},
      {E, kCGImagePropertyExifFocalPlaneResolutionUnit, 2, "ExifIFD:FocalPlaneResolutionUnit"},
      {E, kCGImagePropertyExifFocalPlaneXResolution, 3000.5, "ExifIFD:FocalPlaneXResolution"},
      {E, kCGImagePropertyExifFocalPlaneYResolution, 3000.25, "ExifIFD:FocalPlaneYResolution"},
      {E, kCGImagePropertyExifGainControl, 1, "ExifIFD:GainControl"},
      {E, kCGImagePropertyExifISOSpeed, 200, "ExifIFD:ISOSpeed"},
      {E, kCGImagePropertyExifLightSource, 4, "ExifIFD:LightSource"},
      {E, kCGImagePropertyExifMeteringMode, 5, "ExifIFD:MeteringMode"},
      {E, kCGImagePropertyExifRecommendedExposureIndex, 250, "ExifIFD:RecommendedExposureIndex"},
      {E, kCGImagePropertyExifSaturation, 2, "ExifIFD:Saturation"},
      {E, kCGImagePropertyExifSceneCaptureType, 3, "ExifIFD:SceneCaptureType"},
      {E, kCGImagePropertyExifSceneType, 1, "ExifIFD:SceneType"},
      {E, kCGImagePropertyExifSensingMethod, 2, "ExifIFD:SensingMethod"},
      {E, kCGImagePropertyExifSensitivityType, 2, "ExifIFD:SensitivityType"},
      {E, kCGImagePropertyExifShutterSpeedValue, 7.97, "ExifIFD:ShutterSpeedValue", Conv::ApexShutter},
      {E, kCGImagePropertyExifStandardOutputSensitivity, 320, "ExifIFD:StandardOutputSensitivity"},
      {E, kCGImagePropertyExifSubsecTime, "123", "ExifIFD:SubSecTime"},
      {E, kCGImagePropertyExifSubsecTimeDigitized, "45", "ExifIFD:SubSecTimeDigitized"},
      {E, kCGImagePropertyExifSubsecTimeOrginal, "67", "ExifIFD:SubSecTimeOriginal"},
      {E, kCGImagePropertyExifUserComment, "A comment, with words", "ExifIFD:UserComment"},
      {E, kCGImagePropertyExifWhiteBalance, 1, "ExifIFD:WhiteBalance"},
      {E, kCGImagePropertyExifSharpness, 2, "ExifIFD:Sharpness"},
      {E, kCGImagePropertyExifCameraOwnerName, "Ada Lovelace", "ExifIFD:OwnerName"},
      {E, kCGImagePropertyExifBodySerialNumber, "SN-12345", "ExifIFD:SerialNumber"},
      {E, kCGImagePropertyExifLensMake, "Lens Maker", "ExifIFD:LensMake"},
      {E, kCGImagePropertyExifLensModel, "Zoom 24-70mm f/2.8", "ExifIFD:LensModel"},
      {E, kCGImagePropertyExifLensSerialNumber, "L-999", "ExifIFD:LensSerialNumber"},
      {E, kCGImagePropertyExifGamma, 2.2, "ExifIFD:Gamma"},
      {G, kCGImagePropertyGPSAltitude, 35.5, "GPS:GPSAltitude"},
      {G, kCGImagePropertyGPSAltitudeRef, 1, "GPS:GPSAltitudeRef"},
      {G, kCGImagePropertyGPSLatitude, 48.8566, "GPS:GPSLatitude"},
      {G, kCGImagePropertyGPSLatitudeRef, "S", "GPS:GPSLatitudeRef"},
      {G, kCGImagePropertyGPSLongitude, 2.3522, "GPS:GPSLongitude"},
      {G, kCGImagePropertyGPSLongitudeRef, "W", "GPS:GPSLongitudeRef"},
      {I, kCGImagePropertyIPTCKeywords, Value::array({"alpha", " beta gamma", "δέλτα"}), "IPTC:Keywords"},
      {I, kCGImagePropertyIPTCExtArtworkContentDescription, "A painting of a ship",
       "XMP-iptcExt:ArtworkContentDescription"},
      {T, kCGImagePropertyTIFFArtist, "Ada Lovelace", "IFD0:Artist"},
      {T, kCGImagePropertyTIFFCopyright, "(c) 2023 Ada", "IFD0:Copyright"},
      {T, kCGImagePropertyTIFFDateTime, "2023:04:16 08:00:00", "IFD0:ModifyDate"},
      {T, kCGImagePropertyTIFFImageDescription, "Harbour at dawn", "IFD0:ImageDescription"},
      {T, kCGImagePropertyTIFFMake, "Camera Maker", "IFD0:Make"},
      {T, kCGImagePropertyTIFFModel, "Model X", "IFD0:Model"},
      {T, kCGImagePropertyTIFFOrientation, 6, "IFD0:Orientation"},
      {T, kCGImagePropertyTIFFSoftware, "Corvantis 1.0", "IFD0:Software"},
  };
}

// Rows naming the same dictionary collect in one nested dictionary, whatever their order in the
// table.
Value::Dictionary propertiesOf(const std::vector<Row>& rows) {
  Value::Dictionary properties;
  for (const auto& row : rows) properties.slot(row.dictionary).mutableDictionary().set(row.key, row.value);
  // The same 6 as in the TIFF orientation row, so the two places that hold an orientation do not
  // contradict each other.
  properties.set(kCGImagePropertyOrientation, 6);
  return properties;
}

// exiftool's JSON can show digit-only text as a number, so a subsecond text "123" may arrive as
// the integer 123; both forms give "123" here. Other kinds fall back to their JSON spelling, which
// makes null the text "null".
std::string textOf(const nlohmann::json& j) {
  if (j.is_string()) return j.get<std::string>();
  if (j.is_number_integer()) return std::to_string(j.get<int64_t>());
  return j.dump();
}

// A failed ASSERT leaves only this helper, so the caller's loop still checks the remaining rows.
void expectExiftoolShows(const nlohmann::json& tags, const Row& row) {
  SCOPED_TRACE(row.exiftoolTag);
  // Has to come before the lookup: tags is const, and nlohmann's const operator[] has undefined
  // behaviour for a key that is absent.
  ASSERT_TRUE(tags.contains(row.exiftoolTag)) << "exiftool shows no " << row.exiftoolTag;
  const auto& shown = tags[row.exiftoolTag];
  if (row.value.isArray()) {
    ASSERT_TRUE(shown.is_array());
    // Equal sizes are required before the loop, which indexes both sides with one counter.
    ASSERT_EQ(shown.size(), row.value.count());
    // Order and spaces count: the second keyword has to keep its leading blank.
    for (size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(textOf(shown[i]), row.value[i].stringValue());
  } else if (row.value.isString()) {
    EXPECT_EQ(textOf(shown), row.value.asString());
  } else {
    // exiftool prints some converted reals as numeric text.
    ASSERT_TRUE(shown.is_number() || shown.is_string());
    // std::stod throws when the text does not start with a number, which gtest reports as a
    // failure of the test.
    double got = shown.is_number() ? shown.get<double>() : std::stod(shown.get<std::string>());
    double v = row.value.doubleValue();
    // An aperture of 2.97 is expected as 2^(2.97/2), about f/2.8, and a shutter speed of 7.97 as
    // 2^-7.97, about 0.00399 s. The remaining numbers are compared as written.
    double expected = row.conv == Conv::ApexAperture  ? std::pow(2.0, v / 2)
                      : row.conv == Conv::ApexShutter ? std::pow(2.0, -v)
                                                      : v;
    // The tolerance is relative, 2.8e-9 for 2.8. Without fabs, negative values such as -1.25 would
    // give a negative tolerance and could not pass; an expected zero would have to match exactly.
    EXPECT_NEAR(got, expected, std::fabs(expected) * 1e-9);
  }
}

}  // namespace

TEST(ImageRoundTrip, JpegWithEveryRewrittenKeyReadsBackTheSameHereAndInExiftool) {
  auto rows = keyTable();
  // Adding or removing a table row means changing this count as well.
  ASSERT_EQ(rows.size(), 60u);  // 44 Exif, 6 GPS, 2 IPTC, 8 TIFF
  Data jpeg = encode(plainImage(16, 8), kUTTypeJPEG, propertiesOf(rows));
  ASSERT_FALSE(jpeg.empty());

  auto source = CGImageSourceCreateWithData(jpeg);
  EXPECT_EQ(CGImageSourceGetType(source), "public.jpeg");
  auto properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
  ASSERT_TRUE(properties.has_value());
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.dictionary) + " " + row.key);
    const Value& read = (*properties)[row.dictionary][row.key];
    // Compares the raw stored value, so the aperture has to be 2.97 here, not the f-number
    // exiftool shows.
    EXPECT_EQ(read, row.value) << read.description();
    // Reals come back as reals, integers as integers, text as text.
    EXPECT_EQ(read.isReal(), row.value.isReal());
  }
  EXPECT_EQ((*properties)[kCGImagePropertyOrientation], Value(6));
  // Width and height are those of the stored pixels: orientation 6 turns the picture on display,
  // yet 16 by 8 is not swapped.
  EXPECT_EQ((*properties)[kCGImagePropertyPixelWidth], Value(16));
  EXPECT_EQ((*properties)[kCGImagePropertyPixelHeight], Value(8));
  // No resolution is among the written properties; 72 is expected all the same.
  EXPECT_EQ((*properties)[kCGImagePropertyDPIWidth], Value(72));

  // GTEST_SKIP returns from the test, but failures recorded above still make it fail.
  if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  TempFile file(jpeg, ".jpg");
  auto tags = exiftool(file.path());
  ASSERT_FALSE(tags.is_null());
  for (const auto& row : rows) expectExiftoolShows(tags, row);
}

TEST(ImageRoundTrip, PngTextKeysAndExifReadBackTheSameHereAndInExiftool) {
  const char* P = kCGImagePropertyPNGDictionary;
  // The Exif and GPS rows check that a PNG carries these dictionaries beside its own text keys,
  // and the description checks text outside ASCII.
  std::vector<Row> rows = {
      {P, kCGImagePropertyPNGAuthor, "Ada Lovelace", "PNG:Author"},
      {P, kCGImagePropertyPNGCopyright, "(c) 2023", "PNG:Copyright"},
      {P, kCGImagePropertyPNGDescription, "Zeilen über Häfen", "PNG:Description"},
      {P, kCGImagePropertyPNGSoftware, "Corvantis", "PNG:Software"},
      {P, kCGImagePropertyPNGTitle, "Harbour", "PNG:Title"},
      {kCGImagePropertyExifDictionary, kCGImagePropertyExifFNumber, 2.8, "ExifIFD:FNumber"},
      {kCGImagePropertyGPSDictionary, kCGImagePropertyGPSLatitude, 12.5, "GPS:GPSLatitude"},
  };
  Value::Dictionary properties;
  // Fills the dictionaries as propertiesOf does, but without the top-level orientation that
  // function adds.
  for (const auto& row : rows) properties.slot(row.dictionary).mutableDictionary().set(row.key, row.value);
  properties.set(kCGImagePropertyDPIWidth, 144);
  properties.set(kCGImagePropertyDPIHeight, 144);
  Data png = encode(plainImage(3, 2), kUTTypePNG, properties);
  ASSERT_FALSE(png.empty());

  auto source = CGImageSourceCreateWithData(png);
  EXPECT_EQ(CGImageSourceGetType(source), "public.png");
  auto read = CGImageSourceCopyPropertiesAtIndex(source, 0);
  ASSERT_TRUE(read.has_value());
  for (const auto& row : rows) EXPECT_EQ((*read)[row.dictionary][row.key], row.value) << row.key;
  // PNG holds resolution as whole pixels per metre: 144 DPI is about 5669.3, stored as 5669, which
  // converts back to about 143.99. The reader has to round for this integer to match.
  EXPECT_EQ((*read)[kCGImagePropertyDPIWidth], Value(144));
  EXPECT_EQ((*read)[kCGImagePropertyPixelWidth], Value(3));
  EXPECT_EQ((*read)[kCGImagePropertyHasAlpha], Value(false));

  if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  TempFile file(png, ".png");
  auto tags = exiftool(file.path());
  // A null result needs no check of its own: contains() is false on null, so each row fails with
  // its tag named.
  for (const auto& row : rows) expectExiftoolShows(tags, row);
}

TEST(ImageRoundTrip, ValueKindsAreConvertedToTheTagsKinds) {
  // Numbers given as text and text given as numbers are written in the kind of their tag.
  Value::Dictionary properties;
  properties.slot(kCGImagePropertyExifDictionary).mutableDictionary().set(kCGImagePropertyExifFNumber, "4.5");
  properties.slot(kCGImagePropertyExifDictionary).mutableDictionary().set(kCGImagePropertyExifLensModel, 50);
  // An empty text is still a value: it has to come back as "" and not as a missing key.
  properties.slot(kCGImagePropertyExifDictionary).mutableDictionary().set(kCGImagePropertyExifUserComment, "");
  // A real for an integer tag; the 3 is expected back as an integer.
  properties.slot(kCGImagePropertyTIFFDictionary).mutableDictionary().set(kCGImagePropertyTIFFOrientation, 3.0);
  // A negative latitude without its reference is written as a positive one to the south.
  properties.slot(kCGImagePropertyGPSDictionary).mutableDictionary().set(kCGImagePropertyGPSLatitude, -33.8688);
  properties.slot(kCGImagePropertyGPSDictionary).mutableDictionary().set(kCGImagePropertyGPSLongitude, 151.2093);
  // The source is a temporary that ends with this statement, so read has to own the properties it
  // holds.
  auto read = CGImageSourceCopyPropertiesAtIndex(
      CGImageSourceCreateWithData(encode(plainImage(2, 2), kUTTypeJPEG, properties)), 0);
  ASSERT_TRUE(read.has_value());
  const Value& exif = (*read)[kCGImagePropertyExifDictionary];
  EXPECT_EQ(exif[kCGImagePropertyExifFNumber], Value(4.5));
  EXPECT_EQ(exif[kCGImagePropertyExifLensModel], Value("50"));
  EXPECT_EQ(exif[kCGImagePropertyExifUserComment], Value(""));
  EXPECT_TRUE((*read)[kCGImagePropertyTIFFDictionary][kCGImagePropertyTIFFOrientation].isInteger());
  // Only the TIFF dictionary was given an orientation, so the top-level one has to be derived from
  // it.
  EXPECT_EQ((*read)[kCGImagePropertyOrientation], Value(3));
  const Value& gps = (*read)[kCGImagePropertyGPSDictionary];
  // The sign moves into the reference: -33.8688 becomes 33.8688 with "S".
  EXPECT_EQ(gps[kCGImagePropertyGPSLatitude], Value(33.8688));
  EXPECT_EQ(gps[kCGImagePropertyGPSLatitudeRef], Value("S"));
  EXPECT_EQ(gps[kCGImagePropertyGPSLongitude], Value(151.2093));
  // The positive longitude had no reference, and none may be made up for it.
  EXPECT_FALSE(gps.asDictionary().contains(kCGImagePropertyGPSLongitudeRef));
  // The test sets no version, yet the GPS dictionary has to show this one.
  EXPECT_EQ(gps[kCGImagePropertyGPSVersion], Value::array({2, 2, 0, 0}));
}

TEST(ImageRoundTrip, EmptiedSubDictionariesWriteNothing) {
  Value::Dictionary properties;
  // The key is present with an empty dictionary, which is a different input from leaving the key
  // out.
  properties.set(kCGImagePropertyGPSDictionary, Value::dictionary());
  properties.set(kCGImagePropertyExifDictionary, Value::dictionary());
  properties.set(kCGImagePropertyOrientation, 8);
  auto read = CGImageSourceCopyPropertiesAtIndex(
      CGImageSourceCreateWithData(encode(plainImage(2, 2), kUTTypeJPEG, properties)), 0);
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->contains(kCGImagePropertyGPSDictionary));
  EXPECT_FALSE(read->contains(kCGImagePropertyExifDictionary));
  // Shows that metadata was written at all, so the two absences above are not the result of losing
  // everything.
  EXPECT_EQ((*read)[kCGImagePropertyOrientation], Value(8));
}

TEST(ImageRoundTrip, IptcCounterpartsOfExifDatesAndTiffTextsReadBackTheSame) {
  // Dates and times are in the compact form of IPTC, digits without separators and an offset such
  // as +0200, and our reader has to return them in just that form.
  const std::pair<const char*, Value> written[] = {
      {kCGImagePropertyIPTCDateCreated, "20230415"},         {kCGImagePropertyIPTCTimeCreated, "102030+0200"},
      {kCGImagePropertyIPTCDigitalCreationDate, "20230416"}, {kCGImagePropertyIPTCDigitalCreationTime, "080000-0500"},
      {kCGImagePropertyIPTCByline, "Ada Lovelace"},          {kCGImagePropertyIPTCCopyrightNotice, "(c) Ada"},
      {kCGImagePropertyIPTCCaptionAbstract, "Überfahrt"},
  };
  Value::Dictionary properties;
  for (const auto& [key, value] : written)
    properties.slot(kCGImagePropertyIPTCDictionary).mutableDictionary().set(key, value);
  Data jpeg = encode(plainImage(4, 4), kUTTypeJPEG, properties);
  auto read = CGImageSourceCopyPropertiesAtIndex(CGImageSourceCreateWithData(jpeg), 0);
  ASSERT_TRUE(read.has_value());
  for (const auto& [key, value] : written) EXPECT_EQ((*read)[kCGImagePropertyIPTCDictionary][key], value) << key;

  if (!haveExiftool()) GTEST_SKIP() << "exiftool is not installed";
  TempFile file(jpeg, ".jpg");
  auto tags = exiftool(file.path());
  // exiftool adds the separators, so "102030+0200" is expected as "10:20:30+02:00". That is why
  // this check needs a table of its own.
  const std::pair<const char*, const char*> shown[] = {
      {"IPTC:DateCreated", "2023:04:15"},         {"IPTC:TimeCreated", "10:20:30+02:00"},
      {"IPTC:DigitalCreationDate", "2023:04:16"}, {"IPTC:DigitalCreationTime", "08:00:00-05:00"},
      {"IPTC:By-line", "Ada Lovelace"},           {"IPTC:CopyrightNotice", "(c) Ada"},
      {"IPTC:Caption-Abstract", "Überfahrt"},
  };
  // Here tags is not const, so looking up a missing tag inserts null; textOf turns that into
  // "null" and the comparison fails with the tag named.
  for (const auto& [tag, text] : shown) EXPECT_EQ(textOf(tags[tag]), text) << tag;
}

namespace {
// A chunk as a file carries it; the CRC is left zero (the reader passes over damaged CRCs).
Data pngChunk(const std::string& type, const std::string& body) {
  Data out;
  // The length is big-endian and counts the body alone, so a chunk takes 12 bytes more than its
  // body: length, type and CRC at four each.
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(body.size() >> shift));
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), body.begin(), body.end());
  out.insert(out.end(), 4, 0);
  return out;
}

// A zlib stream of one stored block (no compression), so that the reader's inflate is exercised.
std::string zlibStored(const std::string& text) {
  std::string out = "\x78\x01";
  // Marks the last block, of stored type. The rest of this byte is padding, so the length begins
  // at the next whole byte.
  out += '\x01';
  // The length has 16 bits, low byte first, so the text may be at most 65535 bytes. Four bytes of
  // text give 04 00, and the complement below gives FB FF.
  out += static_cast<char>(text.size() & 0xFF);
  out += static_cast<char>(text.size() >> 8);
  out += static_cast<char>(~text.size() & 0xFF);
  out += static_cast<char>((~text.size() >> 8) & 0xFF);
  out += text;
  // Adler-32 over the uncompressed text: a sums the bytes starting from 1, b sums the successive
  // values of a, both modulo 65521.
  uint32_t a = 1, b = 0;
  // Needs unsigned char: where plain char is signed, 0xE9 would be added as -23 and spoil the
  // checksum.
  for (unsigned char c : text) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  uint32_t adler = (b << 16) | a;
  // The checksum goes high byte first, the opposite of the block length above.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(adler >> shift);
  return out;
}
}  // namespace

TEST(ImageRoundTrip, PngChunksAfterTheImageDataAndCompressedTextsAreRead) {
  // Encoded without properties, so the texts checked below can come only from the chunks added by
  // hand.
  Data png = encode(plainImage(3, 2), kUTTypePNG, {});
  // 12 bytes is the size of the empty IEND chunk, and the iterators below step back by that much.
  ASSERT_GT(png.size(), 12u);
  Data tail;
  // Explicit lengths keep the NULs inside the bodies. The zTXt prefix is keyword, NUL and method:
  // 7+1+1 = 9. The iTXt prefix is keyword, NUL, compressed flag, method and two empty strings:
  // 5+1+1+1+1+1 = 10. zTXt and tEXt text is Latin-1, iTXt is UTF-8. The split literal before "ber"
  // stops the hex escape from taking in the b and e as further digits.
  for (const Data& chunk : {pngChunk("zTXt", std::string("Comment\0\0", 9) + zlibStored("caf\xe9")),
                            pngChunk("iTXt", std::string("Title\0\1\0\0\0", 10) + zlibStored("Hafen \xc3\xbc"
                                                                                             "ber")),
                            pngChunk("tEXt", std::string("Author\0Jos\xe9", 11)),
                            pngChunk("pHYs", std::string("\0\0\x0b\x13\0\0\x0b\x13\1", 9))})
    tail.insert(tail.end(), chunk.begin(), chunk.end());
  Data full = png;
  // Puts the new chunks between the image data and IEND, where a reader that stops at the pixels
  // would miss them.
  full.insert(full.end() - 12, tail.begin(), tail.end());

  auto read = CGImageSourceCopyPropertiesAtIndex(CGImageSourceCreateWithData(full), 0);
  ASSERT_TRUE(read.has_value());
  const Value& dictionary = (*read)[kCGImagePropertyPNGDictionary];
  EXPECT_EQ(dictionary[kCGImagePropertyPNGComment], Value("caf\u00e9"));  // Latin-1 read as UTF-8
  EXPECT_EQ(dictionary[kCGImagePropertyPNGTitle], Value("Hafen \u00fcber"));
  EXPECT_EQ(dictionary[kCGImagePropertyPNGAuthor], Value("Jos\u00e9"));
  EXPECT_EQ((*read)[kCGImagePropertyDPIWidth], Value(72));

  // Without the end chunk the chunks before it still count; cut inside a chunk, the file fails.
  Data noEnd(full.begin(), full.end() - 12);
  auto withoutEnd = CGImageSourceCopyPropertiesAtIndex(CGImageSourceCreateWithData(noEnd), 0);
  ASSERT_TRUE(withoutEnd.has_value());
  EXPECT_EQ((*withoutEnd)[kCGImagePropertyPNGDictionary][kCGImagePropertyPNGAuthor], Value("Jos\u00e9"));
  // Five bytes less than noEnd removes the CRC of the pHYs chunk and the last byte of its body, so
  // its declared length runs past the end. The intact text chunks before it do not save the
  // reading.
  Data cut(full.begin(), full.end() - 12 - 5);
  EXPECT_FALSE(CGImageSourceCopyPropertiesAtIndex(CGImageSourceCreateWithData(cut), 0).has_value());
}
