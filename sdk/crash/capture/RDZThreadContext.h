// The 64-bit machine context the crash-time code records for a thread, and its register getters.
#pragma once

#include <cstdint>

// Laid out as the reporter's record expects (x0..x28, fp, lr, sp, pc, cpsr). On aarch64 Linux the
// registers map one to one; on x86_64 the general registers fill x0..x15 in the order rax, rbx,
// rcx, rdx, rsi, rdi, r8..r15, rbp is fp, rip pc, rsp sp, eflags cpsr and lr stays 0.
struct RDZThreadState {
  uint64_t x[29];
  uint64_t fp;
  uint64_t lr;
  uint64_t sp;
  uint64_t pc;
  uint32_t cpsr;
  uint32_t pad;
};

struct RDZExceptionState {
  uint64_t far;
  uint32_t esr;
  uint32_t exception;
};

struct RDZThreadContext {
  RDZExceptionState es;
  RDZThreadState ss;
};

// Addresses keep their user-space bits only; on Linux that is the low 48 bits (top-byte tags and
// pointer-authentication bits, where the hardware has them, sit above).
constexpr uint64_t kRDZAddressMask = 0x0000FFFFFFFFFFFFull;

uint64_t RDZThreadContextGetPC(const RDZThreadContext* context);
uint64_t RDZThreadContextGetSP(const RDZThreadContext* context);
uint64_t RDZThreadContextGetFP(const RDZThreadContext* context);
uint64_t RDZThreadContextGetLR(const RDZThreadContext* context);

// Copies the registers of a signal handler's user context (a ucontext_t) into context.
void RDZThreadContextFromUserContext(const void* userContext, RDZThreadContext* context);
