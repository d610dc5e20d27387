// Thread suspension by parking in a signal handler: frozen threads, their registers, time-outs and ended threads.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <pthread.h>
#include <thread>

#include "platform/kernel/MachTask.h"
#include "tests/support/TestWaitFor.h"

namespace {

// A thread that counts without pause, so a test can tell whether it is running: the counter moves
// while it runs and keeps its value while it is stopped. Whoever suspends it must resume it before
// it goes out of scope.
struct Spinner {
  std::atomic<uint64_t> counter{0};
  std::atomic<thread_act_t> id{0};
  std::atomic<bool> done{false};
  std::thread thread;
  explicit Spinner(bool blockSignals) {
    thread = std::thread([this, blockSignals] {
      // The mask is in place before the id is published, so by the time a test can name this
      // thread no signal that can be blocked reaches its handler.
      if (blockSignals) {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
      }
      id = mach_thread_self();
      while (!done) counter.fetch_add(1);
    });
    // Zero stands for "not started yet". Waiting here means the id can be used as soon as the
    // constructor returns.
    EXPECT_TRUE(waitFor([this] { return id.load() != 0; }, "the spinner's thread id"));
  }
  ~Spinner() {
    // The loop has to run once more to see the flag, so join would wait forever on a thread left
    // suspended.
    done = true;
    thread.join();
  }
};

}  // namespace

TEST(ThreadSuspension, ParksTheThreadAndHandsOutItsRegisters) {
  Spinner spinner(false);
  ASSERT_EQ(thread_suspend(spinner.id), KERN_SUCCESS);
  // Read after the suspension has returned, so this is the value the counter must keep. The yields
  // below give a spinner that was still running many chances to move it.
  uint64_t frozen = spinner.counter.load();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(spinner.counter.load(), frozen);

  arm_thread_state64_t state{};
  uint32_t count = ARM_THREAD_STATE64_COUNT;
  ASSERT_EQ(thread_get_state(spinner.id, ARM_THREAD_STATE64, &state, &count), KERN_SUCCESS);
  EXPECT_EQ(count, ARM_THREAD_STATE64_COUNT);
  EXPECT_NE(state.pc, 0u);
  EXPECT_NE(state.sp, 0u);
  // The count goes in as the buffer's capacity and comes back as the size of the state. A capacity
  // of 4 is less than ARM_THREAD_STATE64_COUNT, so the call is refused.
  uint32_t small = 4;
  EXPECT_EQ(thread_get_state(spinner.id, ARM_THREAD_STATE64, &state, &small), KERN_INVALID_ARGUMENT);

  // Nested suspensions need as many resumes.
  ASSERT_EQ(thread_suspend(spinner.id), KERN_SUCCESS);
  // The suspensions go from 1 to 2 and with this resume back to 1, so the counter must still hold
  // its first frozen value. The next resume reaches 0 and frees the thread; a third has nothing to
  // undo and fails.
  ASSERT_EQ(thread_resume(spinner.id), KERN_SUCCESS);
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(spinner.counter.load(), frozen);
  ASSERT_EQ(thread_resume(spinner.id), KERN_SUCCESS);
  EXPECT_TRUE(waitFor([&] { return spinner.counter.load() != frozen; }, "the resumed spinner to count on"));
  EXPECT_EQ(thread_resume(spinner.id), KERN_FAILURE);

  // A running thread's state is a snapshot; the thread goes on afterwards.
  count = ARM_THREAD_STATE64_COUNT;
  ASSERT_EQ(thread_get_state(spinner.id, ARM_THREAD_STATE64, &state, &count), KERN_SUCCESS);
  // Taken after the snapshot has returned, so a later change can only come from the thread running
  // on, not from counting done before it.
  uint64_t after = spinner.counter.load();
  EXPECT_TRUE(waitFor([&] { return spinner.counter.load() != after; }, "the spinner to go on after the snapshot"));
  EXPECT_EQ(thread_suspend(mach_thread_self()), KERN_FAILURE);
}

TEST(ThreadSuspension, ThreadsThatCannotAnswerOrHaveEndedFail) {
  {
    Spinner deaf(true);
    // A suspension that timed out leaves nothing to undo, which is why the resume after it fails.
    // Reading the registers of a running thread needs its answer too, and times out the same way.
    EXPECT_EQ(thread_suspend(deaf.id), KERN_OPERATION_TIMED_OUT);
    EXPECT_EQ(thread_resume(deaf.id), KERN_FAILURE);
    arm_thread_state64_t state{};
    uint32_t count = ARM_THREAD_STATE64_COUNT;
    EXPECT_EQ(thread_get_state(deaf.id, ARM_THREAD_STATE64, &state, &count), KERN_OPERATION_TIMED_OUT);
  }
  thread_act_t ended = 0;
  // The join makes sure the thread has ended before its id is used. An ended thread gives
  // MACH_SEND_INVALID_DEST, whereas resuming a live one that is not suspended gives KERN_FAILURE.
  std::thread([&] { ended = mach_thread_self(); }).join();
  EXPECT_EQ(thread_suspend(ended), MACH_SEND_INVALID_DEST);
  EXPECT_EQ(thread_resume(ended), MACH_SEND_INVALID_DEST);
}

#include "platform/kernel/MachPort.h"

TEST(MachPorts, ExceptionPortsSwapAndGroupPreviousSettings) {
  mach_port_name_t port = 0;
  ASSERT_EQ(mach_port_allocate(mach_task_self(), MACH_PORT_RIGHT_RECEIVE, &port), KERN_SUCCESS);
  // Adds a send right under the receive right's own name, so the one name serves below for sending
  // and for receiving.
  ASSERT_EQ(mach_port_insert_right(mach_task_self(), port, port, MACH_MSG_TYPE_MAKE_SEND), KERN_SUCCESS);
  ASSERT_EQ(task_set_exception_ports(mach_task_self(), EXC_MASK_BAD_ACCESS, port, EXCEPTION_DEFAULT, THREAD_STATE_NONE),
            KERN_SUCCESS);
  exception_mask_t masks[14];
  mach_port_t ports[14];
  exception_behavior_t behaviors[14];
  thread_state_flavor_t flavors[14];
  uint32_t count = 14;
  // The count goes in as the arrays' capacity, 14, and comes back as the number of groups. Of the
  // three masks only bad access had a port, so it forms one group, and the two without any share
  // the other: 2 in all. The swap also leaves all three with no port, on which the delivery below
  // depends.
  ASSERT_EQ(task_swap_exception_ports(mach_task_self(), EXC_MASK_BAD_ACCESS | EXC_MASK_ARITHMETIC | EXC_MASK_GUARD,
                                      MACH_PORT_NULL, EXCEPTION_DEFAULT, THREAD_STATE_NONE, masks, &count, ports,
                                      behaviors, flavors),
            KERN_SUCCESS);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(masks[0], EXC_MASK_BAD_ACCESS);
  EXPECT_EQ(ports[0], port);
  EXPECT_EQ(masks[1], EXC_MASK_ARITHMETIC | EXC_MASK_GUARD);
  EXPECT_EQ(ports[1], MACH_PORT_NULL);
  // Nothing registered: the kernel's raise fails at once.
  const mach_exception_data_type_t codes[] = {1};
  EXPECT_EQ(exception_deliver(mach_thread_self(), EXC_BAD_ACCESS, codes, 1), KERN_FAILURE);

  mach_msg_header_t message{};
  message.msgh_remote_port = port;
  ASSERT_EQ(mach_msg(&message, MACH_SEND_MSG, sizeof message, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL), MACH_MSG_SUCCESS);
  // The message sent above is waiting, and 8 bytes cannot hold even its header.
  char small[8];
  EXPECT_EQ(
      mach_msg(reinterpret_cast<mach_msg_header_t*>(small), MACH_RCV_MSG, 0, sizeof small, port, 0, MACH_PORT_NULL),
      MACH_RCV_TOO_LARGE);
  EXPECT_EQ(mach_port_deallocate(mach_task_self(), port), KERN_SUCCESS);
  message.msgh_remote_port = port;
  EXPECT_EQ(mach_msg(&message, MACH_SEND_MSG, sizeof message, 0, MACH_PORT_NULL, 0, MACH_PORT_NULL),
            MACH_SEND_INVALID_DEST);
}

// A crash's stop takes over the one another thread holds (an on-demand record's): the threads
// that one did not hold, its own recorder among them, are stopped too, and only the crash lets
// them go; the recorder's own release, once it runs again, lets go of nothing.
TEST(ThreadSuspension, ACrashsStopTakesOverTheStopAnotherThreadHolds) {
  Spinner held(false), other(false);
  std::atomic<thread_act_t> recorderId{0};
  std::atomic<uint64_t> recorderCounter{0};
  // The recorder's progress: 0 before its stop, 1 while it holds the thread, -1 if tracing was
  // refused, 2 once the test tells it to release, 3 after its release has returned.
  std::atomic<int> step{0};
  std::thread recorder([&] {
    recorderId = mach_thread_self();
    thread_act_t list[1] = {held.id.load()};
    uint8_t outcome[1];
    bool traced = task_suspend_threads(list, 1, false, outcome) == KERN_SUCCESS && outcome[0] == THREAD_STOP_TRACED;
    step = traced ? 1 : -1;
    while (step.load() == 1) recorderCounter.fetch_add(1);
    task_resume_threads(list, 1, outcome);
    step = 3;
  });
  // Not ASSERT: the recorder is joined below whatever came.
  EXPECT_TRUE(waitFor([&] { return step.load() != 0; }, "the recorder's own stop of the held thread"));
  if (step.load() < 0) {
    // A std::thread destroyed while still joinable ends the process, so the recorder is joined
    // before the skip leaves the test.
    recorder.join();
    GTEST_SKIP() << "ptrace is refused here";
  }
  // One thread the recorder already holds, one that nobody holds, and the recorder itself.
  thread_act_t list[3] = {held.id.load(), other.id.load(), recorderId.load()};
  uint8_t outcome[3];
  ASSERT_EQ(task_suspend_threads(list, 3, true, outcome), KERN_SUCCESS);
  for (uint8_t o : outcome) EXPECT_EQ(o, THREAD_STOP_TRACED);
  // A running recorder would now leave its loop, release the held thread and set 3. That the step
  // still reads 2 after the yields shows that it is stopped.
  step = 2;
  uint64_t frozen[3] = {held.counter.load(), other.counter.load(), recorderCounter.load()};
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(held.counter.load(), frozen[0]);
  EXPECT_EQ(other.counter.load(), frozen[1]);
  EXPECT_EQ(recorderCounter.load(), frozen[2]);
  EXPECT_EQ(step.load(), 2);  // the recorder is stopped before it could release
  ASSERT_EQ(task_resume_threads(list, 3, outcome), KERN_SUCCESS);
  recorder.join();
  EXPECT_EQ(step.load(), 3);
  // Read after the recorder's late release, so the count going on shows that the release did not
  // disturb the thread.
  uint64_t after = held.counter.load();
  EXPECT_TRUE(waitFor([&] { return held.counter.load() != after; }, "the held thread to count on once let go"));
}

// A whole-task stop holds the threads outside its list as well (here one that blocks every
// signal), counts them, and lets them go with the listed ones.
TEST(ThreadSuspension, AWholeTaskStopHoldsTheThreadsOutsideItsListAndLetsThemGo) {
  Spinner listed(false), unlistedSpinner(true);
  thread_act_t list[1] = {listed.id.load()};
  uint8_t outcome[1];
  thread_stop_unlisted_t unlisted{};
  // Passing the last argument extends the stop to threads outside the list and receives their
  // counts.
  kern_return_t result = task_suspend_threads(list, 1, false, outcome, &unlisted);
  if (outcome[0] != THREAD_STOP_TRACED) {
    // Undoes whatever part of the stop took hold, since the spinners' destructors can only join
    // running threads.
    task_resume_threads(list, 1, outcome);
    GTEST_SKIP() << "ptrace is refused here";
  }
  EXPECT_EQ(result, KERN_SUCCESS);
  // Only a lower bound, because the process may have further threads besides the unlisted spinner.
  // None of them may be left running.
  EXPECT_GE(unlisted.stopped, 1u);
  EXPECT_EQ(unlisted.running, 0u);
  uint64_t frozen = unlistedSpinner.counter.load();
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(unlistedSpinner.counter.load(), frozen);
  ASSERT_EQ(task_resume_threads(list, 1, outcome), KERN_SUCCESS);
  EXPECT_TRUE(
      waitFor([&] { return unlistedSpinner.counter.load() != frozen; }, "the unlisted thread to count on once let go"));
}
