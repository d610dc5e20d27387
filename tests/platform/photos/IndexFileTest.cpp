// The index file read by the sqlite3 tool: what a change saves is there, text stored as given.
#include <gtest/gtest.h>

#include <cstdio>

#include "PhotosTestSupport.h"
#include "platform/photos/PHAsset.h"
#include "platform/photos/PHAssetChangeRequest.h"
#include "platform/photos/PHAssetCollectionChangeRequest.h"
#include "platform/photos/PHObjectPlaceholder.h"
#include "platform/photos/PhotoLibraryIndex.h"
#include "tests/support/CommandOutput.h"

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

}  // namespace
