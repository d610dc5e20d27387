// Change transactions: all requests of a block or none, completion off the caller's thread,
// observers with change details, and requests refused outside a change block.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <mutex>
#include <thread>
#include <unistd.h>

#include "PhotosTestSupport.h"
#include "platform/foundation/Exception.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollection.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHAssetCreationRequest.h"
#include "platform/photos/PHChange.h"
#include "platform/photos/PHObjectPlaceholder.h"
#include "platform/photos/PHPhotoLibraryChangeObserver.h"
#include "platform/photos/PhotoFileFacts.h"
#include "platform/photos/PhotoLibraryIndex.h"

namespace {

// Runs whole change blocks against a photo library in a sandbox and checks the outcome through
// fetches, through the files under the data folder's "Originals", and often through the source
// files too. Requests are built inside the block given to `change`, whose result and optional
// error tell whether the block was applied. The failure cases look for leftovers: assets, albums,
// favorite marks or copied files. The observer case waits on a semaphore after each change it
// inspects and compares each change with the fetch result that came before it, so its steps depend
// on their order.
class ChangeTransactionTest : public PhotosTest {
 protected:
  // Asks the shared library for its data folder on each call, so the count is of the library open
  // at that moment. Entries are counted whatever their kind; `expectOriginalsOfTheirOwn` is the
  // helper that looks at what they are.
  size_t filesIn(const std::string& sub) {
    return FileManager::defaultManager()
        ->contentsOfDirectoryAtPath(
            PathUtil::appendingPathComponent(PHPhotoLibrary::sharedPhotoLibrary()->index().dataFolder(), sub))
        .size();
  }

  // The library's originals are `count` regular files that nothing outside the library names.
  void expectOriginalsOfTheirOwn(size_t count) {
    std::string originals =
        PathUtil::appendingPathComponent(PHPhotoLibrary::sharedPhotoLibrary()->index().dataFolder(), "Originals");
    auto names = FileManager::defaultManager()->contentsOfDirectoryAtPath(originals);
    // A failed ASSERT returns from this helper only, not from the test that called it, so callers
    // keep it as their last step.
    ASSERT_EQ(names.size(), count);
    for (const auto& name : names) {
      struct stat info {};
      // `lstat` looks at the entry itself. With `stat` a symbolic link would be followed to its
      // target and pass the regular-file check below.
      ASSERT_EQ(::lstat(PathUtil::appendingPathComponent(originals, name).c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode)) << name;
      // A file with two hard links would keep a count of 2 if it were simply renamed into the
      // library, so a count of 1 shows that it was copied or had no other name.
      EXPECT_EQ(info.st_nlink, 1u) << name << ": nothing outside the library names the original";
    }
  }
};

TEST_F(ChangeTransactionTest, CreatesAnAssetFromAFileWithItsPropertiesAndCompletesOffTheCallersThread) {
  auto library = open();
  std::string source = outside("IMG_0001.jpg", cameraJpeg("2022:02:02 10:00:00", 1, 2));
  // Taken before the change, so the comparison afterwards shows that creating an asset without the
  // move option leaves the source as it was.
  std::string sourcePrint = fingerprint(source);
  std::string newID;
  std::thread::id completionThread;
  // This is a moment in July 2017, while the JPEG carries 2022. The later check therefore shows
  // that the request's date wins over the one in the file; the location works the same way,
  // 48.8566 against the file's 1.
  Date when = Date::dateWithTimeIntervalSince1970(1500000000);
  ASSERT_TRUE(change(
      library,
      [&] {
        auto request = PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(source);
        request->setCreationDate(when);
        request->setFavorite(true);
        request->setLocation(std::make_shared<CLLocation>(48.8566, 2.3522));
        // The identifier can be read before the change is saved, and the fetch below finds the
        // saved asset under that same identifier.
        newID = request->placeholderForCreatedAsset()->localIdentifier();
      },
      nullptr, &completionThread));
  EXPECT_NE(completionThread, std::this_thread::get_id());
  EXPECT_EQ(fingerprint(source), sourcePrint);

  auto fetched = PHAsset::fetchAssetsWithLocalIdentifiers({newID}, nullptr);
  ASSERT_EQ(fetched->count(), 1u);
  auto asset = fetched->firstObject();
  EXPECT_EQ(asset->valueForKey("filename").stringValue(), "IMG_0001.jpg");
  EXPECT_EQ(asset->creationDate()->timeIntervalSince1970(), 1500000000);
  EXPECT_TRUE(asset->isFavorite());
  EXPECT_NEAR(asset->location()->coordinate().latitude, 48.8566, 1e-9);
  EXPECT_EQ(filesIn("Originals"), 1u);
}

// A library that is only opened gets no originals folder; the first new asset makes it, and a file
// in its way refuses the change instead of losing the asset's file.
TEST_F(ChangeTransactionTest, TheFirstNewAssetMakesTheOriginalsFolder) {
  auto library = open();
  std::string originals = PathUtil::appendingPathComponent(library->index().dataFolder(), "Originals");
  auto fm = FileManager::defaultManager();
  EXPECT_FALSE(fm->fileExistsAtPath(originals));
  std::string source = outside("IMG_0001.jpg", cameraJpeg("2022:02:02 10:00:00", 1, 2));
  auto create = [&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(source); };
  // A regular file that already holds the folder's name keeps the directory from being made.
  writeFile(originals, Data{'x'});
  std::shared_ptr<Error> error;
  EXPECT_FALSE(change(library, create, &error));
  EXPECT_TRUE(error != nullptr);
  // The change must leave no asset record either, since its file could not be stored.
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 0u);
  ASSERT_TRUE(fm->removeItemAtPath(originals));
  // The same block now succeeds, so the earlier failure left nothing behind that stops a later
  // change.
  ASSERT_TRUE(change(library, create));
  bool isDirectory = false;
  EXPECT_TRUE(fm->fileExistsAtPath(originals, &isDirectory) && isDirectory);
  EXPECT_EQ(filesIn("Originals"), 1u);
}

TEST_F(ChangeTransactionTest, AFailingRequestLeavesTheLibraryUnchanged) {
  // Written into the library's own folder before opening, so it is listed as an asset without a
  // copy in "Originals". That is why the cases below expect one asset but no originals.
  writeFile(file("kept.jpg"), cameraJpeg("2020:01:01 00:00:00", 5, 5));
  auto library = open();
  auto kept = PHAsset::fetchAssetsWithOptions(nullptr)->firstObject();
  std::string good = outside("good.jpg", cameraJpeg("2022:02:02 10:00:00", 1, 2));
  // The name ends in .jpg but the content is text, so the extension alone must not be enough.
  std::string notAnImage = outside("fake.jpg", DataUtil::fromString("plain text"));

  struct Case {
    const char* name;
    std::function<void()> block;
  };
  // The blocks capture the locals by reference and run later in the loop, one change each. Where a
  // bad request follows valid ones, the valid ones have to be dropped with it.
  std::vector<Case> cases = {
      {"missing file",
       [&] {
         PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(good);
         PHAssetChangeRequest::changeRequestForAsset(kept)->setFavorite(true);
         // The bad request comes last, after a valid creation and a valid favorite change, so both
         // have to be undone or held back.
         PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(file("nowhere.jpg"));
       }},
      {"not an image",
       [&] {
         auto album = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle("New");
         album->addAssets(std::vector<std::shared_ptr<PHAsset>>{kept});
         PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(notAnImage);
       }},
      {"image as video", [&] { PHAssetChangeRequest::creationRequestForAssetFromVideoAtFileURL(good); }},
      {"unknown asset in album",
       [&] {
         PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(good);
         auto album = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle("New");
         // No request made a placeholder with this identifier, so the album would refer to an
         // asset that does not exist.
         album->addAssets(
             std::vector<std::shared_ptr<PHObjectPlaceholder>>{std::make_shared<PHObjectPlaceholder>("nope")});
       }},
      {"smart album change",
       [&] {
         PHAssetChangeRequest::changeRequestForAsset(kept)->setFavorite(true);
         // The favorites album is a smart album, and adding to it through an album request is
         // refused even though the asset is valid.
         auto smart = PHAssetCollection::fetchAssetCollectionsWithType(
             PHAssetCollectionTypeSmartAlbum, PHAssetCollectionSubtypeSmartAlbumFavorites, nullptr);
         PHAssetCollectionChangeRequest::changeRequestForAssetCollection(smart->firstObject())
             ->addAssets(std::vector<std::shared_ptr<PHAsset>>{kept});
       }},
      {"exception in block",
       [&] {
         PHAssetChangeRequest::changeRequestForAsset(kept)->setFavorite(true);
         // An exception thrown in the block must not reach the caller of `change`; it comes back
         // as a failed change with an error in the photos domain, like the other cases.
         Exception::raise("NSInvalidArgumentException", "bad argument");
       }},
  };
  // The cases share one library, so each one also relies on those before it having left nothing
  // behind.
  for (const auto& c : cases) {
    std::shared_ptr<Error> error;
    EXPECT_FALSE(change(library, c.block, &error)) << c.name;
    // An ASSERT, because the next line dereferences the error.
    ASSERT_NE(error, nullptr) << c.name;
    EXPECT_EQ(error->domain(), PHPhotosErrorDomain) << c.name;
    auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    ASSERT_EQ(all->count(), 1u) << c.name;
    // Three of the blocks set the favorite mark on `kept` before failing, and a fresh fetch must
    // not show it.
    EXPECT_FALSE(all->firstObject()->isFavorite()) << c.name;
    EXPECT_EQ(PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny,
                                                               nullptr)
                  ->count(),
              0u)
        << c.name;
    EXPECT_EQ(filesIn("Originals"), 0u) << c.name;
  }
  // The same after reopening: nothing reached the index file either.
  PHPhotoLibrary::closeSharedLibrary();
  // Opening again makes the library load its state anew, so the count no longer rests on what the
  // closed library held in memory.
  open();
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 1u);
}

// Many new assets' files are brought in side by side; the change still fails with the first refused
// file in request order, and none of the copies made stays behind.
TEST_F(ChangeTransactionTest, AmongManyNewFilesTheFirstRefusedOneInOrderFailsTheChange) {
  auto library = open();
  std::string good = outside("good.jpg", cameraJpeg("2022:02:02 10:00:00", 1, 2));
  std::string notAnImage = outside("fake.jpg", DataUtil::fromString("plain text"));
  std::shared_ptr<Error> error;
  EXPECT_FALSE(change(
      library,
      [&] {
        for (int i = 0; i < 100; ++i) {
          // The missing file is request 61, after the 60 good ones for i = 0 to 59. The text file
          // is request 72, after 70 good ones and the missing file. Both are bad, so the error
          // code tells which one was reported.
          if (i == 60) PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(file("nowhere.jpg"));
          if (i == 70) PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(notAnImage);
          PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(good);
        }
      },
      &error));
  ASSERT_NE(error, nullptr);
  // The code for a missing file belongs to request 61; reporting whichever copy happened to fail
  // first could give the text file's error instead.
  EXPECT_EQ(error->code(), PHPhotosErrorMissingResource) << error->description();
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 0u);
  EXPECT_EQ(filesIn("Originals"), 0u);

  ASSERT_TRUE(change(library, [&] {
    // One source used 100 times must give 100 assets and 100 separate originals, so equal names
    // must not overwrite each other and equal content is not merged.
    for (int i = 0; i < 100; ++i) PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(good);
  }));
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 100u);
  EXPECT_EQ(filesIn("Originals"), 100u);
}

// A creation request may move its file in: the file is gone once the change is saved and back in its
// place, unchanged, when the change fails. A link or a file with another name is copied instead, so
// that nothing outside the library shares the library's original.
TEST_F(ChangeTransactionTest, ACreationRequestMovesItsFileInWhenAskedAndPutsItBackOnFailure) {
  auto library = open();
  std::string own = outside("own.jpg", cameraJpeg("2022:02:02 10:00:00", 1, 2));
  std::string twoNames = outside("two.jpg", cameraJpeg("2021:01:01 10:00:00", 3, 4));
  std::string otherName = PathUtil::appendingPathComponent(sandbox.path(), "other.jpg");
  // After this, two.jpg has two hard links. Moving it in would leave other.jpg naming the
  // library's original, and an edit through that name would change it.
  ASSERT_EQ(::link(twoNames.c_str(), otherName.c_str()), 0);
  std::string target = outside("target.jpg", cameraJpeg("2020:01:01 10:00:00", 5, 6));
  std::string symlink = PathUtil::appendingPathComponent(sandbox.path(), "symlink.jpg");
  ASSERT_EQ(::symlink(target.c_str(), symlink.c_str()), 0);
  auto moved = std::make_shared<PHAssetResourceCreationOptions>();
  moved->setShouldMoveFile(true);
  // Has to be called inside a change block, as it makes a creation request. The one options object
  // with the move flag serves every request made here.
  auto create = [&](const std::string& path) {
    auto request = PHAssetCreationRequest::creationRequestForAsset();
    request->addResourceWithType(PHAssetResourceTypePhoto, path, moved);
    return request->placeholderForCreatedAsset()->localIdentifier();
  };
  std::string ownPrint = fingerprint(own);

  std::shared_ptr<Error> error;
  EXPECT_FALSE(change(
      library,
      [&] {
        // The movable file comes before the missing one, so the change fails with a move already
        // asked for.
        create(own);
        create(file("nowhere.jpg"));
      },
      &error));
  // The fingerprint was taken before the change, so this checks the content and not just that some
  // file is there again.
  EXPECT_EQ(fingerprint(own), ownPrint) << "put back as it was";
  EXPECT_EQ(filesIn("Originals"), 0u);

  std::string ownID;
  ASSERT_TRUE(change(library, [&] {
    ownID = create(own);
    create(twoNames);
    create(symlink);
  }));
  // Of the three sources only own.jpg disappears: it is a regular file with a single name. The
  // other two were given the same move option but were copied.
  EXPECT_FALSE(FileManager::defaultManager()->fileExistsAtPath(own));
  EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(twoNames));
  EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(symlink));
  auto asset = PHAsset::fetchAssetsWithLocalIdentifiers({ownID}, nullptr)->firstObject();
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->valueForKey("filename").stringValue(), "own.jpg");
  // The request sets no location, so the latitude of 1 comes from the JPEG itself.
  EXPECT_NEAR(asset->location()->coordinate().latitude, 1, 1e-9);
  // One moved file and two copies make three. The symbolic link must have become a regular file
  // holding its target's content, not a link inside the library.
  expectOriginalsOfTheirOwn(3);
}

// The facts a creation request's writer gives are the new asset's, without the file being read
// again; facts of another kind than the resource, or of a file that is gone, fail the change.
TEST_F(ChangeTransactionTest, ACreationRequestTakesTheFactsItsWriterGave) {
  auto library = open();
  Data bytes = cameraJpeg("2022:02:02 10:00:00", 1, 2);
  std::string written = outside("written.jpg", bytes);
  auto facts = PhotoFiles::readImageFacts(bytes, written);
  ASSERT_TRUE(facts);
  // The JPEG does not say 99, so finding 99 on the asset later proves that the given facts were
  // used.
  facts->pixelWidth = 99;  // what only the given facts say
  // Copied from the facts with the changed width, so the media type is the only difference between
  // the two.
  PhotoFileFacts movie = *facts;
  movie.mediaType = PHAssetMediaTypeVideo;
  auto create = [](const std::string& path, const PhotoFileFacts& known) {
    auto options = std::make_shared<PHAssetResourceCreationOptions>();
    options->setShouldMoveFile(true);
    options->setKnownFacts(known);
    auto request = PHAssetCreationRequest::creationRequestForAsset();
    request->addResourceWithType(PHAssetResourceTypePhoto, path, options);
    return request->placeholderForCreatedAsset()->localIdentifier();
  };
  // Each pair is a path and the code expected for it. written.jpg exists but is given video facts
  // for a photo resource, while gone.jpg has fitting facts but no file behind it.
  const std::pair<std::string, int64_t> refused[] = {{written, PHPhotosErrorInvalidResource},
                                                     {file("gone.jpg"), PHPhotosErrorMissingResource}};
  for (const auto& [path, code] : refused) {
    std::shared_ptr<Error> error;
    // `path = path` makes a copy under the same name, because before C++20 a lambda may not
    // capture a structured binding directly.
    EXPECT_FALSE(change(
        library, [&, path = path] { create(path, path == written ? movie : *facts); }, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), code) << error->description();
  }
  EXPECT_EQ(filesIn("Originals"), 0u);
  EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(written)) << "a refused file stays where it was";

  // A file with another name, or a link, is copied in as the file it is (or names), facts given or not.
  std::string twoNames = outside("two.jpg", bytes);
  std::string otherName = PathUtil::appendingPathComponent(sandbox.path(), "other.jpg");
  ASSERT_EQ(::link(twoNames.c_str(), otherName.c_str()), 0);
  std::string symlink = PathUtil::appendingPathComponent(sandbox.path(), "symlink.jpg");
  ASSERT_EQ(::symlink(twoNames.c_str(), symlink.c_str()), 0);
  std::string id;
  // written.jpg is used again here, which works only because its refusal above left it in place.
  ASSERT_TRUE(change(library, [&] {
    id = create(written, *facts);
    create(twoNames, *facts);
    create(symlink, *facts);
  }));
  auto asset = PHAsset::fetchAssetsWithLocalIdentifiers({id}, nullptr)->firstObject();
  ASSERT_NE(asset, nullptr);
  EXPECT_EQ(asset->pixelWidth(), 99u);
  // The location was read from the bytes into the facts and reaches the asset from there.
  EXPECT_NEAR(asset->location()->coordinate().latitude, 1, 1e-9);
  EXPECT_FALSE(FileManager::defaultManager()->fileExistsAtPath(written));
  EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(twoNames));
  EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(symlink));
  expectOriginalsOfTheirOwn(3);
}

TEST_F(ChangeTransactionTest, ACreationRequestTakesOnePhotoOrVideoResource) {
  auto library = open();
  std::string good = outside("good.jpg", cameraJpeg("2022:02:02 10:00:00", 1, 2));
  std::shared_ptr<Error> error;
  // A request without a resource is not refused when it is made; the change fails as a whole once
  // the block has run.
  EXPECT_FALSE(change(
      library, [] { PHAssetCreationRequest::creationRequestForAsset(); }, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code(), PHPhotosErrorInvalidResource);
  ASSERT_TRUE(change(library, [&] {
    auto request = PHAssetCreationRequest::creationRequestForAsset();
    // A wrong resource type throws at the call, yet the request stays usable and takes the photo
    // on the next line.
    EXPECT_THROW(request->addResourceWithType(PHAssetResourceTypeAudio, good, nullptr), Exception);
    request->addResourceWithType(PHAssetResourceTypePhoto, good, nullptr);
    // The second resource throws too. EXPECT_THROW catches both exceptions within the block, so
    // they do not fail the change, and one asset results.
    EXPECT_THROW(request->addResourceWithType(PHAssetResourceTypePhoto, good, nullptr), Exception);
  }));
  EXPECT_TRUE(FileManager::defaultManager()->fileExistsAtPath(good)) << "copied without the move option";
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 1u);
  EXPECT_THROW(PHAssetCreationRequest::creationRequestForAsset(), Exception);
}

TEST_F(ChangeTransactionTest, RequestsOutsideAChangeBlockAreProgrammingErrors) {
  writeFile(file("a.png"), plainPng());
  open();
  auto asset = PHAsset::fetchAssetsWithOptions(nullptr)->firstObject();
  // The asset and the file used here are valid, so the lack of a block is the only reason to
  // refuse. The refusal is a thrown Exception at the call, not an Error handed back by a change.
  EXPECT_THROW(PHAssetChangeRequest::changeRequestForAsset(asset), Exception);
  EXPECT_THROW(PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(file("a.png")), Exception);
  EXPECT_THROW(PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle("x"), Exception);
}

TEST_F(ChangeTransactionTest, WithoutAccessAChangeFailsWithTheAccessError) {
  auto library = open();
  std::string good = outside("good.jpg", cameraJpeg("2022:02:02 10:00:00", 1, 2));
  // An undecided status gives the same code as a denied one; only the restricted status has a code
  // of its own.
  for (auto [status, code] : {std::pair{PHAuthorizationStatusDenied, PHPhotosErrorAccessUserDenied},
                              std::pair{PHAuthorizationStatusRestricted, PHPhotosErrorAccessRestricted},
                              std::pair{PHAuthorizationStatusNotDetermined, PHPhotosErrorAccessUserDenied}}) {
    // The status changes while the library is already open, so access has to be checked for each
    // change and not just at opening.
    PHPhotoLibrary::setAuthorizationStatus(status);
    std::shared_ptr<Error> error;
    EXPECT_FALSE(change(
        library, [&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(good); }, &error));
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code(), code);
  }
  // Add-only access is enough to add.
  PHPhotoLibrary::setAuthorizationStatusForAccessLevel(PHAccessLevelAddOnly, PHAuthorizationStatusAuthorized);
  EXPECT_TRUE(change(library, [&] { PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(good); }));
}

// Keeps every change it is told of and signals once for each, so a test can wait for the
// notification of a particular change.
class RecordingObserver : public PHPhotoLibraryChangeObserver {
 public:
  void photoLibraryDidChange(const std::shared_ptr<PHChange>& change) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The change is stored before the signal, so whoever wakes from `done` finds it at the back of
    // `changes`.
    changes.push_back(change);
    done.signal();
  }
  std::mutex mutex;
  std::vector<std::shared_ptr<PHChange>> changes;
  // Starts at zero, so the first wait blocks until a notification has arrived.
  DispatchSemaphore done{0};
};

TEST_F(ChangeTransactionTest, ObserversGetDetailsOfInsertedChangedRemovedAndMovedAssets) {
  writeFile(file("1.jpg"), cameraJpeg("2020:01:01 00:00:00", 1, 1));
  writeFile(file("2.jpg"), cameraJpeg("2020:01:02 00:00:00", 1, 1, 150));
  auto library = open();
  auto observer = std::make_shared<RecordingObserver>();
  library->registerChangeObserver(observer);
  auto all = PHAsset::fetchAssetsWithOptions(nullptr);
  ASSERT_EQ(all->count(), 2u);
  // The fetch without options is in order of creation date, oldest first, so index 0 is 1.jpg and
  // index 1 is 2.jpg.
  auto older = all->objectAtIndex(0), newer = all->objectAtIndex(1);
  std::string source = outside("new.jpg", cameraJpeg("2020:01:01 12:00:00", 1, 1, 200));

  ASSERT_TRUE(change(library, [&] {
    PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(source);
    PHAssetChangeRequest::changeRequestForAsset(newer)->setFavorite(true);
  }));
  ASSERT_TRUE(waitFor(observer->done, "the observers' word of the first change"));
  // Details are worked out against a given fetch result. `all` was fetched before the change, so
  // it serves as the starting point.
  auto details = observer->changes.back()->changeDetailsForFetchResult(all);
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(details->hasIncrementalChanges());
  EXPECT_EQ(details->insertedIndexes(), std::vector<size_t>{1});  // between the two by creation date
  // Changed indexes count in the result after the change. The favorite asset was at 1 in `all`,
  // and the new photo of January 1 at noon goes in before it, which makes it 2. That shift alone
  // does not count as a move, as the check below shows.
  EXPECT_EQ(details->changedIndexes(), std::vector<size_t>{2});
  EXPECT_TRUE(details->removedIndexes().empty());
  EXPECT_FALSE(details->hasMoves());
  auto after = details->fetchResultAfterChanges();
  ASSERT_EQ(after->count(), 3u);
  EXPECT_TRUE(after->objectAtIndex(2)->isFavorite());

  // A fetch the change does not touch has no details.
  auto videos = PHAsset::fetchAssetsWithMediaType(PHAssetMediaTypeVideo, nullptr);
  // The new asset is a photo, so the video fetch is unaffected and the answer is null, not an
  // empty set of details.
  EXPECT_EQ(observer->changes.back()->changeDetailsForFetchResult(videos), nullptr);

  // Moving the oldest past the others, and removing one.
  ASSERT_TRUE(change(library, [&] {
    // This date lies in 2033, later than the other two, so the asset goes from the front of the
    // order to its end.
    PHAssetChangeRequest::changeRequestForAsset(older)->setCreationDate(
        Date::dateWithTimeIntervalSince1970(2000000000));
  }));
  ASSERT_TRUE(waitFor(observer->done, "the observers' word of the move"));
  // Compared with `after`, not `all`: each step starts from the result the previous one produced,
  // or the earlier insertion would show up again.
  auto moved = observer->changes.back()->changeDetailsForFetchResult(after);
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(moved->hasMoves());
  // `newer` was fetched before both earlier changes, but it still names the asset to delete.
  ASSERT_TRUE(change(library, [&] { PHAssetChangeRequest::deleteAssets({newer}); }));
  ASSERT_TRUE(waitFor(observer->done, "the observers' word of the removal"));
  auto removed = observer->changes.back()->changeDetailsForFetchResult(moved->fetchResultAfterChanges());
  ASSERT_NE(removed, nullptr);
  ASSERT_EQ(removed->removedObjects().size(), 1u);
  // Compared by identifier, since the removed object need not be the same instance as `newer`.
  EXPECT_EQ(removed->removedObjects()[0]->localIdentifier(), newer->localIdentifier());

  // An observer that is gone is not called; an unregistered one neither.
  library->unregisterChangeObserver(observer);
  size_t seen = observer->changes.size();
  ASSERT_TRUE(change(library, [&] { PHAssetChangeRequest::changeRequestForAsset(older)->setFavorite(true); }));
  EXPECT_EQ(observer->changes.size(), seen);
}

TEST_F(ChangeTransactionTest, AlbumsAreMadeByTitleAndTakeAssetsMadeInTheSameChange) {
  auto library = open();
  std::string source = outside("new.png", plainPng());
  std::string assetID;
  ASSERT_TRUE(change(library, [&] {
    auto created = PHAssetChangeRequest::creationRequestForAssetFromImageAtFileURL(source);
    auto album = PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle("Corvantis");
    // The asset is not saved yet and cannot be fetched, so the album takes its placeholder. The
    // album request and the creation request are then resolved together in one change.
    album->addAssets(std::vector<std::shared_ptr<PHObjectPlaceholder>>{created->placeholderForCreatedAsset()});
    assetID = created->placeholderForCreatedAsset()->localIdentifier();
  }));
  auto options = PHFetchOptions::make();
  options->setPredicate(NSPredicate::predicateWithFormat("localizedTitle = %@", {"Corvantis"}));
  auto found = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny,
                                                                options);
  ASSERT_EQ(found->count(), 1u);
  // The new album must already hold the asset that was created beside it.
  EXPECT_EQ(found->firstObject()->estimatedAssetCount(), 1u);
  // Adding the same asset again keeps one entry.
  auto asset = PHAsset::fetchAssetsWithLocalIdentifiers({assetID}, nullptr)->firstObject();
  ASSERT_TRUE(change(library, [&] {
    PHAssetCollectionChangeRequest::changeRequestForAssetCollection(found->firstObject())
        ->addAssets(std::vector<std::shared_ptr<PHAsset>>{asset});
  }));
  EXPECT_EQ(PHAsset::fetchAssetsInAssetCollection(found->firstObject(), nullptr)->count(), 1u);
  // The same options object gets another predicate. No album has this title, so a count of zero
  // shows that the predicate really filters.
  options->setPredicate(NSPredicate::predicateWithFormat("localizedTitle = %@", {"Other"}));
  EXPECT_EQ(
      PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum, PHAssetCollectionSubtypeAny, options)
          ->count(),
      0u);
}

}  // namespace
