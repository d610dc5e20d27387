// Tests of heartbeat storage: the file and its folder, one live storage per id, empty and damaged
// files, and write failures seen by exchange but not by updates.
#include "sdk/core/heartbeat/HeartbeatStorage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PathUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "sdk/core/heartbeat/FileStorage.h"
#include "sdk/core/heartbeat/UserDefaultsStorage.h"
#include "tests/sdk/core/heartbeat/HeartbeatTestSupport.h"
#include "tests/support/TemporarySandbox.h"

namespace {

const Date kStorageDay1 = Date(1700006400);  // 2023-11-15T00:00:00Z

// gtest builds a new fixture for each test, so each one starts with its own sandbox. The paths
// below are worked out on each call from the sandbox in force, not stored.
class HeartbeatStorageTest : public ::testing::Test {
 protected:
  // Must name the same folder as the storage does: some tests plant files here for the storage to
  // find, others read back what it wrote.
  std::string folder() const {
    return PathUtil::appendingPathComponent(Sandbox::applicationSupportPath(), "zoderi-heartbeat-storage");
  }
  std::string filePath(const std::string& name) const { return PathUtil::appendingPathComponent(folder(), name); }
  // The marker keeps a file that is not there apart from an empty one; NoBundleLeavesAnEmptyFile
  // depends on that difference.
  std::string fileText(const std::string& name) const {
    auto data = FileManager::readData(filePath(name));
    return data ? DataUtil::toString(*data) : std::string("<missing>");
  }

  // Holds exactly one heartbeat, so the agent at elements().at(0) tells which update a bundle came
  // from.
  static HeartbeatsBundle oneHeartbeat(const std::string& agent) {
    HeartbeatsBundle bundle(30);
    bundle.append(Heartbeat(agent, kStorageDay1, {TimePeriod::daily}));
    return bundle;
  }

  // Outlives the locals of a test body, so the storages a test holds there are released before the
  // sandbox goes.
  TemporarySandbox sandbox_;
};

}  // namespace

TEST_F(HeartbeatStorageTest, TheFirstUpdateMakesTheFolderAndTheFileNamedAfterTheId) {
  auto storage = HeartbeatStorage::instance("1:123:ios:abc");
  EXPECT_EQ(storage->queue()->label(), "com.heartbeat.storage.1:123:ios:abc");
  std::vector<bool> received;
  storage->updateAsync([&](std::optional<HeartbeatsBundle> stored) {
    received.push_back(stored.has_value());
    return std::optional<HeartbeatsBundle>(oneHeartbeat("first"));
  });
  // An empty step used as a barrier: it waits behind the update queued above, whose handler writes
  // to a local by reference. Without it the checks below could run before the handler and the
  // write.
  storage->queue()->sync([] {});
  // One entry means the handler ran once; false means it was given no bundle, as no file existed
  // yet.
  EXPECT_EQ(received, std::vector<bool>{false});
  // The whole listing is compared, so a leftover temporary file would fail too. The colons of the
  // id become underscores in the file name, while the queue label above keeps them.
  EXPECT_EQ(FileManager::defaultManager()->contentsOfDirectoryAtPath(folder()),
            std::vector<std::string>{"heartbeats-1_123_ios_abc"});
  EXPECT_NE(fileText("heartbeats-1_123_ios_abc").find(R"("agent":"first")"), std::string::npos);

  // Ids cannot lead the file outside the folder.
  EXPECT_EQ(FileStorage::fileName("../../x:y"), "heartbeats-.._.._x_y");
}

TEST_F(HeartbeatStorageTest, OneLiveStoragePerIdAndANewOneReadsTheSameFile) {
  auto first = HeartbeatStorage::instance("app:one");
  EXPECT_EQ(HeartbeatStorage::instance("app:one"), first);
  EXPECT_NE(HeartbeatStorage::instance("app:two"), first);
  first->updateSync([](auto) { return std::optional<HeartbeatsBundle>(oneHeartbeat("kept")); });
  // A weak reference to the queue shows whether the storage really died. If the registry held
  // storages strongly, the queue would survive the reset and the second half would test the old
  // object, not a reading of the file.
  std::weak_ptr<DispatchQueue> oldQueue = first->queue();
  first.reset();
  EXPECT_TRUE(oldQueue.expired());

  auto second = HeartbeatStorage::instance("app:one");
  std::optional<HeartbeatsBundle> seen;
  second->updateSync([&](std::optional<HeartbeatsBundle> stored) {
    seen = stored;
    // Handing back what was received leaves the stored bundle as it is, which makes an update
    // usable as a plain read.
    return stored;
  });
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->buffer().elements().at(0).agent, "kept");
}

TEST_F(HeartbeatStorageTest, ADyingStorageDoesNotUnregisterALiveOneOfTheSameId) {
  auto live = HeartbeatStorage::instance("app:race");
  // A storage of the same id that is not the registered one (as one destroyed while a new one is
  // being registered) must leave the live entry alone.
  std::make_shared<HeartbeatStorage>("app:race", std::make_shared<MemoryStorage>()).reset();
  // If a dying storage removed the entry by id alone, this call would build a second storage and
  // the pointers would differ.
  EXPECT_EQ(HeartbeatStorage::instance("app:race"), live);
}

TEST_F(HeartbeatStorageTest, EmptyAndDamagedFilesReadAsNoBundleAndAreReplaced) {
  // The first three are not JSON at all. The other three parse but do not make a bundle: for
  // example, one has no lastAddedHeartbeatDates and one has a number as its agent.
  const std::vector<std::string> contents = {
      "",
      "{not json",
      "\x1f\x8b\x08\x00 binary",
      R"({"capacity":30,"lastAddedHeartbeatDates":[2,0],"buffer":{"circularQueue":[],"tailIndex":0}})",
      R"({"capacity":30,"buffer":{"circularQueue":[],"tailIndex":0}})",
      R"({"capacity":30,"lastAddedHeartbeatDates":[1,0],"buffer":{"circularQueue":[{"agent":5}],"tailIndex":0}})",
  };
  // The damaged files are planted without going through a storage, so the folder that a first
  // update would make has to be made here.
  ASSERT_TRUE(FileManager::defaultManager()->createDirectoryAtPath(folder(), true));
  for (const std::string& content : contents) {
    ASSERT_TRUE(FileManager::writeData(DataUtil::fromString(content), filePath("heartbeats-damaged"), true));
    // Local to the round: it is released before the next file is planted, so each content is met
    // by a new storage.
    auto storage = HeartbeatStorage::instance("damaged");
    // Counts handler runs, because the expectation inside the handler would pass unnoticed if the
    // handler were never called.
    int calls = 0;
    storage->updateSync([&](std::optional<HeartbeatsBundle> stored) {
      EXPECT_FALSE(stored) << content;
      ++calls;
      return std::optional<HeartbeatsBundle>(oneHeartbeat("fresh"));
    });
    EXPECT_EQ(calls, 1);
    // A second update reads back what the first one wrote, which shows that the damaged content
    // was replaced and not just ignored.
    std::optional<HeartbeatsBundle> after;
    storage->updateSync([&](std::optional<HeartbeatsBundle> stored) {
      after = stored;
      return stored;
    });
    ASSERT_TRUE(after) << content;
    EXPECT_EQ(after->buffer().elements().at(0).agent, "fresh");
  }
}

TEST_F(HeartbeatStorageTest, NoBundleLeavesAnEmptyFile) {
  auto storage = HeartbeatStorage::instance("empty");
  storage->updateSync([](auto) { return std::optional<HeartbeatsBundle>(oneHeartbeat("a")); });
  // Returning no bundle empties the file but does not delete it: the text below is "" and not
  // "<missing>".
  storage->updateSync([](auto) { return std::optional<HeartbeatsBundle>(); });
  EXPECT_EQ(fileText("heartbeats-empty"), "");
  // Starts as true so that only a handler that ran and got no bundle can make it false.
  bool sawBundle = true;
  storage->updateSync([&](std::optional<HeartbeatsBundle> stored) {
    sawBundle = stored.has_value();
    return stored;
  });
  EXPECT_FALSE(sawBundle);
}

TEST_F(HeartbeatStorageTest, AnUnwritableFileFailsExchangeButNotUpdates) {
  // A plain file where the folder should be: the folder cannot be made, the file cannot be written.
  ASSERT_TRUE(FileManager::writeData(DataUtil::fromString("x"), folder(), true));
  auto storage = HeartbeatStorage::instance("blocked");
  // Both outputs start with values that the failed exchange must change: the stale bundle has to
  // be cleared and readError has to become writeError.
  std::optional<HeartbeatsBundle> loaded = oneHeartbeat("stale");
  StorageError error = StorageError::readError;
  EXPECT_FALSE(
      storage->exchange([](auto) { return std::optional<HeartbeatsBundle>(oneHeartbeat("new")); }, &loaded, &error));
  EXPECT_FALSE(loaded);
  EXPECT_EQ(error, StorageError::writeError);

  std::atomic<int> runs = 0;
  storage->updateAsync([&](auto) {
    ++runs;
    return std::optional<HeartbeatsBundle>(oneHeartbeat("new"));
  });
  // The synchronous update queues behind the asynchronous one, so both handlers have run when it
  // returns. Each runs although its write fails, giving 2.
  storage->updateSync([&](auto stored) {
    ++runs;
    return stored;
  });
  EXPECT_EQ(runs, 2);
}

TEST_F(HeartbeatStorageTest, AFailedSaveKeepsTheFormerContentAndExchangeReturnsTheLoadedBundle) {
  auto memory = std::make_shared<MemoryStorage>();
  // Built directly on a store in memory, past the registry of instance(), so that the test can
  // switch write failures on and off.
  auto storage = std::make_shared<HeartbeatStorage>("memory", memory);
  storage->updateSync([](auto) { return std::optional<HeartbeatsBundle>(oneHeartbeat("old")); });
  std::string before = memory->text();

  memory->setFailWrites(true);
  std::optional<HeartbeatsBundle> loaded;
  // A bundle with room for 30 and no heartbeats is still a bundle, unlike std::nullopt, so this is
  // a real change that has to be written.
  EXPECT_FALSE(storage->exchange([](auto) { return std::optional<HeartbeatsBundle>(HeartbeatsBundle(30)); }, &loaded));
  // The old bundle was read, but it is not handed out when the save fails. A caller that sent it
  // anyway would send it again later, since it is still stored.
  EXPECT_FALSE(loaded);
  EXPECT_EQ(memory->text(), before);

  memory->setFailWrites(false);
  EXPECT_TRUE(storage->exchange([](auto) { return std::optional<HeartbeatsBundle>(HeartbeatsBundle(30)); }, &loaded));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->buffer().elements().at(0).agent, "old");
}

TEST_F(HeartbeatStorageTest, AStepThatChangesNothingLeavesTheFileUnwritten) {
  auto memory = std::make_shared<MemoryStorage>();
  auto storage = std::make_shared<HeartbeatStorage>("memory", memory);
  storage->updateSync([](auto) { return std::optional<HeartbeatsBundle>(oneHeartbeat("old")); });
  // Every write fails from here on: a step that succeeds wrote nothing.
  memory->setFailWrites(true);
  std::optional<HeartbeatsBundle> loaded;
  // With writes failing, success is possible only if the unchanged bundle was recognised and no
  // write was tried.
  EXPECT_TRUE(storage->exchange([](auto stored) { return stored; }, &loaded));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->buffer().elements().at(0).agent, "old");
  // A change is still written (and here fails).
  EXPECT_FALSE(storage->exchange([](auto) { return std::optional<HeartbeatsBundle>(HeartbeatsBundle(30)); }, &loaded));
}

TEST_F(HeartbeatStorageTest, UserDefaultsStorageKeepsBytesUnderItsKey) {
  auto defaults = std::make_shared<UserDefaults>("heartbeat.test");
  UserDefaultsStorage storage(defaults, "heartbeats-x");
  // Starts as the other error, so readError below can only come from the failed read.
  StorageError error = StorageError::writeError;
  EXPECT_FALSE(storage.read(&error));
  EXPECT_EQ(error, StorageError::readError);
  EXPECT_TRUE(storage.write(Data{1, 2, 3}));
  EXPECT_EQ(storage.read(), (Data{1, 2, 3}));
  // Writing no data removes the value: the next read fails as it did before the first write.
  EXPECT_TRUE(storage.write(std::nullopt));
  EXPECT_FALSE(storage.read());
  auto made = std::dynamic_pointer_cast<UserDefaultsStorage>(UserDefaultsStorage::storage("1:2"));
  ASSERT_TRUE(made);
  // The key keeps the colon of the id, while FileStorage turns it into an underscore.
  EXPECT_EQ(made->key(), "heartbeats-1:2");
}
