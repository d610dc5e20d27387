// The photo properties kept between runs: the bytes of a value, the cache's file, and image
// requests that answer from it for a file as it was and read the file again after any change.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <fcntl.h>
#include <filesystem>
#include <limits>
#include <random>

#include "PhotosTestSupport.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/imageio/CGImageSource.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PhotoLibraryIndex.h"
#include "platform/photos/PhotoPropertiesCache.h"
#include "platform/uikit/UIImage.h"

namespace {

double wallNow() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

Value::Dictionary everyKind() {
  Value::Dictionary nested{{"b", Value::array({1, 2.5, "three", Value()})}, {"a", Value::dictionary({})}};
  return Value::Dictionary{
      {"zeta first", "keeps its place"},
      {"integer", int64_t(-42)},
      {"large unsigned", Value(std::numeric_limits<unsigned long long>::max())},
      {"real", 0.1},
      {"negative zero", -0.0},
      {"true", true},
      {"false", false},
      {"null", Value()},
      {"empty text", ""},
      {"text", "Ünïcödé \"quoted\"\n"},
      {"data", Data{0, 1, 2, 255}},
      {"date", Date(1700000000.25)},
      {"nested", Value(nested)},
  };
}

TEST(PhotoPropertiesCacheCodec, EveryKindOfValueComesBackAsItWasAndDamagedBytesAreRefused) {
  Value::Dictionary kept = everyKind();
  std::string bytes;
  ASSERT_TRUE(PhotoPropertiesCache::encode(kept, &bytes));
  Value::Dictionary back;
  ASSERT_TRUE(PhotoPropertiesCache::decode(bytes, &back));
  EXPECT_EQ(back, kept);
  EXPECT_EQ(back.keys(), kept.keys());  // in the same order
  EXPECT_TRUE(back["large unsigned"].isUnsigned());
  EXPECT_TRUE(back["real"].isReal());
  EXPECT_TRUE(std::signbit(back["negative zero"].doubleValue()));
  EXPECT_TRUE(back["date"].isDate());
  EXPECT_TRUE(back["data"].isData());

  // Every shortened or lengthened copy is refused, never read in part.
  for (size_t n = 0; n < bytes.size(); ++n) EXPECT_FALSE(PhotoPropertiesCache::decode(bytes.substr(0, n), &back)) << n;
  EXPECT_FALSE(PhotoPropertiesCache::decode(bytes + '\0', &back));
  // Changed bytes either read as some value or are refused; none crashes or reads past the end.
  std::mt19937 random(7);
  for (int i = 0; i < 2000; ++i) {
    std::string damaged = bytes;
    for (int k = 0; k < 3; ++k) damaged[random() % damaged.size()] = char(random());
    PhotoPropertiesCache::decode(damaged, &back);
  }

  // An object (which no file holds) cannot be kept.
  Value::Dictionary withObject{{"object", Value::object(std::make_shared<Error>())}};
  EXPECT_FALSE(PhotoPropertiesCache::encode(withObject, &bytes));
}

class PhotoPropertiesCacheFile : public ::testing::Test {
 protected:
  std::string path() const { return PathUtil::appendingPathComponent(sandbox.path(), "properties.cache"); }
  TemporarySandbox sandbox;
};

TEST_F(PhotoPropertiesCacheFile, EntriesLastAcrossInstancesForTheSameKeyOnly) {
  VirtualClock clock(wallNow());
  PhotoPropertiesCache::FileKey key{1, 2, 3, 4'000'000'000, 5'000'000'000};
  Value::Dictionary properties{{"PixelWidth", 24}};
  {
    PhotoPropertiesCache cache(path());
    cache.store("/a.jpg", key, "public.jpeg", properties);
    cache.store("/gone.jpg", key, "public.jpeg", properties);
    // A file changed within the last moments may change again within its clock's tick: not kept.
    PhotoPropertiesCache::FileKey fresh = key;
    fresh.changed = int64_t(wallNow() * 1e9);
    cache.store("/fresh.jpg", fresh, "public.jpeg", properties);
    ASSERT_TRUE(cache.save({"/a.jpg", "/fresh.jpg"}));
  }
  // Put in place whole by the file manager's atomic write: readable by this user alone, and
  // nothing of the write left beside it.
  struct stat written {};
  ASSERT_EQ(stat(path().c_str(), &written), 0);
  EXPECT_EQ(written.st_mode & 07777, 0600u);
  for (const auto& entry : std::filesystem::directory_iterator(sandbox.path()))
    EXPECT_TRUE(entry.path().filename() == "properties.cache" || entry.is_directory()) << entry.path();
  PhotoPropertiesCache cache(path());
  std::string type;
  Value::Dictionary read;
  ASSERT_TRUE(cache.find("/a.jpg", key, &type, &read));
  EXPECT_EQ(type, "public.jpeg");
  EXPECT_EQ(read, properties);
  EXPECT_FALSE(cache.find("/gone.jpg", key, &type, &read));
  EXPECT_FALSE(cache.find("/fresh.jpg", key, &type, &read));
  EXPECT_TRUE(cache.holds("/a.jpg"));
  EXPECT_FALSE(cache.holds("/gone.jpg"));
  // An entry stored beside those read from the file: both are found, and both are written.
  cache.store("/b.png", key, "public.png", Value::Dictionary{{"PixelWidth", 10}});
  ASSERT_TRUE(cache.find("/b.png", key, &type, &read));
  EXPECT_EQ(type, "public.png");
  ASSERT_TRUE(cache.find("/a.jpg", key, &type, &read));
  EXPECT_EQ(read, properties);
  ASSERT_TRUE(cache.save({"/a.jpg", "/b.png"}));
  {
    PhotoPropertiesCache again(path());
    EXPECT_TRUE(again.find("/a.jpg", key, &type, &read));
    EXPECT_TRUE(again.find("/b.png", key, &type, &read));
  }
  // Any part of the key that differs is another version of the file.
  for (auto change : std::vector<void (*)(PhotoPropertiesCache::FileKey&)>{
           [](auto& k) { ++k.device; }, [](auto& k) { ++k.inode; }, [](auto& k) { ++k.size; },
           [](auto& k) { ++k.modified; }, [](auto& k) { ++k.changed; }}) {
    PhotoPropertiesCache::FileKey other = key;
    change(other);
    EXPECT_FALSE(cache.find("/a.jpg", other, &type, &read));
  }
  // Nothing stored: the file is left as it is.
  struct stat before {
  }, after{};
  ASSERT_EQ(stat(path().c_str(), &before), 0);
  ASSERT_TRUE(cache.save({}));
  ASSERT_EQ(stat(path().c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(before.st_size, after.st_size);
}

// Properties held for the next find are taken by the find of their own version only; finds after
// it read the kept bytes, a store of the path without the wish drops them, and they are written alike.
TEST_F(PhotoPropertiesCacheFile, PropertiesHeldForTheNextFindAreTakenOnceByTheirOwnVersion) {
  VirtualClock clock(wallNow());
  PhotoPropertiesCache::FileKey key{1, 2, 3, 4'000'000'000, 5'000'000'000}, other = key;
  ++other.changed;
  Value::Dictionary properties = everyKind(), older{{"PixelWidth", 1}};
  PhotoPropertiesCache cache(path());
  cache.store("/a.jpg", key, "public.jpeg", properties, true);
  cache.store("/b.jpg", key, "public.jpeg", properties, true);
  cache.store("/b.jpg", key, "public.jpeg", older);
  std::string type;
  Value::Dictionary read;
  EXPECT_FALSE(cache.find("/a.jpg", other, &type, &read));
  for (int time = 0; time < 2; ++time) {
    read = {};
    ASSERT_TRUE(cache.find("/a.jpg", key, &type, &read)) << time;
    EXPECT_EQ(type, "public.jpeg");
    EXPECT_EQ(read, properties) << time;
    EXPECT_EQ(read.keys(), properties.keys()) << time;
  }
  ASSERT_TRUE(cache.find("/b.jpg", key, &type, &read));
  EXPECT_EQ(read, older);
  ASSERT_TRUE(cache.save({"/a.jpg"}));
  PhotoPropertiesCache again(path());
  ASSERT_TRUE(again.find("/a.jpg", key, &type, &read));
  EXPECT_EQ(read, properties);
}

TEST_F(PhotoPropertiesCacheFile, ADamagedFileReadsAsEmpty) {
  VirtualClock clock(wallNow());
  PhotoPropertiesCache::FileKey key{1, 2, 3, 4, 5};
  {
    PhotoPropertiesCache cache(path());
    cache.store("/a.jpg", key, "public.jpeg", Value::Dictionary{{"PixelWidth", 24}});
    ASSERT_TRUE(cache.save({"/a.jpg"}));
  }
  Data bytes = readFile(path());
  std::string type;
  Value::Dictionary read;
  for (size_t at : {size_t(0), bytes.size() / 2, bytes.size() - 1}) {
    Data damaged = bytes;
    damaged[at] ^= 0x20;
    writeFile(path(), damaged);
    PhotoPropertiesCache cache(path());
    EXPECT_FALSE(cache.find("/a.jpg", key, &type, &read)) << at;
  }
  writeFile(path(), Data(bytes.begin(), bytes.begin() + long(bytes.size() / 2)));
  EXPECT_FALSE(PhotoPropertiesCache(path()).find("/a.jpg", key, &type, &read));
}

// The properties a synchronous image-source request delivers for the library's only photo.
Value::Dictionary requestedProperties() {
  auto asset = PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeImage, nullptr)->firstObject();
  auto options = std::make_shared<PHImageRequestOptions>();
  options->setSynchronous(true);
  Value::Dictionary out{{"no answer", true}};
  PHImageManager::defaultManager()->requestImageSourceForAsset(
      asset, options, [&](std::shared_ptr<CGImageSource> source, const Value::Dictionary&) {
        if (source) out = source->copyPropertiesAtIndex(0).value_or(Value::Dictionary{{"no properties", true}});
      });
  return out;
}

// The size of the full-quality image a synchronous request at the photo's own size delivers for the
// library's only photo (its size and orientation read from the photo's properties).
CGSize requestedImageSize() {
  auto asset = PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeImage, nullptr)->firstObject();
  auto options = std::make_shared<PHImageRequestOptions>();
  options->setSynchronous(true);
  CGSize size{};
  PHImageManager::defaultManager()->requestImageForAsset(
      asset, PHImageManagerMaximumSize, PHImageContentModeAspectFit, options,
      [&](const std::shared_ptr<UIImage>& image, const Value::Dictionary&) {
        if (image) size = image->size();
      });
  return size;
}

class PropertiesCacheRequestTest : public PhotosTest {
 protected:
  // Lists the photo once (its properties kept), then plants other properties under the file's
  // current key: a request that answers them has not read the file.
  void listAndPlant() {
    auto library = open();
    real = requestedProperties();
    ASSERT_TRUE(real.contains(kCGImagePropertyGPSDictionary));
    auto key = PhotoPropertiesCache::keyOfFile(file("photo.jpg"));
    ASSERT_TRUE(key);
    library->index().propertiesCache().store(file("photo.jpg"), *key, "public.jpeg", planted);
    PHPhotoLibrary::closeSharedLibrary();  // the index closes with the last holder, and keeps them
  }
  Value::Dictionary real;
  // Another size than the photo's own (24 x 16).
  const Value::Dictionary planted{{"PixelWidth", 30}, {"PixelHeight", 20}, {"planted", true}};
};

TEST_F(PropertiesCacheRequestTest, AnUnchangedFileIsAnsweredFromTheCacheAcrossRuns) {
  writeFile(file("photo.jpg"), cameraJpeg("2020:05:05 05:05:05", 3, 4));
  VirtualClock clock(wallNow() + 60);
  {
    auto library = open();
    Value::Dictionary first = requestedProperties();
    EXPECT_EQ(requestedProperties(), first);  // kept as read
    PHPhotoLibrary::closeSharedLibrary();
  }
  {
    auto library = open();
    ASSERT_TRUE(
        std::filesystem::exists(PathUtil::appendingPathComponent(library->index().dataFolder(), "properties.cache")));
  }
  PHPhotoLibrary::closeSharedLibrary();
  listAndPlant();
  open();
  EXPECT_EQ(requestedProperties(), planted);
  // A thumbnail's size comes from the same kept properties: the file is not read for it either.
  CGSize size = requestedImageSize();
  EXPECT_EQ(size.width, 30);
  EXPECT_EQ(size.height, 20);
}

// Indexing a new photo reads it whole and keeps what it read: the listing that follows reads no file
// again, and shows all it would have read (the IPTC and XMP an index alone would pass over too).
TEST_F(PropertiesCacheRequestTest, IndexingKeepsEveryPropertyOfANewPhotoAsAReadingGivesThem) {
  Value::Dictionary written{
      {kCGImagePropertyExifDictionary,
       Value::dictionary({{kCGImagePropertyExifDateTimeOriginal, "2020:05:05 05:05:05"}})},
      {kCGImagePropertyIPTCDictionary, Value::dictionary({{kCGImagePropertyIPTCKeywords, Value::array({"kept"})}})},
      {kCGImagePropertyGPSDictionary, Value::dictionary({{kCGImagePropertyGPSLatitude, 3.0},
                                                         {kCGImagePropertyGPSLatitudeRef, "N"},
                                                         {kCGImagePropertyGPSLongitude, 4.0},
                                                         {kCGImagePropertyGPSLongitudeRef, "E"}})}};
  writeFile(file("photo.jpg"), encodeImage(24, 16, "public.jpeg", written, 90));
  writeFile(file("notes.jpg"), Data{'n', 'o', ' ', 'i', 'm', 'a', 'g', 'e'});
  VirtualClock clock(wallNow() + 60);
  // By default the index reads only what it needs (a job that reads each photo whole reads it once).
  ASSERT_FALSE(PhotoLibraryIndex::keepsPropertiesWhenIndexing());
  EXPECT_FALSE(open()->index().propertiesCache().holds(file("photo.jpg")));
  PHPhotoLibrary::closeSharedLibrary();
  std::filesystem::remove_all(sandbox.path() + "/Library");
  PHPhotoLibrary::setKeepsPropertiesWhenIndexing(true);
  struct Reset {
    ~Reset() { PHPhotoLibrary::setKeepsPropertiesWhenIndexing(false); }
  } reset;
  auto library = open();
  PhotoPropertiesCache& cache = library->index().propertiesCache();
  EXPECT_FALSE(cache.holds(file("notes.jpg")));  // left out of the library, nothing kept
  auto key = PhotoPropertiesCache::keyOfFile(file("photo.jpg"));
  ASSERT_TRUE(key);
  std::string type;
  Value::Dictionary kept;
  ASSERT_TRUE(cache.find(file("photo.jpg"), *key, &type, &kept));
  Value::Dictionary read = CGImageSource::createWithPath(file("photo.jpg"))->properties();
  ASSERT_TRUE(read.contains(kCGImagePropertyIPTCDictionary));
  EXPECT_EQ(type, "public.jpeg");
  EXPECT_EQ(kept, read);
  // The asset's facts come from the same reading.
  auto asset = PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeImage, nullptr)->firstObject();
  ASSERT_TRUE(asset && asset->location());
  EXPECT_DOUBLE_EQ(asset->location()->coordinate().latitude, 3.0);
  EXPECT_EQ(requestedProperties(), read);
}

TEST_F(PropertiesCacheRequestTest, AnyChangeToTheFileIsReadAgain) {
  Data original = cameraJpeg("2020:05:05 05:05:05", 3, 4);
  // The same size, other bytes: another place.
  Data moved = cameraJpeg("2020:05:05 05:05:05", 5, 6);
  ASSERT_EQ(moved.size(), original.size());
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> change;
    bool newPlace = true;
  };
  const std::vector<Case> cases = {{"rewritten in place, same size, modification time put back",
                                    [&](const std::string& path) {
                                      struct stat st {};
                                      ASSERT_EQ(stat(path.c_str(), &st), 0);
                                      writeFile(path, moved);
                                      timespec times[2] = {st.st_atim, st.st_mtim};
                                      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                                    }},
                                   {"replaced by another file",
                                    [&](const std::string& path) {
                                      writeFile(path + ".new", moved);
                                      ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
                                    }},
                                   {"grown",
                                    [&](const std::string& path) {
                                      Data longer = original;
                                      longer.push_back(0);
                                      writeFile(path, longer);
                                    },
                                    false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(sandbox.path() + "/Library");
    writeFile(file("photo.jpg"), original);
    VirtualClock clock(wallNow() + 60);
    listAndPlant();
    c.change(file("photo.jpg"));
    open();
    Value::Dictionary read = requestedProperties();
    EXPECT_FALSE(read.contains("planted"));
    EXPECT_TRUE(read.contains(kCGImagePropertyGPSDictionary));
    if (c.newPlace) { EXPECT_NE(read, real); }
    PHPhotoLibrary::closeSharedLibrary();
  }
}

}  // namespace
