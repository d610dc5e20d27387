// The video rewrite: lists per action over hand-made movies, and the whole step over a library
// holding the sample movie, checked with exiftool, ffprobe and our own reader.
#include "app/metadata/rewrite/video/VideoMetadataRewrite.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/metadata/display/DateFormatter+Corvantis.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/avfoundation/SampleMovieWriter.h"
#include "platform/foundation/PathUtil.h"
#include "platform/location/CLLocation.h"
#include "platform/photos/PHAdjustmentData.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHContentEditingOutput.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/Exiftool.h"
#include "tests/support/TemporarySandbox.h"

namespace {

std::shared_ptr<AVMetadataItem> item(const char* keySpace, Value key, const char* value) {
  return std::make_shared<AVMutableMetadataItem>(std::move(key), keySpace, Value(value));
}

// A movie whose metadata is given by hand, format by format.
class ListedMovie : public AVAsset {
 public:
  explicit ListedMovie(std::vector<std::pair<std::string, AVMetadataItemList>> formats)
      : formats_(std::move(formats)) {}

 protected:
  Contents loadContents() const override {
    Contents contents;
    contents.readable = true;
    contents.metadata = formats_;
    return contents;
  }

 private:
  std::vector<std::pair<std::string, AVMetadataItemList>> formats_;
};

// "keySpace key=value" per item, the key as text.
std::vector<std::string> describe(const AVMetadataItemList& list) {
  std::vector<std::string> out;
  for (const auto& i : list)
    out.push_back(i->keySpace() + " " + AVMetadataItem::keyString(i->key()) + "=" + i->value().stringValue());
  return out;
}

using Lines = std::vector<std::string>;

ListedMovie cameraMovie() {
  return ListedMovie({
      {AVMetadataFormatQuickTimeMetadata,
       {item(AVMetadataKeySpaceQuickTimeMetadata, Value(AVMetadataQuickTimeMetadataKeyMake), "Old make"),
        item(AVMetadataKeySpaceQuickTimeMetadata, Value(AVMetadataQuickTimeMetadataKeyLocationISO6709),
             "+10.0000+020.0000/"),
        item(AVMetadataKeySpaceQuickTimeMetadata, Value(AVMetadataQuickTimeMetadataKeyCreationDate),
             "2020-05-06T07:08:09+0000"),
        item(AVMetadataKeySpaceQuickTimeMetadata, Value("com.apple.quicktime.camera.lens_model"), "Lens")}},
      {AVMetadataFormatiTunesMetadata,
       {item(AVMetadataKeySpaceiTunes, Value("desc"), "Old description"),
        item(AVMetadataKeySpaceiTunes, Value("@nam"), "Title")}},
      {AVMetadataFormatID3Metadata, {item(AVMetadataKeySpaceID3, Value("TIT2"), "Dropped")}},
  });
}

// An XMP packet as a movie's XMP_ user data holds it: the place (exif:GPS...) beside a title and the
// writing tool, or with body given, that body.
std::string xmpPacket(const std::string& body =
                          "exif:GPSLatitude='32,5.4N' exif:GPSLongitude='34,51.6E' xmp:CreatorTool='Sample Maker'>"
                          "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>By the sea</rdf:li></rdf:Alt></dc:title>") {
  return "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
         "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
         "xmlns:exif='http://ns.adobe.com/exif/1.0/' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
         "xmlns:dc='http://purl.org/dc/elements/1.1/' " +
         body + "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
}
// The same with its end cut off: no reader can tell what it holds.
std::string cutXmpPacket() { return xmpPacket().substr(0, xmpPacket().size() - 60); }

std::shared_ptr<AVMetadataItem> xmpItem(const std::string& packet) {
  return std::make_shared<AVMutableMetadataItem>(Value("XMP_"), AVMetadataKeySpaceQuickTimeUserData,
                                                 Value(Data(packet.begin(), packet.end())));
}

ListedMovie movieWithXmp(const std::string& packet) {
  return ListedMovie({{AVMetadataFormatQuickTimeUserData,
                       {item(AVMetadataKeySpaceQuickTimeUserData, Value("@xyz"), "+32.0900+034.8600/"),
                        item(AVMetadataKeySpaceQuickTimeUserData, Value("@mak"), "Make"), xmpItem(packet)}}});
}

// The XMP packet of a list, as text; "" when it has none.
std::string xmpOf(const AVMetadataItemList& list) {
  for (const auto& i : list)
    if (i->keySpace() == AVMetadataKeySpaceQuickTimeUserData && AVMetadataItem::keyString(i->key()) == "XMP_")
      return std::string(i->value().asData().begin(), i->value().asData().end());
  return "";
}

}  // namespace

// Every action that removes or replaces a movie's place takes it out of the movie's XMP packet too,
// keeping the packet's other properties; one that leaves the place leaves the packet as it was. A
// packet that cannot be read refuses the actions that edit the place, and no other.
TEST(VideoMetadataRewrite, ThePlaceLeavesTheXmpPacketWithEveryEditOfThePlace) {
  const VideoMetadataRewrite::Schema newPlace{{"video_location", "+01.0000+002.0000/"},
                                              {"video_location_selected", true}};
  const VideoMetadataRewrite::Schema noPlace{{"video_location", ""}, {"video_location_selected", true}};
  const VideoMetadataRewrite::Schema makeOnly{{"video_make", "New make"}, {"video_make_selected", true}};
  const Date now = Date::dateWithTimeIntervalSince1970(1700000000);
  struct Case {
    const char* name;
    const VideoMetadataRewrite::Schema* schema;
    bool clearGps;
    std::optional<Date> date;
    bool editsPlace;
  };
  const Case cases[] = {
      {"remove GPS", nullptr, true, std::nullopt, true},
      {"a schema's new place", &newPlace, false, std::nullopt, true},
      {"a schema's empty place", &noPlace, false, std::nullopt, true},
      {"a schema without the place", &makeOnly, false, std::nullopt, false},
      {"set date now", nullptr, false, now, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    auto plan = VideoMetadataRewrite::planForVideo(movieWithXmp(xmpPacket()), std::nullopt, c.date, c.schema,
                                                   c.clearGps, &reason);
    ASSERT_TRUE(plan.has_value()) << reason;
    EXPECT_EQ(plan->placeEdited, c.editsPlace);
    const std::string xmp = xmpOf(plan->metadata);
    if (!c.editsPlace) {
      EXPECT_EQ(xmp, xmpPacket());
    } else {
      EXPECT_EQ(xmp.find("GPS"), std::string::npos) << xmp;
      EXPECT_NE(xmp.find("By the sea"), std::string::npos) << xmp;
      EXPECT_NE(xmp.find("Sample Maker"), std::string::npos) << xmp;
    }
    // A packet that cannot be read: the place cannot be taken out of it, and the plan is refused.
    reason.clear();
    auto refused = VideoMetadataRewrite::planForVideo(movieWithXmp(cutXmpPacket()), std::nullopt, c.date, c.schema,
                                                      c.clearGps, &reason);
    EXPECT_EQ(refused.has_value(), !c.editsPlace);
    EXPECT_EQ(reason, c.editsPlace ? "its XMP packet cannot be read" : "");
  }
  // A packet that held the place alone is left out; one without it is kept byte for byte.
  auto alone = VideoMetadataRewrite::metadataWithoutLocation(
      movieWithXmp(xmpPacket("exif:GPSLatitude='32,5.4N' exif:GPSLongitude='34,51.6E'>")));
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(describe(*alone), (Lines{" =", "udta @mak=Make"}));
  const std::string titled =
      xmpPacket("><dc:title><rdf:Alt><rdf:li xml:lang='x-default'>T</rdf:li></rdf:Alt></dc:title>");
  EXPECT_EQ(xmpOf(*VideoMetadataRewrite::metadataWithoutLocation(movieWithXmp(titled))), titled);
}

TEST(VideoMetadataRewrite, SchemaReplacesMatchedItemsAndAddsSelectedOnesToBothQuickTimeSpaces) {
  ListedMovie movie = cameraMovie();
  VideoMetadataRewrite::Schema schema{
      {"video_make", "New make"},           {"video_make_selected", true}, {"video_description", "New description"},
      {"video_description_selected", true}, {"video_model", "Unselected"}, {"video_model_selected", false}};
  EXPECT_EQ(
      describe(*VideoMetadataRewrite::metadataForSchema(movie, schema)),
      (Lines{"mdta com.apple.quicktime.make=New make", "mdta com.apple.quicktime.location.ISO6709=+10.0000+020.0000/",
             "mdta com.apple.quicktime.creationdate=2020-05-06T07:08:09+0000",
             "mdta com.apple.quicktime.camera.lens_model=Lens",
             "mdta com.apple.quicktime.description=New description",  // selected, not in the movie: added
             "itsk @nam=Title",                                       // the iTunes description is dropped
             "udta @mak=New make",                                    // user data not listed: both added
             "udta @des=New description"}));
}

// An MPEG-4 movie as most tools write it holds iTunes items alone: a schema keeps them so, writing
// what iTunes has an item for as one (replaced in place or added) and the rest as user data, with
// no QuickTime metadata key and no user-data twin beside an iTunes item.
TEST(VideoMetadataRewrite, SchemaOnAMovieOfITunesItemsAloneWritesITunesItems) {
  ListedMovie movie({{AVMetadataFormatiTunesMetadata,
                      {item(AVMetadataKeySpaceiTunes, Value("@too"), "Lavf"),
                       item(AVMetadataKeySpaceiTunes, Value("desc"), "Old description"),
                       item(AVMetadataKeySpaceiTunes, Value("@nam"), "Title")}}});
  VideoMetadataRewrite::Schema schema{
      {"video_description", "New description"}, {"video_description_selected", true}, {"video_copyright", "(c) Us"},
      {"video_copyright_selected", true},       {"video_make", "New make"},           {"video_make_selected", true},
      {"video_location", "+01.0000+002.0000/"}, {"video_location_selected", true},    {"video_software", ""},
      {"video_software_selected", true}};
  EXPECT_EQ(describe(*VideoMetadataRewrite::metadataForSchema(movie, schema)),
            (Lines{"itsk desc=New description", "itsk @nam=Title",
                   "itsk cprt=(c) Us",  // selected, not in the movie: added as an iTunes item
                   "udta @mak=New make", "udta @xyz=+01.0000+002.0000/"}));
  // Beside user data of its own (a place, as a phone's MPEG-4 movie holds it) the iTunes items keep
  // what they hold: no QuickTime metadata key, and no user-data twin of an iTunes item.
  ListedMovie placed(
      {{AVMetadataFormatQuickTimeUserData, {item(AVMetadataKeySpaceQuickTimeUserData, Value("loci"), "Home")}},
       {AVMetadataFormatiTunesMetadata,
        {item(AVMetadataKeySpaceiTunes, Value("desc"), "Old description"),
         item(AVMetadataKeySpaceiTunes, Value("@nam"), "Title")}}});
  const VideoMetadataRewrite::Schema description{{"video_description", "New description"},
                                                 {"video_description_selected", true},
                                                 {"video_make", "New make"},
                                                 {"video_make_selected", true}};
  EXPECT_EQ(describe(*VideoMetadataRewrite::metadataForSchema(placed, description)),
            (Lines{"udta loci=Home", "udta @mak=New make", "itsk desc=New description", "itsk @nam=Title"}));
  // Beside QuickTime metadata the iTunes items are not where the schema goes, as before.
  EXPECT_EQ(
      describe(*VideoMetadataRewrite::metadataForSchema(cameraMovie(), schema)),
      (Lines{"mdta com.apple.quicktime.make=New make", "mdta com.apple.quicktime.location.ISO6709=+01.0000+002.0000/",
             "mdta com.apple.quicktime.creationdate=2020-05-06T07:08:09+0000",
             "mdta com.apple.quicktime.camera.lens_model=Lens", "mdta com.apple.quicktime.description=New description",
             "mdta com.apple.quicktime.copyright=(c) Us", "itsk @nam=Title", "udta @mak=New make",
             "udta @des=New description", "udta @cpy=(c) Us", "udta @xyz=+01.0000+002.0000/"}));
}

TEST(VideoMetadataRewrite, SelectedEmptyValueRemovesMatchesAndAddsNothing) {
  ListedMovie movie = cameraMovie();
  VideoMetadataRewrite::Schema schema{{"video_location", ""}, {"video_location_selected", true}};
  auto plan = *VideoMetadataRewrite::planForVideo(movie, std::nullopt, std::nullopt, &schema, false);
  EXPECT_EQ(
      describe(plan.metadata),
      (Lines{"mdta com.apple.quicktime.make=Old make", "mdta com.apple.quicktime.creationdate=2020-05-06T07:08:09+0000",
             "mdta com.apple.quicktime.camera.lens_model=Lens", "itsk desc=Old description", "itsk @nam=Title"}));
  ASSERT_NE(plan.location, nullptr);  // the asset's place is cleared
  EXPECT_EQ(plan.location->coordinate().latitude, 0);
  // The creation date is open and read from the movie's item.
  ASSERT_TRUE(plan.creationDate.has_value());
  EXPECT_EQ(plan.creationDate->timeIntervalSince1970(), 1588748889);
}

TEST(VideoMetadataRewrite, MovieWithoutMetadataGetsSelectedAttributesInBothSpaces) {
  ListedMovie movie({});
  VideoMetadataRewrite::Schema schema{
      {"video_copyright", "(c) Us"},     {"video_copyright_selected", true}, {"video_location", "+01.0000+002.0000/"},
      {"video_location_selected", true}, {"asset_is_favorite", true},        {"asset_is_favorite_selected", true}};
  auto plan = *VideoMetadataRewrite::planForVideo(movie, std::nullopt, std::nullopt, &schema, false);
  EXPECT_EQ(describe(plan.metadata),
            (Lines{"udta @cpy=(c) Us", "udta @xyz=+01.0000+002.0000/", "mdta com.apple.quicktime.copyright=(c) Us",
                   "mdta com.apple.quicktime.location.ISO6709=+01.0000+002.0000/"}));
  ASSERT_NE(plan.location, nullptr);
  EXPECT_DOUBLE_EQ(plan.location->coordinate().latitude, 1.0);
  EXPECT_DOUBLE_EQ(plan.location->coordinate().longitude, 2.0);
  EXPECT_EQ(plan.favorite, std::optional<bool>(true));
  EXPECT_FALSE(plan.creationDate.has_value());
}

TEST(VideoMetadataRewrite, ActionsWithoutSchema) {
  ListedMovie movie = cameraMovie();
  Date now = Date::dateWithTimeIntervalSince1970(1700000000);

  auto removeGps = *VideoMetadataRewrite::planForVideo(movie, std::nullopt, std::nullopt, nullptr, true);
  ASSERT_EQ(removeGps.metadata.size(), 6u);
  EXPECT_TRUE(removeGps.metadata[0]->key().isNull());  // the empty item first
  for (const auto& i : removeGps.metadata) EXPECT_NE(i->commonKey(), AVMetadataCommonKeyLocation);
  ASSERT_NE(removeGps.location, nullptr);
  EXPECT_EQ(removeGps.location->coordinate().latitude, 0);

  auto clearAll = *VideoMetadataRewrite::planForVideo(movie, std::nullopt, std::nullopt, nullptr, false);
  EXPECT_TRUE(clearAll.metadata.empty());
  ASSERT_NE(clearAll.location, nullptr);
  EXPECT_FALSE(clearAll.creationDate.has_value());

  // Set date now changes the date only: every item stays and the asset keeps its place.
  auto setDate = *VideoMetadataRewrite::planForVideo(movie, std::nullopt, now, nullptr, false);
  EXPECT_EQ(describe(setDate.metadata), describe(VideoMetadataRewrite::metadataKeptAsIs(movie)));
  EXPECT_EQ(setDate.metadata.size(), 6u);
  EXPECT_EQ(setDate.location, nullptr);
  EXPECT_EQ(setDate.creationDate, std::optional<Date>(now));
  EXPECT_FALSE(setDate.favorite.has_value());
}

TEST(VideoMetadataRewrite, CreationDateRules) {
  Date assetDate = Date::dateWithTimeIntervalSince1970(1600000000);
  VideoMetadataRewrite::Schema shift{{"asset_creation_date_shift", 3600}, {"asset_creation_date_shift_selected", true}};
  ListedMovie withItem = cameraMovie();
  ListedMovie withoutItem({});
  // The movie's creation-date item wins over the shifted date; without it the shift stands.
  EXPECT_EQ(VideoMetadataRewrite::planForVideo(withItem, assetDate, std::nullopt, &shift, false)
                ->creationDate->timeIntervalSince1970(),
            1588748889);
  EXPECT_EQ(VideoMetadataRewrite::planForVideo(withoutItem, assetDate, std::nullopt, &shift, false)
                ->creationDate->timeIntervalSince1970(),
            1600003600);
  // The item's text is read as the movie reader reads it: with a fraction of a second and either
  // zone spelling; a text that is no time with its zone leaves the date open.
  struct ItemDate {
    const char* text;
    std::optional<double> seconds;
  };
  for (const ItemDate& row :
       {ItemDate{"2020-05-06T07:08:09.250Z", 1588748889.25}, ItemDate{"2020-05-06T09:08:09+02:00", 1588748889},
        ItemDate{"2020-05-06T07:08:09", std::nullopt}, ItemDate{"2020-02-30T07:08:09Z", std::nullopt}}) {
    ListedMovie movie(
        {{AVMetadataFormatQuickTimeMetadata,
          {item(AVMetadataKeySpaceQuickTimeMetadata, Value(AVMetadataQuickTimeMetadataKeyCreationDate), row.text)}}});
    auto date = VideoMetadataRewrite::planForVideo(movie, std::nullopt, std::nullopt, nullptr, true)->creationDate;
    ASSERT_EQ(date.has_value(), row.seconds.has_value()) << row.text;
    if (date) { EXPECT_DOUBLE_EQ(date->timeIntervalSince1970(), *row.seconds) << row.text; }
  }
  // A fixed date from the schema is settled and not replaced by the item.
  std::string text = DateFormatterCorvantis::tiff().stringFromDate(assetDate);
  VideoMetadataRewrite::Schema fixed{{"asset_creation_date", text}, {"asset_creation_date_selected", true}};
  EXPECT_EQ(VideoMetadataRewrite::planForVideo(withItem, std::nullopt, std::nullopt, &fixed, false)->creationDate,
            std::optional<Date>(assetDate));
}

TEST(VideoMetadataRewrite, ExportStatusesMapToSkipReasons) {
  EXPECT_EQ(VideoMetadataRewrite::skipReasonForExportStatus(AVAssetExportSessionStatusWaiting),
            "AVAssetExportSessionStatusWaiting");
  EXPECT_EQ(VideoMetadataRewrite::skipReasonForExportStatus(AVAssetExportSessionStatusFailed),
            "AVAssetExportSessionStatusFailed");
  EXPECT_EQ(VideoMetadataRewrite::skipReasonForExportStatus(AVAssetExportSessionStatusCancelled),
            "AVAssetExportSessionStatusCancelled");
  EXPECT_EQ(VideoMetadataRewrite::skipReasonForExportStatus(AVAssetExportSessionStatusExporting),
            "AVAssetExportSessionStatusUnknown");
  EXPECT_EQ(VideoMetadataRewrite::skipReasonForExportStatus(AVAssetExportSessionStatusUnknown),
            "AVAssetExportSessionStatusUnknown");
}

// ---- the whole step over a real library ----

namespace {

std::string run(const std::string& command) { return commandOutput(command + " 2>/dev/null"); }

std::string exiftoolTags(const std::string& path) {
  return exiftoolOutput("-a -G1 -j -UserData:all -Keys:all -ItemList:all '" + path + "'");
}

std::string videoPackets(const std::string& path) {
  return run(
      "ffprobe -v error -select_streams v -show_entries packet=size,pts,data_hash -show_data_hash SHA256 -of csv '" +
      path + "'");
}

class VideoRewriteStep : public ::testing::Test {
 protected:
  void SetUp() override {
    PHPhotoLibrary::resetAuthorizationSettings();
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
    PHImageManager::clearSimulations();
    folder_ = PathUtil::appendingPathComponent(sandbox_.path(), "Library");
    std::filesystem::create_directories(folder_);
    source_ = PathUtil::appendingPathComponent(folder_, "Clip.mov");
    Error error;
    ASSERT_TRUE(SampleMovieWriter::writeMovie(source_, movieOptions(), &error)) << error.description();
    ASSERT_NE(PHPhotoLibrary::openSharedLibraryAtPath(folder_, &error), nullptr) << error.description();
    auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    ASSERT_EQ(all->count(), 1u);
    asset_ = all->objects()[0];
    ASSERT_EQ(asset_->mediaType(), PHAssetMediaTypeVideo);
  }
  virtual SampleMovieWriter::Options movieOptions() const { return SampleMovieWriter::defaultOptions(); }
  void TearDown() override {
    PHPhotoLibrary::closeSharedLibrary();
    PHPhotoLibrary::resetAuthorizationSettings();
    PHImageManager::clearSimulations();
  }
  std::optional<VideoMetadataRewrite::Result> rewrite(const std::optional<Date>& date,
                                                      const VideoMetadataRewrite::Schema* schema, bool clearGps,
                                                      bool copy = false) {
    auto adjustment = PHAdjustmentData::initWithFormatIdentifier("test.bundle", "0.1", Data{'v'});
    return VideoMetadataRewrite::rewriteVideoAsset(
        asset_, date, schema, clearGps, copy, adjustment,
        [this](const std::string& reason, const std::string& detail) {
          skips_.push_back(reason);
          details_.push_back(detail);
        },
        300);
  }

  TemporarySandbox sandbox_;
  std::string folder_, source_;
  std::shared_ptr<PHAsset> asset_;
  std::vector<std::string> skips_, details_;
};

// The sample movie with an XMP packet in its user data (the place, a title and the writing tool).
class XmpMovieStep : public VideoRewriteStep {
 protected:
  SampleMovieWriter::Options movieOptions() const override {
    auto options = SampleMovieWriter::defaultOptions();
    options.metadata.push_back(xmpItem(packet()));
    return options;
  }
  virtual std::string packet() const { return xmpPacket(); }
};

class UnreadableXmpMovieStep : public XmpMovieStep {
 protected:
  std::string packet() const override { return cutXmpPacket(); }
};

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST_F(VideoRewriteStep, SchemaRunWritesTheSelectedItemsInBothKeySpacesAndCopiesTheVideo) {
  VideoMetadataRewrite::Schema schema{{"video_make", "New Make"},
                                      {"video_make_selected", true},
                                      {"video_description", "By the river"},
                                      {"video_description_selected", true}};
  auto result = rewrite(std::nullopt, &schema, false);
  ASSERT_TRUE(result.has_value()) << (skips_.empty() ? "" : skips_[0]);
  EXPECT_TRUE(skips_.empty());
  ASSERT_NE(result->output, nullptr);  // overwrite mode keeps the output
  EXPECT_EQ(result->url, result->output->renderedContentURL());
  EXPECT_EQ(videoPackets(result->url), videoPackets(source_));

  std::string tags = exiftoolTags(result->url);
  EXPECT_NE(tags.find("\"UserData:Make\": \"New Make\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"Keys:Make\": \"New Make\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"Keys:Description\": \"By the river\""), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"Keys:Model\": \"Sample Camera\""), std::string::npos) << tags;  // unselected items stay
  EXPECT_EQ(tags.find("Corvantis"), std::string::npos) << tags;
  // The movie's location item becomes the asset's place.
  ASSERT_NE(result->plan.location, nullptr);
  EXPECT_NEAR(result->plan.location->coordinate().latitude, 48.8584, 1e-6);
}

TEST_F(VideoRewriteStep, RemoveGpsDropsLocationItemsOnly) {
  auto result = rewrite(std::nullopt, nullptr, true, true);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->output, nullptr);  // copy mode
  auto written = AVURLAsset::URLAssetWithURL(result->url);
  EXPECT_EQ(written->metadata().size(), 7u);  // nine less the two location items
  for (const auto& i : written->metadata()) EXPECT_NE(i->commonKey(), AVMetadataCommonKeyLocation);
  std::string tags = exiftoolTags(result->url);
  EXPECT_EQ(tags.find("GPSCoordinates"), std::string::npos) << tags;
  EXPECT_NE(tags.find("\"Keys:Software\": \"Sample Maker 1.0\""), std::string::npos) << tags;
}

TEST_F(VideoRewriteStep, ClearAllLeavesNoMetadataAndSetDateNowKeepsEveryItem) {
  auto cleared = rewrite(std::nullopt, nullptr, false);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_TRUE(AVURLAsset::URLAssetWithURL(cleared->url)->metadata().empty());
  std::string tags = exiftoolTags(cleared->url);
  EXPECT_EQ(tags.find("UserData:"), std::string::npos) << tags;
  EXPECT_EQ(tags.find("Keys:"), std::string::npos) << tags;

  Date now = Date::dateWithTimeIntervalSince1970(1750000000);
  auto dated = rewrite(now, nullptr, false);
  ASSERT_TRUE(dated.has_value());
  EXPECT_EQ(dated->plan.creationDate, std::optional<Date>(now));
  EXPECT_EQ(dated->plan.location, nullptr);
  auto kept = AVURLAsset::URLAssetWithURL(dated->url)->metadata();
  auto original = AVURLAsset::URLAssetWithURL(source_)->metadata();
  ASSERT_EQ(kept.size(), original.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i]->identifier(), original[i]->identifier());
    EXPECT_EQ(kept[i]->value(), original[i]->value());
  }
  EXPECT_EQ(videoPackets(dated->url), videoPackets(source_));
  EXPECT_TRUE(skips_.empty());
}

// Removing the place from a movie takes it out of the XMP packet as well, in place and as a copy;
// exiftool reads the packet's other properties as they were.
TEST_F(XmpMovieStep, RemoveGpsTakesThePlaceOutOfTheXmpPacket) {
  if (!exiftoolInstalled()) GTEST_SKIP() << "exiftool is not installed";
  const std::string before = exiftoolOutput("-a -G1 -s -XMP:all '" + source_ + "'");
  ASSERT_NE(before.find("[XMP-exif]      GPSLatitude"), std::string::npos) << before;
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "in place");
    auto result = rewrite(std::nullopt, nullptr, true, copy);
    ASSERT_TRUE(result.has_value()) << (details_.empty() ? "" : details_[0]);
    const std::string xmp = exiftoolOutput("-a -G1 -s -XMP:all '" + result->url + "'");
    EXPECT_EQ(xmp.find("GPS"), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("[XMP-dc]        Title                           : By the sea"), std::string::npos) << xmp;
    EXPECT_NE(xmp.find("[XMP-xmp]       CreatorTool                     : Sample Maker"), std::string::npos) << xmp;
    EXPECT_EQ(exiftoolOutput("-a -G1 -s -GPS:all -UserData:GPSCoordinates -Keys:GPSCoordinates '" + result->url + "'"),
              "");
  }
  EXPECT_TRUE(skips_.empty());
}

// A movie whose XMP packet cannot be read keeps its place nowhere hidden: removing the place is
// refused with the reason, nothing is written, and the movie is as it was.
TEST_F(UnreadableXmpMovieStep, RemoveGpsIsRefusedAndTheMovieKept) {
  const std::string before = fileBytes(source_);
  for (bool copy : {false, true}) {
    SCOPED_TRACE(copy ? "copy" : "in place");
    skips_.clear();
    details_.clear();
    EXPECT_FALSE(rewrite(std::nullopt, nullptr, true, copy).has_value());
    EXPECT_EQ(skips_, (std::vector<std::string>{"Place not editable"}));
    EXPECT_EQ(details_, (std::vector<std::string>{"its place cannot be edited (its XMP packet cannot be read)"}));
  }
  EXPECT_EQ(fileBytes(source_), before);
  // Setting the date touches no place: the packet goes on as it is.
  auto dated = rewrite(Date::dateWithTimeIntervalSince1970(1750000000), nullptr, false);
  ASSERT_TRUE(dated.has_value());
  EXPECT_EQ(xmpOf(AVURLAsset::URLAssetWithURL(dated->url)->metadata()), cutXmpPacket());
}

// The movie written read back: an edit of the place holds only when no item and no XMP packet of the
// written movie holds a place but the one the plan writes.
TEST(VideoMetadataRewrite, APlaceEditHoldsOnlyWhenTheWrittenMovieHoldsNoOtherPlace) {
  TemporarySandbox sandbox;
  const std::string newPlace = "+01.0000+002.0000/";
  VideoMetadataRewrite::Plan removal;
  removal.placeEdited = true;
  VideoMetadataRewrite::Plan replacement = removal;
  replacement.metadata = {item(AVMetadataKeySpaceQuickTimeUserData, Value("@xyz"), newPlace.c_str())};
  VideoMetadataRewrite::Plan leaving;  // set date now
  struct Case {
    const char* name;
    AVMetadataItemList written;
    const VideoMetadataRewrite::Plan* plan;
    std::optional<std::string> why;
  };
  auto place = [](const char* keySpace, const char* key, const std::string& text) {
    return item(keySpace, Value(key), text.c_str());
  };
  const std::string oldPlace = "+32.0900+034.8600/";
  const Case cases[] = {
      {"nothing left", {xmpItem(xmpPacket("xmp:CreatorTool='Sample Maker'>"))}, &removal, std::nullopt},
      {"the old place in user data",
       {place(AVMetadataKeySpaceQuickTimeUserData, "@xyz", oldPlace)},
       &removal,
       "the place is still in the saved movie"},
      {"the old place's companion item",
       {place(AVMetadataKeySpaceQuickTimeMetadata, "com.apple.quicktime.location.accuracy.horizontal", "5")},
       &removal,
       "the place is still in the saved movie"},
      {"the old place in the XMP",
       {xmpItem(xmpPacket())},
       &removal,
       "the place is still in the saved movie's XMP packet"},
      {"an XMP packet that cannot be read",
       {xmpItem(cutXmpPacket())},
       &removal,
       "the saved movie's XMP packet cannot be read (its XMP packet cannot be read)"},
      {"the new place", {place(AVMetadataKeySpaceQuickTimeUserData, "@xyz", newPlace)}, &replacement, std::nullopt},
      {"the old place beside the new",
       {place(AVMetadataKeySpaceQuickTimeUserData, "@xyz", newPlace),
        place(AVMetadataKeySpaceQuickTimeMetadata, AVMetadataQuickTimeMetadataKeyLocationISO6709, oldPlace)},
       &replacement,
       "the place is still in the saved movie"},
      {"a save that leaves the place", {xmpItem(xmpPacket())}, &leaving, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = PathUtil::appendingPathComponent(sandbox.path(), "Written.mov");
    SampleMovieWriter::Options options;
    options.frameCount = 2;
    options.metadata = c.written;
    Error error;
    ASSERT_TRUE(SampleMovieWriter::writeMovie(path, options, &error)) << error.description();
    EXPECT_EQ(VideoMetadataRewrite::whyPlaceEditDoesNotHold(path, *c.plan), c.why);
  }
  EXPECT_EQ(VideoMetadataRewrite::whyPlaceEditDoesNotHold(sandbox.path() + "/None.mov", removal),
            "the saved movie cannot be read back");
}

TEST_F(VideoRewriteStep, MissingMovieIsSkippedWithTheLibrarysReasons) {
  PHImageManager::Simulation failing;
  failing.progress = {0.5};
  failing.error = std::make_shared<Error>("PHPhotosErrorDomain", 3164);
  PHImageManager::setSimulationForAsset(asset_->localIdentifier(), failing);
  EXPECT_FALSE(rewrite(std::nullopt, nullptr, false).has_value());
  EXPECT_NE(std::find(skips_.begin(), skips_.end(), "requestAVAssetForVideo nil"), skips_.end());
  EXPECT_NE(std::find(skips_.begin(), skips_.end(), "PHVideoRequestOptions Fail with Error 3164"), skips_.end());
}
