// Queues: ordering, concurrency, deadlock refusal, barriers, specifics, suspension.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/DispatchGroup.h"
#include "platform/dispatch/DispatchOnce.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchSemaphore.h"
#include "platform/dispatch/ProcessActivity.h"
#include "platform/dispatch/RingQueue.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/VirtualClock.h"
#include "platform/dispatch/WorkAhead.h"
#include "platform/dispatch/WorkerPool.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Exception.h"
#include "tests/support/DispatchWait.h"

namespace {

void waitGroup(const std::shared_ptr<DispatchGroup>& group) {
  ASSERT_TRUE(waitFor(group, "the group's blocks to end"));
}

TEST(DispatchQueueTest, SerialQueueRunsBlocksOneAtATimeInOrder) {
  auto queue = DispatchQueue::create("serial");
  auto group = DispatchGroup::create();
  std::vector<int> order;
  std::atomic<int> inside{0};
  bool overlapped = false;
  for (int i = 0; i < 200; ++i) {
    queue->async(group, [&, i] {
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  waitGroup(group);
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

// A serial queue that its owner lets go of while blocks wait in it stays alive until they have run,
// then goes; so does one let go of while a drain runs one of its blocks.
TEST(DispatchQueueTest, SerialQueueLetGoOfRunsItsBlocksAndThenGoes) {
  auto group = DispatchGroup::create();
  std::atomic<int> ran{0};
  auto queue = DispatchQueue::create("let.go");
  std::weak_ptr<DispatchQueue> watched = queue;
  // A queue-specific value's destructor runs when the queue goes.
  static const int kKey = 0;
  auto gone = DispatchSemaphore::create(0);
  queue->setSpecific(&kKey, gone.get(), [](void* semaphore) { static_cast<DispatchSemaphore*>(semaphore)->signal(); });
  auto gate = DispatchSemaphore::create(0);
  queue->async(group, [&] { gate->wait(DispatchTime::distantFuture()); });
  for (int i = 0; i < 100; ++i) queue->async(group, [&] { ++ran; });
  queue.reset();
  EXPECT_FALSE(watched.expired());
  gate->signal();
  waitGroup(group);
  EXPECT_EQ(ran.load(), 100);
  // The drain lets go of the queue just after the group is left by its last block.
  ASSERT_TRUE(waitFor(gone, "the queue to go"));
  EXPECT_TRUE(watched.expired());
}

// The queues' store: first in, first out across the ring's wrap and its growth while wrapped, and a
// popped slot lets go of what it held.
TEST(RingQueueTest, KeepsOrderAcrossWrapAndGrowthAndLetsGoOfPoppedValues) {
  RingQueue<std::shared_ptr<int>> ring;
  int next = 0, expected = 0;
  auto take = [&] {
    ASSERT_FALSE(ring.empty());
    std::weak_ptr<int> held = ring.front();
    EXPECT_EQ(*ring.front(), expected++);
    ring.pop_front();
    EXPECT_TRUE(held.expired());
  };
  for (auto [pushes, pops] : {std::pair{5, 3}, {20, 10}, {40, 45}, {3, 7}, {1500, 1500}, {2, 5}}) {
    for (int i = 0; i < pushes; ++i) ring.push_back(std::make_shared<int>(next++));
    for (int i = 0; i < pops; ++i) take();
    EXPECT_EQ(ring.size(), size_t(next - expected));
  }
  EXPECT_TRUE(ring.empty());
}

TEST(DispatchQueueTest, GlobalBlockWaitingOnSemaphoreDoesNotStopTheOther) {
  // More blockers than cores: each waits for a signal from a block submitted after it.
  constexpr int kPairs = 16;
  auto group = DispatchGroup::create();
  std::vector<std::shared_ptr<DispatchSemaphore>> semaphores;
  for (int i = 0; i < kPairs; ++i) semaphores.push_back(DispatchSemaphore::create(0));
  std::atomic<int> finished{0};
  for (int i = 0; i < kPairs; ++i) {
    DispatchQueue::global(DispatchQoS::userInitiated)->async(group, [&, i] {
      semaphores[i]->wait();
      ++finished;
    });
  }
  for (int i = 0; i < kPairs; ++i) {
    DispatchQueue::global(DispatchQoS::utility)->async(group, [&, i] {
      semaphores[i]->signal();
      ++finished;
    });
  }
  waitGroup(group);
  EXPECT_EQ(finished.load(), 2 * kPairs);
}

// Spins on the calling thread until done() or until it has used the CPU nanoseconds; true when
// done() came first. A spinning thread is runnable all along: it never sleeps in the kernel.
template <typename Done> bool spinFor(int64_t nanoseconds, Done done) {
  const int64_t start = Clock::threadCPUTimeNanoseconds();
  while (!done()) {
    if (Clock::threadCPUTimeNanoseconds() - start >= nanoseconds) return false;
  }
  return true;
}

// The pool's looks at its busy workers read each one's state through a file kept open: every look
// sees the state of that moment, and a thread that has ended is not runnable.
TEST(WorkerPoolTest, ThreadStatesFollowAThreadThatSleepsSpinsAndEnds) {
  std::mutex mutex;
  std::condition_variable changed;
  int step = 0;  // 1: the thread's id is known; 2: spin; 3: end
  std::atomic<long> thread{0};
  std::atomic<bool> spinning{false};
  std::thread watched([&] {
    thread = ProcessActivity::currentThread();
    std::unique_lock lock(mutex);
    step = 1;
    changed.notify_all();
    EXPECT_TRUE(waitFor(
        changed, lock, [&] { return step >= 2; }, "the word to spin"));
    lock.unlock();
    spinning = true;
    spinFor(60'000'000'000, [&] { return !spinning.load(); });
  });
  ProcessActivity::ThreadStates states;
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(waitFor(
        changed, lock, [&] { return step == 1; }, "the watched thread's id"));
  }
  // Asleep on the condition: a look until it is seen so (it may still be on its way there).
  EXPECT_TRUE(pollUntil([&] { return !states.runnable(thread); })) << "the thread to be seen asleep";
  {
    std::lock_guard lock(mutex);
    step = 2;
  }
  changed.notify_all();
  EXPECT_TRUE(waitFor([&] { return spinning.load(); }, "the watched thread to spin"));
  EXPECT_TRUE(states.runnable(thread));  // the kept file, read again
  EXPECT_TRUE(states.runnable(ProcessActivity::currentThread()));
  spinning = false;
  watched.join();
  // Ended: the join returns as the kernel lets go of the thread's memory, before it has finished
  // ending the thread, which runs until then. A look until it is seen so.
  EXPECT_TRUE(pollUntil([&] { return !states.runnable(thread); })) << "the joined thread to be seen ended";
  states.keepOnly({});
}

// Jobs that compute without ever blocking occupy every worker, and the job that ends them waits
// behind them: the pool still adds a worker for it once they have computed for a long stretch.
TEST(WorkerPoolTest, JobsComputingLongStillGetAWorkerForWorkQueuedBehindThem) {
  const size_t spinners = WorkerPool::shared().threadCount() + 2;
  auto group = DispatchGroup::create();
  std::atomic<bool> released{false};
  std::atomic<size_t> sawRelease{0};
  for (size_t i = 0; i < spinners; ++i) {
    DispatchQueue::global(DispatchQoS::utility)->async(group, [&] {
      // The bound only ends a pool that never grows; it is not a timing.
      if (spinFor(60'000'000'000, [&] { return released.load(); })) ++sawRelease;
    });
  }
  DispatchQueue::global(DispatchQoS::userInteractive)->async(group, [&] { released = true; });
  waitGroup(group);
  EXPECT_EQ(sawRelease.load(), spinners);
}

// Workers that all block on work queued behind them get a worker more while a virtual clock holds
// every deadline: the looks that grow the pool run on the timer thread but keep real time.
TEST(WorkerPoolTest, BlockedWorkersGetCompanyUnderAVirtualClock) {
  VirtualClock clock;
  const size_t blockers = WorkerPool::shared().threadCount() + 2;
  auto release = DispatchSemaphore::create(0);
  auto done = DispatchSemaphore::create(0);
  for (size_t i = 0; i < blockers; ++i) {
    DispatchQueue::global(DispatchQoS::utility)->async([=] {
      release->wait();
      done->signal();
    });
  }
  // Of the same class as the blockers, so that it is taken after them.
  DispatchQueue::global(DispatchQoS::utility)->async([=] {
    for (size_t i = 0; i < blockers; ++i) release->signal();
  });
  for (size_t i = 0; i < blockers; ++i) ASSERT_TRUE(waitFor(done, "every blocked worker to be let go"));
}

// Short jobs that compute keep their workers runnable (on a loaded machine: waiting for a core),
// never blocked: a queue of them is worked off by the workers there are, with no thread added.
TEST(WorkerPoolTest, RunnableWorkersGetNoCompany) {
  const size_t before = WorkerPool::shared().threadCount();
  auto group = DispatchGroup::create();
  for (size_t i = 0; i < before + 24; ++i) {
    DispatchQueue::global(DispatchQoS::utility)->async(group, [] { spinFor(4'000'000, [] { return false; }); });
  }
  waitGroup(group);
  // A worker caught in a page fault or a lock for a moment may still bring one.
  EXPECT_LE(WorkerPool::shared().threadCount(), std::max<size_t>(before, 1) + 2);
}

TEST(DispatchQueueTest, SyncOntoTheCurrentSerialQueueIsRefused) {
  auto a = DispatchQueue::create("a");
  auto b = DispatchQueue::create("b");
  std::string direct, nested;
  bool innerRan = false;
  a->sync([&] {
    try {
      a->sync([] {});
    } catch (const Exception& e) { direct = e.name(); }
    // a -> b -> a: the inner sync would wait for the block that waits for it.
    b->sync([&] {
      innerRan = true;
      try {
        a->sync([] {});
      } catch (const Exception& e) { nested = e.name(); }
    });
  });
  EXPECT_EQ(direct, kInternalInconsistencyException);
  EXPECT_EQ(nested, kInternalInconsistencyException);
  EXPECT_TRUE(innerRan);

  // From an async block too, and the queue keeps working afterwards.
  auto group = DispatchGroup::create();
  std::atomic<bool> refused{false};
  a->async(group, [&] {
    try {
      a->sync([] {});
    } catch (const Exception&) { refused = true; }
  });
  waitGroup(group);
  EXPECT_TRUE(refused.load());
  int value = 0;
  a->sync([&] { value = 7; });
  EXPECT_EQ(value, 7);
}

TEST(DispatchQueueTest, SyncWaitsForQueuedBlocksAndRunsOnTheCaller) {
  auto queue = DispatchQueue::create("s");
  auto gate = DispatchSemaphore::create(0);
  std::vector<int> order;
  queue->async([&] {
    gate->wait();
    order.push_back(1);
  });
  queue->async([&] { order.push_back(2); });
  std::thread releaser([&] { gate->signal(); });
  auto caller = std::this_thread::get_id();
  std::thread::id ranOn;
  queue->sync([&] {
    order.push_back(3);
    ranOn = std::this_thread::get_id();
    EXPECT_TRUE(queue->isCurrent());
  });
  releaser.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(ranOn, caller);
  EXPECT_FALSE(queue->isCurrent());
}

// Each thread reuses one waiter for every sync that has to wait its turn, nested ones too: a grant
// left over from an earlier wait would let a caller in beside the block that holds the queue.
TEST(DispatchQueueTest, WaitingSyncsFromManyThreadsStayExclusiveAndInOrder) {
  auto outer = DispatchQueue::create("outer");
  auto inner = DispatchQueue::create("inner");
  constexpr int kThreads = 4, kRounds = 200;
  std::atomic<int> insideOuter{0}, insideInner{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::vector<int>> seen(kThreads);
  auto holdAlone = [&](std::atomic<int>& inside) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::yield();
    inside.fetch_sub(1);
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        outer->async([&] { holdAlone(insideOuter); });
        inner->async([&] { holdAlone(insideInner); });
        outer->sync([&] {
          holdAlone(insideOuter);
          inner->sync([&] {
            holdAlone(insideInner);
            seen[size_t(t)].push_back(round);
          });
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped.load());
  std::vector<int> rounds(kRounds);
  for (int i = 0; i < kRounds; ++i) rounds[size_t(i)] = i;
  for (const auto& one : seen) EXPECT_EQ(one, rounds);
}

// A thread-local object made before the thread's first waiting sync is destroyed after that sync's
// waiter: its own sync at thread exit still waits for the queue and runs.
TEST(DispatchQueueTest, SyncFromALateThreadLocalDestructorWaitsItsTurn) {
  static std::shared_ptr<DispatchQueue> queue;
  static std::atomic<int> order{0};
  static int ranAt = -1;
  queue = DispatchQueue::create("exit");
  order = 0;
  ranAt = -1;
  // A sync behind a block that holds the queue until the sync has come in.
  auto syncBehindABlock = [](const std::function<void()>& work) {
    const uint64_t before = queue->submissionCount();
    queue->async([before] {
      while (queue->submissionCount() < before + 2) std::this_thread::yield();
      ++order;
    });
    queue->sync(work);
  };
  struct SyncAtExit {
    std::function<void(const std::function<void()>&)> syncBehind;
    ~SyncAtExit() {
      syncBehind([] { ranAt = order++; });
    }
  };
  std::thread([&] {
    thread_local SyncAtExit atExit{syncBehindABlock};
    syncBehindABlock([] {});  // this thread's waiter is made now, after atExit
  }).join();
  EXPECT_EQ(ranAt, 2);
  queue.reset();
}

// A sync from a thread other than the main one may run the blocks queued before it itself, when no
// block of the queue runs yet: they still run in order, one at a time, before the sync's own block,
// with their queue current and the caller's queues not.
TEST(DispatchQueueTest, SyncBehindQueuedBlocksKeepsTheirOrderAndTheirOwnQueue) {
  auto outer = DispatchQueue::create("caller");
  auto queue = DispatchQueue::create("behind");
  constexpr int kRounds = 300, kAhead = 3;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false}, wrongQueue{false};
  std::thread([&] {
    outer->sync([&] {
      for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < kAhead; ++i) {
          queue->async([&, round, i] {
            if (inside.fetch_add(1) != 0) overlapped = true;
            if (!queue->isCurrent() || outer->isCurrent() || DispatchQueue::current() != queue) wrongQueue = true;
            order.push_back(round * (kAhead + 1) + i);
            inside.fetch_sub(1);
          });
        }
        queue->sync([&, round] {
          if (inside.fetch_add(1) != 0) overlapped = true;
          if (!queue->isCurrent() || !outer->isCurrent()) wrongQueue = true;
          order.push_back(round * (kAhead + 1) + kAhead);
          inside.fetch_sub(1);
        });
      }
    });
  }).join();
  EXPECT_FALSE(overlapped.load());
  EXPECT_FALSE(wrongQueue.load());
  ASSERT_EQ(order.size(), size_t(kRounds * (kAhead + 1)));
  for (size_t i = 0; i < order.size(); ++i) EXPECT_EQ(order[i], int(i));
}

// A block before a sync suspends the queue: the sync waits for the resume and the blocks after the
// suspending one, whether it or a worker ran the blocks before it.
TEST(DispatchQueueTest, SyncBehindABlockThatSuspendsWaitsForTheResume) {
  auto queue = DispatchQueue::create("suspends");
  auto suspended = DispatchSemaphore::create(0);
  std::vector<int> order;
  std::atomic<bool> secondRan{false};
  std::thread caller([&] {
    queue->async([&] {
      order.push_back(1);
      queue->suspend();
      suspended->signal();
    });
    queue->async([&] {
      order.push_back(2);
      secondRan = true;
    });
    queue->sync([&] { order.push_back(3); });
  });
  // Not ASSERT: the caller is joined below whatever came.
  EXPECT_TRUE(waitFor(suspended, "the first block to suspend its queue"));
  EXPECT_FALSE(secondRan.load());
  queue->resume();
  caller.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueueTest, SyncRethrowsAndReleasesTheQueue) {
  auto queue = DispatchQueue::create("t");
  EXPECT_THROW(queue->sync([] { throw Exception(kGenericException, "boom"); }), Exception);
  bool ran = false;
  queue->sync([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(DispatchQueueTest, ConcurrentQueueRunsBlocksTogetherAndBarriersAlone) {
  auto queue = DispatchQueue::create("c", DispatchQueue::Attributes::concurrent);
  auto group = DispatchGroup::create();
  auto bothIn = DispatchSemaphore::create(0);
  auto otherIn = DispatchSemaphore::create(0);
  // Two blocks that each need the other to be running at the same time.
  queue->async(group, [&] {
    bothIn->signal();
    EXPECT_EQ(otherIn->wait(DispatchTime::now() + kTestWaitSeconds), DispatchTimeoutResult::success);
  });
  queue->async(group, [&] {
    otherIn->signal();
    EXPECT_EQ(bothIn->wait(DispatchTime::now() + kTestWaitSeconds), DispatchTimeoutResult::success);
  });
  std::atomic<int> running{0};
  std::atomic<bool> barrierSawOthers{false}, othersSawBarrier{false};
  std::atomic<bool> barrierRunning{false};
  std::atomic<int> after{0};
  queue->asyncBarrier([&] {
    barrierRunning = true;
    if (running.load() != 0) barrierSawOthers = true;
    barrierRunning = false;
  });
  for (int i = 0; i < 20; ++i) {
    queue->async(group, [&] {
      ++running;
      if (barrierRunning) othersSawBarrier = true;
      --running;
      ++after;
    });
  }
  waitGroup(group);
  EXPECT_FALSE(barrierSawOthers.load());
  EXPECT_FALSE(othersSawBarrier.load());
  EXPECT_EQ(after.load(), 20);

  // A barrier sync from inside the same concurrent queue would wait for itself.
  bool refused = false;
  queue->sync([&] {
    try {
      queue->syncBarrier([] {});
    } catch (const Exception&) { refused = true; }
  });
  EXPECT_TRUE(refused);
}

TEST(DispatchQueueTest, SpecificsAndCurrentQueue) {
  static int keyA, keyB;
  int valueA = 1, valueB = 2;
  auto a = DispatchQueue::create("a");
  auto b = DispatchQueue::create("b");
  a->setSpecific(&keyA, &valueA);
  b->setSpecific(&keyB, &valueB);
  EXPECT_EQ(a->getSpecific(&keyA), &valueA);
  EXPECT_EQ(a->getSpecific(&keyB), nullptr);
  a->sync([&] {
    EXPECT_EQ(DispatchQueue::getCurrentSpecific(&keyA), &valueA);
    EXPECT_EQ(DispatchQueue::current(), a);
    b->sync([&] {
      // The innermost queue answers; the outer one is still "current" for isCurrent.
      EXPECT_EQ(DispatchQueue::getCurrentSpecific(&keyA), nullptr);
      EXPECT_EQ(DispatchQueue::getCurrentSpecific(&keyB), &valueB);
      EXPECT_TRUE(a->isCurrent());
      EXPECT_TRUE(b->isCurrent());
      EXPECT_EQ(DispatchQueue::current(), b);
    });
  });
  EXPECT_FALSE(a->isCurrent());

  int destroyed = 0;
  {
    auto c = DispatchQueue::create("c");
    c->setSpecific(&keyA, &destroyed, [](void* p) { ++*static_cast<int*>(p); });
    c->setSpecific(&keyA, &destroyed, [](void* p) { ++*static_cast<int*>(p); });  // same value: kept
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(DispatchQueueTest, RunUntilLooksAgainLessOftenWhileNothingWakesIt) {
  // Nothing wakes the loop: it looks at the predicate after growing gaps, not every few milliseconds.
  int looks = 0;
  EXPECT_FALSE(RunLoop::main().runUntil([&] { return ++looks < 0; }, 0.3));
  EXPECT_LT(looks, 60);

  // A plain thread (not a queue) turns the predicate true without waking the loop: a later look sees it.
  std::atomic<int> asked{0};
  std::atomic<bool> done{false};
  std::thread setter([&] {
    EXPECT_TRUE(waitFor([&] { return asked.load() >= 3; }, "the run loop's third look"));
    done = true;
  });
  EXPECT_TRUE(RunLoop::main().runUntil(
      [&] {
        ++asked;
        return done.load();
      },
      kTestWaitSeconds));
  setter.join();
}

TEST(DispatchQueueTest, MainQueueRunsOnlyWhenPumpedOnTheMainThread) {
  ASSERT_TRUE(RunLoop::isMainThread());
  EXPECT_TRUE(DispatchQueue::main()->isCurrent());
  EXPECT_THROW(DispatchQueue::main()->sync([] {}), Exception);

  std::atomic<bool> ran{false};
  std::thread::id ranOn;
  DispatchQueue::global()->async([&] {
    // A sync onto the main queue from a worker runs on the main thread once it pumps.
    DispatchQueue::main()->sync([&] { ranOn = std::this_thread::get_id(); });
    ran = true;
  });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return ran.load(); }, kTestWaitSeconds));
  EXPECT_EQ(ranOn, std::this_thread::get_id());

  std::vector<int> order;
  DispatchQueue::main()->async([&] {
    order.push_back(1);
    DispatchQueue::main()->async([&] { order.push_back(3); });
  });
  DispatchQueue::main()->async([&] { order.push_back(2); });
  EXPECT_TRUE(order.empty());
  RunLoop::main().runOnce();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(DispatchQueueTest, SuspendedQueueHoldsBlocksUntilResumed) {
  auto queue = DispatchQueue::create("s");
  queue->suspend();
  std::atomic<bool> ran{false};
  auto group = DispatchGroup::create();
  queue->async(group, [&] { ran = true; });
  EXPECT_EQ(group->wait(DispatchTime::now()), DispatchTimeoutResult::timedOut);
  EXPECT_FALSE(ran.load());
  queue->resume();
  waitGroup(group);
  EXPECT_TRUE(ran.load());
  EXPECT_THROW(queue->resume(), Exception);
}

TEST(DispatchQueueTest, ApplyRunsEveryIteration) {
  std::vector<std::atomic<int>> hits(1000);
  DispatchQueue::concurrentPerform(hits.size(), [&](size_t i) { ++hits[i]; });
  for (auto& h : hits) EXPECT_EQ(h.load(), 1);
  std::vector<size_t> serial;
  DispatchQueue::create("s")->apply(5, [&](size_t i) { serial.push_back(i); });
  EXPECT_EQ(serial, (std::vector<size_t>{0, 1, 2, 3, 4}));
}

TEST(DispatchQueueTest, GlobalQueuesByIdentifier) {
  EXPECT_EQ(DispatchQueue::getGlobalQueue(25), DispatchQueue::global(DispatchQoS::userInitiated));
  EXPECT_EQ(DispatchQueue::getGlobalQueue(0), DispatchQueue::global(DispatchQoS::defaultQoS));
  EXPECT_EQ(DispatchQueue::getGlobalQueue(0x09), DispatchQueue::global(DispatchQoS::background));
  EXPECT_EQ(DispatchQueue::getGlobalQueue(25, 1), nullptr);
  EXPECT_EQ(DispatchQueue::getGlobalQueue(7), nullptr);
  EXPECT_EQ(DispatchQueue::global(DispatchQoS::userInitiated)->qos(), DispatchQoS::userInitiated);
}

TEST(DispatchQueueTest, OnceRunsOnceAcrossThreads) {
  DispatchOnce once;
  std::atomic<int> calls{0};
  DispatchQueue::concurrentPerform(64, [&](size_t) { dispatchOnce(once, [&] { ++calls; }); });
  EXPECT_EQ(calls.load(), 1);
}

// A block that throws leaves the predicate unset: the callers that waited for it meanwhile, and later
// ones, run it again until it returns, and each caller that returns sees what that run made.
TEST(DispatchQueueTest, OnceRunsAgainAfterAThrowWhileOthersWait) {
  DispatchOnce once;
  std::atomic<int> calls{0}, threw{0}, sawValue{0};
  std::atomic<bool> release{false};
  int value = 0;
  auto block = [&] {
    if (calls.fetch_add(1) == 0) {
      // The first run holds the others waiting for a while, then fails.
      while (!release) std::this_thread::yield();
      throw std::runtime_error("first run fails");
    }
    value = 42;
  };
  std::vector<std::thread> callers;
  for (int i = 0; i < 8; ++i) {
    callers.emplace_back([&] {
      try {
        dispatchOnce(once, block);
        if (value == 42) ++sawValue;
      } catch (const std::runtime_error&) { ++threw; }
    });
  }
  // Not ASSERT: the first run is let go and the callers joined whatever came.
  EXPECT_TRUE(waitFor([&] { return calls.load() > 0; }, "the first run to start"));
  release = true;
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(threw.load(), 1);
  EXPECT_EQ(sawValue.load(), 7);
  dispatchOnce(once, [&] { ++calls; });
  EXPECT_EQ(calls.load(), 2);
}

TEST(DispatchGroupTest, NotifyAfterLastLeaveAndUnbalancedLeave) {
  auto group = DispatchGroup::create();
  auto queue = DispatchQueue::create("n");
  auto done = DispatchSemaphore::create(0);
  group->enter();
  group->enter();
  std::atomic<int> notified{0};
  group->notify(queue, [&] {
    ++notified;
    done->signal();
  });
  group->leave();
  EXPECT_EQ(notified.load(), 0);
  group->leave();
  EXPECT_TRUE(waitFor(done, "the group's notification"));
  EXPECT_EQ(notified.load(), 1);
  EXPECT_THROW(group->leave(), Exception);
}

}  // namespace

namespace {

TEST(RunLoopTest, RunsOnlyOnTheMainThreadAndStops) {
  std::atomic<bool> refused{false};
  std::thread other([&] {
    try {
      RunLoop::main().runOnce();
    } catch (const Exception&) { refused = true; }
  });
  other.join();
  EXPECT_TRUE(refused.load());

  int ran = 0;
  DispatchQueue::main()->async([&] { ++ran; });
  DispatchQueue::global()->async([] { DispatchQueue::main()->async([] { RunLoop::main().stop(); }); });
  RunLoop::main().run();  // returns once the stop block has run
  EXPECT_EQ(ran, 1);
}

}  // namespace

// Work begun ahead runs once, by the worker or by the caller that asks first, and never after the
// caller has waited for it or dropped it; what it throws reaches the caller that waits.
TEST(WorkAhead, RunsOnceByWhoeverComesFirstAndNeverAfterTheCallerIsDone) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> runs{0};
    std::atomic<bool> callerDone{false}, ranLate{false};
    auto work = [&] {
      if (callerDone) ranLate = true;
      ++runs;
    };
    auto ahead = WorkAhead::start(work);
    if (round % 2 == 0) {
      ahead->runOrWait();
      EXPECT_EQ(runs.load(), 1) << round;
      EXPECT_TRUE(ahead->done());
    } else {
      ahead->dropOrWait();
      EXPECT_LE(runs.load(), 1) << round;
    }
    callerDone = true;
    ahead->runOrWait();  // over: nothing runs again
    ahead.reset();
    WorkAhead::start([] {})->runOrWait();  // (a turn for the workers)
    EXPECT_FALSE(ranLate.load()) << round;
    EXPECT_LE(runs.load(), 1) << round;
  }
  auto failing = WorkAhead::start([] { throw Exception(kGenericException, "the work failed"); });
  EXPECT_THROW(failing->runOrWait(), Exception);
  EXPECT_THROW(failing->runOrWait(), Exception);
}

// Work begun ahead runs without its caller: handed over while earlier work still runs (the helper
// is busy and the pool takes it), and handed over after a pause long enough for the helper to
// sleep (it is woken), as well as one right after the other.
TEST(WorkAhead, RunsAheadWhenTheHelperIsBusyAsleepOrLooking) {
  auto ranAhead = [](const std::shared_ptr<WorkAhead>& ahead) {
    // On a loaded machine the pool runs late.
    return pollUntil([&] { return ahead->done(); });
  };
  // Shared with the blocking work, which may outlive a failed wait for it.
  auto release = std::make_shared<std::atomic<bool>>(false), taken = std::make_shared<std::atomic<bool>>(false);
  auto blocking = WorkAhead::start([release, taken] {
    *taken = true;
    pollUntil([&] { return release->load(); });
  });
  if (!pollUntil([&] { return taken->load(); })) {
    *release = true;
    FAIL() << "the helper never took the blocking work";
  }
  auto beside = WorkAhead::start([] {});
  EXPECT_TRUE(ranAhead(beside)) << "work handed over while the helper was busy";
  *release = true;
  EXPECT_TRUE(ranAhead(blocking));
  for (int round = 0; round < 20; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(round % 2 == 0 ? 10 : 0));
    auto next = WorkAhead::start([] {});
    EXPECT_TRUE(ranAhead(next)) << round;
  }
}

// Several threads at once put blocks and syncs on two serial queues, the first queue's blocks
// syncing onto the second (so that a sync caller that runs blocks ahead of its own runs syncs of
// theirs), while one thread suspends and resumes the first now and then: each queue runs one block
// at a time and each thread's blocks on a queue run in the order it put them there.
TEST(DispatchQueueTest, MixedSyncsFromManyThreadsKeepEachQueuesOrderAndOneBlockAtATime) {
  auto first = DispatchQueue::create("first");
  auto second = DispatchQueue::create("second");
  constexpr int kThreads = 4, kSteps = 400;
  struct Seen {
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    // A thread's own syncs onto the second queue and the syncs its blocks on the first make there are
    // two orders (the blocks run later): the latter are kept as thread + kThreads.
    std::vector<int> last = std::vector<int>(2 * kThreads, -1);
    std::atomic<bool> outOfOrder{false};
    std::atomic<int> ran{0};
    void enter(int thread, int step) {
      if (inside.fetch_add(1) != 0) overlapped = true;
      if (last[size_t(thread)] >= step) outOfOrder = true;
      last[size_t(thread)] = step;
      ++ran;
      inside.fetch_sub(1);
    }
  };
  Seen onFirst, onSecond;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint32_t seed = 17u + uint32_t(t);
      for (int step = 0; step < kSteps; ++step) {
        seed = seed * 1103515245u + 12345u;
        switch ((seed >> 16) % 4) {
          case 0: first->async([&, t, step] { onFirst.enter(t, step); }); break;
          case 1: first->sync([&, t, step] { onFirst.enter(t, step); }); break;
          case 2:
            first->async([&, t, step] {
              onFirst.enter(t, step);
              second->sync([&, t, step] { onSecond.enter(t + kThreads, step); });
            });
            break;
          default: second->sync([&, t, step] { onSecond.enter(t, step); }); break;
        }
      }
    });
  }
  std::thread suspender([&] {
    for (int i = 0; i < 50; ++i) {
      first->suspend();
      std::this_thread::yield();
      first->resume();
    }
  });
  for (auto& thread : threads) thread.join();
  suspender.join();
  first->sync([] {});
  second->sync([] {});
  EXPECT_FALSE(onFirst.overlapped.load());
  EXPECT_FALSE(onSecond.overlapped.load());
  EXPECT_FALSE(onFirst.outOfOrder.load());
  EXPECT_FALSE(onSecond.outOfOrder.load());
  // Every step ran on the first queue or only on the second; a nested step ran on both.
  EXPECT_GE(onFirst.ran.load() + onSecond.ran.load(), kThreads * kSteps);
}
