// The save job: one change transaction per run, the album step, the notifications and their
// threads and times, skip events, exceptions, and the schema copy the job reads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "SaveJobTestSupport.h"
#include "app/metadata/save/MetadataSnapshot.h"
#include "app/metadata/save/PHAssetChangeRequestHolder.h"
#include "app/metadata/save/SaveProgressHUD.h"
#include "app/metadata/store/MetadataObject.h"
#include "app/metadata/store/MetadataObjectModel.h"
#include "platform/avfoundation/SampleMovieWriter.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/SystemLog.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHContentEditingInput.h"
#include "platform/photos/PHPhotoLibraryChangeObserver.h"
#include "platform/photos/PhotoLibraryIndex.h"

namespace {

class CountingObserver : public PHPhotoLibraryChangeObserver {
 public:
  void photoLibraryDidChange(const std::shared_ptr<PHChange>&) override { ++changes; }
  std::atomic<int> changes{0};
};

class RecordingHUD : public SaveProgressHUD {
 public:
  void setProgress(double fraction) override {
    std::lock_guard<std::mutex> lock(mutex);
    steps.push_back(fraction);
  }
  std::mutex mutex;
  std::vector<double> steps;
};

class SaveJobRunTest : public SaveJobTest {
 protected:
  std::vector<std::shared_ptr<PHAsset>> threePhotos() {
    for (int i = 1; i <= 3; ++i)
      addFile("IMG_000" + std::to_string(i) + ".jpg", cameraJpeg("Maker " + std::to_string(i)));
    open();
    return {asset("IMG_0001.jpg"), asset("IMG_0002.jpg"), asset("IMG_0003.jpg")};
  }
  static std::set<std::string> identifiers(const std::vector<std::shared_ptr<PHAsset>>& assets) {
    std::set<std::string> ids;
    for (const auto& a : assets) ids.insert(a->localIdentifier());
    return ids;
  }
};

TEST_F(SaveJobRunTest, OneTransactionCommitsEveryAssetThenTheAlbumGetsThem) {
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "overwrite");
    auto photos = threePhotos();
    auto observer = std::make_shared<CountingObserver>();
    library->registerChangeObserver(observer);
    auto hud = std::make_shared<RecordingHUD>();
    auto p = params(photos, copy);
    p->setDate(Date::dateWithTimeIntervalSince1970(1600000000));
    p->setHud(hud);
    auto record = run(p);

    // One change for the three assets, one for the album: never one per asset.
    EXPECT_EQ(observer->changes.load(), 2);
    EXPECT_EQ(record->completions, 1);
    EXPECT_NE(record->completionThread, std::this_thread::get_id());
    EXPECT_EQ(record->didSaveThread, record->completionThread) << "posted on the transaction's thread";
    EXPECT_TRUE(record->didSaveBeforeCompletion);
    EXPECT_EQ(hud->steps, (std::vector<double>{1.0 / 3, 2.0 / 3, 1.0}));

    auto album = appAlbumAssets();
    ASSERT_EQ(album.size(), 3u);
    auto all = PHAsset::fetchAssetsWithOptions(nullptr);
    std::set<std::string> makes;
    for (const auto& a : album) makes.insert(propertiesOfFile(currentFile(a))["{TIFF}"]["Make"].stringValue());
    EXPECT_EQ(makes, (std::set<std::string>{"Maker 1", "Maker 2", "Maker 3"})) << "each asset keeps its own file";
    if (copy) {
      EXPECT_EQ(all->count(), 6u);
      for (const auto& a : album) EXPECT_FALSE(identifiers(photos).count(a->localIdentifier()));
    } else {
      EXPECT_EQ(all->count(), 3u);
      EXPECT_EQ(identifiers(album), identifiers(photos));
      for (const auto& a : photos) EXPECT_TRUE(refetch(a)->hasAdjustments());
    }
    library->unregisterChangeObserver(observer);
    removeLibrary();
  }
}

// Photos are copied two at a time (the next one begun while one is made): each copy still holds
// its own photo's values, a photo that cannot be read is skipped alone, and the progress is
// reported in the assets' order.
TEST_F(SaveJobRunTest, CopiesMadeSideBySideKeepEachPhotosOwnValuesAndOrder) {
  constexpr int kPhotos = 7;
  constexpr int kUnreadable = 3;
  std::vector<std::shared_ptr<PHAsset>> photos;
  for (int i = 1; i <= kPhotos; ++i)
    addFile("IMG_000" + std::to_string(i) + ".jpg", cameraJpeg("Maker " + std::to_string(i)));
  open();
  for (int i = 1; i <= kPhotos; ++i) photos.push_back(asset("IMG_000" + std::to_string(i) + ".jpg"));
  writeFile(currentFile(photos[kUnreadable - 1]), Data{'t', 'e', 'x', 't'});
  auto hud = std::make_shared<RecordingHUD>();
  auto p = params(photos, true);
  p->setSaveType(1);  // the location removed, every other value kept
  p->setHud(hud);
  auto record = run(p);

  EXPECT_EQ(record->completions, 1);
  std::vector<double> steps;
  for (int i = 1; i <= kPhotos; ++i) steps.push_back(double(i) / kPhotos);
  EXPECT_EQ(hud->steps, steps);
  auto events = DEDIrerezeva::loggedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].parameters["reason"].stringValue(), "CGImageDestinationRef Null");
  std::multiset<std::string> makes;
  for (const auto& a : appAlbumAssets()) makes.insert(propertiesOfFile(currentFile(a))["{TIFF}"]["Make"].stringValue());
  std::multiset<std::string> expected;
  for (int i = 1; i <= kPhotos; ++i)
    if (i != kUnreadable) expected.insert("Maker " + std::to_string(i));
  EXPECT_EQ(makes, expected);
  EXPECT_TRUE(temporaryCopies().empty()) << "every copy was moved into the library";
}

// Photos and movies go through the same transaction; overwritten ones carry the application's
// adjustment data, copies of movies are created as movies.
TEST_F(SaveJobRunTest, PhotosAndMoviesAreCommittedTogetherWithTheirAdjustmentData) {
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "overwrite");
    addFile("IMG_0001.jpg", cameraJpeg());
    Error error;
    ASSERT_TRUE(SampleMovieWriter::writeMovie(PathUtil::appendingPathComponent(folder, "Clip.mov"),
                                              SampleMovieWriter::defaultOptions(), &error))
        << error.description();
    open();
    auto photo = asset("IMG_0001.jpg");
    auto movie = asset("Clip.mov");
    ASSERT_TRUE(photo && movie);
    auto record = run(params({movie, photo}, copy));
    EXPECT_TRUE(DEDIrerezeva::loggedEvents().empty());
    EXPECT_EQ(record->names, std::vector<std::string>{kDidSaveAssetsNotification});
    auto album = appAlbumAssets();
    ASSERT_EQ(album.size(), 2u);
    std::set<int64_t> types;
    for (const auto& a : album) types.insert(a->mediaType());
    EXPECT_EQ(types, (std::set<int64_t>{PHAssetMediaTypeImage, PHAssetMediaTypeVideo}));
    if (!copy) {
      for (const auto& [a, text] : {std::pair{photo, "performPhotoChanges"}, std::pair{movie, "performVideoChanges"}}) {
        auto adjustment = refetch(a)->record().adjustment;
        ASSERT_TRUE(adjustment.has_value()) << text;
        EXPECT_EQ(adjustment->formatIdentifier, "com.corvantis.metadata");
        EXPECT_EQ(adjustment->formatVersion, "0.1");
        EXPECT_EQ(std::string(adjustment->data.begin(), adjustment->data.end()), text);
      }
    }
    removeLibrary();
  }
}

TEST_F(SaveJobRunTest, AnExistingAlbumOfTheApplicationsNameIsReused) {
  auto photos = threePhotos();
  ASSERT_TRUE(library->performChangesAndWait(
      [] { PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle("Corvantis"); }));
  run(params({photos[0]}, true));
  run(params({photos[1]}, false));
  auto albums = PHAssetCollection::fetchAssetCollectionsWithType(PHAssetCollectionTypeAlbum,
                                                                 PHAssetCollectionSubtypeAny, nullptr);
  ASSERT_EQ(albums->count(), 1u);
  EXPECT_EQ(appAlbumAssets().size(), 2u);
}

TEST_F(SaveJobRunTest, AnEmptyListStillCommitsMakesTheAlbumAndPostsBothNotifications) {
  open();
  std::vector<std::string> delayed;
  auto center = NotificationCenter::defaultCenter();
  auto token = center->addObserverForName(kDidSaveNewImageNotification, nullptr, DispatchQueue::main(),
                                          [&](const Notification& n) { delayed.push_back(n.name); });
  auto record = run(params({}, true));
  EXPECT_EQ(record->names, std::vector<std::string>{kDidSaveAssetsNotification});
  EXPECT_NE(appAlbum(), nullptr);
  clock.advanceRunningMain(0.5);
  EXPECT_EQ(delayed, std::vector<std::string>{kDidSaveNewImageNotification});
  center->removeObserver(token);
}

TEST_F(SaveJobRunTest, TheCopyOrOverwriteNotificationFollowsHalfASecondLaterOnTheMainQueue) {
  auto photos = threePhotos();
  for (bool copy : {true, false}) {
    SCOPED_TRACE(copy ? "copy" : "overwrite");
    std::vector<std::pair<std::string, bool>> seen;  // name, on the main thread
    std::vector<std::string> identifiers;            // the copies it names
    auto center = NotificationCenter::defaultCenter();
    std::vector<NotificationObserverToken> tokens;
    for (const char* name : {kDidSaveNewImageNotification, kDidOverwriteImageNotification}) {
      tokens.push_back(center->addObserverForName(name, nullptr, nullptr, [&](const Notification& n) {
        seen.emplace_back(n.name, RunLoop::isMainThread());
        if (const Value* ids = n.userInfo.find(kSavedLocalIdentifiersKey))
          for (const auto& id : ids->asArray()) identifiers.push_back(id.asString());
      }));
    }
    run(params({photos[0]}, copy));
    RunLoop::main().runOnce();
    clock.advanceRunningMain(0.49);
    EXPECT_TRUE(seen.empty());
    // A scripted user's wait lasts until the screens have heard of the job's end.
    EXPECT_TRUE(Operations::hasJobsRunning());
    clock.advanceRunningMain(0.01);
    EXPECT_FALSE(Operations::hasJobsRunning());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, copy ? kDidSaveNewImageNotification : kDidOverwriteImageNotification);
    EXPECT_TRUE(seen[0].second);
    if (copy) {
      ASSERT_EQ(identifiers.size(), 1u);
      auto made = PHAsset::fetchAssetsWithLocalIdentifiers(identifiers, nullptr);
      ASSERT_EQ(made->count(), 1u);
      EXPECT_NE(identifiers[0], photos[0]->localIdentifier());
      // The library keeps which photo the copy was made from.
      auto state = PHPhotoLibrary::sharedPhotoLibrary()->index().state();
      EXPECT_EQ(state->asset(identifiers[0])->sourceIdentifier, photos[0]->localIdentifier());
    } else {
      EXPECT_TRUE(identifiers.empty());
    }
    for (auto token : tokens) center->removeObserver(token);
  }
}

// An input request that brings nothing, answered on another thread.
class NoInputOperations : public Operations {
 protected:
  void requestContentEditingInput(const std::shared_ptr<PHAsset>&,
                                  const std::shared_ptr<PHContentEditingInputRequestOptions>&,
                                  ContentEditingInputHandler handler) override {
    DispatchQueue::global()->async([handler] { handler(nullptr, Value::Dictionary{}); });
  }
};

TEST_F(SaveJobRunTest, SkippedAssetsAreReportedWithReasonExtensionAndTheStoredSetting) {
  struct Case {
    const char* reason;
    bool copy;         // the job's mode
    bool copySetting;  // the stored "CopyAsset" setting the event reports
    std::function<void(const std::shared_ptr<PHAsset>&)> prepare;
    bool noInput = false;
  };
  auto replaceFile = [](const std::shared_ptr<PHAsset>& a, const Data& bytes) { writeFile(currentFile(a), bytes); };
  auto blockFolder = [](const std::string& path) {
    std::filesystem::remove_all(path);
    writeFile(path, Data{'x'});
  };
  std::vector<Case> cases = {
      {"requestImageDataForAsset nil", true, true,
       [this](const std::shared_ptr<PHAsset>& a) {
         ASSERT_TRUE(library->performChangesAndWait([a] { PHAssetChangeRequest::deleteAssets({a}); }));
       }},
      {"CGImageDestinationRef Null", true, false,
       [&](const std::shared_ptr<PHAsset>& a) {
         replaceFile(a, Data{'t', 'e', 'x', 't'});
       }},
      {"CGImageDestinationFinalize Fail", false, true,
       [&](const std::shared_ptr<PHAsset>& a) {
         replaceFile(a, Data{0xFF, 0xD8, 0xFF, 0xE0, 0, 0x10, 'J', 'F', 'I', 'F', 0, 1, 2, 3});
       }},
      {"Copy writeToURL Fail", true, true,
       [&](const std::shared_ptr<PHAsset>&) { blockFolder(Sandbox::temporaryPath()); }},
      {"New writeToURL Fail", false, false,
       [&](const std::shared_ptr<PHAsset>&) { blockFolder(library->index().stagingFolder()); }},
      {"requestContentEditingInput nil", false, false, [](const std::shared_ptr<PHAsset>&) {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    addFile("IMG_0001.jpg", cameraJpeg());
    addFile("IMG_0002.jpg", cameraJpeg());
    open();
    auto skipped = asset("IMG_0001.jpg");
    auto kept = asset("IMG_0002.jpg");
    c.prepare(skipped);
    UserDefaults::standardUserDefaults()->setBool(c.copySetting, "CopyAsset");
    std::shared_ptr<Operations> operations =
        c.noInput ? std::make_shared<NoInputOperations>() : std::make_shared<Operations>();
    // Where the failure blocks a shared place, the other asset fails the same way: only the first counts here.
    auto record = run(params({skipped, kept}, c.copy), operations);
    EXPECT_EQ(record->completions, 1);
    EXPECT_EQ(record->names, std::vector<std::string>{kDidSaveAssetsNotification});
    auto events = DEDIrerezeva::loggedEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].origin, "app");
    EXPECT_EQ(events[0].name, "photo_skipped");
    Value::Dictionary expected;
    expected.set("reason", c.reason);
    expected.set("extension", "jpg");
    expected.set("copy", c.copySetting ? "copy" : "overwrite");
    EXPECT_EQ(events[0].parameters.keys(), expected.keys());
    EXPECT_EQ(events[0].parameters, expected);
    bool sharedFailure = std::string(c.reason).find("writeToURL") != std::string::npos || c.noInput;
    EXPECT_EQ(events.size(), sharedFailure ? 2u : 1u);
    // Nothing is written for a skipped asset.
    for (const auto& a : appAlbumAssets()) EXPECT_NE(a->localIdentifier(), skipped->localIdentifier());
    if (!c.copy && events.size() == 1) { EXPECT_EQ(appAlbumAssets().size(), 1u); }

    removeLibrary();
    DEDIrerezeva::clearLoggedEvents();
    std::filesystem::remove_all(Sandbox::temporaryPath());
    std::filesystem::create_directories(Sandbox::temporaryPath());
  }
}

// A step that notes skips as it likes and saves only the second asset.
class TwoSkipsOperations : public Operations {
 protected:
  std::shared_ptr<PHAssetChangeRequestHolder> rewriteImageAsset(const std::shared_ptr<PHAsset>& asset,
                                                                const std::optional<Date>& date,
                                                                const std::shared_ptr<const MetadataSnapshot>& schema,
                                                                bool clearGps, bool copy) override {
    assetWasSkipped(asset, "first reason");
    if (fn(*asset) == "IMG_0001.jpg") {
      assetWasSkipped(asset, "second reason");
      return nullptr;
    }
    return Operations::rewriteImageAsset(asset, date, schema, clearGps, copy);
  }
};

TEST_F(SaveJobRunTest, AnAssetGivesAtMostOneSkipEventAndASavedAssetNone) {
  auto photos = threePhotos();
  auto record = run(params({photos[0], photos[1]}, true), std::make_shared<TwoSkipsOperations>());
  auto events = DEDIrerezeva::loggedEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].parameters["reason"].stringValue(), "first reason");
  EXPECT_EQ(appAlbumAssets().size(), 1u);
}

// A step that raises on the second asset.
class RaisingOperations : public Operations {
 protected:
  std::shared_ptr<PHAssetChangeRequestHolder> rewriteImageAsset(const std::shared_ptr<PHAsset>& asset,
                                                                const std::optional<Date>& date,
                                                                const std::shared_ptr<const MetadataSnapshot>& schema,
                                                                bool clearGps, bool copy) override {
    if (fn(*asset) == "IMG_0002.jpg") {
      assetWasSkipped(asset, "never reported");
      Exception::raise("NSInvalidArgumentException", "bad asset");
    }
    return Operations::rewriteImageAsset(asset, date, schema, clearGps, copy);
  }
};

TEST_F(SaveJobRunTest, AnExceptionEndsTheRunWithItsNameAndReasonLoggedAndTheCompletionCalled) {
  auto photos = threePhotos();
  SystemLog::Capture log;
  auto observer = std::make_shared<CountingObserver>();
  library->registerChangeObserver(observer);
  auto record = run(params(photos, true), std::make_shared<RaisingOperations>());
  EXPECT_EQ(record->completions, 1);
  EXPECT_TRUE(record->names.empty());
  EXPECT_TRUE(log.contains("Exception in saveAssetsWithParams"));
  EXPECT_TRUE(log.contains("Name: NSInvalidArgumentException"));
  EXPECT_TRUE(log.contains("Reason: bad asset"));
  EXPECT_EQ(observer->changes.load(), 0);
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 3u);
  EXPECT_TRUE(DEDIrerezeva::loggedEvents().empty());
  EXPECT_TRUE(temporaryCopies().empty()) << "the first asset's copy is removed";
}

// The job reads the copy taken when the parameters were filled, whatever happens to the object later.
TEST_F(SaveJobRunTest, TheJobReadsTheSchemaAsItWasWhenTheUserConfirmed) {
  addFile("IMG_0001.jpg", cameraJpeg());
  open();
  MetadataObject::registerClass();
  auto object = std::make_shared<MetadataObject>(MetadataObjectModel::entity());
  object->setValue("Confirmed", "tiff_make");
  object->setValue(true, "tiff_make_selected");
  auto p = params({asset("IMG_0001.jpg")}, true);
  p->setMetadataObject(object);
  object->setValue("Changed later", "tiff_make");
  object->setValue(false, "tiff_make_selected");
  object.reset();
  run(p);
  auto album = appAlbumAssets();
  ASSERT_EQ(album.size(), 1u);
  EXPECT_EQ(exiftool(currentFile(album[0]))["IFD0:Make"].stringValue(), "Confirmed");
  EXPECT_EQ(p->metadataObject()->valueForKey("tiff_make").stringValue(), "Confirmed");
}

TEST_F(SaveJobRunTest, CategoryHelpers) {
  auto photos = threePhotos();
  EXPECT_TRUE(assetsForLocalIdentifiers({}).empty());
  auto found = assetsForLocalIdentifiers({photos[2]->localIdentifier(), "unknown", photos[0]->localIdentifier()});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(isImage(*found[0]));
  EXPECT_EQ(fn(*photos[0]), "IMG_0001.jpg");
  EXPECT_EQ(originalFilenameExtention(*photos[0]), "jpg");
  EXPECT_TRUE(pkassetsPickerIsPhoto(*photos[0]));
  EXPECT_FALSE(pkassetsPickerIsVideo(*photos[0]));
}

}  // namespace

// A change the library refuses leaves no staged render behind in the library's folder.
TEST_F(SaveJobRunTest, AFailedOverwriteLeavesNoStagedRenderBehind) {
  addFile("IMG_1.jpg", cameraJpeg());
  open();
  auto a = asset("IMG_1.jpg");
  ASSERT_NE(a, nullptr);
  // The library cannot store renders when its renders folder is a file.
  std::string renders = library->index().rendersFolder();
  std::filesystem::remove_all(renders);
  writeFile(renders, Data{'x'});
  auto p = params({a}, false);
  p->setDate(Date::dateWithTimeIntervalSince1970(1600000000));
  run(p);
  EXPECT_NE(refetch(a)->creationDate(), std::optional<Date>(Date::dateWithTimeIntervalSince1970(1600000000)));
  std::string staging = library->index().stagingFolder();
  EXPECT_TRUE(FileManager::defaultManager()->contentsOfDirectoryAtPath(staging).empty());
}
