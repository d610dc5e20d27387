// The image rewrite in its four modes and both save types, read back from the library's files with
// our image source and with exiftool; and the property-dictionary operations it is built from.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "SaveJobTestSupport.h"
#include "ShownPicture.h"
#include "app/metadata/display/DateFormatter+Corvantis.h"
#include "app/metadata/save/MetadataSnapshot.h"
#include "app/metadata/save/PHAssetChangeRequestHolder.h"
#include "platform/foundation/Sandbox.h"
#include "platform/location/CLLocation.h"
#include "tests/support/CommandOutput.h"

namespace {

// What a save is asked to do. The first three each correspond to one setter on the job's
// parameters; clearAll is the job with none of them called.
enum class Mode { schema, setDateNow, removeGps, clearAll };

// The result becomes part of a test's name, so each mode needs its own text of letters and digits.
// The return after the switch serves values outside the enumeration.
const char* modeName(Mode mode) {
  switch (mode) {
    case Mode::schema: return "schema";
    case Mode::setDateNow: return "setDateNow";
    case Mode::removeGps: return "removeGps";
    case Mode::clearAll: return "clearAll";
  }
  return "";
}

// 2020-09-13 12:26:40 UTC, well away from the 2020:01:02 the sample picture carries, so a date
// that was not replaced can't pass for this one.
const Date kSaveDate = Date::dateWithTimeIntervalSince1970(1600000000);

// A schema that selects a few attributes of every kind and carries values for unselected ones too.
std::shared_ptr<const MetadataSnapshot> sampleSchema() {
  // An attribute counts only when its "_selected" companion is true. The values are picked for
  // their edges: 72.0 is a whole number held as a double, 3000000000 is above the signed 32-bit
  // maximum of 2147483647, and latitude 10.5 with "S" has to come out as -10.5 in the library.
  return std::make_shared<const MetadataSnapshot>(Value::Dictionary{
      {"schema_name", "Sample"},
      {"exif_f_number", 2.8},
      {"exif_f_number_selected", true},
      {"exif_iso_speed", 72.0},
      {"exif_iso_speed_selected", true},
      {"exif_recommended_exposure_index", 3000000000LL},
      {"exif_recommended_exposure_index_selected", true},
      {"exif_subsec_time", "45"},
      {"exif_subsec_time_selected", true},
      {"exif_exposure_time", 0.5},   // not selected: the file keeps 0.01
      {"tiff_make", "Other Maker"},  // not selected
      {"tiff_artist", "Ann"},
      {"tiff_artist_selected", true},
      {"iptc_keywords", "a, b"},
      {"iptc_keywords_selected", true},
      {"gps_latitude", 10.5},
      {"gps_latitude_selected", true},
      {"gps_latitude_ref", "S"},
      {"gps_latitude_ref_selected", true},
      {"png_title", "New Title"},
      {"png_title_selected", true},
      {"asset_is_favorite", true},
      {"asset_is_favorite_selected", true},
      {"asset_creation_date_shift", -3600},
      {"asset_creation_date_shift_selected", true},
  });
}

// Tags of exiftool's metadata groups, less the ones that only describe the pixels.
std::set<std::string> descriptiveTags(const Value::Dictionary& tags) {
  // Orientation is left out of this list on purpose of the clearAll case, which expects it in a
  // copy and nowhere else.
  static const std::set<std::string> technical = {"IFD0:XResolution",
                                                  "IFD0:YResolution",
                                                  "IFD0:ResolutionUnit",
                                                  "IFD0:YCbCrPositioning",
                                                  "ExifIFD:ExifImageWidth",
                                                  "ExifIFD:ComponentsConfiguration",
                                                  "ExifIFD:FlashpixVersion",
                                                  "ExifIFD:ExifImageHeight",
                                                  "ExifIFD:ColorSpace",
                                                  "ExifIFD:ExifVersion",
                                                  "IPTC:CodedCharacterSet",
                                                  "PNG:ImageWidth",
                                                  "PNG:ImageHeight",
                                                  "PNG:BitDepth",
                                                  "PNG:ColorType",
                                                  "PNG:Compression",
                                                  "PNG:Filter",
                                                  "PNG:Interlace",
                                                  "PNG:PixelsPerUnitX",
                                                  "PNG:PixelsPerUnitY",
                                                  "PNG:PixelUnits",
                                                  "PNG:SRGBRendering"};
  std::set<std::string> found;
  for (const auto& [key, value] : tags) {
    // The group is the part before the colon: "IFD0:Make" gives "IFD0". XMP is matched by prefix
    // because its groups carry a suffix, as in "XMP-dc". Tags of other groups, such as "File", are
    // dropped.
    std::string group = key.substr(0, key.find(':'));
    bool metadata = group == "IFD0" || group == "IFD1" || group == "ExifIFD" || group == "GPS" || group == "IPTC" ||
                    group == "InteropIFD" || group == "PNG" || group.rfind("XMP", 0) == 0;
    if (metadata && !technical.count(key)) found.insert(key);
  }
  return found;
}

// A missing sub-dictionary and an emptied one count alike, as a removal may leave either behind.
bool emptyOrAbsent(const Value::Dictionary& properties, const char* key) {
  return properties[key].asDictionary().empty();
}

// The parameter is the mode and whether the save makes a copy (true) or overwrites (false).
class ImageRewriteModeTest : public SaveJobTest, public ::testing::WithParamInterface<std::tuple<Mode, bool>> {};

// Saves one JPEG and one PNG together, finds the two results in the library, checks what depends
// on the save type, then what depends on the mode. Most checks read the JPEG; the PNG's own tags
// are read only for copies, since an overwrite turns it into a JPEG.
TEST_P(ImageRewriteModeTest, WritesWhatTheModeSaysIntoTheLibrary) {
  const Mode mode = std::get<0>(GetParam());
  const bool copy = std::get<1>(GetParam());
  addFile("IMG_0001.jpg", cameraJpeg());
  addFile("IMG_0002.png", textPng());
  open();
  auto jpg = asset("IMG_0001.jpg");
  auto png = asset("IMG_0002.png");
  ASSERT_TRUE(jpg && png);
  // Taken before the run, because an overwrite changes this very asset and the schema case needs
  // the old date to check the shift.
  const Date jpgDate = *jpg->creationDate();

  // At most one setter is called, so each run shows the effect of a single mode.
  auto p = params({jpg, png}, copy);
  if (mode == Mode::schema) p->setMetadataSnapshot(sampleSchema());
  if (mode == Mode::setDateNow) p->setDate(kSaveDate);
  if (mode == Mode::removeGps) p->setSaveType(1);
  auto record = run(p);
  // One completion for the whole job, not one per asset; an event in the log would mean that an
  // asset was skipped.
  EXPECT_EQ(record->completions, 1);
  EXPECT_TRUE(DEDIrerezeva::loggedEvents().empty());

  // Find the two results: new assets of the album (copy) or the assets themselves (overwrite).
  std::shared_ptr<PHAsset> jpgResult, pngResult;
  std::string jpgFile, pngFile, jpgType, pngType;
  auto album = appAlbumAssets();
  ASSERT_EQ(album.size(), 2u);
  if (copy) {
    for (const auto& a : album) {
      EXPECT_NE(a->localIdentifier(), jpg->localIdentifier());
      EXPECT_NE(a->localIdentifier(), png->localIdentifier());
      std::string type;
      std::string file = currentFile(a, &type);
      // The album's order is not relied on: the file type tells the copies apart. If both came out
      // as the same type, one result would stay null and the assertion after the loop would fail.
      if (type == "public.png") pngResult = a, pngFile = file, pngType = type;
      else jpgResult = a, jpgFile = file, jpgType = type;
    }
    ASSERT_TRUE(jpgResult && pngResult) << "copies keep their source type";
    // The sources are fetched again, since the objects held here date from before the save.
    EXPECT_FALSE(refetch(jpg)->hasAdjustments());
    EXPECT_FALSE(refetch(png)->hasAdjustments());
    EXPECT_TRUE(temporaryCopies().empty()) << "the copy run's files are removed after the transaction";
  } else {
    // Compared as sets, so the album may list the two assets in either order.
    std::set<std::string> ids{album[0]->localIdentifier(), album[1]->localIdentifier()};
    EXPECT_EQ(ids, (std::set<std::string>{jpg->localIdentifier(), png->localIdentifier()}));
    jpgResult = refetch(jpg);
    pngResult = refetch(png);
    EXPECT_TRUE(jpgResult->hasAdjustments());
    jpgFile = currentFile(jpgResult, &jpgType);
    pngFile = currentFile(pngResult, &pngType);
    EXPECT_EQ(jpgType, "public.jpeg");
    EXPECT_EQ(pngType, "public.jpeg") << "overwrite always writes JPEG";
  }

  Value::Dictionary props = propertiesOfFile(jpgFile);
  Value::Dictionary tags = exiftool(jpgFile);
  // An unreadable file would give empty dictionaries, and the checks that a tag is absent would
  // then pass for the wrong reason.
  ASSERT_FALSE(props.empty());
  ASSERT_FALSE(tags.empty()) << "exiftool could not read " << jpgFile;

  // Orientation: kept in copies, baked into the pixels on overwrite.
  if (copy) {
    // The source is stored 24 wide and 16 high with orientation 6. A copy keeps both the stored
    // size and the tag; an overwrite turns the pixels, giving 16 by 24, and must drop the tag or
    // viewers would turn the picture twice.
    EXPECT_EQ(props[kCGImagePropertyOrientation].integerValue(), 6);
    EXPECT_EQ(props[kCGImagePropertyPixelWidth].integerValue(), 24);
    EXPECT_EQ(tags["IFD0:Orientation"].integerValue(), 6);
  } else {
    EXPECT_TRUE(props[kCGImagePropertyOrientation].isNull());
    EXPECT_TRUE(props[kCGImagePropertyTIFFDictionary][kCGImagePropertyTIFFOrientation].isNull());
    EXPECT_EQ(props[kCGImagePropertyPixelWidth].integerValue(), 16);
    EXPECT_EQ(props[kCGImagePropertyPixelHeight].integerValue(), 24);
    EXPECT_FALSE(tags.contains("IFD0:Orientation"));
    // Turned a quarter clockwise: the stored top-left corner (black-ish) is now top-right, the
    // stored bottom-left one (green) top-left.
    auto pixels = pixelsOfFile(jpgFile);
    ASSERT_NE(pixels, nullptr);
    // Column 15 is the last of the 16. The colour limits are loose because JPEG is lossy: nearly
    // black means red and green together stay under 80, green means over 200 with red under 60.
    const uint8_t* topRight = pixels->pixelAt(15, 0);
    const uint8_t* topLeft = pixels->pixelAt(0, 0);
    EXPECT_LT(topRight[0] + topRight[1], 80);
    EXPECT_GT(topLeft[1], 200);
    EXPECT_LT(topLeft[0], 60);
  }

  // May be null. The cases that expect a place assert it first; the others accept null or the
  // coordinates 0, 0.
  auto location = jpgResult->location();
  switch (mode) {
    case Mode::schema: {
      EXPECT_DOUBLE_EQ(tags["ExifIFD:FNumber"].doubleValue(), 2.8);
      // The schema held 72.0, yet the file must give the integer 72: whole doubles are turned into
      // integers before they are written.
      EXPECT_EQ(props[kCGImagePropertyExifDictionary][kCGImagePropertyExifISOSpeed], Value(72));
      EXPECT_EQ(tags["ExifIFD:ISOSpeed"].integerValue(), 72);
      EXPECT_EQ(tags["ExifIFD:RecommendedExposureIndex"].integerValue(), 3000000000LL) << "no 32-bit cut";
      EXPECT_EQ(tags["ExifIFD:SubSecTime"].stringValue(), "45");
      EXPECT_EQ(tags["IFD0:Artist"].stringValue(), "Ann");
      // The source has the by-line "Old Byline", as the setDateNow case shows, so its absence here
      // comes from the save.
      EXPECT_FALSE(tags.contains("IPTC:By-line")) << "the artist removes its IPTC counterpart";
      // The text is split at the comma alone, so "a, b" gives "a" and " b" with its leading space.
      EXPECT_EQ(tags["IPTC:Keywords"], Value::array({"a", " b"}));
      // The file holds the magnitude and the hemisphere apart, while the library holds one signed
      // number: 10.5 with "S" becomes -10.5. The untouched 2.35 with "W" stays -2.35.
      EXPECT_DOUBLE_EQ(tags["GPS:GPSLatitude"].doubleValue(), 10.5);
      EXPECT_EQ(tags["GPS:GPSLatitudeRef"].stringValue(), "S");
      // Unselected attributes stay as they were.
      EXPECT_DOUBLE_EQ(tags["ExifIFD:ExposureTime"].doubleValue(), 0.01);
      EXPECT_EQ(tags["IFD0:Make"].stringValue(), "Maker");
      EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"].stringValue(), "2020:01:02 03:04:05");
      EXPECT_EQ(tags["GPS:GPSLongitudeRef"].stringValue(), "W");
      ASSERT_NE(location, nullptr);
      EXPECT_DOUBLE_EQ(location->coordinate().latitude, -10.5);
      EXPECT_DOUBLE_EQ(location->coordinate().longitude, -2.35);
      EXPECT_TRUE(jpgResult->isFavorite());
      EXPECT_DOUBLE_EQ(jpgResult->creationDate()->timeIntervalSince1970(), jpgDate.timeIntervalSince1970() - 3600);
      // An overwritten PNG is a JPEG by now, so PNG text is looked for in copies only. The
      // selected title changes and the unselected author stays.
      if (copy) {
        Value::Dictionary pngTags = exiftool(pngFile);
        EXPECT_EQ(pngTags["PNG:Title"].stringValue(), "New Title");
        EXPECT_EQ(pngTags["PNG:Author"].stringValue(), "Old Author");
      }
      break;
    }
    // The new date goes to the library's record of both assets, while the camera, text and place
    // tags checked here keep their old values.
    case Mode::setDateNow:
      EXPECT_EQ(tags["IFD0:Make"].stringValue(), "Maker");
      EXPECT_EQ(tags["ExifIFD:SubSecTime"].stringValue(), "12");
      EXPECT_EQ(tags["IPTC:By-line"].stringValue(), "Old Byline");
      EXPECT_DOUBLE_EQ(tags["GPS:GPSLatitude"].doubleValue(), 48.85);
      EXPECT_DOUBLE_EQ(jpgResult->creationDate()->timeIntervalSince1970(), kSaveDate.timeIntervalSince1970());
      EXPECT_DOUBLE_EQ(pngResult->creationDate()->timeIntervalSince1970(), kSaveDate.timeIntervalSince1970());
      ASSERT_NE(location, nullptr);
      EXPECT_DOUBLE_EQ(location->coordinate().longitude, -2.35);
      // The library's record keeps the file's altitude (below sea level), as a fresh reading would.
      EXPECT_DOUBLE_EQ(location->altitude(), -35.5);
      break;
    case Mode::removeGps:
      EXPECT_TRUE(emptyOrAbsent(props, kCGImagePropertyGPSDictionary));
      // rfind with position 0 returns 0 exactly when the key starts with "GPS:". Going through the
      // keys makes a failure name the tag that was left.
      for (const auto& [key, value] : tags) EXPECT_NE(key.rfind("GPS:", 0), 0u) << key;
      EXPECT_EQ(tags["IFD0:Make"].stringValue(), "Maker");
      EXPECT_EQ(tags["ExifIFD:DateTimeOriginal"].stringValue(), "2020:01:02 03:04:05");
      EXPECT_EQ(tags["IPTC:Keywords"], Value::array({"k1", "k2"}));
      EXPECT_TRUE(!location || (location->coordinate().latitude == 0 && location->coordinate().longitude == 0));
      break;
    case Mode::clearAll: {
      // The whole set is compared, so one stray tag fails the test. A copy keeps its orientation
      // because its pixels are not turned; an overwrite has nothing left to keep.
      std::set<std::string> expected;
      if (copy) expected.insert("IFD0:Orientation");
      EXPECT_EQ(descriptiveTags(tags), expected);
      EXPECT_TRUE(emptyOrAbsent(props, kCGImagePropertyExifDictionary));
      EXPECT_TRUE(emptyOrAbsent(props, kCGImagePropertyGPSDictionary));
      EXPECT_TRUE(emptyOrAbsent(props, kCGImagePropertyIPTCDictionary));
      EXPECT_TRUE(!location || (location->coordinate().latitude == 0 && location->coordinate().longitude == 0));
      // The PNG copy gets no allowance for orientation: nothing descriptive may remain.
      if (copy) { EXPECT_EQ(descriptiveTags(exiftool(pngFile)), std::set<std::string>{}); }
      break;
    }
  }
}

// Four modes times two save types make eight tests, with names such as "removeGpsCopy". The test
// library requires these names to be unique, non-empty and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(AllModes, ImageRewriteModeTest,
                         ::testing::Combine(::testing::Values(Mode::schema, Mode::setDateNow, Mode::removeGps,
                                                              Mode::clearAll),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(modeName(std::get<0>(info.param))) +
                                  (std::get<1>(info.param) ? "Copy" : "Overwrite");
                         });

// The tests without parameters need a class of their own, as the one above can't run without a
// parameter. Those below the unnamed namespace use it too.
class ImageRewriteTest : public SaveJobTest {};

// The sub-second attributes hold digits: a date that reaches them from a schema is never written,
// while digits are; the empty latitude and longitude clear the place unless the file names one.
TEST_F(ImageRewriteTest, TextAttributesTakeNoDatesAndEmptyCoordinatesClearThePlace) {
  addFile("IMG_0001.jpg", cameraJpeg());
  addFile("IMG_0002.png", textPng());
  open();
  auto operations = std::make_shared<Operations>();
  // The first attribute has a value of the wrong kind and the second a proper text, both selected.
  // The coordinates are selected without any value, which is how a schema asks for them to be
  // cleared.
  auto schema = std::make_shared<const MetadataSnapshot>(Value::Dictionary{
      {"exif_subsec_time", Date::dateWithTimeIntervalSince1970(1000)},
      {"exif_subsec_time_selected", true},
      {"exif_subsec_time_original", "7"},
      {"exif_subsec_time_original_selected", true},
      {"gps_latitude_selected", true},
      {"gps_longitude_selected", true},
  });
  // Called directly rather than through a save job, so the holder shows what is about to be
  // applied: the rewritten file, and separately the place, favourite flag and date.
  auto holder = operations->processImageAsset(asset("IMG_0001.jpg"), std::nullopt, schema, false, true);
  ASSERT_NE(holder, nullptr);
  Value::Dictionary tags = exiftool(holder->url());
  // "12" is the source's own value, so the date was passed over without removing what was there.
  EXPECT_EQ(tags["ExifIFD:SubSecTime"].stringValue(), "12");
  EXPECT_EQ(tags["ExifIFD:SubSecTimeOriginal"].stringValue(), "7");
  EXPECT_FALSE(tags.contains("GPS:GPSLatitude"));
  // The file has no coordinates left, so the asset's place is cleared: the empty location, no position.
  ASSERT_NE(holder->location(), nullptr);
  // A location object without a valid position means "clear the place"; a null one, as for the PNG
  // below, means there is nothing to change.
  EXPECT_FALSE(holder->location()->isValid());
  // An optional without a value leaves the asset's property alone, which differs from setting it
  // to false.
  EXPECT_FALSE(holder->favorite().has_value());
  EXPECT_FALSE(holder->creationDate().has_value());

  // A PNG has no coordinates either way; an unparsable date text leaves the date alone.
  auto dated = std::make_shared<const MetadataSnapshot>(
      Value::Dictionary{{"asset_creation_date", "not a date"}, {"asset_creation_date_selected", true}});
  holder = operations->processImageAsset(asset("IMG_0002.png"), std::nullopt, dated, false, true);
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->location(), nullptr);
  EXPECT_FALSE(holder->creationDate().has_value());
  dated = std::make_shared<const MetadataSnapshot>(
      Value::Dictionary{{"asset_creation_date", "2021:03:04 05:06:07"}, {"asset_creation_date_selected", true}});
  holder = operations->processImageAsset(asset("IMG_0002.png"), std::nullopt, dated, false, true);
  ASSERT_TRUE(holder && holder->creationDate());
  // Compared as text in the layout it was given in, so the test depends on no particular time
  // zone.
  EXPECT_EQ(DateFormatterCorvantis::tiff().stringFromDate(*holder->creationDate()), "2021:03:04 05:06:07");
}

// Exercises the two setters and the removal on plain dictionaries, with no files involved. The
// setters differ on empty text: the string setter takes it as a removal, the value setter stores
// it.
TEST(ImageDictionaryOperationsTest, SettersAndRemovalKeepSubDictionariesAndWholeNumbers) {
  // Holds a plain value at each of three depths, so the removal at the end can be followed through
  // nested dictionaries.
  const Value::Dictionary start{
      {"Orientation", 6},
      {"{TIFF}", Value::dictionary({{"Artist", "Old"}, {"Nested", Value::dictionary({{"Deep", 1}})}})},
  };
  using O = Operations;
  // Takes the dictionary by value and returns the changed copy, so each check begins from the same
  // start and none sees another's change.
  auto set = [](Value::Dictionary p, const Value& v, const char* dk, const char* k) {
    O::setMetadataDictionaryWithValueToDictionaryWithDictionaryKeyWithObjectKey(p, v, nullptr, dk, k);
    return p;
  };
  auto setText = [](Value::Dictionary p, std::optional<std::string> v, const char* dk, const char* k) {
    O::setMetadataDictionaryWithStringValueToDictionaryWithDictionaryKeyWithObjectKey(p, v, nullptr, dk, k);
    return p;
  };

  // The string setter: text set (sub-dictionary made), empty or nil removes, a missing
  // sub-dictionary is not made for a removal.
  EXPECT_EQ(setText(start, "T", "{PNG}", "Title")["{PNG}"], Value::dictionary({{"Title", "T"}}));
  EXPECT_EQ(setText(start, "", "{TIFF}", "Artist")["{TIFF}"]["Artist"], Value());
  // Taking out the artist must not take the sub-dictionary with it, since other entries live
  // there.
  EXPECT_TRUE(setText(start, "", "{TIFF}", "Artist")["{TIFF}"].isDictionary());
  EXPECT_FALSE(setText(start, std::nullopt, "{PNG}", "Title").contains("{PNG}"));
  // The value setter: an empty text is stored; nil removes.
  EXPECT_EQ(set(start, "", "{Exif}", "UserComment")["{Exif}"]["UserComment"], Value(""));
  EXPECT_FALSE(set(start, Value(), "{GPS}", "Latitude").contains("{GPS}"));
  // Numbers: whole ones become 64-bit integers, the rest stays as it is.
  struct Number {
    Value in;
    Value::Type type;
    double value;
  };
  // 5000000000.0 is whole and needs more than 32 bits; 1e30 is whole too but beyond the 64-bit
  // maximum of about 9.2e18, so it has to stay real. 1e-7 would turn into 0 if closeness to a
  // whole number were enough. The boolean becomes the integer 1.
  for (const Number& n : std::vector<Number>{{Value(72.0), Value::Type::Integer, 72},
                                             {Value(2.8), Value::Type::Real, 2.8},
                                             {Value(1e-7), Value::Type::Real, 1e-7},
                                             {Value(5000000000.0), Value::Type::Integer, 5000000000.0},
                                             {Value(3000000000LL), Value::Type::Integer, 3000000000.0},
                                             {Value(1e30), Value::Type::Real, 1e30},
                                             {Value(true), Value::Type::Integer, 1}}) {
    Value stored = set(start, n.in, "{Exif}", "FNumber")["{Exif}"]["FNumber"];
    EXPECT_EQ(stored.type(), n.type) << n.in.description();
    // Exact equality is meant: the conversion may change the type but not the value.
    EXPECT_EQ(stored.doubleValue(), n.value) << n.in.description();
  }
  EXPECT_EQ(set(start, 5000000000.0, "{Exif}", "FNumber")["{Exif}"]["FNumber"].integerValue(), 5000000000LL);

  // Removal: plain values go, sub-dictionaries at any depth stay, emptied.
  Value::Dictionary p = start;
  for (const auto& key : p.keys()) O::removeKey(key, p);
  // "Orientation", "Artist" and "Deep" are gone, while "{TIFF}" and the "Nested" inside it remain
  // as empty shells.
  EXPECT_EQ(p, (Value::Dictionary{{"{TIFF}", Value::dictionary({{"Nested", Value::dictionary()}})}}));
}

}  // namespace

// A camera-sized (3840x2160) JPEG of each layout writers give it: 4:2:0 and 4:4:4, progressive
// with a restart interval in every row, and one with a thumbnail, a large Exif comment, a large XMP
// packet and a place. Removing GPS and setting the date, as a copy and in place, each save the file
// at its size; a skip fails the test with the reason the save gave.
TEST_F(ImageRewriteTest, UltraHdJpegsOfEveryLayoutAreSaved) {
  if (!exiftoolAvailable() || !toolInstalled("ffmpeg") || !toolInstalled("cjpeg"))
    GTEST_SKIP() << "exiftool, ffmpeg or cjpeg is missing";
  // Each command is built to end just where the output path belongs, so the loop below can append
  // the quoted path to any of them.
  const std::string frame = "ffmpeg -v error -f lavfi -i testsrc2=size=3840x2160 -frames:v 1 ";
  const std::string thumbnail = PathUtil::appendingPathComponent(folder, "thumbnail.tmp");
  const std::string comment = PathUtil::appendingPathComponent(folder, "comment.tmp");
  // With the thumbnail this has to fit one Exif segment, whose length field is 16 bits wide and so
  // allows at most 65535 bytes.
  writeFile(comment, Data(40000, 'c'));
  // The last entry is encoded just like the first; the loop below adds the metadata that sets it
  // apart.
  const std::pair<const char*, std::string> layouts[] = {
      {"yuv420.jpg", frame + "-pix_fmt yuvj420p "},
      {"yuv444.jpg", frame + "-pix_fmt yuvj444p "},
      {"progressive.jpg", frame + "-f image2pipe -vcodec ppm - | cjpeg -progressive -restart 1 -outfile "},
      {"metadata.jpg", frame + "-pix_fmt yuvj420p "},
  };
  const int runs = 4;  // remove GPS and set date, each as a copy and in place
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc2=size=160x120 -frames:v 1 -f mjpeg '" + thumbnail +
                         "' >/dev/null 2>&1")
                            .c_str()),
            0);
  // Each layout made once (a 4K frame costs the encoder's process a second), then copied for every run.
  for (const auto& [name, command] : layouts) {
    // The leading digit is the run: "0yuv420.jpg" is the encoded file and "1yuv420.jpg" to
    // "3yuv420.jpg" are its copies. Each run needs its own file, because an in-place save would
    // change the input of the next one.
    std::string path = PathUtil::appendingPathComponent(folder, std::string("0") + name);
    ASSERT_EQ(std::system((command + "'" + path + "' >/dev/null 2>&1").c_str()), 0) << name;
    if (std::string(name) == "metadata.jpg") {
      // "<=" makes exiftool read the value from a file. The single quotes keep the shell from
      // taking "<" as a redirection.
      std::string tags = "'-ThumbnailImage<=" + thumbnail + "' '-UserComment<=" + comment +
                         "' -XMP-dc:Description=" + std::string(20000, 'x') +
                         " -GPSLatitude=48.1 -GPSLatitudeRef=N -GPSLongitude=11.5 " +
                         "-GPSLongitudeRef=E -Make=Camera -DateTimeOriginal='2020:01:02 03:04:05' ";
      ASSERT_EQ(exiftoolRun("-q -q -overwrite_original " + tags + "'" + path + "'").status, 0);
    }
    // Starts at 1, as run 0 uses the encoded file itself. The metadata is already in by now, so
    // the copies carry it too.
    for (int i = 1; i < runs; ++i)
      std::filesystem::copy_file(path, PathUtil::appendingPathComponent(folder, std::to_string(i) + name));
  }
  open();
  for (const auto& [name, command] : layouts)
    for (int i = 0; i < runs; ++i) {
      // Run 0 removes GPS as a copy, 1 removes it in place, 2 sets the date as a copy and 3 sets
      // it in place.
      bool copy = i % 2 == 0;
      SCOPED_TRACE(std::string(name) + (i < 2 ? " remove GPS" : " set date") + (copy ? " copy" : " in place"));
      auto a = asset(std::to_string(i) + name);
      ASSERT_NE(a, nullptr);
      auto p = params({a}, copy);
      if (i < 2) p->setSaveType(1);
      else p->setDate(kSaveDate);
      // The log grows over all the runs, so it is compared with its length before this one; a skip
      // is then reported under the right layout and run.
      size_t skipsBefore = DEDIrerezeva::loggedEvents().size();
      // Collected anew for each run, since copies made by earlier runs are in the library as well.
      std::set<std::string> before;
      for (const auto& existing : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
        before.insert(existing->localIdentifier());
      run(p);
      auto events = DEDIrerezeva::loggedEvents();
      // The text after << is evaluated only if the assertion fails, so events.back() is not
      // reached on an empty log after a good run.
      ASSERT_EQ(events.size(), skipsBefore) << "skipped: " << events.back().parameters["reason"].stringValue();
      // An in-place save keeps the asset's identifier, so it is fetched again; a copy is the one
      // asset whose identifier was not there before.
      std::shared_ptr<PHAsset> written = copy ? nullptr : refetch(a);
      for (const auto& existing : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
        if (copy && !before.count(existing->localIdentifier())) written = existing;
      ASSERT_NE(written, nullptr);
      Value::Dictionary shown = exiftool(currentFile(written));
      // These frames carry no orientation, so width and height don't swap even when saved in
      // place.
      EXPECT_EQ(shown["File:ImageWidth"].integerValue(), 3840);
      EXPECT_EQ(shown["File:ImageHeight"].integerValue(), 2160);
      if (i < 2) { EXPECT_FALSE(shown.contains("GPS:GPSLatitude")); }
    }
}

// A JPEG of fine colour, stored at full colour resolution (4:4:4): its copy, streamed from the
// decoder, and its save in place, turned and encoded from pixels, keep the sampling, and the
// picture as shown stays within 30 dB of the source's (4:2:0 took such pictures below it).
TEST_F(ImageRewriteTest, AFullColourJpegKeepsItsSampling) {
  if (!exiftoolAvailable() || !toolInstalled("ffmpeg") || !toolInstalled("djpeg"))
    GTEST_SKIP() << "exiftool, ffmpeg or djpeg is missing";
  const std::string upright = PathUtil::appendingPathComponent(folder, "upright.jpg");
  const std::string turned = PathUtil::appendingPathComponent(folder, "turned.jpg");
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i testsrc2=size=320x240 -frames:v 1 -pix_fmt yuvj444p -q:v 2 '" +
                         upright + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  std::filesystem::copy_file(upright, turned);
  // The "#" makes exiftool take 6 as the raw number. Only the tag changes; the pixels stay as in
  // the upright file until the in-place save turns them.
  ASSERT_EQ(exiftoolRun("-q -q -overwrite_original -Orientation#=6 '" + turned + "'").status, 0);
  open();
  // Each file takes one of the two routes: the upright one is copied, the turned one is saved in
  // place and so has its pixels turned and encoded again.
  for (const auto& [name, copy] : {std::pair<std::string, bool>{"upright.jpg", true}, {"turned.jpg", false}}) {
    SCOPED_TRACE(name);
    const std::string path = PathUtil::appendingPathComponent(folder, name);
    const Value::Dictionary sourceTags = exiftool(path);
    // Decoded before the save, so the comparison has the source's picture even when the asset is
    // then overwritten.
    ShownPicture before = decodeShown(path, sourceTags);
    ASSERT_GT(before.width, 0);
    auto a = asset(name);
    std::set<std::string> existing;
    for (const auto& other : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      existing.insert(other->localIdentifier());
    auto p = params({a}, copy);
    p->setSaveType(1);
    run(p);
    std::shared_ptr<PHAsset> written = copy ? nullptr : refetch(a);
    for (const auto& other : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
      if (copy && !existing.count(other->localIdentifier())) written = other;
    ASSERT_NE(written, nullptr);
    const std::string saved = currentFile(written);
    const Value::Dictionary tags = exiftool(saved);
    // "1 1" means one colour sample for each pixel in both directions; 4:2:0 would read "2 2".
    EXPECT_EQ(tags["File:YCbCrSubSampling"].stringValue(), "1 1");
    // Each picture is decoded with its own file's tags and compared as shown, so a source that
    // relies on its orientation tag can be matched with a result whose pixels were turned.
    EXPECT_GE(psnr(before, decodeShown(saved, tags)), 30.0);
  }
}

// A small HEIF (1440x960, some 44 KB from heif-enc's own preset) is copied within 1.5 times its
// size, its picture as shown within 40 dB of the source's: the fast preset alone made it twice as
// large.
TEST_F(ImageRewriteTest, ASmallHeifsCopyStaysWithinOneAndAHalfTimesItsSize) {
  if (!exiftoolAvailable() || !toolInstalled("ffmpeg") || !toolInstalled("heif-enc") ||
      !toolInstalled("heif-convert") || !CGImageDestination::canWriteType("public.heic"))
    GTEST_SKIP() << "exiftool, ffmpeg, heif-enc, heif-convert or the HEVC encoder is missing";
  // Kept outside the library's folder: the search for the copy below takes any asset other than
  // the source, so this PNG must not become one.
  const std::string picture = PathUtil::appendingPathComponent(sandbox.path(), "picture.png");
  const std::string path = PathUtil::appendingPathComponent(folder, "small.heic");
  // The second command runs only if the first succeeded, so one status covers both steps.
  ASSERT_EQ(std::system(("ffmpeg -v error -f lavfi -i mandelbrot=size=1440x960 -frames:v 1 '" + picture +
                         "' >/dev/null 2>&1 && heif-enc -q 40 '" + picture + "' -o '" + path + "' >/dev/null 2>&1")
                            .c_str()),
            0);
  // Size and picture are both measured before the save, as the yardstick for the copy.
  const double sourceSize = double(std::filesystem::file_size(path));
  const ShownPicture before = decodeShown(path, exiftool(path));
  ASSERT_GT(before.width, 0);
  open();
  auto a = asset("small.heic");
  ASSERT_NE(a, nullptr);
  auto p = params({a}, true);
  p->setSaveType(1);
  run(p);
  std::shared_ptr<PHAsset> written;
  // The library starts with a single asset, so any other identifier belongs to the copy; no list
  // of earlier ones is needed.
  for (const auto& other : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
    if (other->localIdentifier() != a->localIdentifier()) written = other;
  ASSERT_NE(written, nullptr);
  const std::string copy = currentFile(written);
  // For a source of 44 KB the copy may take up to 66 KB. The two limits work against each other:
  // the size can't be met by giving up quality, nor the quality by letting the file grow.
  EXPECT_LE(double(std::filesystem::file_size(copy)), 1.5 * sourceSize);
  EXPECT_GE(psnr(before, decodeShown(copy, exiftool(copy))), 40.0);
}
