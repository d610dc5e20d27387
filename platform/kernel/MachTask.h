// Stand-ins for the task, thread and virtual-memory calls of the crash-time code, over /proc,
// process_vm_readv and getrusage. None of them allocates or locks; each is safe in a signal handler.
#pragma once

#include <cstddef>
#include <cstdint>

using kern_return_t = int;
using mach_port_t = uint32_t;
using thread_act_t = mach_port_t;
using task_t = mach_port_t;
using vm_address_t = uint64_t;
using vm_size_t = uint64_t;

constexpr kern_return_t KERN_SUCCESS = 0;
constexpr kern_return_t KERN_INVALID_ADDRESS = 1;
constexpr kern_return_t KERN_INVALID_ARGUMENT = 4;
constexpr kern_return_t KERN_FAILURE = 5;
constexpr kern_return_t KERN_RESOURCE_SHORTAGE = 6;
constexpr kern_return_t KERN_NOT_SUPPORTED = 46;
constexpr kern_return_t KERN_OPERATION_TIMED_OUT = 49;
// The thread's port is no longer valid (the thread has ended).
constexpr kern_return_t MACH_SEND_INVALID_DEST = 0x10000003;

// The most threads a task list holds; the crash-time code keeps the list on its stack.
constexpr uint32_t kMachMaxThreads = 1024;

// This task (the process id) and the calling thread (its kernel thread id).
task_t mach_task_self();
thread_act_t mach_thread_self();

// Fills list with up to capacity thread ids of the task from /proc/self/task; *count gets the
// number stored. Only the calling task is supported.
kern_return_t task_threads(task_t task, thread_act_t* list, uint32_t capacity, uint32_t* count);

// The 64-bit thread state (ARM_THREAD_STATE64, 68 words). On aarch64 the registers map one to one;
// on x86_64 rax, rbx, rcx, rdx, rsi, rdi and r8..r15 fill x0..x13, rbp is fp, rsp sp, rip pc,
// eflags cpsr, and lr stays 0.
struct arm_thread_state64_t {
  uint64_t x[29];
  uint64_t fp;
  uint64_t lr;
  uint64_t sp;
  uint64_t pc;
  uint32_t cpsr;
  uint32_t pad;
};
constexpr int ARM_THREAD_STATE64 = 6;
constexpr uint32_t ARM_THREAD_STATE64_COUNT = sizeof(arm_thread_state64_t) / sizeof(uint32_t);

// Fills state from a signal handler's user context (a ucontext_t) by the mapping above.
void thread_state_from_user_context(const void* userContext, arm_thread_state64_t* state);

// Suspension parks the thread inside the handler of a real-time signal, which also captures its
// registers for thread_get_state; resume lets it return. A thread that does not answer within
// about 200 ms (it blocks every signal) gives KERN_OPERATION_TIMED_OUT; a thread that has ended
// gives MACH_SEND_INVALID_DEST. Resuming a thread that is not suspended gives KERN_FAILURE.
// Safe in a signal handler: fixed tables, atomics and futex waits only.
kern_return_t thread_suspend(thread_act_t thread);
kern_return_t thread_resume(thread_act_t thread);

// What became of each thread of task_suspend_threads.
enum thread_stop_outcome_t : uint8_t {
  THREAD_STOP_RUNNING = 0,  // could not be stopped: it ran on
  THREAD_STOP_TRACED,       // stopped by ptrace: it sees nothing of the stop
  THREAD_STOP_PARKED,       // parked by signal (ptrace refused): a system call it was in may end early
  THREAD_STOP_GONE,         // ended before it could be stopped
  THREAD_STOP_SELF,         // the calling thread, never stopped
};

// The threads of the task outside a whole-task stop's list: how many it stopped and how many ran on.
struct thread_stop_unlisted_t {
  uint32_t stopped;
  uint32_t running;
};

// Stops every thread of the list but the caller's at once, whatever their signal masks, by ptrace
// from a helper process (ThreadTrace.h). Where ptrace is refused, the threads are parked by signal
// as thread_suspend does when parkBySignal is set (all asked at once and waited for on one bound
// of about 200 ms), and are otherwise left running. outcome[i] tells
// what became of threads[i]; the result is KERN_SUCCESS when none was left running. Only one such
// stop is held at a time: a second one stops nothing by ptrace, but a crash's (parkBySignal) takes
// over the one another thread holds. With unlisted, the stop is of the whole task: every other
// thread of the process, however many (past the list's capacity, or started after the list was
// taken), is stopped the same way and counted there; the result is then KERN_SUCCESS only when
// none of them ran on either. Safe in a signal handler.
kern_return_t task_suspend_threads(const thread_act_t* threads, uint32_t count, bool parkBySignal, uint8_t* outcome,
                                   thread_stop_unlisted_t* unlisted = nullptr);
// Whether the threads a task_suspend_threads stopped by ptrace are still held: false once the
// helper that held them has died, which let them go on.
bool task_traced_threads_held();
// Lets the threads of a task_suspend_threads go on, those outside its list too; their outcomes
// become THREAD_STOP_RUNNING.
kern_return_t task_resume_threads(const thread_act_t* threads, uint32_t count, uint8_t* outcome);

// The registers of a suspended thread as captured when it parked (or as ptrace read them). A running thread is parked
// for the moment of the copy (same time-out and errors as thread_suspend). *count must be at least
// ARM_THREAD_STATE64_COUNT words and receives that count.
kern_return_t thread_get_state(thread_act_t thread, int flavor, void* state, uint32_t* count);

// Fault-free copy of size bytes at address of this task into out (process_vm_readv).
kern_return_t vm_read_overwrite(task_t task, vm_address_t address, vm_size_t size, void* out, vm_size_t* outSize);

// The readable memory region around address that a thread stack occupies, from /proc/self/maps:
// the mapping that holds address, or (for a stack pointer that ran past the end of its stack, as in
// an overflow) the nearest readable mapping starting at most 64 KiB above it, whose end is then
// the upper bound. Safe in a signal handler (open, read, close and a stack buffer).
kern_return_t vm_stack_region(vm_address_t address, vm_address_t* start, vm_address_t* end);

// Identifier information of a thread: its id and the address of its dispatch-queue slot, which holds
// a pointer to the label of the queue whose work it runs (null between blocks); 0 for a thread the
// platform layer did not start (see ThreadCrashSupport.h).
struct thread_identifier_info_data_t {
  uint64_t thread_id = 0;
  uint64_t thread_handle = 0;
  uint64_t dispatch_qaddr = 0;
};
kern_return_t thread_identifier_info(thread_act_t thread, thread_identifier_info_data_t* out);

// The thread's name (/proc/self/task/<id>/comm) into buffer, zero-terminated; an empty name when
// the thread is gone.
kern_return_t thread_get_name(thread_act_t thread, char* buffer, size_t size);

// Page counts of the host (from /proc/meminfo, in pages of page size).
struct vm_statistics64_data_t {
  uint64_t free_count = 0;
  uint64_t active_count = 0;
  uint64_t inactive_count = 0;
  uint64_t wire_count = 0;
};
kern_return_t host_statistics64(vm_statistics64_data_t* out, uint64_t pageSize);

// The task's sizes (bytes, /proc/self/statm) and times (getrusage).
struct time_value_t {
  int64_t seconds = 0;
  int32_t microseconds = 0;
};
struct mach_task_basic_info_data_t {
  uint64_t virtual_size = 0;
  uint64_t resident_size = 0;
  time_value_t user_time;
  time_value_t system_time;
};
kern_return_t task_basic_info(mach_task_basic_info_data_t* out);
