// Files whose sync waits for the end of the process: each is synced once however often it was
// rewritten, a removed one is skipped, and the contents are in place at once.
#include "platform/foundation/PendingFileSyncs.h"

#include <gtest/gtest.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/PropertyListSerialization.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/TemporarySandbox.h"

namespace {

TEST(PendingFileSyncsTest, RewritesOfOneFileWaitForOneSync) {
  TemporarySandbox sandbox;
  PendingFileSyncs::synchronizeAll();
  std::string kept = PathUtil::appendingPathComponent(sandbox.path(), "kept.plist");
  std::string removed = PathUtil::appendingPathComponent(sandbox.path(), "removed.plist");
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

}  // namespace
