// Files whose sync waits for the end of the process: each is synced once however often it was
// rewritten, a removed one is skipped, a file that the process made owes nothing, and the contents
// are in place at once.
#include "platform/foundation/PendingFileSyncs.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TemporarySandbox.h"

namespace {

size_t openDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// A file that was there before the writes under test (written in place, without a sync).
void existsBefore(const std::string& path) { ASSERT_TRUE(FileManager::writeData(Data{0}, path, false)); }

TEST(PendingFileSyncsTest, RewritesOfOneFileWaitForOneSync) {
  TemporarySandbox sandbox;
  PendingFileSyncs::synchronizeAll();
  std::string kept = PathUtil::appendingPathComponent(sandbox.path(), "kept.plist");
  std::string removed = PathUtil::appendingPathComponent(sandbox.path(), "removed.plist");
  existsBefore(kept);
  existsBefore(removed);
  for (uint8_t round = 0; round < 5; ++round) {
    ASSERT_TRUE(FileManager::writeData(Data{round}, kept, DataWritingAtomic | DataWritingSyncAtExit));
    // Readers see each version as soon as the write returns.
    EXPECT_EQ(FileManager::readData(kept), Data{round});
  }
  ASSERT_TRUE(FileManager::writeData(Data{7}, removed, DataWritingAtomic | DataWritingSyncAtExit));
  EXPECT_EQ(PendingFileSyncs::pendingCount(), 2u);
  ASSERT_TRUE(FileManager().removeItemAtPath(removed));
  EXPECT_EQ(PendingFileSyncs::synchronizeAll(), 1u);
  EXPECT_EQ(PendingFileSyncs::pendingCount(), 0u);
  EXPECT_EQ(PendingFileSyncs::synchronizeAll(), 0u);
  // Without the option a write is durable when it returns and waits for nothing.
  ASSERT_TRUE(FileManager::writeData(Data{1}, kept, DataWritingAtomic));
  EXPECT_EQ(PendingFileSyncs::pendingCount(), 0u);
}

TEST(PendingFileSyncsTest, ABurstOfPreferenceChangesWaitsForOneSync) {
  TemporarySandbox sandbox;
  PendingFileSyncs::synchronizeAll();
  auto defaults = UserDefaults::withSuiteName("burst");
  ASSERT_TRUE(defaults);
  // The suite's file, made by an earlier process.
  defaults->setObject(Value(int64_t{0}), "key0");
  PendingFileSyncs::synchronizeAll();
  for (int i = 0; i < 10; ++i) defaults->setObject(Value(static_cast<int64_t>(i)), "key" + std::to_string(i));
  EXPECT_EQ(PendingFileSyncs::pendingCount(), 1u);
  EXPECT_EQ(PendingFileSyncs::synchronizeAll(), 1u);
  // The file holds every value.
  auto bytes = FileManager::readData(PathUtil::appendingPathComponent(Sandbox::preferencesPath(), "burst.plist"));
  ASSERT_TRUE(bytes);
  auto plist = PropertyListSerialization::propertyListWithData(*bytes);
  ASSERT_TRUE(plist && plist->isDictionary());
  EXPECT_EQ(plist->asDictionary().size(), 10u);
}

// Each waiting file keeps a descriptor of its last version, up to a bound, and the sync at the end
// releases them all; files past the bound are synced by their paths all the same.
TEST(PendingFileSyncsTest, KeptDescriptorsAreBoundedAndReleased) {
  TemporarySandbox sandbox;
  PendingFileSyncs::synchronizeAll();
  const size_t before = openDescriptors();
  std::string first = PathUtil::appendingPathComponent(sandbox.path(), "file0");
  for (int i = 0; i < 100; ++i)
    existsBefore(PathUtil::appendingPathComponent(sandbox.path(), "file" + std::to_string(i)));
  for (uint8_t round = 0; round < 3; ++round)
    ASSERT_TRUE(FileManager::writeData(Data{round}, first, DataWritingAtomic | DataWritingSyncAtExit));
  EXPECT_EQ(openDescriptors(), before + 1);  // a rewrite's earlier version is let go
  for (int i = 1; i < 100; ++i) {
    std::string path = PathUtil::appendingPathComponent(sandbox.path(), "file" + std::to_string(i));
    ASSERT_TRUE(FileManager::writeData(Data{1}, path, DataWritingAtomic | DataWritingSyncAtExit));
  }
  EXPECT_GT(openDescriptors(), before + 1);
  EXPECT_LE(openDescriptors(), before + 64);
  EXPECT_EQ(PendingFileSyncs::synchronizeAll(), 100u);
  EXPECT_EQ(openDescriptors(), before);
}

// A file replaced or removed after its write is looked up by its path at the end, as before: what
// another write or a move put there is synced, and a removed file is skipped.
TEST(PendingFileSyncsTest, FilesReplacedSinceTheirWriteAreSyncedByPath) {
  TemporarySandbox sandbox;
  PendingFileSyncs::synchronizeAll();
  const size_t before = openDescriptors();
  auto at = [&](const char* name) { return PathUtil::appendingPathComponent(sandbox.path(), name); };
  for (const char* name : {"moved-over", "rewritten", "removed", "kept"}) {
    existsBefore(at(name));
    ASSERT_TRUE(FileManager::writeData(Data{1}, at(name), DataWritingAtomic | DataWritingSyncAtExit));
  }
  ASSERT_TRUE(FileManager::writeData(Data{2}, at("source"), false));
  ASSERT_TRUE(FileManager().removeItemAtPath(at("moved-over")));
  ASSERT_TRUE(FileManager().moveItemAtPath(at("source"), at("moved-over")));
  ASSERT_TRUE(FileManager::writeData(Data{2}, at("rewritten"), DataWritingAtomic));
  ASSERT_TRUE(FileManager().removeItemAtPath(at("removed")));
  EXPECT_EQ(PendingFileSyncs::synchronizeAll(), 3u);
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_EQ(FileManager::readData(at("moved-over")), Data{2});
}

// A file that this process's write made owes the disk nothing, nor do its rewrites: a power cut
// leaves it missing, empty or whole, as its readers meet it on a fresh home. A file that was there
// before is synced at the end. The process's end forgets what it made.
TEST(PendingFileSyncsTest, FilesThisProcessMadeOweNoSync) {
  TemporarySandbox sandbox;
  PendingFileSyncs::synchronizeAll();
  auto at = [&](const char* name) { return PathUtil::appendingPathComponent(sandbox.path(), name); };
  const unsigned atExit = DataWritingAtomic | DataWritingSyncAtExit;
  ASSERT_TRUE(FileManager::writeData(Data{1}, at("made"), atExit));
  ASSERT_TRUE(FileManager::writeData(Data{2}, at("made"), atExit | DataWritingFileProtectionComplete));
  EXPECT_EQ(PendingFileSyncs::pendingCount(), 0u);
  EXPECT_EQ(FileManager::readData(at("made")), Data{2});
  existsBefore(at("older"));
  ASSERT_TRUE(FileManager::writeData(Data{1}, at("older"), atExit));
  EXPECT_EQ(PendingFileSyncs::pendingCount(), 1u);
  EXPECT_EQ(PendingFileSyncs::synchronizeAll(), 1u);
  ASSERT_TRUE(FileManager::writeData(Data{3}, at("made"), atExit));
  EXPECT_EQ(PendingFileSyncs::pendingCount(), 1u);
  EXPECT_EQ(PendingFileSyncs::synchronizeAll(), 1u);
}

}  // namespace
