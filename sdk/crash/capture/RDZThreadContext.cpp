// Register getters and the copy from a signal handler's user context.
#include "sdk/crash/capture/RDZThreadContext.h"

#include <cstring>
#include <ucontext.h>

uint64_t RDZThreadContextGetPC(const RDZThreadContext* context) { return context->ss.pc & kRDZAddressMask; }
uint64_t RDZThreadContextGetSP(const RDZThreadContext* context) { return context->ss.sp & kRDZAddressMask; }
uint64_t RDZThreadContextGetFP(const RDZThreadContext* context) { return context->ss.fp & kRDZAddressMask; }
uint64_t RDZThreadContextGetLR(const RDZThreadContext* context) { return context->ss.lr & kRDZAddressMask; }

void RDZThreadContextFromUserContext(const void* userContext, RDZThreadContext* context) {
  memset(context, 0, sizeof *context);
  if (userContext == nullptr) return;
  const auto* uc = static_cast<const ucontext_t*>(userContext);
#if defined(__x86_64__)
  const greg_t* g = uc->uc_mcontext.gregs;
  const int order[] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_R8,  REG_R9,
                       REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15};
  for (unsigned i = 0; i < sizeof order / sizeof order[0]; ++i) context->ss.x[i] = static_cast<uint64_t>(g[order[i]]);
  context->ss.fp = static_cast<uint64_t>(g[REG_RBP]);
  context->ss.sp = static_cast<uint64_t>(g[REG_RSP]);
  context->ss.pc = static_cast<uint64_t>(g[REG_RIP]);
  context->ss.cpsr = static_cast<uint32_t>(g[REG_EFL]);
  context->es.far = static_cast<uint64_t>(g[REG_CR2]);
  context->es.exception = static_cast<uint32_t>(g[REG_TRAPNO]);
  context->es.esr = static_cast<uint32_t>(g[REG_ERR]);
#elif defined(__aarch64__)
  const auto& m = uc->uc_mcontext;
  for (int i = 0; i < 29; ++i) context->ss.x[i] = m.regs[i];
  context->ss.fp = m.regs[29];
  context->ss.lr = m.regs[30];
  context->ss.sp = m.sp;
  context->ss.pc = m.pc;
  context->ss.cpsr = static_cast<uint32_t>(m.pstate);
  context->es.far = m.fault_address;
#endif
}
