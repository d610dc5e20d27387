// The 64-bit machine context the crash-time code records for a thread, and its register getters.
#pragma once

#include <cstdint>

#include "platform/kernel/MachTask.h"

// Laid out as the reporter's record expects (x0..x28, fp, lr, sp, pc, cpsr): the kernel's 64-bit
// thread state, with its register mapping on this machine.
using RDZThreadState = arm_thread_state64_t;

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
