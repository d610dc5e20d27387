// A library the crash tests load at run time (with dlopen, or preloaded) and fault in: its frames
// must be named on a next launch that does not load it.
#include <cstdint>

namespace {

// Named only in the library's own symbol table, not among its exported symbols.
__attribute__((noinline)) void faultInsideThePlugin() {
  volatile uintptr_t unmapped = 24;
  *reinterpret_cast<volatile int*>(unmapped) = 1;
  asm volatile("" ::: "memory");
}

}  // namespace

extern "C" __attribute__((visibility("default"), noinline)) void corvantisCrashTestPluginFault() {
  faultInsideThePlugin();
  asm volatile("" ::: "memory");
}

// Code as hand-written assembly or a build without frame pointers leaves it, each storing through
// its argument: a function without a frame whose very first instruction faults, called by one that
// keeps a frame record but has no call-frame record at all; and one with a frame record and no
// call-frame record that faults itself.
extern "C" void corvantisCrashTestPluginCallWithoutCallFrameRecord(uintptr_t address);
extern "C" void corvantisCrashTestPluginStoreWithoutCallFrameRecord(uintptr_t address);
#if defined(__x86_64__)
asm(R"(
  .text
  .p2align 4
  .type corvantisCrashTestPluginStoreAtEntry, @function
corvantisCrashTestPluginStoreAtEntry:
  .cfi_startproc
  movl $1, (%rdi)
  ret
  .cfi_endproc
  .size corvantisCrashTestPluginStoreAtEntry, .-corvantisCrashTestPluginStoreAtEntry

  .p2align 4
  .globl corvantisCrashTestPluginCallWithoutCallFrameRecord
  .type corvantisCrashTestPluginCallWithoutCallFrameRecord, @function
corvantisCrashTestPluginCallWithoutCallFrameRecord:
  pushq %rbp
  movq %rsp, %rbp
  call corvantisCrashTestPluginStoreAtEntry
  popq %rbp
  ret
  .size corvantisCrashTestPluginCallWithoutCallFrameRecord, .-corvantisCrashTestPluginCallWithoutCallFrameRecord

  .p2align 4
  .globl corvantisCrashTestPluginStoreWithoutCallFrameRecord
  .type corvantisCrashTestPluginStoreWithoutCallFrameRecord, @function
corvantisCrashTestPluginStoreWithoutCallFrameRecord:
  pushq %rbp
  movq %rsp, %rbp
  movl $1, (%rdi)
  popq %rbp
  ret
  .size corvantisCrashTestPluginStoreWithoutCallFrameRecord, .-corvantisCrashTestPluginStoreWithoutCallFrameRecord
)");
#elif defined(__aarch64__)
asm(R"(
  .text
  .p2align 4
  .type corvantisCrashTestPluginStoreAtEntry, %function
corvantisCrashTestPluginStoreAtEntry:
  .cfi_startproc
  str wzr, [x0]
  ret
  .cfi_endproc
  .size corvantisCrashTestPluginStoreAtEntry, .-corvantisCrashTestPluginStoreAtEntry

  .p2align 4
  .globl corvantisCrashTestPluginCallWithoutCallFrameRecord
  .type corvantisCrashTestPluginCallWithoutCallFrameRecord, %function
corvantisCrashTestPluginCallWithoutCallFrameRecord:
  stp x29, x30, [sp, #-16]!
  mov x29, sp
  bl corvantisCrashTestPluginStoreAtEntry
  ldp x29, x30, [sp], #16
  ret
  .size corvantisCrashTestPluginCallWithoutCallFrameRecord, .-corvantisCrashTestPluginCallWithoutCallFrameRecord

  .p2align 4
  .globl corvantisCrashTestPluginStoreWithoutCallFrameRecord
  .type corvantisCrashTestPluginStoreWithoutCallFrameRecord, %function
corvantisCrashTestPluginStoreWithoutCallFrameRecord:
  stp x29, x30, [sp, #-16]!
  mov x29, sp
  str wzr, [x0]
  ldp x29, x30, [sp], #16
  ret
  .size corvantisCrashTestPluginStoreWithoutCallFrameRecord, .-corvantisCrashTestPluginStoreWithoutCallFrameRecord
)");
#endif

extern "C" __attribute__((visibility("default"), noinline)) void corvantisCrashTestPluginFaultAtEntry() {
  volatile uintptr_t unmapped = 24;
  corvantisCrashTestPluginCallWithoutCallFrameRecord(unmapped);
  asm volatile("" ::: "memory");
}

extern "C" __attribute__((visibility("default"), noinline)) void corvantisCrashTestPluginFaultWithoutCallFrameRecord() {
  volatile uintptr_t unmapped = 24;
  corvantisCrashTestPluginStoreWithoutCallFrameRecord(unmapped);
  asm volatile("" ::: "memory");
}
