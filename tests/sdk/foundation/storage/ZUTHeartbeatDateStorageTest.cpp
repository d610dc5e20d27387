// Tests of both heartbeat date stores: empty and damaged state, separate tags, non-date entries.
#include "sdk/foundation/storage/ZUTHeartbeatDateStorage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/foundation/storage/ZUTHeartbeatDateStorageUserDefaults.h"
#include "sdk/foundation/storage/ZUTSecureCoding.h"
#include "tests/support/TemporarySandbox.h"

namespace {

// Tests two stores that map a tag to a date, one backed by an archive file and one by a single
// user defaults key. Both hold their tags in one dictionary, so writing one tag has to keep the
// others, and content of the wrong kind reads as no date instead of failing. The tests change the
// file or the stored object behind the store's back and go on using the same store, so reads have
// to reflect the backing data as it is now.
class ZUTHeartbeatDateStorageTest : public ::testing::Test {
 protected:
  // Has to name the same folder the file store uses, since the existence checks and remove_all
  // work on it.
  std::string folder() const { return Sandbox::applicationSupportPath() + "/Zoderi/ZDRApp"; }
  // Binary mode keeps the bytes unchanged. Opening replaces the old content, and the temporary
  // stream closes at the end of the statement, so the next read sees the whole file.
  void writeFile(const std::string& path, const Data& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }

  TemporarySandbox sandbox_;
};

}  // namespace

TEST_F(ZUTHeartbeatDateStorageTest, FileStoreStartsEmptyAndItsFirstWriteMakesFolderAndFile) {
  auto storage = ZUTHeartbeatDateStorage::initWithFileName("heartbeats");
  ASSERT_TRUE(storage);
  EXPECT_FALSE(storage->heartbeatDateForTag("daily"));
  EXPECT_TRUE(std::filesystem::is_directory(folder()));
  // Reading a missing tag must not create the file; only a write does.
  EXPECT_FALSE(std::filesystem::exists(folder() + "/heartbeats"));

  std::filesystem::remove_all(folder());  // gone since the path was computed
  // The write has to recreate the folder itself, because the path worked out earlier no longer
  // exists.
  EXPECT_TRUE(storage->setHearbeatDate(Date(1000), "daily"));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder() + "/heartbeats"));
  EXPECT_TRUE(storage->setHearbeatDate(Date(2000), "weekly"));

  // Another store of the same file sees both tags.
  auto other = ZUTHeartbeatDateStorage::initWithFileName("heartbeats");
  EXPECT_EQ(other->heartbeatDateForTag("daily"), Date(1000));
  EXPECT_EQ(other->heartbeatDateForTag("weekly"), Date(2000));
  // Written through the second store and read through the first, which wrote 1000 itself: getting
  // 3000 shows that it returns no remembered copy.
  EXPECT_TRUE(other->setHearbeatDate(Date(3000), "daily"));
  EXPECT_EQ(storage->heartbeatDateForTag("daily"), Date(3000));
  EXPECT_EQ(storage->heartbeatDateForTag("weekly"), Date(2000));
}

TEST_F(ZUTHeartbeatDateStorageTest, FileNamesMustBePlainNames) {
  // A refused name gives an empty result rather than an exception. Separators are refused because
  // they could lead out of the store's folder.
  EXPECT_FALSE(ZUTHeartbeatDateStorage::initWithFileName(""));
  EXPECT_FALSE(ZUTHeartbeatDateStorage::initWithFileName("../outside"));
  EXPECT_FALSE(ZUTHeartbeatDateStorage::initWithFileName("a/b"));
}

TEST_F(ZUTHeartbeatDateStorageTest, UnreadableFilesAndEntriesThatAreNotDatesReadAsNothing) {
  auto storage = ZUTHeartbeatDateStorage::initWithFileName("heartbeats");
  std::string path = storage->fileURL();

  // Four bytes that are no archive: the read finds nothing, and the next write starts over with a
  // fresh dictionary.
  writeFile(path, Data{'j', 'u', 'n', 'k'});
  EXPECT_FALSE(storage->heartbeatDateForTag("daily"));
  EXPECT_TRUE(storage->setHearbeatDate(Date(5), "daily"));  // replaces the damaged file
  EXPECT_EQ(storage->heartbeatDateForTag("daily"), Date(5));

  // A well-formed archive with one wrong entry. Entries are judged singly, so "daily" reads as
  // nothing while "weekly" still gives Date(9).
  auto mixed = ZUTSecureCoding::archivedDataWithRootObject(
      Value(Value::Dictionary{{"daily", Value("yesterday")}, {"weekly", Value(Date(9))}}));
  writeFile(path, *mixed);
  EXPECT_FALSE(storage->heartbeatDateForTag("daily"));
  EXPECT_EQ(storage->heartbeatDateForTag("weekly"), Date(9));

  // An archive holding a class outside dictionary, date and string reads as an empty map.
  auto numbers = ZUTSecureCoding::archivedDataWithRootObject(
      Value(Value::Dictionary{{"weekly", Value(Date(9))}, {"count", Value(3)}}));
  writeFile(path, *numbers);
  // Unlike the mixed file above, the number costs the valid "weekly" entry too, because the
  // archive is refused as a whole.
  EXPECT_FALSE(storage->heartbeatDateForTag("weekly"));
}

TEST_F(ZUTHeartbeatDateStorageTest, UserDefaultsStoreKeepsTagsApartUnderOneKey) {
  auto defaults = std::make_shared<UserDefaults>("heartbeat-suite");
  ZUTHeartbeatDateStorageUserDefaults storage(defaults, "heartbeats");
  EXPECT_FALSE(storage.heartbeatDateForTag("daily"));
  EXPECT_TRUE(storage.setHearbeatDate(Date(100), "daily"));
  EXPECT_TRUE(storage.setHearbeatDate(Date(200), "weekly"));
  EXPECT_EQ(storage.heartbeatDateForTag("daily"), Date(100));
  EXPECT_EQ(storage.heartbeatDateForTag("weekly"), Date(200));
  EXPECT_EQ(defaults->objectForKey("heartbeats"),
            Value(Value::Dictionary{{"daily", Value(Date(100))}, {"weekly", Value(Date(200))}}));

  defaults->setObject(Value(Value::Dictionary{{"daily", Value("not a date")}}), "heartbeats");
  EXPECT_FALSE(storage.heartbeatDateForTag("daily"));
  defaults->setObject(Value("not a dictionary"), "heartbeats");
  EXPECT_FALSE(storage.heartbeatDateForTag("daily"));
  // The write replaces the string with a new dictionary, so a wrong object under the key does not
  // block the store for good.
  EXPECT_TRUE(storage.setHearbeatDate(Date(300), "daily"));
  EXPECT_EQ(storage.heartbeatDateForTag("daily"), Date(300));
}
