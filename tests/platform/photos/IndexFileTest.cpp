// The index file read by the sqlite3 tool: what a change saves is there, text stored as given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "PhotosTestSupport.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHObjectPlaceholder.h"
#include "platform/photos/PhotoLibraryIndex.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/SQLiteFileImageSource.h"

namespace {

class IndexFileTest : public PhotosTest {};

TEST_F(IndexFileTest, SavedAssetsAndAlbumsReadBackWithAnIndependentReader) {
  if (!toolInstalled("sqlite3")) GTEST_SKIP() << "sqlite3 is not installed";
  writeFile(file("one.jpg"), cameraJpeg("2020:01:01 00:00:00", 12.5, -3.25));
  auto library = open();
  auto asset = PHAsset::fetchAssetsWithOptions(nullptr)->firstObject();
  // A title that would break SQL spliced into text.
  const std::string title = "Bob's album\"); DROP TABLE assets; --";
  ASSERT_TRUE(change(library, [&] {
    PHAssetChangeRequest::changeRequestForAsset(asset)->setFavorite(true);
    PHAssetCollectionChangeRequest::creationRequestForAssetCollectionWithTitle(title)->addAssets(
        std::vector<std::shared_ptr<PHAsset>>{asset});
  }));
  std::string database = PathUtil::appendingPathComponent(library->index().dataFolder(), "index.sqlite");
  EXPECT_EQ(sqliteOutput(database, "SELECT local_identifier, path, favorite, latitude, longitude FROM assets"),
            asset->localIdentifier() + "|one.jpg|1|12.5|-3.25\n");
  EXPECT_EQ(sqliteOutput(database, "SELECT title FROM albums"), title + "\n");
  EXPECT_EQ(sqliteOutput(database, "SELECT count(*) FROM album_assets"), "1\n");
}

std::string indexFileOf(const PhotoLibraryIndex& index) {
  return PathUtil::appendingPathComponent(index.dataFolder(), "index.sqlite");
}

// A missing index is written from an image of what making its tables by SQL writes, checked here
// against such a file. An image that a loss of power kept from the disk before its first commit
// (its blocks read as zeros) is written again; an index committed into is the index's own.
TEST_F(IndexFileTest, NewIndexIsWrittenFromAnImageOfWhatSQLMakes) {
  Error error;
  std::string bySQLFolder = PathUtil::appendingPathComponent(sandbox.path(), "BySQL");
  std::filesystem::create_directories(bySQLFolder);
  PhotoLibraryIndex::setMakesNewFilesFromImage(false);
  auto index = PhotoLibraryIndex::open(bySQLFolder, &error);
  PhotoLibraryIndex::setMakesNewFilesFromImage(true);
  ASSERT_TRUE(index) << error.description();
  std::string bySQLPath = indexFileOf(*index);
  index.reset();
  Data made = readFile(bySQLPath);
  ASSERT_TRUE(writeSQLiteFileImageSourceWhenAsked(
      made, "// A new photo library index as opening a missing one makes it by SQL. Written by the photos tests\n"
            "// (IndexFileTest.cpp, NewIndexIsWrittenFromAnImageOfWhatSQLMakes), which check it against such a\n"
            "// file: CORV_WRITE_DATABASE_IMAGE=<this file> has them write it again after the tables changed.\n"));

  index = PhotoLibraryIndex::open(folder, &error);
  ASSERT_TRUE(index) << error.description();
  std::string path = indexFileOf(*index);
  index.reset();
  Data image = readFile(path);
  // The header names the release of SQLite that last wrote the file (bytes 96 to 99).
  ASSERT_EQ(image.size(), made.size());
  Data expected = image;
  std::copy(made.begin() + 96, made.begin() + 100, expected.begin() + 96);
  EXPECT_TRUE(expected == made) << "The tables or SQLite's file layout changed: run this test with "
                                   "CORV_WRITE_DATABASE_IMAGE=<source>/platform/photos/PhotoLibraryIndexFileImage.inc "
                                   "and build again";

  for (size_t lostFrom : {size_t{0}, size_t{4096}}) {
    Data lost = image;
    std::fill(lost.begin() + static_cast<ptrdiff_t>(lostFrom), lost.end(), 0);
    writeFile(path, lost);
    index = PhotoLibraryIndex::open(folder, &error);
    ASSERT_TRUE(index) << "blocks lost from " << lostFrom << ": " << error.description();
    index.reset();
    EXPECT_TRUE(readFile(path) == image) << "blocks lost from " << lostFrom;
  }

  writeFile(file("one.jpg"), cameraJpeg("2020:01:01 00:00:00", 1, 2));
  index = PhotoLibraryIndex::open(folder, &error);
  ASSERT_TRUE(index) << error.description();
  ASSERT_EQ(index->state()->assets.size(), 1u);
  std::string id = index->state()->assets[0].localIdentifier;
  index.reset();
  index = PhotoLibraryIndex::open(folder, &error);
  ASSERT_TRUE(index) << error.description();
  ASSERT_EQ(index->state()->assets.size(), 1u);
  EXPECT_EQ(index->state()->assets[0].localIdentifier, id);
}

}  // namespace
