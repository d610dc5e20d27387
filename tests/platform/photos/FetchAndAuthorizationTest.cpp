// Fetches with predicates, order and limits, smart albums, and what each authorization lets a fetch see.
#include <gtest/gtest.h>

#include <cstring>

#include "PhotosTestSupport.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollection.h"
#include "tests/support/TestWait.h"

namespace {

// Builds a library of three photos and one movie and checks what asset and album fetches return
// under given options, changes and authorization. SetUp writes the files before it opens the
// library, and names() turns a result into file names that can be compared in order. Authorization
// is static state of PHPhotoLibrary, not of the opened library, so the tests set a status and then
// fetch again. A result already held keeps its assets when the status changes, which the limited
// test relies on.
class FetchTest : public PhotosTest {
 protected:
  void SetUp() override {
    PhotosTest::SetUp();
    // The dates run against the names: b is January 1, c January 2 and a January 3, so a result in
    // file name order cannot pass for one in date order.
    writeFile(file("a.jpg"), cameraJpeg("2020:01:03 00:00:00", 1, 1));
    writeFile(file("b.jpg"), cameraJpeg("2020:01:01 00:00:00", 1, 1, 140));
    writeFile(file("c.png"), cameraJpeg("2020:01:02 00:00:00", 1, 1, 180));
    writeFile(file("d.mov"), tinyMovie(600, 600, 16, 16));
    library = open();
  }
  std::vector<std::string> names(const PHFetchResultRef<PHAsset>& result) {
    std::vector<std::string> out;
    for (const auto& a : result->objects()) out.push_back(a->valueForKey("filename").stringValue());
    return out;
  }
  std::shared_ptr<PHPhotoLibrary> library;
};

TEST_F(FetchTest, OptionsFilterOrderAndLimit) {
  auto all = PHAsset::fetchAssetsWithOptions(nullptr);
  // By creation date: the photos' EXIF dates, the movie's file time (now).
  EXPECT_EQ(names(all), (std::vector<std::string>{"b.jpg", "c.png", "a.jpg", "d.mov"}));
  EXPECT_EQ(all->countOfAssetsWithMediaType(PHAssetMediaTypeImage), 3u);
  EXPECT_EQ(all->countOfAssetsWithMediaType(PHAssetMediaTypeVideo), 1u);

  auto options = PHFetchOptions::make();
  options->setPredicate(NSPredicate::predicateWithFormat("mediaType = %@", {int(PHAssetMediaTypeImage)}));
  options->setSortDescriptors({NSSortDescriptor("creationDate", false)});
  auto images = PHAsset::fetchAssetsWithOptions(options);
  EXPECT_EQ(names(images), (std::vector<std::string>{"a.jpg", "c.png", "b.jpg"}));
  // The limit cuts after sorting, so the two newest photos remain. images was fetched before this
  // change to the shared options object and still holds three, which the index checks below need.
  options->setFetchLimit(2);
  EXPECT_EQ(names(PHAsset::fetchAssetsWithOptions(options)), (std::vector<std::string>{"a.jpg", "c.png"}));
  // A second key orders what the first leaves tied: the movie after the photos, the photos newest first.
  auto twoKeys = PHFetchOptions::make();
  twoKeys->setSortDescriptors({NSSortDescriptor("mediaType", true), NSSortDescriptor("creationDate", false)});
  EXPECT_EQ(names(PHAsset::fetchAssetsWithOptions(twoKeys)),
            (std::vector<std::string>{"a.jpg", "c.png", "b.jpg", "d.mov"}));

  // Index access, indexOfObject and identifier fetches keep the order asked for.
  EXPECT_EQ(images->indexOfObject(*images->objectAtIndex(2)), 2u);
  auto video = PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeVideo, nullptr)->firstObject();
  EXPECT_EQ(images->indexOfObject(*video), PHNotFound);
  EXPECT_THROW(images->objectAtIndex(3), Exception);
  // An identifier with no asset is skipped and leaves no gap: three asked for, two back.
  auto byID = PHAsset::fetchAssetsWithLocalIdentifiers(
      {images->objectAtIndex(2)->localIdentifier(), "unknown", images->objectAtIndex(0)->localIdentifier()}, nullptr);
  EXPECT_EQ(names(byID), (std::vector<std::string>{"b.jpg", "a.jpg"}));
}

TEST_F(FetchTest, SmartAlbumsGatherByKindAndHiddenAssetsStayOutOfOtherFetches) {
  auto images = PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeImage, nullptr);
  // The first and last photos are different assets, so the favourite stays visible and is still
  // counted after the other one is hidden.
  auto a = images->lastObject();
  ASSERT_TRUE(change(library, [&] {
    PHAssetChangeRequest::changeRequestForAsset(images->firstObject())->setFavorite(true);
    PHAssetChangeRequest::changeRequestForAsset(a)->setHidden(true);
  }));
  // Fetches one smart album, then counts its assets with a second fetch, because the album itself
  // gives PHNotFound as its estimate and no number.
  auto count = [](PHAssetCollectionSubtype subtype) {
    auto albums = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeSmartAlbum, subtype, nullptr);
    EXPECT_EQ(albums->count(), 1u);
    EXPECT_EQ(albums->firstObject()->estimatedAssetCount(), PHNotFound);
    return PHAsset::fetchAssetsInAssetCollection(albums->firstObject(), nullptr)->count();
  };
  // Hiding one of the four assets leaves two photos and the movie here; the hidden photo turns up
  // under AllHidden instead.
  EXPECT_EQ(count(PHAssetCollectionSubtypeSmartAlbumUserLibrary), 3u);
  EXPECT_EQ(count(PHAssetCollectionSubtypeSmartAlbumFavorites), 1u);
  EXPECT_EQ(count(PHAssetCollectionSubtypeSmartAlbumVideos), 1u);
  EXPECT_EQ(count(PHAssetCollectionSubtypeSmartAlbumAllHidden), 1u);
  EXPECT_EQ(count(PHAssetCollectionSubtypeSmartAlbumRecentlyAdded), 3u);
  EXPECT_EQ(count(PHAssetCollectionSubtypeSmartAlbumPanoramas), 0u);
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 3u);
  auto withHidden = PHFetchOptions::make();
  withHidden->setIncludeHiddenAssets(true);
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(withHidden)->count(), 4u);
  // Every listed subtype answers with one album; user-album subtypes other than regular have none.
  auto smart = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeSmartAlbum,
                                                                PHAssetCollectionSubtypeAny, nullptr);
  EXPECT_EQ(smart->count(), PHAssetCollection::smartAlbumSubtypes().size());
  EXPECT_EQ(PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum,
                                                             PHAssetCollectionSubtypeAlbumCloudShared, nullptr)
                ->count(),
            0u);
}

TEST_F(FetchTest, AuthorizationDecidesWhatFetchesSee) {
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusDenied);
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 0u);
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusAuthorized);
  // Kept from the authorized state: the fetch under limited access below is empty, so the
  // identifier to choose has to come from this result.
  auto all = PHAsset::fetchAssetsWithOptions(nullptr);
  ASSERT_EQ(all->count(), 4u);

  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusLimited);
  // The query without an access level reports limited as authorized, so code that must tell the
  // two apart has to ask with a level.
  EXPECT_EQ(PHPhotoLibrary::authorizationStatus(), PHAuthorizationStatusAuthorized);
  EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite), PHAuthorizationStatusLimited);
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 0u);
  std::string chosen = all->objectAtIndex(1)->localIdentifier();
  PHPhotoLibrary::setLimitedLibraryPickerHook([&] { return std::vector<std::string>{chosen}; });
  bool completed = false;
  std::vector<std::string> reported;
  library->presentLimitedLibraryPickerFromViewController(nullptr, [&](const std::vector<std::string>& ids) {
    reported = ids;
    completed = true;
  });
  // Runs the main loop on this thread while waiting, so a completion queued there can arrive. If
  // time runs out, reported is still empty and the check after it fails.
  RunLoop::main().runUntil([&] { return completed; }, kTestWaitSeconds);
  EXPECT_EQ(reported, std::vector<std::string>{chosen});
  auto seen = PHAsset::fetchAssetsWithOptions(nullptr);
  ASSERT_EQ(seen->count(), 1u);
  EXPECT_EQ(seen->firstObject()->localIdentifier(), chosen);
}

// The answers are kept as the system keeps them: a new run (settings reset, store read again)
// starts from them; a store that is not a property list of answers is ignored.
TEST_F(FetchTest, TheStoreKeepsTheAnswerAndTheLimitedSelectionBetweenRuns) {
  std::string store = PathUtil::appendingPathComponent(sandbox.path(), "Privacy/Photos.plist");
  // A reset followed by setting the path stands for a new run: the reset drops the answers in
  // memory, then the path brings in those of the store. The other way round, the reset would drop
  // what was just read.
  PHPhotoLibrary::resetAuthorizationSettings();
  PHPhotoLibrary::setAuthorizationStorePath(store);
  EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite),
            PHAuthorizationStatusNotDetermined);
  PHPhotoLibrary::setAuthorizationRequestAnswer(PHAuthorizationStatusLimited);
  // The handler holds its own reference, so the semaphore outlives a wait that times out. The wait
  // also keeps the reset below from overtaking the answer.
  auto answered = DispatchSemaphore::create();
  PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevelReadWrite,
                                                     [answered](PHAuthorizationStatus) { answered->signal(); });
  ASSERT_TRUE(waitFor(answered, "the authorization request's answer"));
  PHPhotoLibrary::setLimitedSelection({"A/L0/001", "B/L0/001"});

  PHPhotoLibrary::resetAuthorizationSettings();
  PHPhotoLibrary::setAuthorizationStorePath(store);
  EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite), PHAuthorizationStatusLimited);
  EXPECT_EQ(PHPhotoLibrary::limitedSelection(), (std::vector<std::string>{"A/L0/001", "B/L0/001"}));
  // A change in the settings is kept too; the selection stays for a later return to limited.
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusDenied);
  PHPhotoLibrary::resetAuthorizationSettings();
  PHPhotoLibrary::setAuthorizationStorePath(store);
  EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite), PHAuthorizationStatusDenied);
  EXPECT_EQ(PHPhotoLibrary::limitedSelection().size(), 2u);

  // The contents fail at different depths: no property list, a list whose root is an array, and a
  // dictionary whose status 99 is no known value. Each must read as not determined, with nothing
  // left of the denied status set above.
  for (const char* bad : {"not a property list", "<plist><array/></plist>",
                          "<plist><dict><key>ReadWrite</key><integer>99</integer></dict></plist>"}) {
    writeFile(store, Data(bad, bad + std::strlen(bad)));
    PHPhotoLibrary::resetAuthorizationSettings();
    PHPhotoLibrary::setAuthorizationStorePath(store);
    EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite),
              PHAuthorizationStatusNotDetermined)
        << bad;
  }
  // The settings are static and outlive the test, so they are cleared before another one runs.
  PHPhotoLibrary::resetAuthorizationSettings();
}

TEST_F(FetchTest, RequestingAuthorizationTakesThePreparedAnswerOnce) {
  PHPhotoLibrary::resetAuthorizationSettings();
  EXPECT_EQ(PHPhotoLibrary::authorizationStatusForAccessLevel(PHAccessLevelReadWrite),
            PHAuthorizationStatusNotDetermined);
  PHPhotoLibrary::setAuthorizationRequestAnswer(PHAuthorizationStatusLimited);
  // Makes one request and waits for its answer. The handler shares ownership of Answer, so a late
  // call after a timed-out wait still has somewhere to write, and it stores the status before it
  // signals, so the waiter reads the finished value.
  auto ask = [](bool withLevel) {
    struct Answer {
      DispatchSemaphore done{0};
      PHAuthorizationStatus status = PHAuthorizationStatusNotDetermined;
    };
    auto answer = std::make_shared<Answer>();
    auto handler = [answer](PHAuthorizationStatus s) {
      answer->status = s;
      answer->done.signal();
    };
    if (withLevel) PHPhotoLibrary::requestAuthorizationForAccessLevel(PHAccessLevelReadWrite, handler);
    else PHPhotoLibrary::requestAuthorization(handler);
    EXPECT_TRUE(waitFor(answer->done, "the authorization request's answer"));
    return answer->status;
  };
  EXPECT_EQ(ask(true), PHAuthorizationStatusLimited);
  EXPECT_EQ(ask(false), PHAuthorizationStatusAuthorized);  // the older request reports limited as authorized
  PHPhotoLibrary::setAuthorizationRequestAnswer(PHAuthorizationStatusDenied);
  EXPECT_EQ(ask(true), PHAuthorizationStatusLimited);  // decided once, kept
}

}  // namespace
