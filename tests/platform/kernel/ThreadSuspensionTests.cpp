// Thread suspension by parking in a signal handler: frozen threads, their registers, time-outs and ended threads.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

#include "platform/kernel/MachTask.h"

namespace {

struct Spinner {
  std::atomic<uint64_t> counter{0};
  std::atomic<thread_act_t> id{0};
  std::atomic<bool> done{false};
  std::thread thread;
  explicit Spinner(bool blockSignals) {
    thread = std::thread([this, blockSignals] {
      if (blockSignals) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
      }
      id = mach_thread_self();
      while (!done) counter.fetch_add(1);
    });
    while (id == 0) std::this_thread::yield();
  }
  ~Spinner() {
    done = true;
    thread.join();
  }
};

}  // namespace

TEST(ThreadSuspension, ParksTheThreadAndHandsOutItsRegisters) {
  Spinner spinner(false);
  ASSERT_EQ(thread_suspend(spinner.id), KERN_SUCCESS);
  uint64_t frozen = spinner.counter.load();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(spinner.counter.load(), frozen);

  arm_thread_state64_t state{};
  uint32_t count = ARM_THREAD_STATE64_COUNT;
  ASSERT_EQ(thread_get_state(spinner.id, ARM_THREAD_STATE64, &state, &count), KERN_SUCCESS);
  EXPECT_EQ(count, ARM_THREAD_STATE64_COUNT);
  EXPECT_NE(state.pc, 0u);
  EXPECT_NE(state.sp, 0u);
  uint32_t small = 4;
  EXPECT_EQ(thread_get_state(spinner.id, ARM_THREAD_STATE64, &state, &small), KERN_INVALID_ARGUMENT);

  // Nested suspensions need as many resumes.
  ASSERT_EQ(thread_suspend(spinner.id), KERN_SUCCESS);
  ASSERT_EQ(thread_resume(spinner.id), KERN_SUCCESS);
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(spinner.counter.load(), frozen);
  ASSERT_EQ(thread_resume(spinner.id), KERN_SUCCESS);
  while (spinner.counter.load() == frozen) std::this_thread::yield();
  EXPECT_EQ(thread_resume(spinner.id), KERN_FAILURE);

  // A running thread's state is a snapshot; the thread goes on afterwards.
  count = ARM_THREAD_STATE64_COUNT;
  ASSERT_EQ(thread_get_state(spinner.id, ARM_THREAD_STATE64, &state, &count), KERN_SUCCESS);
  uint64_t after = spinner.counter.load();
  while (spinner.counter.load() == after) std::this_thread::yield();
  EXPECT_EQ(thread_suspend(mach_thread_self()), KERN_FAILURE);
}

TEST(ThreadSuspension, ThreadsThatCannotAnswerOrHaveEndedFail) {
  {
    Spinner deaf(true);
    EXPECT_EQ(thread_suspend(deaf.id), KERN_OPERATION_TIMED_OUT);
    EXPECT_EQ(thread_resume(deaf.id), KERN_FAILURE);
    arm_thread_state64_t state{};
    uint32_t count = ARM_THREAD_STATE64_COUNT;
    EXPECT_EQ(thread_get_state(deaf.id, ARM_THREAD_STATE64, &state, &count), KERN_OPERATION_TIMED_OUT);
  }
  thread_act_t ended = 0;
  std::thread([&] { ended = mach_thread_self(); }).join();
  EXPECT_EQ(thread_suspend(ended), MACH_SEND_INVALID_DEST);
  EXPECT_EQ(thread_resume(ended), MACH_SEND_INVALID_DEST);
}
