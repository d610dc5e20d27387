// Opening a folder: unknown media files are indexed with their facts, the files stay untouched,
// and a reopened library keeps its identifiers and albums.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <unistd.h>

#include "PhotosTestSupport.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/TimeZone.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHObjectPlaceholder.h"
#include "platform/photos/PhotoFileFacts.h"
#include "platform/photos/PhotoLibraryIndex.h"
#include "tests/support/CommandOutput.h"

namespace {

class LibraryIndexTest : public PhotosTest {};

std::map<std::string, std::shared_ptr<PHAsset>> byFilename() {
  std::map<std::string, std::shared_ptr<PHAsset>> out;
  auto all = PHAsset::fetchAssetsWithOptions(nullptr);
  for (const auto& a : all->objects()) out[a->valueForKey("filename").stringValue()] = a;
  return out;
}

TEST_F(LibraryIndexTest, UnknownFolderIsIndexedWithoutTouchingItsFiles) {
  writeFile(file("beach.jpg"), cameraJpeg("2021:07:04 12:30:00", -33.8568, 151.2153));
  writeFile(file("trip/hill.JPG"), cameraJpeg("2019:01:02 03:04:05", 46.5, -7.25, 160));
  writeFile(file("plain.png"), plainPng());
  writeFile(file("clip.mov"), tinyMovie(600, 3000, 640, 480, 200000));
  Data cut = tinyMovie(600, 3000, 640, 480, 200000);
  cut.resize(100000);  // a download that stopped inside the media data: no movie box
  writeFile(file("cut.mov"), cut);
  writeFile(file("notes.txt"), DataUtil::fromString("not a photo"));
  writeFile(file("broken.jpg"), DataUtil::fromString("no jpeg inside"));
  std::map<std::string, std::string> before;
  for (const char* name :
       {"beach.jpg", "trip/hill.JPG", "plain.png", "clip.mov", "cut.mov", "notes.txt", "broken.jpg"}) {
    before[name] = fingerprint(file(name));
  }

  ASSERT_NE(open(), nullptr);
  auto assets = byFilename();
  ASSERT_EQ(assets.size(), 4u);

  auto beach = assets.at("beach.jpg");
  EXPECT_EQ(beach->mediaType(), PHAssetMediaTypeImage);
  EXPECT_EQ(beach->pixelWidth(), 24u);
  EXPECT_EQ(beach->pixelHeight(), 16u);
  ASSERT_TRUE(beach->creationDate());
  EXPECT_DOUBLE_EQ(beach->creationDate()->timeIntervalSince1970(), 1625401800.0);  // 2021-07-04 12:30 UTC
  ASSERT_NE(beach->location(), nullptr);
  EXPECT_NEAR(beach->location()->coordinate().latitude, -33.8568, 1e-6);
  EXPECT_NEAR(beach->location()->coordinate().longitude, 151.2153, 1e-6);

  auto hill = assets.at("hill.JPG");
  EXPECT_NEAR(hill->location()->coordinate().longitude, -7.25, 1e-6);

  // Without metadata the file's own times stand in.
  auto plain = assets.at("plain.png");
  EXPECT_EQ(plain->location(), nullptr);
  ASSERT_TRUE(plain->creationDate());
  auto attributes = FileManager::defaultManager()->attributesOfItemAtPath(file("plain.png"));
  EXPECT_NEAR(plain->modificationDate()->timeIntervalSince1970(),
              (*attributes)[kFileModificationDate].asDate().timeIntervalSince1970(), 1e-3);

  auto clip = assets.at("clip.mov");
  EXPECT_EQ(clip->mediaType(), PHAssetMediaTypeVideo);
  EXPECT_DOUBLE_EQ(clip->duration(), 5.0);
  EXPECT_EQ(clip->pixelWidth(), 640u);
  EXPECT_EQ(clip->pixelHeight(), 480u);

  for (const auto& [name, print] : before) EXPECT_EQ(fingerprint(file(name)), print) << name;
}

TEST_F(LibraryIndexTest, ReopeningKeepsIdentifiersAlbumsAndFlagsAndIndexesOnlyNewFiles) {
  writeFile(file("a.jpg"), cameraJpeg("2020:01:01 00:00:00", 10, 20));
  writeFile(file("b.png"), plainPng());
  auto library = open();
  auto first = byFilename();
  ASSERT_EQ(first.size(), 2u);
  std::string albumID;
  ASSERT_TRUE(change(library, [&] {
    auto album = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle("Holiday");
    album->addAssets(std::vector<std::shared_ptr<PHAsset>>{first.at("b.png"), first.at("a.jpg")});
    albumID = album->placeholderForCreatedAssetCollection()->localIdentifier();
    PHAssetChangeRequest::changeRequestForAsset(first.at("a.jpg"))->setFavorite(true);
  }));

  PHPhotoLibrary::closeSharedLibrary();
  writeFile(file("c.png"), plainPng(77));
  ASSERT_NE(open(), nullptr);
  auto second = byFilename();
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second.at("a.jpg")->localIdentifier(), first.at("a.jpg")->localIdentifier());
  EXPECT_EQ(second.at("b.png")->localIdentifier(), first.at("b.png")->localIdentifier());
  EXPECT_TRUE(second.at("a.jpg")->isFavorite());

  auto albums = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum,
                                                                 PHAssetCollectionSubtypeAny, nullptr);
  ASSERT_EQ(albums->count(), 1u);
  EXPECT_EQ(albums->firstObject()->localIdentifier(), albumID);
  EXPECT_EQ(albums->firstObject()->localizedTitle(), "Holiday");
  auto inAlbum = PHAsset::fetchAssetsInAssetCollection(albums->firstObject(), nullptr);
  ASSERT_EQ(inAlbum->count(), 2u);
  EXPECT_EQ(inAlbum->objectAtIndex(0)->localIdentifier(), first.at("b.png")->localIdentifier());  // album order
  EXPECT_EQ(inAlbum->objectAtIndex(1)->localIdentifier(), first.at("a.jpg")->localIdentifier());
}

// An index file that holds nothing (left empty) gets its tables at the open like a new one; an album
// of a library without photos is read back without members.
TEST_F(LibraryIndexTest, AnEmptyIndexFileIsMadeAnewAndAnAlbumWithoutPhotosIsKept) {
  std::string index = PathUtil::appendingPathComponent(open()->index().dataFolder(), "index.sqlite");
  PHPhotoLibrary::closeSharedLibrary();
  ASSERT_EQ(::truncate(index.c_str(), 0), 0);
  auto library = open();
  ASSERT_NE(library, nullptr);
  ASSERT_TRUE(
      change(library, [] { PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle("Empty"); }));
  PHPhotoLibrary::closeSharedLibrary();
  writeFile(file("a.png"), plainPng());
  ASSERT_NE(open(), nullptr);
  ASSERT_EQ(byFilename().size(), 1u);
  auto albums = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum,
                                                                 PHAssetCollectionSubtypeAny, nullptr);
  ASSERT_EQ(albums->count(), 1u);
  EXPECT_EQ(albums->firstObject()->localizedTitle(), "Empty");
  EXPECT_EQ(PHAsset::fetchAssetsInAssetCollection(albums->firstObject(), nullptr)->count(), 0u);
}

// A new index's first commit is written without a journal: one cut short by a kill (its first page
// written, not the rest) is made again from the folder, and the changes after it are kept.
TEST_F(LibraryIndexTest, ANewIndexCutShortInItsFirstCommitIsMadeAgainFromTheFolder) {
  writeFile(file("a.jpg"), cameraJpeg("2020:01:01 00:00:00", 10, 20));
  writeFile(file("b.png"), plainPng());
  std::string index = PathUtil::appendingPathComponent(open()->index().dataFolder(), "index.sqlite");
  PHPhotoLibrary::closeSharedLibrary();
  ASSERT_EQ(::truncate(index.c_str(), 4096), 0);
  auto library = open();
  ASSERT_NE(library, nullptr);
  auto assets = byFilename();
  ASSERT_EQ(assets.size(), 2u);
  ASSERT_TRUE(
      change(library, [&] { PHAssetChangeRequest::changeRequestForAsset(assets.at("b.png"))->setFavorite(true); }));
  PHPhotoLibrary::closeSharedLibrary();
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(byFilename().at("a.jpg")->localIdentifier(), assets.at("a.jpg")->localIdentifier());
  EXPECT_TRUE(byFilename().at("b.png")->isFavorite());
}

TEST_F(LibraryIndexTest, UnusableFoldersAndDamagedIndexesAreRefusedWithAnErrorAndLeftAsTheyAre) {
  writeFile(file("a.png"), plainPng());
  Error error;
  EXPECT_EQ(PHPhotoLibrary::openLibraryAtPath(file("a.png"), &error), nullptr);
  EXPECT_EQ(error.domain(), PHPhotosErrorDomain);

  std::string index = PathUtil::appendingPathComponent(file(PhotoLibraryIndex::kDataFolderName), "index.sqlite");
  writeFile(index, DataUtil::fromString(std::string(4096, 'x')));
  std::string print = fingerprint(index);
  error = Error();
  EXPECT_EQ(PHPhotoLibrary::openLibraryAtPath(folder, &error), nullptr);
  EXPECT_FALSE(error.localizedDescription().empty());
  EXPECT_EQ(fingerprint(index), print);
}

TEST(PhotoFileFactsTest, MalformedMovieBoxesAreRefusedWithoutReadingPastTheEnd) {
  Data good = tinyMovie(1000, 2500, 320, 240);
  double duration = 0;
  int64_t w = 0, h = 0;
  ASSERT_TRUE(PhotoFiles::readMovieFacts(good, &duration, &w, &h));
  EXPECT_DOUBLE_EQ(duration, 2.5);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  // Every truncation and a box claiming more than there is.
  for (size_t n = 0; n < good.size(); ++n) {
    Data cut(good.begin(), good.begin() + static_cast<long>(n));
    PhotoFiles::readMovieFacts(cut, &duration, &w, &h);
  }
  Data huge = good;
  huge[20] = 0x7f;  // the moov box's size
  EXPECT_FALSE(PhotoFiles::readMovieFacts(huge, &duration, &w, &h));
}

}  // namespace

// A movie's creation date and place come from the movie itself (its metadata items, else its movie
// header), not from the file's times; a movie with neither keeps the file's time and no place.
TEST_F(LibraryIndexTest, MoviesTakeTheirDateAndIso6709PlaceFromTheMovie) {
  if (!toolInstalled("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  auto make = [this](const std::string& name, const std::string& metadata) {
    std::string command = "ffmpeg -v error -f lavfi -i testsrc=size=32x32:rate=5:duration=1 -c:v mpeg4 " + metadata +
                          " '" + file(name) + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  };
  make("placed.mov", "-metadata creation_time=2019-05-06T07:08:09Z -metadata location=-33.8568+151.2153/");
  make("minutes.mov", "-metadata creation_time=2020-01-01T00:00:00Z -metadata location=+4830.00-00015.00/");
  make("bare.mov", "-fflags +bitexact -flags:v +bitexact");
  ASSERT_NE(open(), nullptr);
  auto assets = byFilename();
  ASSERT_EQ(assets.size(), 3u);

  auto placed = assets.at("placed.mov");
  EXPECT_EQ(placed->creationDate(), std::optional<Date>(Date::dateWithTimeIntervalSince1970(1557126489)));
  ASSERT_NE(placed->location(), nullptr);
  EXPECT_NEAR(placed->location()->coordinate().latitude, -33.8568, 1e-9);
  EXPECT_NEAR(placed->location()->coordinate().longitude, 151.2153, 1e-9);

  auto minutes = assets.at("minutes.mov");
  ASSERT_NE(minutes->location(), nullptr);
  EXPECT_NEAR(minutes->location()->coordinate().latitude, 48.5, 1e-9);
  EXPECT_NEAR(minutes->location()->coordinate().longitude, -0.25, 1e-9);

  auto bare = assets.at("bare.mov");
  EXPECT_EQ(bare->location(), nullptr);
  auto fileTime = FileManager::defaultManager()->attributesOfItemAtPath(file("bare.mov"));
  ASSERT_TRUE(fileTime);
  const Value& created = (*fileTime)[kFileCreationDate];
  EXPECT_EQ(bare->creationDate(),
            std::optional<Date>((created.isDate() ? created : (*fileTime)[kFileModificationDate]).asDate()));
}

// The user's folder is only read: the index lives under the application's home, so a read-only
// folder opens and lists its photos, nothing is written inside it, and every file the library leaves
// out is named with its reason.
TEST_F(LibraryIndexTest, AReadOnlyFolderOpensUntouchedAndLeftOutFilesAreListedWithTheirReason) {
  writeFile(file("beach.jpg"), cameraJpeg("2021:07:04 12:30:00", -33.8568, 151.2153));
  writeFile(file("empty.jpg"), Data());
  writeFile(file("notes.txt"), DataUtil::fromString("not a photo"));
  writeFile(file("broken.jpg"), DataUtil::fromString("no jpeg inside"));
  // Files named as photos whose bytes are of another kind, or a photo cut short: each reason says which.
  writeFile(file("big.tif"), Data{'I', 'I', 0x2B, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0});
  writeFile(file("big-motorola.tiff"), Data{'M', 'M', 0, 0x2B, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16});
  writeFile(file("letter.jpg"), DataUtil::fromString("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj"));
  writeFile(file("anim.png"), DataUtil::fromString("GIF89a\x01\x00\x01\x00\x00\x00\x00;"));
  writeFile(file("clip.heic"),
            Data{0, 0, 0, 20, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0, 'm', 'p', '4', '1'});
  Data shortened = cameraJpeg("2021:07:04 12:30:00", 1, 2);
  shortened.resize(40);
  writeFile(file("cut.jpg"), shortened);
  writeFile(file("noise.jpg"), Data{0x00, 0x01, 0x02, 0x03, 0xfe, 0x00, 0x10, 0x80});
  // Movies cut short, their movie box at the end: named as the movies they are, with what is wrong.
  Data movie = tinyMovie(1000, 2500, 320, 240, 4096);
  writeFile(file("half.mp4"), Data(movie.begin(), movie.begin() + static_cast<long>(movie.size() / 2)));
  writeFile(file("headless.mov"), Data(movie.begin(), movie.begin() + static_cast<long>(20 + 8 + 4096)));
  std::filesystem::create_symlink(file("beach.jpg"), file("link.jpg"));
  std::set<std::string> before;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) before.insert(entry.path().string());
  std::filesystem::permissions(folder,
                               std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                   std::filesystem::perms::others_write,
                               std::filesystem::perm_options::remove);
  auto library = open();
  std::filesystem::permissions(folder, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
  ASSERT_NE(library, nullptr);
  auto assets = byFilename();
  ASSERT_EQ(assets.size(), 1u);
  EXPECT_EQ(assets.count("beach.jpg"), 1u);

  std::set<std::string> after;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) after.insert(entry.path().string());
  EXPECT_EQ(after, before);
  EXPECT_EQ(library->index().dataFolder().rfind(PathUtil::appendingPathComponent(HomeDirectory(), "Library"), 0), 0u);

  std::map<std::string, std::string> leftOut(library->index().leftOutFiles().begin(),
                                             library->index().leftOutFiles().end());
  EXPECT_EQ(leftOut, (std::map<std::string, std::string>{
                         {"empty.jpg", "empty file"},
                         {"notes.txt", "not a photo or movie"},
                         {"broken.jpg", "unreadable: text, not an image"},
                         {"big.tif", "unreadable: a BigTIFF file, which is not read (only classic TIFF is)"},
                         {"big-motorola.tiff", "unreadable: a BigTIFF file, which is not read (only classic TIFF is)"},
                         {"letter.jpg", "unreadable: a PDF document, not an image"},
                         {"anim.png", "unreadable: a GIF image, a kind that is not read"},
                         {"clip.heic", "unreadable: an ISO media file that holds no HEIF image (a movie?)"},
                         {"cut.jpg", "unreadable: JPEG header: JPEG datastream contains no image"},
                         {"noise.jpg", "unreadable: no JPEG, PNG, TIFF or HEIF image"},
                         {"half.mp4", "unreadable: a movie that cannot be read: the movie's atoms are damaged"},
                         {"headless.mov", "unreadable: a movie that cannot be read: the movie holds no movie atom"},
                         {"link.jpg", "symbolic link to a file already in the library"}}));
}

// Symbolic links lead the library to files and folders elsewhere, each file once: a file reached
// by its own name and through a link is one asset, and a link back into a folder already walked
// (a loop) is refused with its reason, also when the library is opened again.
TEST_F(LibraryIndexTest, SymbolicLinksAreFollowedOnceAndLoopsRefused) {
  std::string elsewhere = PathUtil::appendingPathComponent(sandbox.path(), "Elsewhere");
  std::filesystem::create_directories(PathUtil::appendingPathComponent(elsewhere, "deeper"));
  writeFile(PathUtil::appendingPathComponent(elsewhere, "far.jpg"), cameraJpeg("2021:07:04 12:30:00", 1, 2));
  writeFile(PathUtil::appendingPathComponent(elsewhere, "deeper/farther.jpg"), cameraJpeg("2021:07:05 12:30:00", 1, 2));
  writeFile(file("own.jpg"), cameraJpeg("2021:07:06 12:30:00", 1, 2));
  std::string single = outside("single.jpg", cameraJpeg("2021:07:07 12:30:00", 1, 2));
  std::filesystem::create_symlink(elsewhere, file("a-trip"));           // a folder elsewhere
  std::filesystem::create_symlink(single, file("b-single.jpg"));        // a file elsewhere
  std::filesystem::create_symlink(file("own.jpg"), file("c-own.jpg"));  // the library's own file again
  std::filesystem::create_directories(file("sub"));
  std::filesystem::create_symlink(folder, file("sub/d-loop"));                   // back to the top
  std::filesystem::create_symlink(file("nowhere.jpg"), file("e-dangling.jpg"));  // to nothing
  std::filesystem::create_symlink(PathUtil::appendingPathComponent(elsewhere, "deeper"), file("f-again"));  // walked

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto library = open();
    ASSERT_NE(library, nullptr);
    auto assets = byFilename();
    EXPECT_EQ(assets.size(), 4u);
    for (const char* name : {"own.jpg", "far.jpg", "farther.jpg", "b-single.jpg"})
      EXPECT_EQ(assets.count(name), 1u) << name;
    if (round == 0) {
      std::map<std::string, std::string> leftOut(library->index().leftOutFiles().begin(),
                                                 library->index().leftOutFiles().end());
      EXPECT_EQ(leftOut, (std::map<std::string, std::string>{
                             {"c-own.jpg", "symbolic link to a file already in the library"},
                             {"sub/d-loop", "symbolic link to a folder already in the library (a loop)"},
                             {"e-dangling.jpg", "symbolic link to nothing"},
                             {"f-again", "symbolic link to a folder already in the library (a loop)"}}));
    }
    PHPhotoLibrary::closeSharedLibrary();
  }
}

// A library folder that cannot be read is an error that names it, not an empty library.
TEST_F(LibraryIndexTest, AnUnreadableFolderIsAnErrorNamingIt) {
  writeFile(file("beach.jpg"), cameraJpeg("2021:07:04 12:30:00", -33.8568, 151.2153));
  std::filesystem::permissions(folder, std::filesystem::perms::none);
  struct Restore {
    std::string folder;
    ~Restore() { std::filesystem::permissions(folder, std::filesystem::perms::owner_all); }
  } restore{folder};
  if (::access(folder.c_str(), R_OK) == 0) GTEST_SKIP() << "the folder stays readable (run as a privileged user)";
  Error error;
  EXPECT_EQ(PHPhotoLibrary::openSharedLibraryAtPath(folder, &error), nullptr);
  EXPECT_NE(error.localizedDescription().find(folder), std::string::npos) << error.localizedDescription();
}

// A photo's capture time: its Exif time in its own offset, else in the device's zone (summer time
// included); a day the calendar does not have, or the "unknown" all-zero time, leaves the file's
// own times to stand in.
// A writer that holds a file's bytes learns from them what the library would read from the file:
// a JPEG (dated or not, turned, placed) without reading it again, another type from the file itself.
TEST_F(LibraryIndexTest, FactsReadFromTheBytesWrittenAreTheFactsOfTheFile) {
  struct Case {
    const char* name;
    Data bytes;
  };
  const Case cases[] = {
      {"placed.jpg", cameraJpeg("2022:02:02 10:00:00", -33.5, 151.25)},
      {"turned.jpg", encodeImage(24, 16, "public.jpeg", {{kCGImagePropertyOrientation, 6}})},
      {"undated.jpg", encodeImage(24, 16, "public.jpeg", {})},
      {"picture.png", plainPng()},
  };
  for (const Case& c : cases) {
    std::string path = file(c.name);
    writeFile(path, c.bytes);
    auto fromFile = PhotoFiles::readFacts(path, PHAssetMediaTypeImage);
    auto fromBytes = PhotoFiles::readImageFacts(c.bytes, path);
    ASSERT_TRUE(fromFile && fromBytes) << c.name;
    EXPECT_EQ(fromBytes->mediaType, PHAssetMediaTypeImage) << c.name;
    EXPECT_EQ(fromBytes->uniformTypeIdentifier, fromFile->uniformTypeIdentifier) << c.name;
    EXPECT_EQ(fromBytes->pixelWidth, fromFile->pixelWidth) << c.name;
    EXPECT_EQ(fromBytes->pixelHeight, fromFile->pixelHeight) << c.name;
    ASSERT_TRUE(fromBytes->creationDate && fromFile->creationDate) << c.name;
    EXPECT_EQ(fromBytes->creationDate->timeIntervalSince1970(), fromFile->creationDate->timeIntervalSince1970())
        << c.name;
    ASSERT_EQ(fromBytes->location.has_value(), fromFile->location.has_value()) << c.name;
    if (fromFile->location) {
      EXPECT_EQ(fromBytes->location->latitude, fromFile->location->latitude) << c.name;
      EXPECT_EQ(fromBytes->location->longitude, fromFile->location->longitude) << c.name;
    }
  }
  EXPECT_EQ(PhotoFiles::readFacts(file("turned.jpg"))->pixelWidth, 16);
  // Bytes that are no image (the file's as well) give no facts; nor do undated bytes of a file gone.
  std::string text = file("notes.jpg");
  writeFile(text, Data{'n', 'o', 't', 'e', 's'});
  EXPECT_FALSE(PhotoFiles::readImageFacts(Data{'n', 'o', 't', 'e', 's'}, text));
  EXPECT_FALSE(PhotoFiles::readImageFacts(encodeImage(8, 8, "public.jpeg", {}), file("gone.jpg")));
}

TEST_F(LibraryIndexTest, ExifTimesReadInTheirOffsetOrTheDeviceZone) {
  TimeZone::setDefault(*TimeZone::timeZoneWithName("Europe/Berlin"));
  struct Restore {
    ~Restore() { TimeZone::resetDefault(); }
  } restore;
  struct Case {
    const char* taken;
    const char* offset;              // "" for none
    std::optional<double> expected;  // nullopt: the file's times
  };
  const Case cases[] = {
      {"2021:07:04 12:30:00", "+05:30", 1625401800.0 - 5.5 * 3600},
      {"2021:07:04 12:30:00", "-03:00", 1625401800.0 + 3 * 3600},
      {"2021:07:04 12:30:00", "", 1625401800.0 - 2 * 3600},  // Berlin in summer
      {"2021:01:04 12:30:00", "", 1609763400.0 - 3600},      // and in winter
      {"2021:07:04 12:30:00", "bad", 1625401800.0 - 2 * 3600},
      {"2023:02:29 10:00:00", "+00:00", std::nullopt},
      {"0000:00:00 00:00:00", "", std::nullopt},
      {"2021:07:04 12:30", "+00:00", std::nullopt},
  };
  for (const Case& c : cases) {
    Value::Dictionary exif{{kCGImagePropertyExifDateTimeOriginal, c.taken}};
    if (*c.offset) exif.set(kCGImagePropertyExifOffsetTimeOriginal, c.offset);
    std::string path = file("dated.jpg");
    writeFile(path, encodeImage(24, 16, "public.jpeg", {{kCGImagePropertyExifDictionary, Value(exif)}}, 90));
    auto facts = PhotoFiles::readFacts(path);
    ASSERT_TRUE(facts && facts->creationDate) << c.taken << " " << c.offset;
    if (c.expected) {
      EXPECT_EQ(facts->creationDate->timeIntervalSince1970(), *c.expected) << c.taken << " " << c.offset;
    } else {
      auto attributes = FileManager::defaultManager()->attributesOfItemAtPath(path);
      const Value& created = (*attributes)[kFileCreationDate];
      EXPECT_EQ(facts->creationDate->timeIntervalSince1970(),
                (created.isDate() ? created : (*attributes)[kFileModificationDate]).asDate().timeIntervalSince1970())
          << c.taken;
    }
  }
}
