// Register getters and the copy from a signal handler's user context.
#include "sdk/crash/capture/RDZThreadContext.h"

#include <cstring>
#include <ucontext.h>

// The getters mask on each read and leave the stored registers raw, so a tagged 0xB400007F12345678
// reads as 0x7F12345678.
uint64_t RDZThreadContextGetPC(const RDZThreadContext* context) { return context->ss.pc & kRDZAddressMask; }
uint64_t RDZThreadContextGetSP(const RDZThreadContext* context) { return context->ss.sp & kRDZAddressMask; }
uint64_t RDZThreadContextGetFP(const RDZThreadContext* context) { return context->ss.fp & kRDZAddressMask; }
uint64_t RDZThreadContextGetLR(const RDZThreadContext* context) { return context->ss.lr & kRDZAddressMask; }

void RDZThreadContextFromUserContext(const void* userContext, RDZThreadContext* context) {
  // Cleared first so that a null user context yields all-zero registers, and so that exception and
  // esr read 0 on aarch64, where only far is filled in.
  memset(context, 0, sizeof *context);
  if (userContext == nullptr) return;
  const auto* uc = static_cast<const ucontext_t*>(userContext);
  thread_state_from_user_context(userContext, &context->ss);
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  // CR2 is loaded by page faults (trap 14) only; after another trap, far does not describe that
  // fault.
  context->es.far = static_cast<uint64_t>(g[REG_CR2]);
  context->es.exception = static_cast<uint32_t>(g[REG_TRAPNO]);
  context->es.esr = static_cast<uint32_t>(g[REG_ERR]);
#elif defined(__aarch64__)
  context->es.far = uc->uc_mcontext.fault_address;
#endif
}
