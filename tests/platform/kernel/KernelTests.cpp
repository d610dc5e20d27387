// Kernel stand-ins: thread lists, names, fault-free reads, named values and process facts.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <pthread.h>
#include <thread>

#include "platform/kernel/MachTask.h"
#include "platform/kernel/ProcFile.h"
#include "platform/kernel/Sysctl.h"
#include "tests/support/TestWaitFor.h"

// Checks the Mach-style and sysctl calls against the running test process, so expected values come
// from live threads, memory and system calls as well as from fixed strings. Each test stands alone
// and shares no state with the others. Failure paths are checked by their exact codes as well as
// the successes, since callers tell a short buffer, an unknown name and a dead thread apart by
// them.
TEST(MachTask, ListsThreadsAndNamesThem) {
  thread_act_t helperId = 0;
  std::atomic<bool> ready{false}, done{false};
  std::thread helper([&] {
    pthread_setname_np(pthread_self(), "kernel-helper");
    helperId = mach_thread_self();
    // Set last, so that whoever sees ready as true also sees the finished name and helperId, which
    // is not atomic itself.
    ready = true;
    while (!done) std::this_thread::yield();
  });
  // Not ASSERT: the helper is joined below whatever came.
  EXPECT_TRUE(waitFor([&] { return ready.load(); }, "the helper thread to start"));

  thread_act_t list[kMachMaxThreads];
  uint32_t count = 0;
  ASSERT_EQ(task_threads(mach_task_self(), list, kMachMaxThreads, &count), KERN_SUCCESS);
  bool sawSelf = false, sawHelper = false;
  for (uint32_t i = 0; i < count; ++i) {
    sawSelf |= list[i] == mach_thread_self();
    sawHelper |= list[i] == helperId;
  }
  EXPECT_TRUE(sawSelf);
  EXPECT_TRUE(sawHelper);

  char name[64];
  ASSERT_EQ(thread_get_name(helperId, name, sizeof name), KERN_SUCCESS);
  EXPECT_STREQ(name, "kernel-helper");
  EXPECT_EQ(thread_suspend(helperId), KERN_SUCCESS);
  // The helper has to be running again before the join below, or it could never see done and leave
  // its loop.
  EXPECT_EQ(thread_resume(helperId), KERN_SUCCESS);

  // A list too small for the task keeps what fits and says so.
  uint32_t small = 0;
  // The test thread and the helper make at least two threads, so a capacity of 1 is bound to fall
  // short.
  EXPECT_EQ(task_threads(mach_task_self(), list, 1, &small), KERN_RESOURCE_SHORTAGE);
  EXPECT_EQ(small, 1u);

  done = true;
  helper.join();
  // The kernel lets go of a thread a moment after its join has returned (a moment that a loaded
  // machine stretches).
  kern_return_t gone = KERN_SUCCESS;
  // The predicate stores each result in gone, so the exact error code can be checked after the
  // wait.
  EXPECT_TRUE(pollUntil([&] { return (gone = thread_get_name(helperId, name, sizeof name)) != KERN_SUCCESS; }))
      << "the kernel to let go of the joined thread";
  EXPECT_EQ(gone, MACH_SEND_INVALID_DEST);
  // The buffer held "kernel-helper" from the earlier call, so an empty string shows that the
  // failing call cleared it.
  EXPECT_STREQ(name, "");
  uint32_t words = ARM_THREAD_STATE64_COUNT;
  arm_thread_state64_t state;
  EXPECT_EQ(thread_get_state(helperId, ARM_THREAD_STATE64, &state, &words), MACH_SEND_INVALID_DEST);
}

TEST(MachTask, ReadsMemoryWithoutFaulting) {
  const char source[] = "crash-safe";
  char out[sizeof source] = {0};
  vm_size_t got = 0;
  ASSERT_EQ(vm_read_overwrite(mach_task_self(), reinterpret_cast<vm_address_t>(source), sizeof source, out, &got),
            KERN_SUCCESS);
  // sizeof counts the terminating NUL, 11 bytes in all, which is what lets out be compared as a
  // string.
  EXPECT_EQ(got, sizeof source);
  EXPECT_STREQ(out, source);
  EXPECT_NE(vm_read_overwrite(mach_task_self(), 0, 8, out, &got), KERN_SUCCESS);
  // Address 16 is not null yet still lies in the unmapped first page, so a null check alone would
  // not pass this.
  EXPECT_NE(vm_read_overwrite(mach_task_self(), 16, 8, out, &got), KERN_SUCCESS);
}

TEST(Sysctl, AnswersNamedValues) {
  int32_t page = 0;
  size_t length = sizeof page;
  ASSERT_EQ(sysctlbyname("hw.pagesize", &page, &length, nullptr, 0), 0);
  EXPECT_EQ(length, sizeof page);
  EXPECT_EQ(page, static_cast<int32_t>(sysconf(_SC_PAGESIZE)));

  int translated = 0;
  // length is the buffer's capacity going in and the value's size coming out, so it is set again
  // before each call.
  length = sizeof translated;
  EXPECT_EQ(sysctlbyname("sysctl.proc_translated", &translated, &length, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOENT);

  char build[8];
  length = sizeof build;
  ASSERT_EQ(sysctlbyname("kern.osversion", build, &length, nullptr, 0), 0);
  EXPECT_STREQ(build, "21A329");
  char tiny[2];
  length = sizeof tiny;
  // "21A329" needs 7 bytes with its NUL: it fits the 8 of build but not the 2 of tiny.
  EXPECT_EQ(sysctlbyname("kern.osversion", tiny, &length, nullptr, 0), -1);
  EXPECT_EQ(errno, ENOMEM);

  kinfo_proc info;
  ASSERT_EQ(sysctlProcessInfo(getpid(), &info), 0);
  // Expects an untraced process, so a run under a debugger can fail here.
  EXPECT_EQ(info.kp_proc.p_flag & P_TRACED, 0);
}

TEST(MachTask, ReportsMemoryAndTimes) {
  vm_statistics64_data_t vm;
  ASSERT_EQ(host_statistics64(&vm, 4096), KERN_SUCCESS);
  EXPECT_GT(vm.free_count + vm.active_count, 0u);
  mach_task_basic_info_data_t task;
  ASSERT_EQ(task_basic_info(&task), KERN_SUCCESS);
  EXPECT_GT(task.resident_size, 0u);
  EXPECT_GE(task.virtual_size, task.resident_size);

  uint64_t value = 0;
  // The key is found on the second line, the tab and space are skipped, and reading stops before
  // "kB".
  EXPECT_TRUE(procFindNumber("A: 1\nB:\t 42 kB", "B:", &value));
  EXPECT_EQ(value, 42u);
  // A key with no digits after it is reported as not found, not as zero.
  EXPECT_FALSE(procFindNumber("A: x", "A:", &value));
}
