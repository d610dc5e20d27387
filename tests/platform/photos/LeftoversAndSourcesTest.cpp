// What the library keeps for a run that comes after: the source of a copy (also in an index
// written before copies kept it), the clean-up of what a run that ended during a change left, and
// whether a change is still on its way to the observers.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>
#include <thread>

#include "PhotosTestSupport.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCreationRequest.h"
#include "platform/photos/PHAssetResourceCreationOptions.h"
#include "platform/photos/PHObjectPlaceholder.h"
#include "platform/photos/PHPhotoLibraryChangeObserver.h"
#include "platform/photos/PhotoLibraryIndex.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/TestWait.h"

namespace {

class LeftoversAndSourcesTest : public PhotosTest {
 protected:
  // A copy of the library's one photo, made from a file outside, as the save job makes it.
  std::string copyOf(const std::shared_ptr<PHPhotoLibrary>& library, const std::string& sourceID) {
    std::string file = outside("818860440.533617public.jpeg", cameraJpeg("2021:03:01 10:00:00", 1, 2, 200));
    std::string made;
    EXPECT_TRUE(change(library, [&] {
      auto request = PHAssetCreationRequest::creationRequestForAsset();
      request->addResourceWithType(PHAssetResourceTypePhoto, file, nullptr);
      request->setSourceAssetLocalIdentifier(sourceID);
      made = request->placeholderForCreatedAsset()->localIdentifier();
    }));
    return made;
  }
  std::string database(const std::shared_ptr<PHPhotoLibrary>& library) {
    return PathUtil::appendingPathComponent(library->index().dataFolder(), "index.sqlite");
  }
};

TEST_F(LeftoversAndSourcesTest, ACopyKeepsItsSourceAlsoInAnIndexWrittenBeforeCopiesKeptIt) {
  if (!toolInstalled("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
  writeFile(file("one.jpg"), cameraJpeg("2020:01:01 00:00:00", 12.5, -3.25));
  auto library = open();
  std::string source = PHAsset::fetchAssetsWithOptions(nullptr)->firstObject()->localIdentifier();
  std::string copy = copyOf(library, source);
  std::string db = database(library);
  EXPECT_EQ(sqliteOutput(db, "SELECT local_identifier, source_identifier FROM assets WHERE in_data_folder = 1"),
            copy + "|" + source + "\n");
  PHPhotoLibrary::closeSharedLibrary();
  library = open();
  EXPECT_EQ(library->index().state()->asset(copy)->sourceIdentifier, source);
  EXPECT_EQ(library->index().state()->asset(source)->sourceIdentifier, "");

  // An index without the column (as earlier versions wrote it) opens with every asset kept and
  // no sources, and keeps the sources of copies made from then on.
  PHPhotoLibrary::closeSharedLibrary();
  ASSERT_EQ(sqliteOutput(db, "ALTER TABLE assets DROP COLUMN source_identifier", false), "");
  library = open();
  ASSERT_NE(library, nullptr);
  EXPECT_EQ(library->index().state()->assets.size(), 2u);
  EXPECT_EQ(library->index().state()->asset(copy)->sourceIdentifier, "");
  std::string second = copyOf(library, copy);
  PHPhotoLibrary::closeSharedLibrary();
  library = open();
  EXPECT_EQ(library->index().state()->asset(second)->sourceIdentifier, copy);
}

TEST_F(LeftoversAndSourcesTest, LeftoversOfAChangeThatNeverEndedGoAndWhatTheLibraryHoldsStays) {
  writeFile(file("one.jpg"), cameraJpeg("2020:01:01 00:00:00", 12.5, -3.25));
  auto library = open();
  std::string copy = copyOf(library, PHAsset::fetchAssetsWithOptions(nullptr)->firstObject()->localIdentifier());
  const std::string held = library->index().originalPath(*library->index().state()->asset(copy));
  const std::string staging = library->index().stagingFolder(), originals = library->index().originalsFolder(),
                    renders = library->index().rendersFolder();
  // What a run that ended during a change left, found by the next run's open.
  PHPhotoLibrary::closeSharedLibrary();
  writeFile(PathUtil::appendingPathComponent(staging, "render.JPG"), plainPng());
  writeFile(PathUtil::appendingPathComponent(originals, "6F1C-never-indexed.jpg"), plainPng());
  writeFile(PathUtil::appendingPathComponent(renders, "6F1D-never-indexed.jpg"), plainPng());
  library = open();
  std::string before = fingerprint(held);
  EXPECT_EQ(library->index().removeLeftoverFiles(), 3u);
  auto files = FileManager::defaultManager();
  EXPECT_TRUE(files->contentsOfDirectoryAtPath(staging).empty());
  EXPECT_EQ(files->contentsOfDirectoryAtPath(originals), std::vector<std::string>{PathUtil::lastPathComponent(held)});
  EXPECT_TRUE(files->contentsOfDirectoryAtPath(renders).empty());
  EXPECT_EQ(fingerprint(held), before);
  EXPECT_EQ(library->index().removeLeftoverFiles(), 0u);

  // A folder that was not there at the open holds only what this run put there since.
  PHPhotoLibrary::closeSharedLibrary();
  ASSERT_TRUE(files->removeItemAtPath(staging));
  library = open();
  writeFile(PathUtil::appendingPathComponent(staging, "this-run.JPG"), plainPng());
  EXPECT_EQ(library->index().removeLeftoverFiles(), 0u);
  EXPECT_EQ(files->contentsOfDirectoryAtPath(staging), std::vector<std::string>{"this-run.JPG"});
}

// An observer that holds the library's thread until the test lets it go.
class HeldObserver : public PHPhotoLibraryChangeObserver {
 public:
  void photoLibraryDidChange(const std::shared_ptr<PHChange>&) override {
    told.set_value();
    // Held, within the bound, even when the test fails before it lets the thread go.
    release.get_future().wait_for(kTestWait);
  }
  std::promise<void> told, release;
};

TEST_F(LeftoversAndSourcesTest, AChangeIsInProgressUntilItsObserversAreTold) {
  writeFile(file("one.jpg"), cameraJpeg("2020:01:01 00:00:00", 12.5, -3.25));
  auto library = open();
  auto observer = std::make_shared<HeldObserver>();
  library->registerChangeObserver(observer);
  EXPECT_FALSE(library->hasChangesInProgress());
  auto saved = std::make_shared<std::promise<bool>>();
  auto asset = PHAsset::fetchAssetsWithOptions(nullptr)->firstObject();
  auto savedAnswer = saved->get_future();
  library->performChanges([asset] { PHAssetChangeRequest::changeRequestForAsset(asset)->setFavorite(true); },
                          [saved](bool ok, const std::shared_ptr<Error>&) { saved->set_value(ok); });
  EXPECT_TRUE(library->hasChangesInProgress());
  ASSERT_TRUE(waitFor(savedAnswer, "the change's completion"));
  EXPECT_TRUE(savedAnswer.get());
  auto told = observer->told.get_future();
  ASSERT_TRUE(waitFor(told, "the observer's word of the change"));
  EXPECT_TRUE(library->hasChangesInProgress()) << "saved, but the observers are not all told";
  observer->release.set_value();
  // The library's thread ends the change right after the observer returns, however late it runs
  // on a loaded machine.
  EXPECT_TRUE(pollUntil([&] { return !library->hasChangesInProgress(); })) << "the change to end";
  library->unregisterChangeObserver(observer);
}

}  // namespace

namespace {

TEST_F(LeftoversAndSourcesTest, WhatTheApplicationMakesUnderLimitedAccessJoinsWhatItMaySee) {
  writeFile(file("one.jpg"), cameraJpeg("2020:01:01 00:00:00", 12.5, -3.25));
  writeFile(file("two.jpg"), cameraJpeg("2020:01:02 00:00:00", 1, 1));
  auto library = open();
  std::string one;
  for (const auto& a : PHAsset::fetchAssetsWithOptions(nullptr)->objects())
    if (a->valueForKey("filename").stringValue() == "one.jpg") one = a->localIdentifier();
  PHPhotoLibrary::setAuthorizationStatus(PHAuthorizationStatusLimited);
  PHPhotoLibrary::setLimitedSelection({one});
  std::string copy = copyOf(library, one);
  EXPECT_EQ(PHPhotoLibrary::limitedSelection(), (std::vector<std::string>{one, copy}));
  EXPECT_EQ(PHAsset::fetchAssetsWithOptions(nullptr)->count(), 2u);  // one.jpg and its copy, not two.jpg
}

}  // namespace
