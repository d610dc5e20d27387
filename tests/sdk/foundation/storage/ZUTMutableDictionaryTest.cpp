// Tests of the locked dictionary: ordering of queued writes and reads, snapshots, threads.
#include "sdk/foundation/storage/ZUTMutableDictionary.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/foundation/Exception.h"
#include "tests/support/TestWait.h"

TEST(ZUTMutableDictionaryTest, WritesAreSeenByLaterReadsFromTheSameThread) {
  ZUTMutableDictionary dictionary;
  dictionary.setObject(Value(1), "a");
  dictionary.setObjectForKeyedSubscript(Value("two"), "b");
  EXPECT_EQ(dictionary.objectForKey("a"), Value(1));
  EXPECT_EQ(dictionary.objectForKeyedSubscript("b"), Value("two"));
  EXPECT_EQ(dictionary.count(), 2u);

  dictionary.setObjectForKeyedSubscript(Value(), "a");
  EXPECT_TRUE(dictionary.objectForKey("a").isNull());
  dictionary.removeObjectForKey("b");
  EXPECT_EQ(dictionary.count(), 0u);

  dictionary.setObject(Value(3), "c");
  dictionary.removeAllObjects();
  EXPECT_TRUE(dictionary.dictionary().empty());
  EXPECT_THROW(dictionary.setObject(Value(), "d"), Exception);
}

TEST(ZUTMutableDictionaryTest, ASnapshotDoesNotFollowLaterWrites) {
  ZUTMutableDictionary dictionary;
  dictionary.setObject(Value("x"), "k");
  Value::Dictionary snapshot = dictionary.dictionary();
  dictionary.setObject(Value("y"), "k");
  dictionary.setObject(Value("z"), "other");
  EXPECT_EQ(snapshot, (Value::Dictionary{{"k", Value("x")}}));
  EXPECT_NE(dictionary.description().find("other"), std::string::npos);
}

TEST(ZUTMutableDictionaryTest, ThreadsWritingAtOnceLoseNothing) {
  ZUTMutableDictionary dictionary;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        dictionary.setObject(Value(i), std::to_string(t) + "-" + std::to_string(i));
        (void)dictionary.objectForKey(std::to_string(t) + "-0");
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(dictionary.count(), 800u);
}

namespace {
// Tells, when it goes, whether a write on the dictionary's own queue replaced it.
struct ReplacedWatcher {
  explicit ReplacedWatcher(std::promise<bool>* promise) : replacedOnQueue(promise) {}
  ReplacedWatcher(const ReplacedWatcher&) = delete;
  std::promise<bool>* replacedOnQueue;
  ~ReplacedWatcher() {
    auto queue = DispatchQueue::current();
    replacedOnQueue->set_value(queue != nullptr && queue->label() == kZUTMutableDictionaryQueueLabel);
  }
};
}  // namespace

TEST(ZUTMutableDictionaryTest, PendingWritesOutliveTheDictionary) {
  std::promise<bool> replacedOnQueue;
  std::future<bool> replaced = replacedOnQueue.get_future();
  auto dictionary = std::make_unique<ZUTMutableDictionary>();
  dictionary->setObject(Value::object(std::make_shared<ReplacedWatcher>(&replacedOnQueue)), "k");
  for (int i = 0; i < 100; ++i) dictionary->setObject(Value(i), std::to_string(i));
  dictionary->setObject(Value(0), "k");
  dictionary.reset();
  // The last write still runs after the dictionary is gone: it replaces the watched value on the
  // queue. A write dropped with the dictionary would release the value elsewhere instead.
  ASSERT_EQ(replaced.wait_for(kTestWait), std::future_status::ready);
  EXPECT_TRUE(replaced.get());
}
