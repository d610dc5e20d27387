// The asset metadata reader over the sample library and hand-made assets: the photo dictionary with
// its sub-dictionaries, "Filename", "Size" and "File Attributes", the map decision, videos, failures.
#include "app/metadata/reader/AssetMetadataReader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "app/metadata/catalogue/PickerStrings.h"
#include "app/metadata/display/CommonUtils.h"
#include "app/metadata/sample/SampleLibrary.h"
#include "platform/avfoundation/AVAsset.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/imageio/CGImage.h"
#include "platform/imageio/CGImageDestination.h"
#include "platform/imageio/ImageProperties.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHImageManager.h"
#include "platform/photos/PHPhotoLibrary.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/DispatchWait.h"
#include "tests/support/Exiftool.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Tests the metadata reader in two settings: with the sample library opened from disk, and with
// hand-made records, bytes and movies passed straight to its static functions. In the first,
// SetUp() grants access, makes sure the samples exist and opens them as the shared library;
// asset() then finds a photo by name for readMetadata() or loadMetadata(). Authorization, the
// shared library and simulated deliveries are static state, so TearDown() closes or resets them
// for the next test. Asynchronous loads fill local results and signal a semaphore, which the test
// must wait for before it reads them.
class AssetMetadataReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PHPhotoLibrary::resetAuthorizationSettings();
    PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
    PHImageManager::clearSimulations();
    // The sandbox member already exists at this point, since members are constructed before
    // SetUp() runs.
    folder = SampleLibrary::defaultPath();
    Error error;
    // A fatal failure here makes the framework skip the test body, so tests can count on an open
    // library; TearDown() still runs.
    ASSERT_TRUE(SampleLibrary::ensureAtPath(folder, &error)) << error.description();
    ASSERT_NE(PHPhotoLibrary::openSharedLibraryAtPath(folder, &error), nullptr) << error.description();
  }
  void TearDown() override {
    PHPhotoLibrary::closeSharedLibrary();
    PHPhotoLibrary::resetAuthorizationSettings();
    PHImageManager::clearSimulations();
  }
  // Goes through all assets and returns the first whose name, as the reader itself reports it,
  // matches. Null means no match, so a caller should check before using the result.
  std::shared_ptr<PHAsset> asset(const std::string& name) {
    auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    for (const auto& a : all->objects()) {
      if (AssetMetadataReader::fileName(*a) == name) return a;
    }
    return nullptr;
  }
  TemporarySandbox sandbox;
  std::string folder;
};

// Looked up in the string table on each use, so the tests follow the wording the reader shows and
// not a fixed English key.
std::string fileAttributesKey() { return PKAssetsPickerLocalizedString("File Attributes"); }

TEST_F(AssetMetadataReaderTest, SampleJpegDictionaryHoldsTheWrittenValuesAndTheAddedEntries) {
  auto harbour = asset("Harbour.jpg");
  ASSERT_NE(harbour, nullptr);
  auto result = AssetMetadataReader::readMetadata(harbour);
  ASSERT_FALSE(result.failure);
  const auto& m = result.metadata;
  EXPECT_EQ(m["Filename"].stringValue(), "Harbour.jpg");
  // The expected text comes from the size of the file on disk, put through the app's own
  // formatter.
  auto size =
      FileManager::defaultManager()->attributesOfItemAtPath(PathUtil::appendingPathComponent(folder, "Harbour.jpg"));
  EXPECT_EQ(m["Size"].stringValue(), CommonUtils::byteSizeToString((*size)[kFileSize].unsignedValue()));
  // The photo screen's load gives the listing's dictionary (neither reads the photo's bytes).
  auto done = DispatchSemaphore::create();
  AssetMetadataReader::Result loaded;
  AssetMetadataReader::loadMetadata(harbour, nullptr, [&, done](const AssetMetadataReader::Result& r) {
    // The result is stored before the signal, so the waiting test reads a complete one. The
    // semaphore is captured by value and stays alive for this callback.
    loaded = r;
    done->signal();
  });
  ASSERT_TRUE(waitFor(done, "the photo screen's metadata load"));
  EXPECT_TRUE(loaded.metadata == m);

  const Value& exif = m[kCGImagePropertyExifDictionary];
  // 0.004 seconds is an exposure of 1/250.
  EXPECT_DOUBLE_EQ(exif[kCGImagePropertyExifExposureTime].doubleValue(), 0.004);
  EXPECT_DOUBLE_EQ(exif[kCGImagePropertyExifFNumber].doubleValue(), 5.6);
  EXPECT_EQ(exif[kCGImagePropertyExifDateTimeOriginal].stringValue(), "2023:06:21 18:42:10");
  const Value& gps = m[kCGImagePropertyGPSDictionary];
  // EXIF stores coordinates as fractions of degrees, minutes and seconds, so the decimal value may
  // come back with a tiny rounding difference.
  EXPECT_NEAR(gps[kCGImagePropertyGPSLatitude].doubleValue(), 43.2965, 1e-6);
  EXPECT_EQ(gps[kCGImagePropertyGPSLatitudeRef].stringValue(), "N");
  EXPECT_NEAR(gps[kCGImagePropertyGPSLongitude].doubleValue(), 5.3698, 1e-6);
  EXPECT_EQ(m[kCGImagePropertyIPTCDictionary][kCGImagePropertyIPTCCity].stringValue(), "Marseille");
  EXPECT_EQ(m[kCGImagePropertyPixelWidth].integerValue(), 96);
  EXPECT_TRUE(result.mapEnabled);

  const Value& attributes = m[fileAttributesKey()];
  ASSERT_TRUE(attributes.isDictionary());
  // The list is compared in order, so moving an entry fails as much as losing one.
  EXPECT_EQ(attributes.asDictionary().keys(),
            (std::vector<std::string>{"creation date", "modification date", "is favorite", "Latitude", "Longitude"}));
  // Taken 18:42:10 at +02:00: the index holds the instant, shown in the device's zone.
  Date taken = Date::dateWithTimeIntervalSince1970(1687365730);
  // 1687365730 is 16:42:10 UTC on 21 June 2023, which is 18:42:10 less the two hours of offset.
  // The expected text uses the same formatter, so the test does not depend on the machine's zone.
  EXPECT_EQ(attributes["creation date"].stringValue(),
            DateFormatter::localizedStringFromDate(taken, DateFormatterStyle::Short, DateFormatterStyle::Short));
  EXPECT_EQ(attributes["is favorite"].stringValue(), "no");
  // Six decimals are written, so 43.2965 gains two zeros.
  EXPECT_EQ(attributes["Latitude"].stringValue(), "43.296500");
  EXPECT_EQ(attributes["Longitude"].stringValue(), "5.369800");
}

TEST_F(AssetMetadataReaderTest, SampleJpegMetadataReadsTheSameWithAnIndependentReader) {
  if (!exiftoolInstalled()) GTEST_SKIP() << "exiftool is not installed";
  std::string path = PathUtil::appendingPathComponent(folder, "Harbour.jpg");
  // -s3 prints bare values without tag names, and -n keeps them numeric, so the exposure reads
  // 0.004 and not 1/250.
  std::string command = "-s3 -n -ExposureTime -FNumber -GPSLatitude -GPSLongitude -City -Keywords '" + path + "'";
  ExiftoolResult exiftool = exiftoolRun(command);
  ASSERT_TRUE(exiftool.started);
  // One line for each tag asked for, with the list of keywords joined by commas.
  EXPECT_EQ(exiftool.output, "0.004\n5.6\n43.2965\n5.3698\nMarseille\nharbour, boats, evening\n");
}

TEST_F(AssetMetadataReaderTest, SamplePngCarriesItsTextAndNoPlace) {
  auto sketch = asset("Sketch.png");
  ASSERT_NE(sketch, nullptr);
  auto result = AssetMetadataReader::readMetadata(sketch);
  EXPECT_EQ(result.metadata[kCGImagePropertyPNGDictionary][kCGImagePropertyPNGTitle].stringValue(), "Ring sketch");
  EXPECT_FALSE(result.mapEnabled);
  // Without a place the key stays in the dictionary and holds the placeholder text.
  EXPECT_EQ(result.metadata[fileAttributesKey()]["Latitude"].stringValue(), PKAssetsPickerLocalizedString("(empty)"));
}

TEST_F(AssetMetadataReaderTest, SampleLibraryIsMadeOnceAndLeftAlone) {
  for (const auto& name : SampleLibrary::fileNames()) EXPECT_NE(asset(name), nullptr) << name;
  // SetUp() has made the library by now, so the call below is a repeat. Equal bytes show that this
  // file was not written anew with other contents, and the count shows that nothing was added
  // twice.
  std::string path = PathUtil::appendingPathComponent(folder, SampleLibrary::fileNames()[0]);
  auto before = FileManager::readData(path);
  ASSERT_TRUE(SampleLibrary::ensureAtPath(folder));
  EXPECT_EQ(FileManager::readData(path), before);
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), SampleLibrary::fileNames().size());
}

// Sets neither a creation date nor a place, which is why those attributes are expected as
// "(empty)". The favourite mark is on, unlike in the sample photo, so both "yes" and "no" get
// tested.
PhotoAssetRecord record(const std::string& name, PHAssetMediaType type) {
  PhotoAssetRecord r;
  r.localIdentifier = "TEST/L0/001";
  r.originalFilename = name;
  r.mediaType = type;
  r.favorite = true;
  r.pixelWidth = 1920;
  r.pixelHeight = 1080;
  // The fraction tells cutting from rounding: the expected duration is that of 125 seconds, not
  // 126.
  r.duration = 125.9;
  return r;
}

Data jpegWithGps(const Value::Dictionary& gps) {
  auto data = std::make_shared<Data>();
  auto destination = CGImageDestination::createWithData(data, "public.jpeg", 1);
  Value::Dictionary props{{kCGImagePropertyGPSDictionary, Value(gps)}};
  // 64 bytes are 4 by 4 pixels at four bytes each.
  destination->addImage(CGImage::create(4, 4, std::vector<uint8_t>(64, 200)), &props);
  // The file is complete only after finalize(), so the bytes are copied out after it.
  EXPECT_TRUE(destination->finalize());
  return *data;
}

TEST(AssetMetadataReaderPhoto, MapNeedsBothCoordinatesAndUnreadableBytesGiveOnlyTheAddedEntries) {
  PHAsset photo(record("IMG_1.JPG", PHAssetMediaTypeImage));
  // The GPS dictionary is there but has no longitude, so the presence of the dictionary alone must
  // not turn the map on.
  auto latitudeOnly = AssetMetadataReader::metadataForPhoto(
      photo, jpegWithGps({{kCGImagePropertyGPSLatitude, 10.0}, {kCGImagePropertyGPSLatitudeRef, "N"}}));
  ASSERT_TRUE(latitudeOnly.contains(kCGImagePropertyGPSDictionary));
  EXPECT_FALSE(AssetMetadataReader::photoHasMapLocation(latitudeOnly));

  Data garbage = DataUtil::fromString("definitely not an image");
  auto plain = AssetMetadataReader::metadataForPhoto(photo, garbage);
  // Bytes that cannot be decoded are no failure: the image entries are left out and the three
  // added ones remain, the size being that of the bytes passed in.
  EXPECT_EQ(plain.keys(), (std::vector<std::string>{"Filename", "Size", fileAttributesKey()}));
  EXPECT_EQ(plain["Size"].stringValue(), CommonUtils::byteSizeToString(garbage.size()));
  const Value& attributes = plain[fileAttributesKey()];
  std::string empty = PKAssetsPickerLocalizedString("(empty)");
  EXPECT_EQ(attributes["is favorite"].stringValue(), "yes");
  EXPECT_EQ(attributes["creation date"].stringValue(), empty);
  EXPECT_EQ(attributes["Latitude"].stringValue(), empty);
  EXPECT_EQ(attributes["Longitude"].stringValue(), empty);
}

TEST(AssetMetadataReaderVideo, EntriesInWrittenOrderWithTheAssetsFileNameLast) {
  TemporarySandbox sandbox;
  std::string path = PathUtil::appendingPathComponent(sandbox.path(), "export.mov");
  // Filler of 3000 bytes, enough for a file size but no playable movie, so the duration is set by
  // hand below.
  ASSERT_TRUE(FileManager::writeData(Data(3000, 1), path, true));
  PHAsset video(record("IMG_0042.MOV", PHAssetMediaTypeVideo));
  auto movie = AVURLAsset::URLAssetWithURL(path);
  movie->setDuration(125.9);
  // Starts as true, so the false expected below can only have been written by the call.
  bool located = true;
  auto m = AssetMetadataReader::metadataForVideo(video, movie, &located);
  EXPECT_FALSE(located);
  EXPECT_EQ(m.keys(), (std::vector<std::string>{"Filename", "Size", "Duration", "Resolution", fileAttributesKey()}));
  // The name comes from the asset's record, although the movie file is called export.mov.
  EXPECT_EQ(m["Filename"].stringValue(), "IMG_0042.MOV");
  EXPECT_EQ(m["Size"].stringValue(), CommonUtils::byteSizeToString(3000));
  EXPECT_EQ(m["Duration"].stringValue(), CommonUtils::videoDurationToString(125));
  // Taken from the record's pixel sizes, as the filler file has no picture to measure.
  EXPECT_EQ(m["Resolution"].stringValue(), "1920x1080");

  // A movie that is no file has no size; an unreadable file reads as 0 bytes.
  auto noFile = AssetMetadataReader::metadataForVideo(video, nullptr, nullptr);
  EXPECT_FALSE(noFile.contains("Size"));
  // With no movie to ask, the record's 125.9 seconds supply the duration, again cut to 125.
  EXPECT_EQ(noFile["Duration"].stringValue(), CommonUtils::videoDurationToString(125));
  // Here a URL exists but no file behind it, so "Size" is present and reads zero; with a null
  // movie the key is missing.
  auto gone = AssetMetadataReader::metadataForVideo(video, AVURLAsset::URLAssetWithURL(path + ".missing"), nullptr);
  EXPECT_EQ(gone["Size"].stringValue(), CommonUtils::byteSizeToString(0));
}

TEST_F(AssetMetadataReaderTest, DownloadProgressAndAFailedDeliveryReachTheHandlers) {
  auto harbour = asset("Harbour.jpg");
  auto failure = std::make_shared<Error>(Error::withDescription("NSURLErrorDomain", -1001, "timed out"));
  // Tied to this photo's identifier: its delivery reports progress of 0.5 and then fails with the
  // error above.
  PHImageManager::setSimulationForAsset(harbour->localIdentifier(), {{0.5}, failure, 0});
  std::vector<double> progress;
  std::shared_ptr<Error> progressError;
  auto done = DispatchSemaphore::create();
  AssetMetadataReader::Result result;
  PHImageRequestID id = AssetMetadataReader::loadMetadata(
      harbour,
      [&](double p, const std::shared_ptr<Error>& e) {
        progress.push_back(p);
        // Kept from whichever call carries it, since progress calls without an error must not wipe
        // it out.
        if (e) progressError = e;
      },
      [&, done](const AssetMetadataReader::Result& r) {
        result = r;
        done->signal();
      });
  // Zero is the photo framework's invalid request identifier.
  EXPECT_GT(id, 0);
  // Both handlers write to locals of this test, so nothing is read before the result has arrived.
  ASSERT_TRUE(waitFor(done, "the failed load's result"));
  EXPECT_EQ(progress.front(), 0.5);
  ASSERT_NE(progressError, nullptr);
  ASSERT_TRUE(result.failure);
  // The reader reports the picker's own localized message, not the "timed out" of the underlying
  // error.
  EXPECT_EQ(*result.failure, PKAssetsPickerLocalizedString("photo error"));
  // A failed delivery leaves out even the added entries, unlike bytes that arrive but cannot be
  // decoded.
  EXPECT_TRUE(result.metadata.empty());
  EXPECT_FALSE(result.mapEnabled);
}

}  // namespace
