// The video side of the asset metadata reader: codec, format, duration and resolution of a real
// movie in a library, one entry per metadata item, the map decision, compositions and odd names.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/metadata/catalogue/PickerStrings.h"
#include "app/metadata/display/CommonUtils.h"
#include "app/metadata/reader/AssetMetadataReader.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/avfoundation/AVMetadataKeys.h"
#include "platform/avfoundation/SampleMovieWriter.h"
#include "platform/foundation/PathUtil.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHFetchResult.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Checks what the metadata reader reports for videos, first from a real movie in a library and
// then from assets built by hand. Setup writes a sample movie into a folder and opens that folder
// as the shared library, so the movie is its one asset. The first test goes through readMetadata;
// the others hand an AVAsset to metadataForVideo, with the library asset supplying the file name.
// Compositions and hand-made movies separate the facts that come from tracks from those that come
// from metadata items.
class VideoMetadataReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Authorization and simulations are shared by the whole process, so they are put into a known
    // state before each test.
    PHPhotoLibrary::resetAuthorizationSettings();
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
    PHImageManager::clearSimulations();
    std::string folder = PathUtil::appendingPathComponent(sandbox_.path(), "Library");
    std::filesystem::create_directories(folder);
    moviePath_ = PathUtil::appendingPathComponent(folder, "Walk.mov");
    Error error;
    // The movie has to be in the folder before the library opens, or the fetch below would not
    // find its one asset.
    ASSERT_TRUE(SampleMovieWriter::writeMovie(moviePath_, SampleMovieWriter::defaultOptions(), &error))
        << error.description();
    ASSERT_NE(PHPhotoLibrary::openSharedLibraryAtPath(folder, &error), nullptr) << error.description();
    auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    ASSERT_EQ(all->count(), 1u);
    asset_ = all->objects()[0];
  }
  // Runs before sandbox_ is destroyed, so the library is closed while its folder still exists.
  void TearDown() override {
    PHPhotoLibrary::closeSharedLibrary();
    PHPhotoLibrary::resetAuthorizationSettings();
  }

  TemporarySandbox sandbox_;
  std::string moviePath_;
  std::shared_ptr<PHAsset> asset_;
};

// A movie whose tracks and metadata are given by hand.
class HandMadeMovie : public AVAsset {
 public:
  // Takes both lists by value and moves them in. The class is neither a file asset nor a
  // composition, which is the very case some checks below need.
  HandMadeMovie(std::vector<std::shared_ptr<AVAssetTrack>> tracks, AVMetadataItemList items)
      : tracks_(std::move(tracks)), items_(std::move(items)) {}

 protected:
  // Files every item under the QuickTime metadata format and marks the contents as readable, so
  // that the asset counts as loaded.
  Contents loadContents() const override {
    Contents contents;
    contents.readable = true;
    contents.tracks = tracks_;
    contents.metadata = {{AVMetadataFormatQuickTimeMetadata, items_}};
    return contents;
  }

 private:
  std::vector<std::shared_ptr<AVAssetTrack>> tracks_;
  AVMetadataItemList items_;
};

}  // namespace

TEST_F(VideoMetadataReaderTest, SampleMovieDictionaryHoldsTheMoviesFactsAndOneEntryPerItemName) {
  auto result = AssetMetadataReader::readMetadata(asset_);
  ASSERT_FALSE(result.failure.has_value());
  const auto& m = result.metadata;
  std::string attributes = PKAssetsPickerLocalizedString("File Attributes");
  // The whole key list is compared, so order matters as well as content: the file's own facts come
  // first, then the attributes group, then one entry for each item name.
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"Filename", "Size", "Codec", "Format", "Duration", "Resolution",
                                                attributes, AVMetadataCommonKeyMake, AVMetadataCommonKeyModel,
                                                AVMetadataCommonKeyCreationDate, AVMetadataCommonKeyLocation,
                                                AVMetadataCommonKeySoftware}));
  EXPECT_EQ(m["Filename"].stringValue(), "Walk.mov");
  // The expected text goes through the same formatter as the screen's, so this checks the number
  // of bytes and not the wording.
  EXPECT_EQ(m["Size"].stringValue(), CommonUtils::byteSizeToString(std::filesystem::file_size(moviePath_)));
  EXPECT_EQ(m["Codec"].stringValue(), "mp4v");
  EXPECT_EQ(m["Format"].stringValue(), "MPEG-4 Video");
  EXPECT_EQ(m["Duration"].stringValue(), CommonUtils::videoDurationToString(2));
  EXPECT_EQ(m["Resolution"].stringValue(), "160x120");
  EXPECT_TRUE(m[attributes].isDictionary());
  // An ISO 6709 position: latitude +48.8584, longitude +2.2945 and altitude 35. Having such an
  // item is what makes mapEnabled true below.
  EXPECT_EQ(m[AVMetadataCommonKeyLocation].stringValue(), "+48.8584+002.2945+035.000/");
  EXPECT_EQ(m[AVMetadataCommonKeySoftware].stringValue(), "Sample Maker 1.0");
  EXPECT_TRUE(result.mapEnabled);
}

TEST_F(VideoMetadataReaderTest, CompositionHasNoSizeAndItsFileNameFromTheAsset) {
  auto composition = AVComposition::compositionWithAssets({AVURLAsset::URLAssetWithURL(moviePath_)});
  // Starts as true, so the false expected below has to be written by the reader.
  bool located = true;
  auto m = AssetMetadataReader::metadataForVideo(*asset_, composition, &located);
  // A composition has no single file to measure, so no size is reported, while the name still
  // comes from the library asset.
  EXPECT_FALSE(m.contains("Size"));
  EXPECT_EQ(m["Filename"].stringValue(), "Walk.mov");
  EXPECT_EQ(m["Codec"].stringValue(), "mp4v");
  EXPECT_FALSE(located);  // a composition carries no metadata of its own
}

TEST_F(VideoMetadataReaderTest, ItemNamesTracksAndDescriptions) {
  // Two descriptions on one track show which one is reported: the last, so the codec is expected
  // as hvc1 and not avc1.
  auto first = std::make_shared<CMFormatDescription>();
  first->mediaSubType = 0x61766331;  // avc1
  first->extensions.set(kCMFormatDescriptionExtension_FormatName, "H.264");
  auto last = std::make_shared<CMFormatDescription>();
  last->mediaSubType = 0x68766331;  // hvc1
  last->extensions.set(kCMFormatDescriptionExtension_FormatName, "HEVC");
  auto video = std::make_shared<AVAssetTrack>(1, AVMediaTypeVideo, AVNaturalSize{64, 48}, 30.0f,
                                              CMTimeRangeMake(kCMTimeZero, kCMTimeZero),
                                              std::vector<CMFormatDescriptionRef>{first, last});
  // The four items cover three rules. A one-letter name is dropped, a name with no common
  // counterpart is kept as it is, and two items that share a name end as one entry holding the
  // later value, "B".
  AVMetadataItemList items = {
      std::make_shared<AVMetadataItem>(Value("x"), AVMetadataKeySpaceQuickTimeMetadata, Value("one letter")),
      std::make_shared<AVMetadataItem>(Value("com.example.rating"), AVMetadataKeySpaceQuickTimeMetadata, Value(5)),
      std::make_shared<AVMetadataItem>(Value(AVMetadataQuickTimeMetadataKeyMake), AVMetadataKeySpaceQuickTimeMetadata,
                                       Value("A")),
      std::make_shared<AVMetadataItem>(Value(AVMetadataQuickTimeMetadataKeyMake), AVMetadataKeySpaceQuickTimeMetadata,
                                       Value("B")),
  };
  // Tracks are read only from compositions and files; a composition of the hand-made movie shows them.
  auto movie = std::make_shared<HandMadeMovie>(std::vector<std::shared_ptr<AVAssetTrack>>{video}, items);
  // The location result is optional: null is passed here because only the codec and format matter.
  auto m = AssetMetadataReader::metadataForVideo(*asset_, AVComposition::compositionWithAssets({movie}), nullptr);
  EXPECT_EQ(m["Codec"].stringValue(), "hvc1");
  EXPECT_EQ(m["Format"].stringValue(), "HEVC");

  bool located = true;
  // The same movie, now read directly and not through a composition: its items appear, but its
  // tracks are not read.
  auto named = AssetMetadataReader::metadataForVideo(*asset_, movie, &located);
  EXPECT_FALSE(named.contains("x"));
  EXPECT_FALSE(named.contains("Codec"));  // neither a file nor a composition
  EXPECT_EQ(named["com.example.rating"], Value(5));
  EXPECT_EQ(named[AVMetadataCommonKeyMake].stringValue(), "B");
  // None of the four items is a location, so having metadata is not enough to enable the map.
  EXPECT_FALSE(located);

  // The audio track carries the avc1 description on purpose. If the reader took any track's
  // description, a codec would appear; with no video track, neither codec nor format may be
  // reported.
  auto audioOnly = std::make_shared<AVAssetTrack>(2, AVMediaTypeAudio, AVNaturalSize{}, 0.0f,
                                                  CMTimeRangeMake(kCMTimeZero, kCMTimeZero),
                                                  std::vector<CMFormatDescriptionRef>{first});
  auto silent =
      std::make_shared<HandMadeMovie>(std::vector<std::shared_ptr<AVAssetTrack>>{audioOnly}, AVMetadataItemList{});
  auto noVideo =
      AssetMetadataReader::metadataForVideo(*asset_, AVComposition::compositionWithAssets({silent}), nullptr);
  EXPECT_FALSE(noVideo.contains("Codec"));
  EXPECT_FALSE(noVideo.contains("Format"));
}
