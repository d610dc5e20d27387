// What a save job keeps of what it was not asked to change (colour profile, XMP outside the
// catalogue, GPS positioning error) and how it clears a place, read back with exiftool from
// fixtures that exiftool wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>
#include <sstream>

#include "SaveJobTestSupport.h"
#include "app/metadata/catalogue/ImageKeyTable.h"
#include "app/metadata/save/MetadataSnapshot.h"

namespace {

// A minimal display profile: the 128-byte header and one tag, the media white point.
Data iccProfile() {
  Data p(164, 0);
  auto put32 = [&p](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<uint8_t>(v >> (24 - 8 * i));
  };
  auto putXYZ = [&put32](size_t at) {  // D50
    put32(at, 0xF6D6);
    put32(at + 4, 0x10000);
    put32(at + 8, 0xD32D);
  };
  put32(0, 164);
  put32(8, 0x02100000);
  std::memcpy(&p[12], "mntrRGB XYZ ", 12);
  std::memcpy(&p[36], "acsp", 4);
  putXYZ(68);
  std::memcpy(&p[80], "crvt", 4);
  put32(128, 1);
  std::memcpy(&p[132], "wtpt", 4);
  put32(136, 144);
  put32(140, 20);
  std::memcpy(&p[144], "XYZ ", 4);
  putXYZ(152);
  return p;
}

bool exiftoolWrite(const std::string& path, const std::string& arguments) {
  return exiftoolRun("-q -q -overwrite_original " + arguments + " '" + path + "'").status == 0;
}

const char* actionName(SaveAction action) {
  switch (action) {
    case SaveAction::schema: return "schema";
    case SaveAction::setDateNow: return "set date now";
    case SaveAction::removeGps: return "remove GPS";
    case SaveAction::clearAll: return "clear all";
  }
  return "";
}

class PreservationTest : public SaveJobTest {
 protected:
  std::shared_ptr<SaveAssetsOperationParams> paramsFor(SaveAction action, const std::shared_ptr<PHAsset>& a,
                                                       bool copy) {
    auto p = params({a}, copy);
    if (action == SaveAction::schema) {
      p->setMetadataSnapshot(std::make_shared<const MetadataSnapshot>(
          Value::Dictionary{{"tiff_artist", "New Artist"}, {"tiff_artist_selected", true}}));
    } else if (action == SaveAction::setDateNow) {
      p->setDate(Date::dateWithTimeIntervalSince1970(1600000000));
    } else if (action == SaveAction::removeGps) {
      p->setSaveType(1);
    }
    return p;
  }
};

TEST_F(PreservationTest, ColourProfileAndForeignXmpSurviveEveryActionInBothModes) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  std::string profile = PathUtil::appendingPathComponent(sandbox.path(), "display.icc");
  writeFile(profile, iccProfile());
  const SaveAction actions[] = {SaveAction::schema, SaveAction::setDateNow, SaveAction::removeGps,
                                SaveAction::clearAll};
  int n = 0;
  // One jpg and one png per action and mode, numbered in the order the checks below visit them.
  for (size_t i = 0; i < std::size(actions) * 2; ++i)
    for (const char* type : {"jpg", "png"}) {
      std::string name = "IMG_" + std::to_string(n++) + "." + type;
      addFile(name, std::string(type) == "jpg" ? cameraJpeg() : textPng());
      std::string path = PathUtil::appendingPathComponent(folder, name);
      ASSERT_TRUE(
          exiftoolWrite(path, "'-ICC_Profile<=" + profile + "' -XMP-dc:Title='Kept Title' -XMP-xmp:Label=Blue"));
    }
  open();
  n = 0;
  for (SaveAction action : actions) {
    for (bool copy : {true, false}) {
      for (const char* type : {"jpg", "png"}) {
        std::string name = "IMG_" + std::to_string(n++) + "." + type;
        SCOPED_TRACE(std::string(actionName(action)) + (copy ? " copy " : " overwrite ") + name);
        auto a = asset(name);
        ASSERT_NE(a, nullptr);
        std::string written = runOn(paramsFor(action, a, copy), a);
        ASSERT_FALSE(written.empty());
        Value::Dictionary tags = exiftool(written);
        EXPECT_EQ(tags["ICC-header:ProfileClass"].stringValue(), "mntr");
        EXPECT_EQ(tags["ICC-header:ProfileCreator"].stringValue(), "crvt");
        if (action == SaveAction::clearAll) {
          // Clearing all metadata clears the XMP too; only the colour profile, which is no metadata, stays.
          EXPECT_FALSE(tags.contains("XMP-dc:Title"));
          EXPECT_FALSE(tags.contains("XMP-xmp:Label"));
        } else {
          EXPECT_EQ(tags["XMP-dc:Title"].stringValue(), "Kept Title");
          EXPECT_EQ(tags["XMP-xmp:Label"].stringValue(), "Blue");
        }
        if (action == SaveAction::schema && std::string(type) == "jpg") {
          EXPECT_EQ(tags["IFD0:Artist"].stringValue(), "New Artist");
        }
      }
    }
  }
}

TEST_F(PreservationTest, XmpMirrorsFollowTheEditInsteadOfKeepingTheOldValue) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  addFile("IMG_1.jpg", cameraJpeg());
  std::string path = PathUtil::appendingPathComponent(folder, "IMG_1.jpg");
  ASSERT_TRUE(
      exiftoolWrite(path, "-XMP-dc:Subject=k1 -XMP-dc:Subject=k2 -XMP-exif:DateTimeOriginal='2020:01:02 03:04:05'"));
  open();
  auto a = asset("IMG_1.jpg");
  auto p = params({a}, true);
  p->setMetadataSnapshot(
      std::make_shared<const MetadataSnapshot>(Value::Dictionary{{"iptc_keywords", "x,y"},
                                                                 {"iptc_keywords_selected", true},
                                                                 {"exif_date_time_original", "2021:05:06 07:08:09"},
                                                                 {"exif_date_time_original_selected", true}}));
  Value::Dictionary tags = exiftool(runOn(p, a));
  EXPECT_EQ(Value(tags["IPTC:Keywords"]).description(), Value(Value::array({"x", "y"})).description());
  // The XMP forms of the keywords and of the date say the same as the values they mirror.
  EXPECT_EQ(Value(tags["XMP-dc:Subject"]).description(), Value(Value::array({"x", "y"})).description());
  EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"].stringValue(), "2021:05:06 07:08:09");
  EXPECT_EQ(tags["XMP-exif:DateTimeOriginal"].stringValue(), "2021:05:06 07:08:09");
}

// A form edit that writes the XMP anew (its artist mirror follows) keeps the properties it does not
// name as readers read them: a title and rights written without a language (an alternative without
// xml:lang, a plain list) stay the title and the rights, not texts of a language "x-repair".
TEST_F(PreservationTest, AFormEditKeepsTheXmpPropertiesItDoesNotName) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  const std::string xmp =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/' "
      "xmlns:tiff='http://ns.adobe.com/tiff/1.0/'><tiff:Artist>Old Artist</tiff:Artist>"
      "<dc:title><rdf:Alt><rdf:li>Harbour</rdf:li></rdf:Alt></dc:title>"
      "<dc:rights><rdf:Seq><rdf:li>Mine</rdf:li></rdf:Seq></dc:rights></rdf:Description></rdf:RDF></x:xmpmeta>";
  const std::string packet = PathUtil::appendingPathComponent(sandbox.path(), "title.xmp");
  writeFile(packet, Data(xmp.begin(), xmp.end()));
  addFile("IMG_1.jpg", cameraJpeg());
  ASSERT_TRUE(exiftoolWrite(PathUtil::appendingPathComponent(folder, "IMG_1.jpg"), "'-XMP<=" + packet + "'"));
  open();
  auto a = asset("IMG_1.jpg");
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "in place");
    Value::Dictionary tags = exiftool(runOn(paramsFor(SaveAction::schema, a, copy), a));
    EXPECT_EQ(tags["XMP-tiff:Artist"].stringValue(), "New Artist");
    EXPECT_EQ(tags["XMP-dc:Title"].stringValue(), "Harbour");
    EXPECT_EQ(tags["XMP-dc:Rights"].stringValue(), "Mine");
  }
}

TEST_F(PreservationTest, PositioningErrorIsReadAndWrittenAndLeavesWithTheOtherGpsData) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  addFile("IMG_1.jpg", cameraJpeg());
  addFile("IMG_2.jpg", cameraJpeg());
  for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"})
    ASSERT_TRUE(exiftoolWrite(PathUtil::appendingPathComponent(folder, name), "-GPS:GPSHPositioningError=4.5"));
  open();
  auto properties = propertiesOfFile(PathUtil::appendingPathComponent(folder, "IMG_1.jpg"));
  EXPECT_EQ(properties[kCGImagePropertyGPSDictionary][kCGImagePropertyGPSHPositioningError].doubleValue(), 4.5);

  auto a = asset("IMG_1.jpg");
  auto p = params({a}, true);
  p->setMetadataSnapshot(
      std::make_shared<const MetadataSnapshot>(Value::Dictionary{{"tiff_make", "X"}, {"tiff_make_selected", true}}));
  EXPECT_EQ(exiftool(runOn(p, a))["GPS:GPSHPositioningError"].doubleValue(), 4.5);

  auto b = asset("IMG_2.jpg");
  p = params({b}, false);
  p->setSaveType(1);
  Value::Dictionary tags = exiftool(runOn(p, b));
  EXPECT_FALSE(tags.contains("GPS:GPSHPositioningError"));
  EXPECT_FALSE(tags.contains("GPS:GPSLatitude"));
}

// Removing a place leaves the asset without one in the library, never at 0 degrees north, 0 east.
TEST_F(PreservationTest, EveryWayOfRemovingAPlaceLeavesNoLocationInTheLibrary) {
  struct Case {
    const char* name;
    bool png;
    SaveAction action;
    bool emptyCoordinates;  // a schema with latitude and longitude selected and empty
  };
  const Case cases[] = {
      {"remove GPS", false, SaveAction::removeGps, false},
      {"clear all", false, SaveAction::clearAll, false},
      {"schema with empty coordinates", false, SaveAction::schema, true},
      {"schema on a PNG that never had a place", true, SaveAction::schema, true},
  };
  int n = 0;
  for (const auto& c : cases)
    addFile("IMG_" + std::to_string(n++) + (c.png ? ".png" : ".jpg"), c.png ? textPng() : cameraJpeg());
  open();
  n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = asset("IMG_" + std::to_string(n++) + (c.png ? ".png" : ".jpg"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->location() != nullptr, !c.png);
    for (bool copy : {false, true}) {
      auto p = paramsFor(c.action, a, copy);
      if (c.emptyCoordinates)
        p->setMetadataSnapshot(std::make_shared<const MetadataSnapshot>(
            Value::Dictionary{{"gps_latitude_selected", true}, {"gps_longitude_selected", true}}));
      std::shared_ptr<PHAsset> written;
      runOn(p, a, &written);
      ASSERT_NE(written, nullptr);
      EXPECT_EQ(written->location(), nullptr) << (copy ? "copy" : "overwrite");
    }
  }
}

// A number its tag cannot hold is refused with a skip; the asset keeps every old value (nothing is
// wrapped, cut, sign-stripped or dropped).
TEST_F(PreservationTest, ValuesOutsideTheirTagsRangeSkipTheAssetAndLeaveTheFileAsItWas) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  struct Case {
    const char* key;
    Value value;
  };
  const Case cases[] = {
      {"exif_iso_speed", Value(5000000000LL)},  // LONG: would wrap to 705032704
      {"exif_flash", Value(-1)},                // SHORT: would become 65535
      {"gps_altitude", Value(-12.5)},           // unsigned RATIONAL: would lose its sign
      {"exif_focal_length", Value(1e12)},       // RATIONAL: would delete the tag
      {"exif_exposure_time", Value("fast")},    // no number at all
  };
  int n = 0;
  for (size_t i = 0; i < std::size(cases); ++i) addFile("IMG_" + std::to_string(n++) + ".jpg", cameraJpeg());
  open();
  n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    DEDIrerezeva::clearLoggedEvents();
    auto a = asset("IMG_" + std::to_string(n++) + ".jpg");
    std::string before = currentFile(a);
    Value::Dictionary tagsBefore = exiftool(before);
    auto p = params({a}, false);
    p->setMetadataSnapshot(
        std::make_shared<const MetadataSnapshot>(Value::Dictionary{{c.key, c.value},
                                                                   {std::string(c.key) + "_selected", true},
                                                                   {"tiff_model", "Changed"},
                                                                   {"tiff_model_selected", true}}));
    run(p);
    auto events = DEDIrerezeva::loggedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "photo_skipped");
    EXPECT_EQ(events[0].parameters["reason"].stringValue(), "Property value out of range");
    std::string after = currentFile(refetch(a));
    Value::Dictionary tagsAfter = exiftool(after);
    EXPECT_EQ(tagsAfter["IFD0:Model"].stringValue(), "M1");
    EXPECT_EQ(tagsAfter["ExifIFD:FNumber"].doubleValue(), 4);
    EXPECT_EQ(tagsAfter["ExifIFD:ExposureTime"].doubleValue(), 0.01);
    EXPECT_EQ(tagsAfter.contains("ExifIFD:ISOSpeed"), tagsBefore.contains("ExifIFD:ISOSpeed"));
  }
}

// A few hundred bytes can claim a picture of gigabytes; decoding stays within the pixel budget, and a
// scan that breaks off is not saved as a picture with grey rows.
TEST_F(PreservationTest, DecompressionBombsAndTruncatedScansAreRefused) {
  Data small = encodeImage(16, 16, "public.jpeg", {});
  ASSERT_FALSE(small.empty());
  Data bomb = small;
  for (size_t i = 2; i + 9 < bomb.size(); ++i) {
    if (bomb[i] == 0xFF && bomb[i + 1] == 0xC0) {  // baseline frame header: height, then width
      bomb[i + 5] = 10000 >> 8;
      bomb[i + 6] = 10000 & 0xFF;
      bomb[i + 7] = 20000 >> 8;
      bomb[i + 8] = 20000 & 0xFF;
      break;
    }
  }
  Data large = encodeImage(256, 256, "public.jpeg", {});
  Data truncated(large.begin(), large.begin() + static_cast<std::ptrdiff_t>(large.size() / 2));
  addFile("IMG_1.jpg", bomb);
  addFile("IMG_2.jpg", truncated);
  addFile("IMG_3.jpg", small);
  open();
  auto bombAsset = asset("IMG_1.jpg");
  auto truncatedAsset = asset("IMG_2.jpg");
  auto smallAsset = asset("IMG_3.jpg");
  ASSERT_NE(bombAsset, nullptr);
  ASSERT_NE(truncatedAsset, nullptr);
  EXPECT_EQ(bombAsset->pixelWidth(), 20000);

  auto p = params({bombAsset, truncatedAsset, smallAsset}, true);
  p->setDate(Date::dateWithTimeIntervalSince1970(1600000000));
  run(p);
  auto events = DEDIrerezeva::loggedEvents();
  ASSERT_EQ(events.size(), 2u);
  for (const auto& event : events)
    EXPECT_EQ(event.parameters["reason"].stringValue(), "CGImageDestinationFinalize Fail");
  EXPECT_EQ(appAlbumAssets().size(), 1u);  // only the whole small picture

  // The budget is a setting: below the small picture's size it refuses that one too.
  DEDIrerezeva::clearLoggedEvents();
  CGImageSource::setPixelBudget(100);
  run(params({smallAsset}, true));
  CGImageSource::setPixelBudget(0);  // back to the default
  EXPECT_EQ(DEDIrerezeva::loggedEvents().size(), 1u);
}

// A JPEG that ends without its end marker (its scan whole) is read whole by the decoder, which only
// warns of the file's end: every action, as a copy and in place, saves it with its metadata and a
// whole picture, which exiftool reads without a warning.
TEST_F(PreservationTest, AJpegWithoutItsEndMarkerIsSavedByEveryAction) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  Data source = cameraJpeg();
  ASSERT_EQ(source[source.size() - 2], 0xFF);
  ASSERT_EQ(source[source.size() - 1], 0xD9);
  source.resize(source.size() - 2);
  const SaveAction actions[] = {SaveAction::schema, SaveAction::setDateNow, SaveAction::removeGps,
                                SaveAction::clearAll};
  for (size_t i = 0; i < std::size(actions) * 2; ++i) addFile("IMG_" + std::to_string(i) + ".jpg", source);
  open();
  size_t i = 0;
  for (SaveAction action : actions)
    for (bool copy : {true, false}) {
      const std::string name = "IMG_" + std::to_string(i++) + ".jpg";
      SCOPED_TRACE(std::string(actionName(action)) + (copy ? " copy" : " in place"));
      auto a = asset(name);
      ASSERT_NE(a, nullptr);
      std::string written = runOn(paramsFor(action, a, copy), a);
      auto events = DEDIrerezeva::loggedEvents();
      ASSERT_TRUE(events.empty()) << "skipped: " << events.back().parameters["reason"].stringValue();
      ASSERT_FALSE(written.empty());
      Value::Dictionary tags = exiftool(written);
      EXPECT_FALSE(tags.contains("ExifTool:Warning")) << tags["ExifTool:Warning"].stringValue();
      EXPECT_EQ(tags["File:ImageWidth"].integerValue(), copy ? 24 : 16);
      if (action != SaveAction::clearAll) { EXPECT_EQ(tags["IFD0:Make"].stringValue(), "Maker"); }
      if (action == SaveAction::schema) { EXPECT_EQ(tags["IFD0:Artist"].stringValue(), "New Artist"); }
    }
}

// An upright photo with an IPTC caption beside its description, IPTC times written without a zone
// (as some cameras do) and an XMP title and rights that are empty. A description edit in place
// updates the caption with the description and keeps the orientation tag of 1 and the times as they
// were; setting the date in place keeps the empty XMP properties.
TEST_F(PreservationTest, InPlaceEditsKeepTheCaptionBesideTheDescriptionAndTheTagsTheyDoNotTouch) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  Data jpeg = encodeImage(
      24, 16, "public.jpeg",
      {{kCGImagePropertyOrientation, 1},
       {kCGImagePropertyTIFFDictionary,
        Value::dictionary({{kCGImagePropertyTIFFOrientation, 1}, {kCGImagePropertyTIFFImageDescription, "Old"}})}});
  // The Photoshop segment with the IPTC datasets, put after the JFIF segment.
  auto dataset = [](uint8_t number, const std::string& text) {
    Data d{0x1C, 2, number, uint8_t(text.size() >> 8), uint8_t(text.size())};
    d.insert(d.end(), text.begin(), text.end());
    return d;
  };
  Data iptc = dataset(0, std::string("\x00\x04", 2));
  for (const auto& [number, text] : {std::pair<uint8_t, std::string>{120, "Old"},
                                     {55, "20200102"},
                                     {60, "163823"},
                                     {62, "20200102"},
                                     {63, "101010"}}) {
    Data d = dataset(number, text);
    iptc.insert(iptc.end(), d.begin(), d.end());
  }
  if (iptc.size() % 2) iptc.push_back(0);
  Data segment{0xFF, 0xED, 0, 0};
  const std::string header("Photoshop 3.0\0008BIM\x04\x04\0\0", 22);
  segment.insert(segment.end(), header.begin(), header.end());
  for (int shift = 24; shift >= 0; shift -= 8) segment.push_back(uint8_t(iptc.size() >> shift));
  segment.insert(segment.end(), iptc.begin(), iptc.end());
  segment[2] = uint8_t((segment.size() - 2) >> 8);
  segment[3] = uint8_t(segment.size() - 2);
  ASSERT_EQ(jpeg[3], 0xE0);
  jpeg.insert(jpeg.begin() + 4 + (jpeg[4] << 8 | jpeg[5]), segment.begin(), segment.end());
  const std::string packet = PathUtil::appendingPathComponent(sandbox.path(), "empty.xmp");
  const std::string xmp =
      "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
      "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'></rdf:li></rdf:Alt></dc:title>"
      "<dc:rights><rdf:Alt><rdf:li xml:lang='x-default'></rdf:li></rdf:Alt></dc:rights>"
      "</rdf:Description></rdf:RDF></x:xmpmeta>";
  writeFile(packet, Data(xmp.begin(), xmp.end()));
  for (const char* name : {"IMG_1.jpg", "IMG_2.jpg"}) {
    addFile(name, jpeg);
    ASSERT_TRUE(exiftoolWrite(PathUtil::appendingPathComponent(folder, name), "'-XMP<=" + packet + "'"));
  }
  const Value::Dictionary source = exiftool(PathUtil::appendingPathComponent(folder, "IMG_1.jpg"));
  ASSERT_EQ(source["IPTC:TimeCreated"].stringValue(), "16:38:23");
  ASSERT_TRUE(source.contains("XMP-dc:Title"));
  open();

  auto described = asset("IMG_1.jpg");
  auto p = params({described}, false);
  p->setMetadataSnapshot(std::make_shared<const MetadataSnapshot>(
      Value::Dictionary{{"tiff_image_description", "New"}, {"tiff_image_description_selected", true}}));
  Value::Dictionary tags = exiftool(runOn(p, described));
  EXPECT_EQ(tags["IFD0:ImageDescription"].stringValue(), "New");
  EXPECT_EQ(tags["IPTC:Caption-Abstract"].stringValue(), "New");
  EXPECT_EQ(tags["IFD0:Orientation"].integerValue(), 1);
  EXPECT_EQ(tags["IPTC:TimeCreated"].stringValue(), "16:38:23");
  EXPECT_EQ(tags["IPTC:DigitalCreationTime"].stringValue(), "10:10:10");
  EXPECT_EQ(tags["IPTC:DateCreated"].stringValue(), "2020:01:02");
  EXPECT_TRUE(tags.contains("XMP-dc:Title"));
  EXPECT_TRUE(tags.contains("XMP-dc:Rights"));

  auto dated = asset("IMG_2.jpg");
  auto q = params({dated}, false);
  q->setDate(Date::dateWithTimeIntervalSince1970(1600000000));
  tags = exiftool(runOn(q, dated));
  EXPECT_TRUE(tags.contains("XMP-dc:Title"));
  EXPECT_TRUE(tags.contains("XMP-dc:Rights"));
  EXPECT_EQ(tags["IFD0:Orientation"].integerValue(), 1);
  EXPECT_EQ(tags["IPTC:Caption-Abstract"].stringValue(), "Old");
}

// PNG has no IPTC blocks: its IPTC values live in XMP, are read from there and written back there,
// and the artwork description other tools write is read in JPEG and PNG alike.
TEST_F(PreservationTest, PngCopiesKeepIptcValuesInXmpAndTheArtworkDescriptionIsRead) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  addFile("IMG_1.png", textPng());
  addFile("IMG_2.png", textPng());
  addFile("IMG_3.jpg", cameraJpeg());
  for (const char* name : {"IMG_1.png", "IMG_2.png", "IMG_3.jpg"})
    ASSERT_TRUE(exiftoolWrite(PathUtil::appendingPathComponent(folder, name),
                              "-XMP-iptcExt:ArtworkContentDescription=Ship -XMP-dc:Subject=k1 -XMP-dc:Subject=k2"));
  open();
  for (const char* name : {"IMG_1.png", "IMG_3.jpg"}) {
    SCOPED_TRACE(name);
    Value iptc = propertiesOfFile(PathUtil::appendingPathComponent(folder, name))[kCGImagePropertyIPTCDictionary];
    EXPECT_EQ(iptc[kCGImagePropertyIPTCExtArtworkContentDescription].stringValue(), "Ship");
    EXPECT_EQ(iptc[kCGImagePropertyIPTCKeywords].description(), Value(Value::array({"k1", "k2"})).description());
  }

  auto p = params({asset("IMG_1.png")}, true);
  p->setMetadataSnapshot(
      std::make_shared<const MetadataSnapshot>(Value::Dictionary{{"png_title", "T"}, {"png_title_selected", true}}));
  Value::Dictionary tags = exiftool(runOn(p, asset("IMG_1.png")));
  EXPECT_EQ(Value(tags["XMP-dc:Subject"]).description(), Value(Value::array({"k1", "k2"})).description());
  EXPECT_EQ(tags["XMP-iptcExt:ArtworkContentDescription"].stringValue(), "Ship");
  EXPECT_EQ(tags["PNG:Title"].stringValue(), "T");

  p = params({asset("IMG_2.png")}, true);
  p->setMetadataSnapshot(
      std::make_shared<const MetadataSnapshot>(Value::Dictionary{{"iptc_keywords", "x,y"},
                                                                 {"iptc_keywords_selected", true},
                                                                 {"iptc_artwork_content_description", "Boat"},
                                                                 {"iptc_artwork_content_description_selected", true}}));
  tags = exiftool(runOn(p, asset("IMG_2.png")));
  EXPECT_EQ(Value(tags["XMP-dc:Subject"]).description(), Value(Value::array({"x", "y"})).description());
  EXPECT_EQ(tags["XMP-iptcExt:ArtworkContentDescription"].stringValue(), "Boat");
}

TEST_F(PreservationTest, MakerNotesAreCarriedThroughASchemaEdit) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  // A Nikon maker note (type 2, big-endian) with one tag: 0x0002, ASCII "ABC".
  const uint8_t note[] = {'N', 'i', 'k', 'o', 'n', 0, 2, 0x10, 0, 0, 'M', 'M', 0,   0x2a, 0, 0, 0, 8,
                          0,   1,   0,   2,   0,   2, 0, 0,    0, 4, 'A', 'B', 'C', 0,    0, 0, 0, 0};
  std::string notePath = PathUtil::appendingPathComponent(sandbox.path(), "note.bin");
  writeFile(notePath, Data(std::begin(note), std::end(note)));
  addFile("IMG_1.jpg", cameraJpeg("NIKON"));
  std::string path = PathUtil::appendingPathComponent(folder, "IMG_1.jpg");
  ASSERT_TRUE(exiftoolWrite(path, "'-MakerNotes<=" + notePath + "'"));
  ASSERT_EQ(exiftool(path)["Nikon:ISO"].stringValue(), "ABC");
  open();
  auto a = asset("IMG_1.jpg");
  for (bool copy : {true, false}) {
    auto p = params({a}, copy);
    p->setMetadataSnapshot(std::make_shared<const MetadataSnapshot>(
        Value::Dictionary{{"tiff_model", "Z"}, {"tiff_model_selected", true}}));
    Value::Dictionary tags = exiftool(runOn(p, a));
    EXPECT_EQ(tags["Nikon:ISO"].stringValue(), "ABC") << (copy ? "copy" : "overwrite");
    EXPECT_EQ(tags["IFD0:Model"].stringValue(), "Z");
  }
}

// Saving a HEIC as a copy keeps its type: the copy is encoded by libheif with the edited properties
// and what the source carried.
TEST_F(PreservationTest, HeicCopiesAreWrittenAsHeicWithTheirMetadata) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  if (!CGImageDestination::canWriteType("public.heic")) GTEST_SKIP() << "no HEVC encoder installed";
  Data heic = encodeImage(
      32, 16, "public.heic",
      Value::Dictionary{{kCGImagePropertyTIFFDictionary,
                         Value::dictionary({{kCGImagePropertyTIFFModel, "M1"}, {kCGImagePropertyTIFFMake, "Maker"}})},
                        {kCGImagePropertyIPTCDictionary,
                         Value::dictionary({{kCGImagePropertyIPTCKeywords, Value::array({"k1", "k2"})}})}});
  ASSERT_FALSE(heic.empty());
  addFile("IMG_1.heic", heic);
  std::string path = PathUtil::appendingPathComponent(folder, "IMG_1.heic");
  ASSERT_EQ(exiftool(path)["IFD0:Model"].stringValue(), "M1");
  open();
  auto a = asset("IMG_1.heic");
  ASSERT_NE(a, nullptr);
  auto p = params({a}, true);
  p->setMetadataSnapshot(
      std::make_shared<const MetadataSnapshot>(Value::Dictionary{{"tiff_model", "Z"}, {"tiff_model_selected", true}}));
  std::string written = runOn(p, a);
  EXPECT_TRUE(DEDIrerezeva::loggedEvents().empty());
  ASSERT_FALSE(written.empty());
  Value::Dictionary tags = exiftool(written);
  EXPECT_EQ(tags["File:FileType"].stringValue(), "HEIC");
  EXPECT_EQ(tags["IFD0:Model"].stringValue(), "Z");
  EXPECT_EQ(tags["IFD0:Make"].stringValue(), "Maker");
  EXPECT_EQ(Value(tags["XMP-dc:Subject"]).description(), Value(Value::array({"k1", "k2"})).description());
}

}  // namespace

namespace {

// exiftool's own reading of a rational tag as stored: "ExposureTime = 0.01044930008 (527/50434)".
std::string storedRational(const std::string& path, const std::string& tag) {
  std::string output = exiftoolOutput("-v2 '" + path + "'");
  size_t at = output.find(") " + tag + " = ");
  if (at == std::string::npos) at = output.find(")  " + tag + " = ");
  if (at == std::string::npos) return "";
  size_t end = output.find('\n', at);
  return output.substr(at, end - at);
}

}  // namespace

// The form hands every field on as it read it unless the user typed into it; numbers handed on so
// are written back as the file stored them, down to the fraction (an exposure time of 527/50434, a
// subject distance of 2^32 - 1 meaning "infinity", which reads unsigned), while the edit lands.
TEST_F(PreservationTest, UntouchedNumbersOfASchemaAreWrittenBackBitForBit) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  addFile("IMG_1.jpg", cameraJpeg());
  std::string path = PathUtil::appendingPathComponent(folder, "IMG_1.jpg");
  ASSERT_TRUE(exiftoolWrite(path, "-ExifIFD:ExposureTime=0.0104493 '-ExifIFD:SubjectDistance#=4294967295' "
                                  "'-GPSLatitude=48 51 30.1234'"));
  const char* tags[] = {"ExposureTime", "SubjectDistance", "GPSLatitude", "FNumber"};
  for (const char* tag : tags) ASSERT_NE(storedRational(path, tag), "") << tag;
  open();
  Value::Dictionary properties = propertiesOfFile(path);
  EXPECT_EQ(properties[kCGImagePropertyExifDictionary][kCGImagePropertyExifSubjectDistance], Value(4294967295.0));

  Value::Dictionary values{{"tiff_artist", "Changed"}, {"tiff_artist_selected", true}};
  for (const auto& row : ImageKeyTable::rows()) {
    const Value& value = properties[row.subDictionary][row.propertyKey];
    if (row.attribute->fieldType != 8 || value.isNull()) continue;
    values.set(row.attribute->coreDataKey, value);
    values.set(row.attribute->coreDataSelectedKey, true);
  }
  auto a = asset("IMG_1.jpg");
  auto p = params({a}, true);
  p->setMetadataSnapshot(std::make_shared<const MetadataSnapshot>(values));
  std::string written = runOn(p, a);
  ASSERT_FALSE(written.empty()) << (DEDIrerezeva::loggedEvents().empty()
                                        ? ""
                                        : DEDIrerezeva::loggedEvents()[0].parameters["reason"].stringValue());
  EXPECT_EQ(exiftool(written)["IFD0:Artist"].stringValue(), "Changed");
  for (const char* tag : tags) EXPECT_EQ(storedRational(written, tag), storedRational(path, tag));
}

namespace {

Data exiftoolBinary(const std::string& path, const std::string& tag) {
  std::string out = exiftoolOutput("-b -" + tag + " '" + path + "'");
  return Data(out.begin(), out.end());
}

// A phone's trailer after the picture: named blocks, then their directory ("SEFH"), which gives
// each block's distance back from the directory, its length and "SEFT".
Data samsungTrailerJpeg(const Data& picture) {
  Data trailer;
  std::vector<std::pair<uint32_t, uint32_t>> entries;  // type, at
  std::vector<uint32_t> sizes;
  auto block = [&](uint16_t type, const std::string& name, const std::string& value) {
    entries.emplace_back(type, static_cast<uint32_t>(trailer.size()));
    putLe(trailer, 0, 2), putLe(trailer, type, 2), putLe(trailer, static_cast<uint32_t>(name.size()), 4);
    trailer.insert(trailer.end(), name.begin(), name.end());
    trailer.insert(trailer.end(), value.begin(), value.end());
    sizes.push_back(static_cast<uint32_t>(trailer.size() - entries.back().second));
  };
  block(0x0A01, "Image_UTC_Data", "1600000000123");
  block(0x0A30, "MotionPhoto_Data",
        std::string("\0\0\0\x10"
                    "ftypmp42\0\0\0\0",
                    16) +
            std::string(400, 'v'));
  const uint32_t directoryAt = static_cast<uint32_t>(trailer.size());
  Data directory = {'S', 'E', 'F', 'H'};
  putLe(directory, 101, 4), putLe(directory, static_cast<uint32_t>(entries.size()), 4);
  for (size_t i = 0; i < entries.size(); ++i) {
    putLe(directory, 0, 2), putLe(directory, entries[i].first, 2);
    putLe(directory, directoryAt - entries[i].second, 4), putLe(directory, sizes[i], 4);
  }
  trailer.insert(trailer.end(), directory.begin(), directory.end());
  putLe(trailer, static_cast<uint32_t>(directory.size()), 4);
  trailer.insert(trailer.end(), {'S', 'E', 'F', 'T'});
  Data file = picture;
  file.insert(file.end(), trailer.begin(), trailer.end());
  return file;
}

// An older camera's file whose preview follows the picture: the maker note (a bare directory,
// offsets counted from the Exif block's own header) gives the preview's start and length.
Data minoltaPreviewJpeg(const Data& picture, const Data& preview) {
  const std::string make = std::string("Minolta Co., Ltd.") + '\0';
  const uint32_t ifd0At = 8, makeAt = ifd0At + 2 + 2 * 12 + 4, exifAt = makeAt + static_cast<uint32_t>(make.size());
  const uint32_t noteAt = exifAt + 2 + 12 + 4, noteSize = 2 + 2 * 12 + 4, tiffSize = noteAt + noteSize;
  const uint32_t tiffAt = 2 + 4 + 6;  // SOI, the segment's marker and length, "Exif\0\0"
  const uint32_t previewAt = static_cast<uint32_t>(tiffAt + tiffSize + picture.size() - 2);
  Data tiff = {'I', 'I', 0x2A, 0};
  auto entry = [&tiff](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    putLe(tiff, tag, 2), putLe(tiff, type, 2), putLe(tiff, count, 4), putLe(tiff, value, 4);
  };
  putLe(tiff, ifd0At, 4), putLe(tiff, 2, 2);
  entry(0x010F, 2, static_cast<uint32_t>(make.size()), makeAt), entry(0x8769, 4, 1, exifAt), putLe(tiff, 0, 4);
  tiff.insert(tiff.end(), make.begin(), make.end());
  putLe(tiff, 1, 2), entry(0x927C, 7, noteSize, noteAt), putLe(tiff, 0, 4);
  putLe(tiff, 2, 2), entry(0x0088, 4, 1, previewAt - tiffAt);
  entry(0x0089, 4, 1, static_cast<uint32_t>(preview.size())), putLe(tiff, 0, 4);
  const size_t length = tiff.size() + 8;
  Data file = {0xFF, 0xD8, 0xFF, 0xE1, uint8_t(length >> 8), uint8_t(length), 'E', 'x', 'i', 'f', 0, 0};
  file.insert(file.end(), tiff.begin(), tiff.end());
  file.insert(file.end(), picture.begin() + 2, picture.end());
  file.insert(file.end(), preview.begin(), preview.end());
  return file;
}

}  // namespace

// A phone appends the same trailer of named blocks after a HEIF's boxes: a copy, encoded anew,
// carries it after its own boxes byte for byte (its directory counts from its end), and stays a
// HEIF the readers read. The trailer's first block header reads as the header of a box that fits
// in the file, which is no box of the file's.
TEST_F(PreservationTest, AHeifsTrailerOfNamedBlocksIsCarriedIntoItsCopy) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  if (!CGImageDestination::canWriteType("public.heic")) GTEST_SKIP() << "no HEVC encoder";
  const Data heic = encodeImage(64, 48, "public.heic", {});
  ASSERT_FALSE(heic.empty());
  const Data source = samsungTrailerJpeg(heic);
  const Data trailer(source.begin() + static_cast<std::ptrdiff_t>(heic.size()), source.end());
  addFile("IMG_1.heic", source);
  open();
  auto a = asset("IMG_1.heic");
  ASSERT_NE(a, nullptr);
  std::string written = runOn(paramsFor(SaveAction::removeGps, a, true), a);
  ASSERT_FALSE(written.empty());
  std::ifstream in(written, std::ios::binary);
  const Data copy((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(copy.size(), trailer.size());
  EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), copy.end() - static_cast<std::ptrdiff_t>(trailer.size())))
      << "the copy does not end with the source's trailer";
  EXPECT_EQ(propertiesOfFile(written)[kCGImagePropertyPixelWidth].integerValue(), 64);
  EXPECT_EQ(exiftool(written)["File:FileType"].stringValue(), "HEIC");
}

// What follows the picture is carried with what points into it: the pictures after the first of a
// multi-picture file with their index, a phone's trailer of named blocks, and a maker-note preview
// whose start is counted from the Exif block. The first picture is encoded anew and changes size;
// exiftool reads the same values afterwards, and finds each preview where its offset says.
TEST_F(PreservationTest, WhatFollowsThePictureIsKeptWithItsOffsets) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  Data second = encodeImage(8, 6, "public.jpeg", {});
  struct Row {
    const char* name;
    Data file;
    std::vector<const char*> tags;  // compared as exiftool extracts them
  };
  const Row rows[] = {
      {"multi.jpg", multiPictureJpeg(cameraJpeg(), second), {"MPImage2:PreviewImage", "MPF0:NumberOfImages"}},
      {"samsung.jpg",
       samsungTrailerJpeg(cameraJpeg()),
       {"Samsung:TimeStamp", "Samsung:EmbeddedVideoType", "Samsung:EmbeddedVideoFile"}},
      {"minolta.jpg",
       minoltaPreviewJpeg(encodeImage(24, 16, "public.jpeg", {}), second),
       {"Minolta:PreviewImage", "Minolta:PreviewImageLength", "IFD0:Make"}},
  };
  const SaveAction actions[] = {SaveAction::schema, SaveAction::removeGps};
  for (const auto& row : rows)
    for (size_t i = 0; i < std::size(actions) * 2; ++i) addFile(std::to_string(i) + row.name, row.file);
  open();
  for (const auto& row : rows) {
    std::string source = PathUtil::appendingPathComponent(folder, std::string("0") + row.name);
    for (const char* tag : row.tags) ASSERT_FALSE(exiftoolBinary(source, tag).empty()) << row.name << " " << tag;
    for (size_t i = 0; i < std::size(actions) * 2; ++i) {
      bool copy = i % 2 == 0;
      SCOPED_TRACE(std::string(row.name) + " " + actionName(actions[i / 2]) + (copy ? " copy" : " overwrite"));
      auto a = asset(std::to_string(i) + row.name);
      ASSERT_NE(a, nullptr);
      std::string written = runOn(paramsFor(actions[i / 2], a, copy), a);
      ASSERT_FALSE(written.empty());
      for (const char* tag : row.tags) EXPECT_EQ(exiftoolBinary(written, tag), exiftoolBinary(source, tag)) << tag;
      Value::Dictionary tags = exiftool(written);
      EXPECT_FALSE(tags.contains("ExifTool:Warning")) << tags["ExifTool:Warning"].stringValue();
      // exiftool finds a preview that is not where its offset says by searching for it; the offset
      // as stored (its verbose listing) must lead to the preview itself, the file's last bytes.
      if (std::string(row.name) == "minolta.jpg") {
        auto bytes = FileManager::defaultManager()->contentsAtPath(written);
        ASSERT_TRUE(bytes.has_value());
        // What follows the last "PreviewImageStart = " of each line that has one.
        std::string stored;
        std::istringstream listing(exiftoolOutput("-v2 '" + written + "'"));
        const std::string label = "PreviewImageStart = ";
        for (std::string line; std::getline(listing, line);)
          if (size_t at = line.rfind(label); at != std::string::npos) stored += line.substr(at + label.size()) + "\n";
        size_t exifAt = std::string(bytes->begin(), bytes->end()).find(std::string("Exif\0\0", 6)) + 6;
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(exifAt + std::stoul(stored), bytes->size() - second.size()) << "stored start " << stored;
      }
    }
  }
}

// Removing GPS data leaves none of it in the file: not in Exif, not in the XMP copy, and not as
// bytes of a directory the Exif block no longer points to.
TEST_F(PreservationTest, RemovedGpsDataLeavesNoTraceInTheFile) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  addFile("IMG_1.jpg", cameraJpeg());
  std::string path = PathUtil::appendingPathComponent(folder, "IMG_1.jpg");
  ASSERT_TRUE(exiftoolWrite(path, "-GPS:GPSMapDatum=SECRET-PLACE-1234 -XMP-exif:GPSLatitude=48.85 "
                                  "-XMP-exif:GPSLongitude=2.35 -XMP-dc:Title=Kept"));
  open();
  auto a = asset("IMG_1.jpg");
  auto p = params({a}, true);
  p->setSaveType(1);
  std::string written = runOn(p, a);
  ASSERT_FALSE(written.empty());
  std::string gps;
  Value::Dictionary tags = exiftool(written);
  for (const auto& [key, value] : tags)
    if (key.find("GPS") != std::string::npos) gps += key + " ";
  EXPECT_EQ(gps, "");
  EXPECT_EQ(tags["XMP-dc:Title"].stringValue(), "Kept");
  std::ifstream in(written, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("SECRET-PLACE"), std::string::npos);
}

// A place kept only in XMP (exif:GPSLatitude and its kin, no Exif GPS) is read into {GPS} as the
// platform reads it, so the photo shows it and has a place in the library; an edit that does not
// touch the place keeps it where it was (no Exif GPS appears), and removing GPS data removes it,
// in a copy and in place, in a JPEG and in a PNG.
TEST_F(PreservationTest, APlaceKeptOnlyInXmpIsShownKeptAndRemoved) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  const Value::Dictionary camera{
      {kCGImagePropertyTIFFDictionary, Value::dictionary({{kCGImagePropertyTIFFMake, "M"}})}};
  const std::pair<const char*, Data> files[] = {{"XMP.jpg", encodeImage(16, 12, "public.jpeg", camera)},
                                                {"XMP.png", encodeImage(16, 12, "public.png", camera)}};
  for (const auto& [name, data] : files) {
    addFile(name, data);
    // East and north: "11,34.56744E" must not read as a number with an exponent.
    ASSERT_TRUE(exiftoolWrite(PathUtil::appendingPathComponent(folder, name),
                              "-XMP-exif:GPSLatitude=48.137154 -XMP-exif:GPSLongitude=11.576124 "
                              "-XMP-exif:GPSAltitude=519 -XMP-dc:Title=Kept"));
  }
  open();
  auto gpsKeys = [](const Value::Dictionary& tags) {
    std::string keys;
    for (const auto& [key, value] : tags)
      if (key.find("GPS") != std::string::npos) keys += key + " ";
    return keys;
  };
  for (const auto& [name, data] : files) {
    SCOPED_TRACE(name);
    auto source = CGImageSource::createWithPath(PathUtil::appendingPathComponent(folder, name));
    ASSERT_NE(source, nullptr);
    Value gps = (*source->copyPropertiesAtIndex(0))[kCGImagePropertyGPSDictionary];
    EXPECT_NEAR(gps[kCGImagePropertyGPSLatitude].doubleValue(), 48.137154, 1e-6);
    EXPECT_EQ(gps[kCGImagePropertyGPSLatitudeRef].stringValue(), "N");
    EXPECT_NEAR(gps[kCGImagePropertyGPSLongitude].doubleValue(), 11.576124, 1e-6);
    EXPECT_EQ(gps[kCGImagePropertyGPSLongitudeRef].stringValue(), "E");
    EXPECT_EQ(gps[kCGImagePropertyGPSAltitude].doubleValue(), 519);
    auto location = asset(name)->location();
    ASSERT_NE(location, nullptr);
    EXPECT_NEAR(location->coordinate().longitude, 11.576124, 1e-6);

    std::string dated = runOn(paramsFor(SaveAction::setDateNow, asset(name), true), asset(name));
    ASSERT_FALSE(dated.empty());
    Value::Dictionary tags = exiftool(dated);
    EXPECT_NEAR(tags["XMP-exif:GPSLongitude"].doubleValue(), 11.576124, 1e-6);
    EXPECT_EQ(gpsKeys(tags).find("GPS:"), std::string::npos) << gpsKeys(tags);
    for (bool copy : {true, false}) {
      SCOPED_TRACE(copy ? "copy" : "in place");
      std::string written = runOn(paramsFor(SaveAction::removeGps, asset(name), copy), asset(name));
      ASSERT_FALSE(written.empty());
      tags = exiftool(written);
      EXPECT_EQ(gpsKeys(tags), "");
      EXPECT_EQ(tags["XMP-dc:Title"].stringValue(), "Kept");
    }
  }
}

// Clearing all metadata of a TIFF keeps what a TIFF reader requires of the image's own directory:
// its resolution, as the source had it, or the default one where the source had none.
TEST_F(PreservationTest, AClearedTiffKeepsItsResolution) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  const auto artist = std::make_pair(kCGImagePropertyTIFFArtist, Value("Scanner"));
  addFile("Scan.tiff",
          encodeImage(12, 10, "public.tiff",
                      {{kCGImagePropertyTIFFDictionary, Value::dictionary({{kCGImagePropertyTIFFXResolution, 300.0},
                                                                           {kCGImagePropertyTIFFYResolution, 300.0},
                                                                           {kCGImagePropertyTIFFResolutionUnit, 2},
                                                                           artist})}}));
  addFile("Bare.tiff",
          encodeImage(12, 10, "public.tiff", {{kCGImagePropertyTIFFDictionary, Value::dictionary({artist})}}));
  ASSERT_TRUE(exiftoolWrite(PathUtil::appendingPathComponent(folder, "Bare.tiff"),
                            "-IFD0:XResolution= -IFD0:YResolution= -IFD0:ResolutionUnit="));
  open();
  for (const auto& [name, dpi] : {std::pair<const char*, double>{"Scan.tiff", 300}, {"Bare.tiff", 72}}) {
    SCOPED_TRACE(name);
    std::string written = runOn(paramsFor(SaveAction::clearAll, asset(name), true), asset(name));
    ASSERT_FALSE(written.empty());
    Value::Dictionary tags = exiftool(written);
    EXPECT_EQ(tags["IFD0:XResolution"].doubleValue(), dpi);
    EXPECT_EQ(tags["IFD0:YResolution"].doubleValue(), dpi);
    EXPECT_EQ(tags["IFD0:ResolutionUnit"].integerValue(), 2);
    EXPECT_FALSE(tags.contains("IFD0:Artist"));
    EXPECT_EQ(exiftoolOutput("-s3 -validate '" + written + "'"), "OK\n");
  }
}

namespace {

// The payload length of a JPEG's first Exif segment (0 when it has none).
size_t exifSegmentLength(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t at = 2; at + 10 <= bytes.size() && static_cast<uint8_t>(bytes[at]) == 0xFF;) {
    size_t length = (static_cast<uint8_t>(bytes[at + 2]) << 8) | static_cast<uint8_t>(bytes[at + 3]);
    if (static_cast<uint8_t>(bytes[at + 1]) == 0xE1 && bytes.compare(at + 4, 6, std::string("Exif\0\0", 6)) == 0)
      return length - 2;
    at += 2 + length;
  }
  return 0;
}

}  // namespace

// An edit writes what it changes after the end of the Exif block; one that would no longer fit in
// its JPEG segment (a thumbnail filling it nearly to the limit) goes on in a second segment, as
// exiftool writes such a block, and the save goes through with the edit and every tag, the
// thumbnail included.
TEST_F(PreservationTest, AnExifBlockNearTheSegmentLimitTakesAnEdit) {
  if (!exiftoolAvailable()) GTEST_SKIP() << "exiftool is not installed";
  addFile("IMG_1.jpg", cameraJpeg());
  std::string path = PathUtil::appendingPathComponent(folder, "IMG_1.jpg");
  std::string thumbnail = PathUtil::appendingPathComponent(sandbox.path(), "thumbnail.jpg");
  Data small = encodeImage(8, 8, "public.jpeg", {});
  auto withThumbnailOf = [&](size_t size) {
    Data padded = small;
    padded.resize(size, 0);
    writeFile(thumbnail, padded);
    return exiftoolWrite(path, "'-ThumbnailImage<=" + thumbnail + "'");
  };
  ASSERT_TRUE(withThumbnailOf(60000));
  const size_t rest = exifSegmentLength(path) - 60000;
  ASSERT_TRUE(withThumbnailOf(65500 - rest));  // a segment of 65506 bytes, 27 short of the limit
  ASSERT_GT(exifSegmentLength(path), 65490u);
  open();
  auto a = asset("IMG_1.jpg");
  auto p = params({a}, true);
  p->setMetadataSnapshot(std::make_shared<const MetadataSnapshot>(
      Value::Dictionary{{"tiff_copyright", "A new copyright notice"}, {"tiff_copyright_selected", true}}));
  std::string written = runOn(p, a);
  ASSERT_FALSE(written.empty());
  Value::Dictionary tags = exiftool(written);
  EXPECT_EQ(tags["IFD0:Copyright"].stringValue(), "A new copyright notice");
  EXPECT_EQ(tags["IFD0:Model"].stringValue(), "M1");
  EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"].stringValue(), "2020:01:02 03:04:05");
  EXPECT_EQ(tags["IFD1:ThumbnailLength"].integerValue(), int64_t(65500 - rest));
  EXPECT_EQ(tags["ExifTool:Warning"].stringValue(), "[minor] File contains multi-segment EXIF");
}
